/*
 * Breaks a room's verdict into named rules, each passed, failed or skipped, for reports per rule.
 * check_rules appends through two local helpers: add turns a condition into passed or failed with
 * the matching message, and skip records why a rule went unjudged. Whether the run ended on its
 * own, and whether the tracer was tampered with, decide which later rules are judged at all.
 */
#include "rule_checks.h"

#include <algorithm>
#include <format>

namespace rooms {
namespace {

using Status = RuleCheck::Status;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

std::string_view status_name(Status status) {
  switch (status) {
    case Status::passed:
      return "passed";
    case Status::failed:
      return "failed";
    case Status::skipped:
      return "skipped";
  }
  // Reached only for a value outside the three enumerators, such as one made by a cast; it reads
  // as skipped.
  return "skipped";
}

std::vector<RuleCheck> check_rules(const Room& room, const RunFigures& f) {
  std::vector<RuleCheck> checks;
  // A passed rule keeps the note, the measured figure for time and memory and empty otherwise; a
  // failed one keeps the failure text.
  const auto add = [&](std::string name, bool ok, std::string failure, std::string note = {}) {
    checks.push_back({std::move(name), ok ? Status::passed : Status::failed,
                      ok ? std::move(note) : std::move(failure)});
  };
  const auto skip = [&](std::string name, std::string why) {
    checks.push_back({std::move(name), Status::skipped, std::move(why)});
  };

  // Mirrors decide_verdict's first two cases: a stop reports its reason, or "stopped" when none
  // was given, and an exception reports "runtime error".
  const bool ended = !f.stopped && !f.raised;
  add("runs to the end", ended,
      f.stopped ? (f.stop_reason.empty() ? "stopped" : f.stop_reason) : "runtime error");

  // Read from the program's text, so judged whatever became of the run.
  if (room.required_subclass && !room.required_subclass->empty())
    add("subclasses " + *room.required_subclass, f.subclass_ok,
        "must subclass: " + *room.required_subclass);
  if (room.required_calls)
    for (const std::string& name : *room.required_calls)
      add("calls " + name, !contains(f.missing_calls, name), "must call: " + name);
  if (room.required_yields)
    for (const std::string& name : *room.required_yields)
      add(name + " uses yield", !contains(f.missing_yields, name), name + " must use yield");

  const std::string unended =
      f.stopped ? "the run was stopped" : "the program did not run to the end";
  const bool tampered = !f.tracer_tampering.empty();
  // Only a stopped run skips this rule; a run that raised is still judged on tampering.
  if (f.stopped)
    skip("leaves the tracer alone", unended);
  else
    add("leaves the tracer alone", !tampered, f.tracer_tampering);

  const std::string time_name = std::format("time under {}s", format_limit(room.threshold));
  // A both-measure room uses memory_threshold, any other threshold, so room 3's limit of 5.0 names
  // the rule "memory under 5.0 MB".
  const double memory_limit =
      room.measure == MeasureKind::both ? room.memory_threshold : room.threshold;
  const std::string memory_name = std::format("memory under {} MB", format_limit(memory_limit));
  const bool timed = room.measure != MeasureKind::memory;
  const bool weighed = room.measure != MeasureKind::time;

  if (!room.expected_output.empty()) {
    if (!ended)
      skip("prints the expected output", unended);
    else
      add("prints the expected output", f.output_ok, "wrong output");
  }
  const std::string untrusted = "the tracer was tampered with";
  if (timed) {
    if (!ended || tampered)
      skip(time_name, ended ? untrusted : unended);
    else
      add(time_name, f.elapsed < room.threshold,
          std::format("too slow ({:.2f}s, need < {}s)", f.elapsed, format_limit(room.threshold)),
          std::format("{:.2f}s", f.elapsed));
  }
  // Unlike decide_verdict's one combined message for a both-measure room over both limits, time
  // and memory fail here as two separate rules.
  if (weighed) {
    if (!ended || tampered)
      skip(memory_name, ended ? untrusted : unended);
    else
      add(memory_name, f.peak_memory_mb < memory_limit,
          std::format("too much memory ({:.1f} MB, need < {} MB)", f.peak_memory_mb,
                      format_limit(memory_limit)),
          std::format("{:.1f} MB", f.peak_memory_mb));
  }
  return checks;
}

}  // namespace rooms
