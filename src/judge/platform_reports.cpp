// The course platforms' results.json: Gradescope's autograder, PrairieLearn's
// external grader and Exercism's test runner, each with a test per rule.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cut_text.h"
#include "display.h"
#include "reports.h"

namespace judge {
namespace {

using ordered_json = nlohmann::ordered_json;
using Status = rooms::RuleCheck::Status;

// A platform shows every test's output; a program that wrote a megabyte
// shows the start of it in each.
constexpr std::size_t kTestOutputCharacters = 8000;
constexpr std::size_t kExercismOutputCharacters = 500;

std::string dumped(const ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The verdict line, then what the window's console shows.
std::string program_output(const Graded& g, std::size_t characters) {
  std::string text = rooms::verdict_text(g.result);
  const std::string console = console_text(g);
  if (!console.empty()) text += "\n" + console;
  if (rooms::first_characters(text, characters).size() == text.size()) return text;
  const std::string note = "\n[…]";
  return std::string(rooms::first_characters(text, characters - 4)) + note;
}

std::string test_name(const Graded& g, const rooms::RuleCheck& check, bool several) {
  return several ? g.file + ": " + check.name : check.name;
}

std::string rule_line(const rooms::RuleCheck& check) {
  if (check.status == Status::passed) return check.message;
  const char* what = check.status == Status::failed ? "failed" : "not judged";
  return check.message.empty() ? what : std::string(what) + ": " + check.message;
}

std::string run_summary(const std::vector<Graded>& graded) {
  const auto passed = static_cast<std::size_t>(
      std::ranges::count_if(graded, [](const Graded& g) { return g.result.passed; }));
  return summary_line(passed, graded.size() - passed);
}

}  // namespace

std::string gradescope_json(const std::vector<Graded>& graded, double seconds) {
  const bool several = graded.size() > 1;
  ordered_json tests = ordered_json::array();
  std::size_t score = 0;
  for (const Graded& g : graded) {
    const std::string output = program_output(g, kTestOutputCharacters);
    for (const rooms::RuleCheck& check : g.rules) {
      const bool passed = check.status == Status::passed;
      score += passed;
      const std::string line = rule_line(check);
      tests.push_back({{"name", test_name(g, check, several)},
                       {"score", passed ? 1 : 0},
                       {"max_score", 1},
                       {"status", passed ? "passed" : "failed"},
                       {"output", line.empty() ? output : line + "\n\n" + output},
                       {"visibility", "visible"}});
    }
  }
  ordered_json j;
  j["score"] = score;
  j["execution_time"] = seconds;
  j["output"] = run_summary(graded);
  j["visibility"] = "visible";
  j["tests"] = std::move(tests);
  return dumped(j);
}

std::string prairielearn_json(const std::vector<Graded>& graded) {
  const bool several = graded.size() > 1;
  ordered_json tests = ordered_json::array();
  std::size_t points = 0, max_points = 0;
  std::string unparsed;
  for (const Graded& g : graded) {
    if (is_syntax_error(g)) unparsed += (unparsed.empty() ? "" : ", ") + g.file;
    const std::string output = program_output(g, kTestOutputCharacters);
    for (const rooms::RuleCheck& check : g.rules) {
      const bool passed = check.status == Status::passed;
      points += passed;
      ++max_points;
      tests.push_back({{"name", test_name(g, check, several)},
                       {"points", passed ? 1 : 0},
                       {"max_points", 1},
                       {"message", rule_line(check)},
                       {"output", output}});
    }
  }
  ordered_json j;
  // A program that does not parse is not graded: the student fixes the
  // syntax and submits again, without losing an attempt.
  j["gradable"] = unparsed.empty();
  if (!unparsed.empty()) {
    j["score"] = 0.0;
    j["message"] = "the program does not parse: " + unparsed;
    j["output"] = graded.size() == 1 && graded[0].result.error ? *graded[0].result.error : "";
    j["tests"] = ordered_json::array();
    return dumped(j);
  }
  j["score"] = max_points ? static_cast<double>(points) / static_cast<double>(max_points) : 0.0;
  j["message"] = run_summary(graded);
  j["output"] = several ? "" : console_text(graded[0]);
  j["tests"] = std::move(tests);
  return dumped(j);
}

std::string exercism_json(const Graded& g) {
  ordered_json j;
  j["version"] = 3;
  // A program that does not parse, or that the judge could not run at all,
  // ran no test.
  const bool ungradable = is_syntax_error(g) || !g.figures;
  if (ungradable) {
    j["status"] = "error";
    j["message"] = g.result.error ? *g.result.error : g.result.failure_reason;
    return dumped(j);
  }
  const std::string output = program_output(g, kExercismOutputCharacters);
  ordered_json tests = ordered_json::array();
  for (std::size_t i = 0; i < g.rules.size(); ++i) {
    const rooms::RuleCheck& check = g.rules[i];
    // The program's own error is the first rule's error; a rule never tried
    // because of it fails with the reason.
    const bool raised = i == 0 && check.status == Status::failed && g.result.error;
    ordered_json test;
    test["name"] = check.name;
    test["test_code"] = "tessark-judge: " + check.name;
    test["status"] = check.status == Status::passed ? "pass" : raised ? "error" : "fail";
    test["message"] =
        check.status == Status::passed ? ordered_json(nullptr) : ordered_json(rule_line(check));
    test["output"] = output;
    tests.push_back(std::move(test));
  }
  j["status"] = g.result.passed ? "pass" : "fail";
  j["tests"] = std::move(tests);
  return dumped(j);
}

}  // namespace judge
