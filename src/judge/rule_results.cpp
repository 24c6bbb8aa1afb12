/*
 * Turns graded runs into per-rule results and a class-wide tally of failures per rule. It also
 * recognises runs whose error text shows that the program never compiled.
 */
#include <algorithm>
#include <format>
#include <map>

#include "reports.h"

namespace judge {

std::vector<rooms::RuleCheck> rule_checks(const rooms::Room& room, const Graded& graded) {
  if (graded.figures) return rooms::check_rules(room, *graded.figures);
  // Without figures, the rules are checked against a stopped result that carries only the failure
  // reason, and only the first check is kept as it comes back.
  std::vector<rooms::RuleCheck> checks =
      rooms::check_rules(room, {.stopped = true, .stop_reason = graded.result.failure_reason});
  for (std::size_t i = 1; i < checks.size(); ++i)
    checks[i] = {checks[i].name, rooms::RuleCheck::Status::skipped,
                 "the judge could not take in the run"};
  return checks;
}

std::string class_summary(const std::vector<Graded>& graded) {
  // Rules in the order the room gives them; a count per rule name.
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::size_t, std::size_t>> counts;  // failed, skipped
  for (const Graded& g : graded)
    for (const rooms::RuleCheck& check : g.rules) {
      // `try_emplace` adds zero counts only for a name not seen before, so `order` lists each rule
      // name once, in the order first met.
      auto [at, fresh] = counts.try_emplace(check.name);
      if (fresh) order.push_back(check.name);
      at->second.first += check.status == rooms::RuleCheck::Status::failed;
      at->second.second += check.status == rooms::RuleCheck::Status::skipped;
    }
  std::size_t width = 0;
  // The longest name sets the padding, so the counts line up in one column.
  for (const auto& name : order) width = std::max(width, name.size());
  std::string text = "Failed per rule, of " + std::to_string(graded.size()) + " files:\n";
  for (const auto& name : order) {
    const auto [failed, skipped] = counts[name];
    text += std::format("  {:<{}}  {} failed", name, width, failed);
    if (skipped) text += std::format(", {} not judged", skipped);
    text += "\n";
  }
  return text;
}

bool is_syntax_error(const Graded& graded) {
  const auto& error = graded.result.error;
  if (!error) return false;
  // A text that failed to compile names no frame of a running program: its
  // last location line is the file and line alone, with no ", in" function.
  const std::string& text = *error;
  const auto location = text.rfind("  File \"");
  if (location == std::string::npos) return false;
  // If no line feed follows, `find` returns npos and `substr` takes the rest of the text.
  const std::string line = text.substr(location, text.find('\n', location) - location);
  if (!line.starts_with("  File \"<tessark>\", line ") || line.find(", in ") != std::string::npos)
    return false;
  std::string_view last = text;
  while (last.ends_with('\n')) last.remove_suffix(1);
  // With no line feed at all, `rfind` returns npos and the +1 wraps to 0, so the whole text counts
  // as the last line.
  last = last.substr(last.rfind('\n') + 1);
  return last.starts_with("SyntaxError") || last.starts_with("IndentationError") ||
         last.starts_with("TabError");
}

}  // namespace judge
