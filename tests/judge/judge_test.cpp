// tessark-judge as a teacher uses it: the catalogue, verdicts per file, and
// exit statuses, driven through the real binary.

#include <algorithm>
#include <string>
#include <vector>

#include "judge_test_support.h"

using namespace judge_test;

// Pins the first room's fields to fixed values, then checks that every room has each listed key;
// `contains` only tests presence, so a key whose value is null, like `locked_fns` in room one,
// still passes.
TEST_F(Judge, RoomsPrintsTheCatalogueWithEveryField) {
  Outcome o = run("--rooms");
  ASSERT_EQ(o.status, 0) << o.err;
  json rooms = json::parse(o.out);
  ASSERT_TRUE(rooms.is_array());
  ASSERT_GE(rooms.size(), 2u);
  const json& first = rooms[0];
  EXPECT_EQ(first["position"], 1);
  EXPECT_EQ(first["id"], "0a");
  EXPECT_EQ(first["title"], "THE OVERRIDE");
  EXPECT_EQ(first["measure"], "time");
  EXPECT_EQ(first["threshold"], 5.0);
  EXPECT_EQ(first["memory_threshold"], 0.0);
  EXPECT_EQ(first["required_calls"], json({"open"}));
  EXPECT_TRUE(first["required_yields"].is_null());
  EXPECT_EQ(first["required_subclass"], "Door");
  EXPECT_TRUE(first["locked_fns"].is_null());
  // StartersFailAndFixesPassForBothDoorRooms depends on this shape, a starter whose last line is
  // the engine call, when it cuts that line off.
  EXPECT_TRUE(first["code"].get<std::string>().ends_with(
      "\n\nrun_engine(Door())  # replace Door() with your subclass\n"));
  EXPECT_EQ(rooms[1]["title"], "THE CONTRACT");
  for (const auto& room : rooms)
    for (const char* key : {"id", "title", "flavor", "code", "hint1", "hint2", "broken_label",
                            "fixed_label", "expected_output", "required_calls", "locked_fns"})
      EXPECT_TRUE(room.contains(key)) << key;
}

TEST_F(Judge, RoomsMatchesTheCatalogueOnFileTextForText) {
  // Every text, limit and rule of every room at once: a changed character
  // anywhere in the catalogue shows here.
  Outcome o = run("--rooms");
  ASSERT_EQ(o.status, 0) << o.err;
  // A byte-for-byte match with catalogue.json, so changed whitespace or key order fails here even
  // when the parsed JSON would be equal.
  EXPECT_EQ(o.out, slurp(fs::path(TESSARK_JUDGE_TESTS) / "catalogue.json"));
}

TEST_F(Judge, JsonGivesOneResultPerFileInOrder) {
  const std::string fix = file("fix.py", kOverrideFix);
  // "-" takes a program from standard input; this one only calls `run_engine`, which it never
  // defines, so it fails with a NameError.
  Outcome o = run("--room 1 --json " + quoted(fix) + " -", "run_engine(Door())\n");
  EXPECT_EQ(o.status, 1) << "one run did not pass";
  std::vector<json> results = lines(o.out);
  ASSERT_EQ(results.size(), 2u) << o.out;
  EXPECT_EQ(results[0]["file"], fix);
  EXPECT_EQ(results[0]["passed"], true);
  EXPECT_EQ(results[0]["output"], "OPEN\n");
  EXPECT_TRUE(results[0]["error"].is_null());
  EXPECT_EQ(results[0]["failure_reason"], "");
  EXPECT_EQ(results[1]["file"], "-");
  EXPECT_EQ(results[1]["passed"], false);
  EXPECT_EQ(results[1]["failure_reason"], "runtime error");
  EXPECT_NE(results[1]["error"].get<std::string>().find("NameError: name 'run_engine'"),
            std::string::npos);
  // Nine keys per result: a new or dropped field fails every run.
  for (const auto& r : results)
    EXPECT_EQ(r.size(), 9u) << "the file, the seven fields of a result and the isolation, no more";
  // nlohmann::json stores object keys sorted, so only the raw text can show that "file" is written
  // first.
  EXPECT_TRUE(o.out.starts_with("{\"file\":")) << "the file comes first";
}

TEST_F(Judge, ExitStatusSaysWhetherEveryFilePassed) {
  // Whatever the order: the status is not the last file's.
  const std::string pass = quoted(file("pass.py", kOverrideFix));
  const std::string fail = quoted(file("fail.py", "print('OPEN')\n"));
  struct Case {
    std::string files;
    int status;
  };
  // Every file order is tried in both modes, so a status copied from the last file, such as `fail
  // pass` giving 0, is caught.
  for (const char* mode : {"", "--shared"})
    for (const Case& c : {Case{fail + " " + pass, 1}, Case{pass + " " + fail, 1},
                          Case{pass + " " + pass, 0}, Case{fail, 1}}) {
      Outcome o = run(std::string("--room 1 --json ") + mode + " " + c.files);
      EXPECT_EQ(o.status, c.status) << mode << " " << c.files << "\n" << o.err;
      // One result per file: the quoted paths hold no spaces, so `fail + " " + pass` has one space
      // and expects two lines.
      EXPECT_EQ(lines(o.out).size(), std::ranges::count(c.files, ' ') + 1u);
    }
}

TEST_F(Judge, FileIsTheProgramExactlyAsGiven) {
  // Nothing is appended: with one more line feed, the backslash would join
  // an empty line and the interpreter would report "invalid syntax" on line 2.
  Outcome o = run("--room 1 --json " + quoted(file("cont.py", "x = 1 + \\\n")));
  std::vector<json> results = lines(o.out);
  ASSERT_EQ(results.size(), 1u);
  const std::string error = results[0]["error"];
  EXPECT_NE(error.find("line 1\n"), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with("SyntaxError: unexpected EOF while parsing\n")) << error;
}

TEST_F(Judge, ALeadingByteOrderMarkIsDropped) {
  // As Python reads such a file; left in, the mark is a syntax error.
  const std::string with_mark = file("bom.py", std::string("\xEF\xBB\xBF") + kOverrideFix);
  for (const char* mode : {"", "--shared"}) {
    Outcome o = run(std::string("--room 1 --json ") + mode + " " + quoted(with_mark) + " -",
                    std::string("\xEF\xBB\xBF") + kOverrideFix);
    std::vector<json> results = lines(o.out);
    ASSERT_EQ(results.size(), 2u) << o.err;
    for (const auto& r : results) EXPECT_EQ(r["passed"], true) << mode << r.dump();
    EXPECT_EQ(o.status, 0);
  }
  // Only a leading mark: one further in is the program's own text.
  Outcome inner = run("--room 1 --json -", "x = 1\n\xEF\xBB\xBFy = 2\n");
  EXPECT_NE(lines(inner.out).at(0)["error"].get<std::string>().find("U+FEFF"), std::string::npos);
}

TEST_F(Judge, StdoutStaysJsonWhileAThreadTheProgramLeftKeepsPrinting) {
  // Between and after runs the interpreter's own streams are back in place;
  // a chatty leftover thread must not land in the result stream.
  const std::string chatty = quoted(file("chatty.py", R"py(import threading
def chatter():
    while True:
        print("chatter", flush=True)
threading.Thread(target=chatter, daemon=True).start()
)py"));
  // Each pause gives the leftover chatter thread time to print between and after runs.
  const std::string pause = quoted(file("pause.py", "import time\ntime.sleep(0.05)\n"));
  for (const char* mode : {"", "--shared"}) {
    Outcome o = run(std::string("--room 1 --json ") + mode + " " + chatty + " " + pause + " " +
                    pause + " " + pause);
    std::istringstream in(o.out);
    int results = 0;
    // A stray "chatter" line would either fail `json::accept` or raise the count past four.
    for (std::string line; std::getline(in, line); ++results)
      EXPECT_TRUE(json::accept(line)) << mode << line.substr(0, 200);
    EXPECT_EQ(results, 4) << mode;
  }
}

TEST_F(Judge, TextShowsWhatTheWindowShowsThenASummary) {
  Outcome pass = run("--room 1 " + quoted(file("fix.py", kOverrideFix)));
  EXPECT_EQ(pass.status, 0) << pass.err;
  // The match anchors on the trailing "s" of the line before the output, so that line's varying
  // text is not pinned.
  EXPECT_TRUE(pass.out.starts_with("✓ DOOR UNLOCKED\n")) << pass.out;
  EXPECT_TRUE(pass.out.ends_with("s\nOPEN\n\n1 passed, 0 failed\n")) << pass.out;

  // Room 2 requires a Door subclass; printing OPEN alone is not enough.
  Outcome fail = run("--room 2 -", "print('OPEN')\n");
  EXPECT_EQ(fail.status, 1);
  EXPECT_TRUE(fail.out.starts_with("✗ must subclass: Door\n")) << fail.out;
  EXPECT_TRUE(fail.out.ends_with("\n0 passed, 1 failed\n")) << fail.out;

  Outcome both = run("--room 1 - " + quoted(file("fix.py", kOverrideFix)), "print('SHUT')\n");
  // With more than one file, each file's block opens with "== " and its name, "-" for standard
  // input, and the summary counts every file.
  EXPECT_TRUE(both.out.starts_with("== -\n✗ must subclass: Door\n")) << both.out;
  EXPECT_NE(both.out.find("s\nSHUT\n\n== " + (dir_ / "fix.py").string() + "\n✓ DOOR UNLOCKED\n"),
            std::string::npos)
      << both.out;
  EXPECT_TRUE(both.out.ends_with("s\nOPEN\n\n1 passed, 1 failed\n")) << both.out;
}

TEST_F(Judge, TheTamperWarningShowsOnlyWhenTheRunDoesNotPass) {
  // The waiting room: a changed fetcher is reported on every result, but the
  // window, and so the judge's text, shows it only beside a failure.
  const std::string changed = R"py(import asyncio

async def fetch_page_1():
    await asyncio.sleep(0)
    return "page 1"
)py";
  // Both programs redefine fetch_page_1; only `passes` goes on to gather the three pages and print
  // them.
  const std::string passes = file("passes.py", changed + R"py(
async def main():
    return await asyncio.gather(fetch_page_1(), fetch_page_2(), fetch_page_3())

print(asyncio.run(main()))
)py");
  const std::string fails = file("fails.py", changed);
  const std::string warning =
      "🚨 DO NOT MODIFY: fetch_page_1 — your edits are ignored, the real versions ran";

  Outcome json_run = run("--room 3 --json -j 2 " + quoted(passes) + " " + quoted(fails));
  std::vector<json> results = lines(json_run.out);
  ASSERT_EQ(results.size(), 2u) << json_run.err;
  EXPECT_EQ(results[0]["passed"], true) << results[0].dump();
  // In JSON the warning is on every result, the passing one included.
  for (const auto& r : results) EXPECT_EQ(r["tamper_warning"], warning);

  Outcome text_pass = run("--room 3 " + quoted(passes));
  EXPECT_EQ(text_pass.status, 0) << text_pass.out;
  // In text a passing run hides the warning.
  EXPECT_EQ(text_pass.out.find("DO NOT MODIFY"), std::string::npos) << text_pass.out;
  Outcome text_fail = run("--room 3 " + quoted(fails));
  EXPECT_NE(text_fail.out.find("\n" + warning + "\n"), std::string::npos) << text_fail.out;
}

TEST_F(Judge, StartersFailAndFixesPassForBothDoorRooms) {
  Outcome catalogue = run("--rooms");
  json rooms = json::parse(catalogue.out);
  for (int position : {1, 2}) {
    const json& room = rooms[position - 1];
    const std::string starter = room["code"];
    // `rfind('\n', size - 2)` skips the final line feed and finds the one before the last line;
    // for "a\nb\n" it returns 1, so before_last is "a\n".
    const std::string before_last = starter.substr(0, starter.rfind('\n', starter.size() - 2) + 1);
    // Room 1's fix adds its own call with the subclass; room 2's second hint is appended as it
    // stands.
    const std::string fix = position == 1 ? before_last + room["hint2"].get<std::string>() +
                                                "\n\nrun_engine(EscapeDoor())\n"
                                          : before_last + room["hint2"].get<std::string>() + "\n";
    Outcome o = run("--room " + std::to_string(position) + " --json " +
                    quoted(file("starter.py", starter)) + " " + quoted(file("fix.py", fix)));
    std::vector<json> results = lines(o.out);
    ASSERT_EQ(results.size(), 2u) << o.err;
    EXPECT_EQ(results[0]["failure_reason"], "runtime error") << position;
    EXPECT_EQ(results[1]["passed"], true) << position << results[1].dump();
  }
}

TEST_F(Judge, RoomByPositionOrTitle) {
  const std::string fix = quoted(file("fix.py", kOverrideFix));
  // The title is matched regardless of case; the shell quotes keep the space inside one argument.
  for (const char* room : {"1", "'THE OVERRIDE'", "'the override'"}) {
    Outcome o = run(std::string("--json --room ") + room + " " + fix);
    EXPECT_EQ(o.status, 0) << room << o.err;
    EXPECT_EQ(lines(o.out).at(0)["passed"], true) << room;
  }
  // The same fix under a different room fails that room's required calls, so a title picks the
  // room rather than any first match.
  Outcome vault = run("--json --room 'the memory vault' " + fix);
  EXPECT_EQ(lines(vault.out).at(0)["failure_reason"], "must call: get_numbers, process");
}

// Every case must exit 2, write nothing to standard output, and write exactly one line to standard
// error.
TEST_F(Judge, UsageAndInputErrorsExitTwoWithOneLineAndNoOutput) {
  const std::string good = quoted(file("good.py", kOverrideFix));
  const std::string latin1 = quoted(file("latin1.py", "print('caf\xe9')\n"));
  const std::string surrogate = quoted(file("surrogate.py", "print('\xed\xa0\x80')\n"));
  // A folder holding only a text file and an empty subfolder must be reported as having no
  // programs.
  fs::create_directories(dir_ / "empty" / "sub");
  file("empty/notes.txt", "not a program\n");
  struct Case {
    std::string args;
    const char* says;
  };
  // Errors in a later file, such as a missing or non-UTF-8 one, must still stop the whole run
  // before the good file's result is printed.
  const Case cases[] = {
      {"--frobnicate", "frobnicate"},
      {"--room 9 " + good, "no room 9"},
      {"--room 0 " + good, "no room 0"},
      {"--room 'THE BACK DOOR' " + good, "no room called \"THE BACK DOOR\""},
      {"--room 1", "needs one or more files"},
      {"--room 1 --json " + good + " " + quoted((dir_ / "missing.py").string()), "cannot read"},
      {"--room 1 --json " + good + " " + latin1, "not UTF-8"},
      {"--room 1 --json " + good + " " + surrogate, "not UTF-8"},
      {"--room 1 --json " + good + " " + quoted((dir_ / "empty").string()), "no *.py files"},
      {"--rooms --room 1 " + good, "excludes"},
      {"--room 1 --shared --timeout 5 " + good, "excludes"},
      {"--room 1 --shared --memory-limit 5 " + good, "excludes"},
      {"--room 1 --shared -j 2 " + good, "leave out -j"},
      {"--room 1 -j 0 " + good, "-j"},
      {"--room 1 --timeout -1 " + good, "--timeout"},
      {"--room 1 - -", "standard input can be read once"},
      {"--room 1 --junit " + quoted((dir_ / "no" / "such" / "r.xml").string()) + " " + good,
       "cannot write"},
      {"--room 1 --csv " + quoted(dir_.string()) + " " + good, "cannot write"},
      {"", "--rooms"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    EXPECT_EQ(o.out, "") << c.args << ": no partial output";
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << " -> " << o.err;
    // Exactly one line feed: a message that spans several lines, or a message plus a usage
    // listing, fails.
    EXPECT_EQ(std::ranges::count(o.err, '\n'), 1) << o.err;
  }
}

TEST_F(Judge, HelpNamesTheLimitsAndWhenTimingsCompare) {
  Outcome o = run("--help");
  // Help exits 0 and must name each limit option and say that timings only compare at -j 1.
  EXPECT_EQ(o.status, 0);
  for (const char* says :
       {"--timeout", "--memory-limit", "--shared", "--junit", "--csv", "only comparable at -j 1"})
    EXPECT_NE(o.out.find(says), std::string::npos) << says;
}
