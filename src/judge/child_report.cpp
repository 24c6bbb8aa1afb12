/*
 * Turns a ChildReport into one compact JSON object and back again. encode_report writes the fields
 * in a fixed order, with each page run as a two-number array [first, count]. decode_report parses
 * with exceptions off and fills the report field by field, giving up at the first field that is
 * missing, of the wrong kind or past the bounds in child_report.h. A false return can leave the
 * report partly filled.
 */
#include "child_report.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace judge {

using ordered_json = nlohmann::ordered_json;

std::string encode_report(const ChildReport& report) {
  const rooms::RunResult& r = report.result;
  ordered_json j;
  j["output"] = r.output;
  j["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  j["elapsed"] = r.elapsed;
  j["peak_memory_mb"] = r.peak_memory_mb;
  j["tamper_warning"] = r.tamper_warning;
  j["output_ok"] = report.output_ok;
  j["tracer_tampering"] = report.tracer_tampering;
  ordered_json pages = ordered_json::array();
  for (const PageRun& run : report.pages_written) pages.push_back({run.first, run.count});
  j["pages_written"] = std::move(pages);
  // No indentation, and the replace handler puts U+FFFD in place of invalid UTF-8 instead of
  // throwing, so output cut mid-character still encodes.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool decode_report(std::string_view text, ChildReport& report) {
  // With exceptions off, text that is not JSON comes back as a discarded value, which is refused
  // just below along with any JSON that is not an object.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  const auto text_field = [&](const char* name, std::size_t limit, std::string& into) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return false;
    const auto& value = it->get_ref<const std::string&>();
    if (value.size() > limit) return false;
    into = value;
    return true;
  };
  const auto figure = [&](const char* name, double& into) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_number()) return false;
    into = it->get<double>();
    // `into` is written before the check, so a refused figure still leaves its value there; NaN,
    // infinities, negatives and anything past kMaxFigure all fail.
    return std::isfinite(into) && into >= 0.0 && into <= kMaxFigure;
  };
  rooms::RunResult& r = report.result;
  if (!text_field("output", kMaxReportOutput, r.output) ||
      !text_field("tamper_warning", kMaxReportNote, r.tamper_warning) ||
      !text_field("tracer_tampering", kMaxReportNote, report.tracer_tampering) ||
      !figure("elapsed", r.elapsed) || !figure("peak_memory_mb", r.peak_memory_mb))
    return false;
  const auto error = j.find("error");
  // The key must be present: null means the run had no error, and any other value must be a string
  // within kMaxReportError.
  if (error == j.end()) return false;
  if (!error->is_null()) {
    if (!text_field("error", kMaxReportError, r.error.emplace())) return false;
  }
  const auto ok = j.find("output_ok");
  if (ok == j.end() || !ok->is_boolean()) return false;
  report.output_ok = ok->get<bool>();
  const auto pages = j.find("pages_written");
  // Runs are appended to pages_written, so entries already in the vector stay ahead of the decoded
  // ones.
  if (pages == j.end() || !pages->is_array() || pages->size() > kMaxPageRuns) return false;
  for (const auto& run : *pages) {
    if (!run.is_array() || run.size() != 2 || !run[0].is_number_unsigned() ||
        !run[1].is_number_unsigned())
      return false;
    const auto first = run[0].get<std::uint64_t>(), count = run[1].get<std::uint64_t>();
    // Each run must pass page_run_in_bounds before its numbers are narrowed to uintptr_t and
    // size_t.
    if (!page_run_in_bounds(first, count)) return false;
    report.pages_written.push_back(
        {static_cast<std::uintptr_t>(first), static_cast<std::size_t>(count)});
  }
  return true;
}

}  // namespace judge
