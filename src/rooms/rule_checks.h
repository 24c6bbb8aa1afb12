#pragma once
// A room's rules one by one, each with its own status, for reports that give
// a result per rule (partial credit, class-wide pass rates) beside the verdict.

#include <string>
#include <string_view>
#include <vector>

#include "base.h"
#include "engine.h"

namespace rooms {

struct RuleCheck {
  enum class Status { passed, failed, skipped };
  std::string name;  // short and stable: "calls open", "time under 1.0s"
  Status status = Status::skipped;
  std::string message;  // why it failed or was skipped; the figure when timed or weighed
};

std::string_view status_name(RuleCheck::Status status);

// The room's rules in the order the verdict tries them: "runs to the end",
// the source rules ("subclasses NAME", "calls NAME", "NAME uses yield"), the
// tracer ("leaves the tracer alone"), then by the room's measure "prints the
// expected output" (when it expects one), "time under Xs", "memory under X MB".
// A run that did not end on its own leaves the tracer and the figures unjudged,
// and a tampered tracer leaves the time and memory unjudged: those rules are
// skipped. The first failed rule is the one decide_verdict names.
std::vector<RuleCheck> check_rules(const Room& room, const RunFigures& figures);

}  // namespace rooms
