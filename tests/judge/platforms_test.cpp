// The course platforms' results.json, TAP and the per-rule JUnit, checked
// against each format's published schema or its own parser, for the runs a
// class hands in: a fix, the starter, a syntax error, a program stopped at
// its time limit, and one whose process dies.

// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "judge_test_support.h"
// clang-format on

#include <QFile>
#include <QXmlStreamReader>
#include <string>
#include <vector>

namespace judge_test {
namespace {

class Platforms : public Judge {
 protected:
  // Empty when `report` is valid by the schema of that name, else the fault.
  std::string fault(const std::string& schema, const std::string& report) {
    const std::string dir = TESSARK_JUDGE_TESTS;
    const std::string command = "python3 '" + dir + "/validate_report.py' '" + dir + "/schemas/" +
                                schema + ".schema.json' '" + report + "' >'" +
                                (dir_ / "fault").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return status == 0 ? "" : "invalid: " + slurp(dir_ / "fault");
  }

  std::string starter() {
    Outcome o = run("--rooms");
    return json::parse(o.out)[0]["code"];
  }
};

struct Submission {
  const char* what;
  std::string program;
  // What each platform makes of it.
  const char* exercism_status;
  const char* first_rule_status;  // Exercism's status of "runs to the end"
  const char* first_rule_message;
  bool gradable;
};

TEST_F(Platforms, ResultsValidateAndSayWhatHappened) {
  const Submission runs[] = {
      {"fix", kOverrideFix, "pass", "pass", nullptr, true},
      {"starter", starter(), "fail", "error", "failed: runtime error", true},
      {"syntax error", "class EscapeDoor(Door:\n    pass\n", "error", nullptr, nullptr, false},
      {"timed out", "while True:\n    pass\n", "fail", "fail", "failed: timed out after 0.5 s",
       true},
      {"crash", "import os, signal\nprint('bye' * 400, flush=True)\nos.kill(os.getpid(), 9)\n",
       "fail", "fail", "failed: the program's process was killed by SIGKILL", true},
      {"long output, cut where a character begins", "print('é' * 3000)\n", "fail", "pass", nullptr,
       true},
  };
  const std::string gradescope = (dir_ / "gs.json").string();
  const std::string prairielearn = (dir_ / "pl.json").string();
  const std::string exercism = (dir_ / "ex.json").string();
  for (const Submission& r : runs) {
    const std::string program = file("program.py", r.program);
    Outcome o =
        run("--room 1 --timeout 0.5 --gradescope " + quoted(gradescope) + " --prairielearn " +
            quoted(prairielearn) + " --exercism " + quoted(exercism) + " " + quoted(program));
    EXPECT_EQ(o.status, r.exercism_status == std::string("pass") ? 0 : 1) << r.what << o.err;
    EXPECT_EQ(fault("gradescope", gradescope), "") << r.what;
    EXPECT_EQ(fault("prairielearn", prairielearn), "") << r.what;
    EXPECT_EQ(fault("exercism", exercism), "") << r.what;

    const json ex = json::parse(slurp(exercism));
    EXPECT_EQ(ex["status"], r.exercism_status) << r.what;
    if (r.first_rule_status) {
      ASSERT_GE(ex["tests"].size(), 6u) << r.what << ex.dump();
      EXPECT_EQ(ex["tests"][0]["name"], "runs to the end");
      EXPECT_EQ(ex["tests"][0]["status"], r.first_rule_status) << r.what;
      if (r.first_rule_message) {
        EXPECT_EQ(ex["tests"][0]["message"], r.first_rule_message);
      }
    } else {
      EXPECT_NE(ex["message"].get<std::string>().find("SyntaxError"), std::string::npos);
    }

    const json gs = json::parse(slurp(gradescope));
    int points = 0;
    for (const json& t : gs["tests"]) {
      points += t["score"].get<int>();
      EXPECT_NE(t["output"].get<std::string>().find(
                    r.exercism_status == std::string("pass") ? "✓ DOOR UNLOCKED" : "✗"),
                std::string::npos)
          << r.what << ": the verdict line in every test's output";
    }
    EXPECT_EQ(gs["score"], points) << r.what;
    EXPECT_EQ(points == static_cast<int>(gs["tests"].size()), ex["status"] == "pass") << r.what;

    const json pl = json::parse(slurp(prairielearn));
    EXPECT_EQ(pl["gradable"], r.gradable) << r.what;
    if (r.gradable) {
      EXPECT_DOUBLE_EQ(pl["score"].get<double>(),
                       static_cast<double>(points) / static_cast<double>(gs["tests"].size()))
          << r.what;
    }
  }
}

// A starter earns the points of the rules it keeps: its source is right where
// it is right, and the rules its crash left untried earn nothing.
TEST_F(Platforms, EachRuleScoresOnItsOwn) {
  const std::string a = file("class/a.py", "print('OPEN')\n");
  const std::string b = file("class/b.py", kOverrideFix);
  const std::string gradescope = (dir_ / "gs.json").string();
  Outcome o =
      run("--room 1 --gradescope " + quoted(gradescope) + " " + quoted(a) + " " + quoted(b));
  EXPECT_EQ(o.status, 1) << o.err;
  const json gs = json::parse(slurp(gradescope));
  std::vector<std::string> names;
  std::vector<int> scores;
  for (const json& t : gs["tests"]) {
    names.push_back(t["name"]);
    scores.push_back(t["score"]);
  }
  const std::vector<std::string> rules{"runs to the end",
                                       "subclasses Door",
                                       "calls open",
                                       "leaves the tracer alone",
                                       "prints the expected output",
                                       "time under 5.0s"};
  std::vector<std::string> expected;
  for (const auto& f : {a, b})
    for (const auto& rule : rules) expected.push_back(f + ": " + rule);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(scores, (std::vector<int>{1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(gs["score"], 10);
  EXPECT_NE(gs["tests"][1]["output"].get<std::string>().find("must subclass: Door"),
            std::string::npos);
}

// Perl's own TAP parser reads the output: a point per file, a subtest per
// rule, a diagnostic with the reason, and rules left untried as skips.
TEST_F(Platforms, TapReadsBackThroughPerlsParser) {
  const std::string fix = file("class/fix.py", kOverrideFix);
  const std::string endless = file("class/endless # 2.py", "while True:\n    pass\n");
  Outcome o = run("--room 1 --tap --timeout 0.5 " + quoted((dir_ / "class").string()));
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(o.out.starts_with("TAP version 14\n1..2\n")) << o.out;
  EXPECT_NE(o.out.find("\n# timed out after 0.5 s\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("    ok 5 - prints the expected output # SKIP the run was stopped\n"),
            std::string::npos)
      << o.out;
  const std::string tap = file("out.tap", o.out);
  // Counts what the parser saw, at the top level and in each subtest.
  const std::string perl = R"(
use TAP::Parser;
my $p = TAP::Parser->new({ source => $ARGV[0] });
while (my $r = $p->next) {}
print join(" ", "version", $p->version, "plan", $p->plan, "passed", scalar($p->passed),
  "failed", scalar($p->failed), "errors", scalar($p->parse_errors)), "\n";
print "$_\n" for $p->parse_errors;
)";
  const std::string script = file("count.pl", perl);
  const std::string command =
      "perl '" + script + "' '" + tap + "' > '" + (dir_ / "parsed").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp(dir_ / "parsed");
  EXPECT_EQ(slurp(dir_ / "parsed"), "version 14 plan 1..2 passed 1 failed 1 errors 0\n");
  // prove, as a CI job would run it, fails the class for the endless loop.
  const std::string prove =
      "prove --exec cat '" + tap + "' > '" + (dir_ / "proved").string() + "' 2>&1";
  EXPECT_NE(std::system(prove.c_str()), 0);
  EXPECT_NE(slurp(dir_ / "proved").find("Failed 1/2 subtests"), std::string::npos)
      << slurp(dir_ / "proved");
}

// With --rules, JUnit has a test case per rule with the file as its class,
// and the text ends in how many files failed each rule.
TEST_F(Platforms, RulesInJunitAndInTheClassSummary) {
  const std::string fix = file("fix.py", kOverrideFix);
  const std::string shut = file("shut.py", "print('SHUT')\n");
  const std::string report = (dir_ / "report.xml").string();
  Outcome o =
      run("--room 1 --rules --junit " + quoted(report) + " " + quoted(fix) + " " + quoted(shut));
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(
      o.out.ends_with("1 passed, 1 failed\n\nFailed per rule, of 2 files:\n"
                      "  runs to the end             0 failed\n"
                      "  subclasses Door             1 failed\n"
                      "  calls open                  1 failed\n"
                      "  leaves the tracer alone     0 failed\n"
                      "  prints the expected output  1 failed\n"
                      "  time under 5.0s             0 failed\n"))
      << o.out;

  QFile xml_file(QString::fromStdString(report));
  ASSERT_TRUE(xml_file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&xml_file);
  struct Case {
    std::string name, classname, failure, isolation;
  };
  std::vector<Case> cases;
  std::string tests;
  while (!xml.atEnd()) {
    if (!xml.readNextStartElement()) continue;
    const QString name = xml.name().toString();
    const auto attribute = [&](const char* a) {
      return xml.attributes().value(a).toString().toStdString();
    };
    if (name == "testsuite") tests = attribute("tests");
    if (name == "testcase") cases.push_back({attribute("name"), attribute("classname"), "", ""});
    if (name == "failure") cases.back().failure = attribute("message");
    if (name == "property") cases.back().isolation = attribute("value");
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(tests, "12");
  ASSERT_EQ(cases.size(), 12u);
  EXPECT_EQ(cases[0].name, "runs to the end");
  EXPECT_EQ(cases[0].classname, fix);
  EXPECT_EQ(cases[7].name, "subclasses Door");
  EXPECT_EQ(cases[7].classname, shut);
  EXPECT_EQ(cases[7].failure, "must subclass: Door");
  EXPECT_EQ(cases[8].failure, "must call: open");
  EXPECT_EQ(cases[10].failure, "wrong output");
  for (const Case& c : cases) EXPECT_FALSE(c.isolation.empty()) << c.name;
}

}  // namespace
}  // namespace judge_test
