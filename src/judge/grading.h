#pragma once
// Grading a list of programs for one room, in one shared interpreter or each
// in a process of its own.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "programs.h"
#include "rooms.h"
#include "rule_checks.h"
#include "engine.h"
#include "sandbox.h"

namespace judge {

// One program's outcome: the engine's result, or the judge's account of a
// program it stopped or whose process died.
struct Graded {
  std::string file;
  rooms::RunResult result;
  // False when the process ended before the engine read the traced peak.
  bool peak_known = true;
  // How the program was kept apart from the judge and the other programs.
  std::string isolation = "none (one shared interpreter)";
  // What the verdict was decided from, for the result of each rule; none when
  // the judge could not take in the run at all.
  std::optional<rooms::RunFigures> figures;
  // Each of the room's rules, judged once the program is graded.
  std::vector<rooms::RuleCheck> rules;
  std::size_t index = 0;  // in the whole list of files, shards or not
};

struct GradingEvents {
  std::function<void(std::size_t index)> started;
  std::function<void(std::size_t index, Graded graded)> graded;  // in the order they finish
};

// Every program in the judge's own interpreter, one after another, each on a
// worker thread: what the game does, without limits.
void grade_shared(const rooms::Room& room, const std::vector<Program>& programs,
                  const GradingEvents& events);

// Makes the judge ready to fork: preloads done, the engine's own steps run
// once on an empty program for the room (so that no child pays for their
// first use inside its timed window, as only the first run in a game
// would), interpreter objects frozen so that the children's collector
// leaves the shared pages alone.
void prepare_isolated_runs(const rooms::Room& room);

// Every program in a child forked from the judge, up to `jobs` at once, each
// bounded by `limits` and walled in by `sandbox`. `judge_fds` are
// descriptors no program may keep.
void grade_isolated(const rooms::Room& room, const std::vector<Program>& programs,
                    const Limits& limits, unsigned jobs, const std::vector<int>& judge_fds,
                    const Sandbox& sandbox, const GradingEvents& events);

}  // namespace judge
