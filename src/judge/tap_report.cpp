/*
 * Renders one graded file as a TAP 14 subtest: an indented plan and one point per rule, then the
 * file's own point, with failure reasons as comment lines. Both helpers first pass text through
 * escape_controls and then replace newlines with spaces, so each piece stays on one line.
 */
#include <format>

#include "reports.h"

namespace judge {
namespace {

// A description on one line, with "#" escaped so that no part of a file's
// or a rule's name reads as a directive.
std::string description(std::string_view text) {
  std::string out;
  for (char c : escape_controls(text)) {
    // Backslashes are escaped as well, so an escaped "#" cannot be confused with a backslash that
    // was already in the name.
    if (c == '#' || c == '\\') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

std::string comment(std::string_view text) {
  std::string out;
  for (char c : escape_controls(text)) out += c == '\n' ? ' ' : c;
  return out;
}

}  // namespace

std::string tap_header(std::size_t files) {
  return std::format("TAP version 14\n1..{}\n", files);
}

std::string tap_point(const Graded& g, std::size_t number) {
  std::string text = "# Subtest: " + description(g.file) + "\n";
  text += std::format("    1..{}\n", g.rules.size());
  std::size_t rule = 0;
  for (const rooms::RuleCheck& check : g.rules) {
    const bool failed = check.status == rooms::RuleCheck::Status::failed;
    text +=
        std::format("    {} {} - {}", failed ? "not ok" : "ok", ++rule, description(check.name));
    // A skipped rule still counts as ok, with a SKIP directive carrying its message; only failed
    // prints not ok.
    if (check.status == rooms::RuleCheck::Status::skipped)
      text += " # SKIP " + comment(check.message);
    text += "\n";
    if (failed && !check.message.empty()) text += "    # " + comment(check.message) + "\n";
  }
  text +=
      std::format("{} {} - {}\n", g.result.passed ? "ok" : "not ok", number, description(g.file));
  if (!g.result.passed) text += "# " + comment(g.result.failure_reason) + "\n";
  return text;
}

}  // namespace judge
