/*
 * Turns one graded program into a single compact JSON line, and the room catalogue into an
 * indented JSON array. Both use ordered_json, so keys come out in the order they are set, and both
 * go through dumped. Values that are absent become null rather than being left out: no error, an
 * unknown peak, or an empty list of required names.
 */
#include <nlohmann/json.hpp>
#include <variant>

#include "reports.h"

namespace judge {
namespace {

using ordered_json = nlohmann::ordered_json;

// An indent of -1 gives one line with no breaks, as a line-per-program stream needs. With the
// replace handler, invalid UTF-8 in a program's output becomes U+FFFD instead of making dump
// throw.
std::string dumped(const ordered_json& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* measure_name(rooms::MeasureKind m) {
  switch (m) {
    case rooms::MeasureKind::time:
      return "time";
    case rooms::MeasureKind::memory:
      return "memory";
    case rooms::MeasureKind::both:
      return "both";
  }
  // Reached only for a value outside the named enumerators.
  return "time";
}

ordered_json names_or_null(const std::optional<std::vector<std::string>>& names) {
  // A missing list and an empty one both become null, so a reader sees one form for no
  // requirement.
  if (!names || names->empty()) return nullptr;
  return *names;
}

}  // namespace

std::string json_line(const rooms::Room& room, const Graded& graded, bool rules,
                      std::size_t files) {
  const rooms::RunResult& r = graded.result;
  ordered_json j;
  j["file"] = graded.file;
  j["output"] = r.output;
  j["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  j["elapsed"] = r.elapsed;
  // Null rather than a number when the process ended before the engine read the traced peak.
  j["peak_memory_mb"] = graded.peak_known ? ordered_json(r.peak_memory_mb) : ordered_json(nullptr);
  j["passed"] = r.passed;
  j["failure_reason"] = r.failure_reason;
  j["tamper_warning"] = r.tamper_warning;
  j["isolation"] = graded.isolation;
  if (rules) {
    j["room"] = room.title;
    // The position in the whole list of files, shards included, out of files.
    j["index"] = graded.index;
    j["files"] = files;
    ordered_json checks = ordered_json::array();
    for (const rooms::RuleCheck& check : graded.rules)
      checks.push_back({{"name", check.name},
                        {"status", rooms::status_name(check.status)},
                        {"message", check.message}});
    j["rules"] = std::move(checks);
  }
  return dumped(j);
}

std::string catalogue_json() {
  ordered_json rooms = ordered_json::array();
  std::size_t position = 0;
  for (const rooms::Room& room : rooms::ROOMS) {
    ordered_json r;
    // One-based: the pre-increment gives the first room 1.
    r["position"] = ++position;
    // The id holds one of the variant's alternatives, and the JSON value takes that alternative's
    // type.
    std::visit([&](const auto& id) { r["id"] = id; }, room.id);
    r["title"] = room.title;
    r["flavor"] = room.flavor;
    r["code"] = room.code;
    r["hint1"] = room.hint1;
    r["hint2"] = room.hint2;
    r["measure"] = measure_name(room.measure);
    r["threshold"] = room.threshold;
    r["memory_threshold"] = room.memory_threshold;
    r["broken_label"] = room.broken_label;
    r["fixed_label"] = room.fixed_label;
    r["expected_output"] = room.expected_output;
    r["required_calls"] = names_or_null(room.required_calls);
    r["required_yields"] = names_or_null(room.required_yields);
    r["required_subclass"] = room.required_subclass && !room.required_subclass->empty()
                                 ? ordered_json(*room.required_subclass)
                                 : ordered_json(nullptr);
    if (room.locked_fns && !room.locked_fns->empty()) {
      ordered_json names = ordered_json::array();
      // Only the entry keys, the function names, are listed.
      for (const auto& entry : *room.locked_fns) names.push_back(entry.first);
      r["locked_fns"] = names;
    } else {
      r["locked_fns"] = nullptr;
    }
    rooms.push_back(std::move(r));
  }
  return dumped(rooms, 2);
}

}  // namespace judge
