#include "rule_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <format>
#include <iterator>
#include <string>
#include <vector>

#include "rooms.h"
#include "test_rooms.h"

namespace {

using rooms::MeasureKind;
using rooms::Room;
using rooms::RuleCheck;
using rooms::RunFigures;
using namespace rooms::testing;

// One letter per rule: P passed, F failed, S skipped.
std::string statuses(const std::vector<RuleCheck>& checks) {
  std::string letters;
  for (const RuleCheck& c : checks)
    letters += c.status == RuleCheck::Status::passed   ? 'P'
               : c.status == RuleCheck::Status::failed ? 'F'
                                                       : 'S';
  return letters;
}

std::vector<std::string> names(const std::vector<RuleCheck>& checks) {
  std::vector<std::string> out;
  for (const RuleCheck& c : checks) out.push_back(c.name);
  return out;
}

Room source_room() {
  Room room = both_room(1.0, 5.0, "OPEN");
  room.required_subclass = "Door";
  room.required_calls = std::vector<std::string>{"open", "run"};
  room.required_yields = std::vector<std::string>{"gen"};
  return room;
}

TEST(RuleChecks, NamesEachRuleInTheOrderTheVerdictTriesThem) {
  EXPECT_EQ(names(rooms::check_rules(source_room(), {})),
            (std::vector<std::string>{"runs to the end", "subclasses Door", "calls open",
                                      "calls run", "gen uses yield", "leaves the tracer alone",
                                      "prints the expected output", "time under 1.0s",
                                      "memory under 5.0 MB"}));
  // A room measures only what its measure names, and an empty expected output
  // is no rule.
  EXPECT_EQ(names(rooms::check_rules(memory_room(2.5), {})),
            (std::vector<std::string>{"runs to the end", "leaves the tracer alone",
                                      "memory under 2.5 MB"}));
  EXPECT_EQ(names(rooms::check_rules(time_room(5.0, "x"), {})),
            (std::vector<std::string>{"runs to the end", "leaves the tracer alone",
                                      "prints the expected output", "time under 5.0s"}));
}

// Every rule's status, and its message, for runs that break rules alone and
// together; the figures of a run that did not end, or of a tampered tracer,
// are not judged.
TEST(RuleChecks, StatusOfEveryRule) {
  struct Case {
    const char* what;
    RunFigures figures;
    const char* letters;
    std::size_t at;  // one rule's message to look at
    const char* message;
  };
  const RunFigures fine{.elapsed = 0.5, .peak_memory_mb = 1.0};
  auto with = [&](auto change) {
    RunFigures f = fine;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"a pass", fine, "PPPPPPPPP", 7, "0.50s"},
      {"stopped", with([](RunFigures& f) { f.stopped = true, f.stop_reason = "timed out"; }),
       "FPPPPSSSS", 0, "timed out"},
      {"stopped with the source rules broken",
       with([](RunFigures& f) { f.stopped = true, f.subclass_ok = false; }), "FFPPPSSSS", 8,
       "the run was stopped"},
      {"raised", with([](RunFigures& f) { f.raised = true; }), "FPPPPPSSS", 6,
       "the program did not run to the end"},
      {"a call missing", with([](RunFigures& f) { f.missing_calls = {"run"}; }), "PPPFPPPPP", 3,
       "must call: run"},
      {"no yield", with([](RunFigures& f) { f.missing_yields = {"gen"}; }), "PPPPFPPPP", 4,
       "gen must use yield"},
      {"tampered", with([](RunFigures& f) { f.tracer_tampering = "the tracer was stopped"; }),
       "PPPPPFPSS", 5, "the tracer was stopped"},
      {"wrong output, still timed", with([](RunFigures& f) { f.output_ok = false; }), "PPPPPPFPP",
       6, "wrong output"},
      {"slow and heavy", with([](RunFigures& f) { f.elapsed = 1.0, f.peak_memory_mb = 5.04; }),
       "PPPPPPPFF", 8, "too much memory (5.0 MB, need < 5.0 MB)"},
  };
  for (const Case& c : cases) {
    const auto checks = rooms::check_rules(source_room(), c.figures);
    EXPECT_EQ(statuses(checks), c.letters) << c.what;
    ASSERT_LT(c.at, checks.size());
    EXPECT_EQ(checks[c.at].message, c.message) << c.what;
  }
}

std::string joined(const std::vector<std::string>& names, const char* sep) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : sep) + n;
  return out;
}

// The verdict is the first failed rule's: over every mix of broken rules, in
// every kind of room, the run passes exactly when no rule fails, and the
// failure reason is the first failed rule's message (the missing calls or
// yields all named together, a slow and heavy run of a "both" room in the
// verdict's one combined line).
TEST(RuleChecks, FirstFailedRuleGivesTheVerdict) {
  const Room rooms_to_try[] = {source_room(), time_room(2.5, "x"), memory_room(1.0, "y"),
                               both_room(1.0, 2.0), memory_room(3.0)};
  int tried = 0;
  for (const Room& room : rooms_to_try)
    for (int bits = 0; bits < (1 << 10); ++bits) {
      const auto on = [&](int bit) { return (bits >> bit & 1) != 0; };
      RunFigures f{.stopped = on(0),
                   .stop_reason = on(0) ? "ran out of memory" : "",
                   .raised = on(1),
                   .subclass_ok = !(on(2) && room.required_subclass),
                   .tracer_tampering = on(5) ? "tampered" : "",
                   .output_ok = !(on(6) && !room.expected_output.empty()),
                   .elapsed = on(7) ? 9.0 : 0.1,
                   .peak_memory_mb = on(8) ? 9.0 : 0.1};
      // Only the rules the room has can be broken (an empty expected output
      // occurs in every output).
      if (room.required_calls && on(3)) f.missing_calls = {"open", "run"};
      if (room.required_calls && on(9)) f.missing_calls = {"run"};
      if (room.required_yields && on(4)) f.missing_yields = {"gen"};
      const rooms::Verdict verdict = rooms::decide_verdict(room, f);
      const auto checks = rooms::check_rules(room, f);
      const auto failed = std::ranges::find(checks, RuleCheck::Status::failed, &RuleCheck::status);
      ++tried;
      ASSERT_EQ(verdict.passed, failed == checks.end()) << room.title << " " << bits;
      if (verdict.passed) continue;
      std::string expected = failed->message;
      if (failed->name.starts_with("calls ") && room.required_calls)
        expected = "must call: " + joined(f.missing_calls, ", ");
      if (failed->name.starts_with("time under") && room.measure == MeasureKind::both &&
          std::next(failed)->status == RuleCheck::Status::failed)
        expected = std::format("too slow ({:.2f}s) and too much memory ({:.1f} MB)", f.elapsed,
                               f.peak_memory_mb);
      EXPECT_EQ(verdict.failure_reason, expected) << room.title << " " << bits;
    }
  EXPECT_EQ(tried, 5 << 10);
}

}  // namespace
