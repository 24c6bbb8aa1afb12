// Command lines that once lost data or hung the judge: each is refused with
// one line and status 2 before anything runs, and leaves every file as it was.

#include <sys/stat.h>

#include "judge_test_support.h"

namespace judge_test {
namespace {

class CommandLine : public Judge {};

TEST_F(CommandLine, RefusesWhatWouldLoseDataOrHang) {
  const std::string good = file("subs/a.py", kOverrideFix);
  const std::string other = file("subs/b.py", kOverrideFix);
  // Another name for a program in a folder being graded, that only the file's
  // identity tells apart.
  fs::create_hard_link(other, dir_ / "hard.csv");
  const std::string earlier = file("earlier.csv", "an earlier report\n");
  const std::string fifo = (dir_ / "fifo.py").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string big = file("big.py", std::string((10u << 20) + 1, '#'));
  file("links/ok.py", kOverrideFix);
  fs::create_symlink(dir_ / "links" / "gone.py", dir_ / "links" / "dangling.py");
  const std::string subs = quoted((dir_ / "subs").string());
  struct Case {
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      // The shell's expansion of "--junit subs/*.py" with the report's name forgotten.
      {"--room 1 --junit " + quoted(good) + " " + quoted(other), "would overwrite a program"},
      {"--room 1 --csv " + quoted((dir_ / "hard.csv").string()) + " " + subs,
       "would overwrite the program"},
      {"--room 1 --csv " + quoted(earlier) + " " + quoted(earlier) + " " + quoted(good),
       "would overwrite the program"},
      {"--room 1 --csv " + earlier + " --junit " + quoted((dir_ / "." / "earlier.csv").string()) +
           " " + quoted(good),
       "name one file"},
      {"--room 1 --csv " + subs + " " + quoted(good), "cannot write"},
      {"--room 1 --csv " + subs + " " + subs, "would overwrite the input"},
      {"--room 1 --timeout nan " + quoted(good), "--timeout takes 0 (no limit) up to 86400"},
      {"--room 1 --timeout inf " + quoted(good), "--timeout takes 0 (no limit) up to 86400"},
      {"--room 1 --timeout -1 " + quoted(good), "--timeout takes 0 (no limit) up to 86400"},
      {"--room 1 --timeout 1e10 " + quoted(good), "--timeout takes 0 (no limit) up to 86400"},
      {"--room 1 --memory-limit nan " + quoted(good), "--memory-limit takes 0 (no limit) up to"},
      {"--room 1 --memory-limit 17592186044416 " + quoted(good), "--memory-limit takes 0"},
      {"--room 1 --memory-limit -5 " + quoted(good), "--memory-limit takes 0"},
      {"--room 1 /dev/zero", "/dev/zero is not a regular file"},
      {"--room 1 /dev/null", "/dev/null is not a regular file"},
      {"--room 1 " + quoted(fifo), "fifo.py is not a regular file"},
      {"--room 1 " + quoted(big), "big.py is longer than 10 MB"},
      {"--room 1 " + quoted((dir_ / "links").string()), "dangling.py is a link to nothing"},
  };
  const auto before = slurp(good);
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.args << "\n" << o.err;
    EXPECT_EQ(o.out, "") << c.args;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << " -> " << o.err;
    EXPECT_EQ(std::ranges::count(o.err, '\n'), 1) << o.err;
    EXPECT_EQ(slurp(good), before) << c.args;
    EXPECT_EQ(slurp(earlier), "an earlier report\n") << c.args;
    EXPECT_FALSE(fs::exists(dir_ / "subs" / "report.xml"));
  }
}

// The largest limits are taken, and grading under them works.
TEST_F(CommandLine, TakesTheLargestLimits) {
  const std::string good = file("good.py", kOverrideFix);
  Outcome o = run("--room 1 --json --timeout 86400 --memory-limit 1048576 " + quoted(good));
  EXPECT_EQ(o.status, 0) << o.err;
}

// A report goes in whole or not at all: an earlier one stays until the new
// one is complete, and then is replaced in one step with nothing left beside.
TEST_F(CommandLine, AReportReplacesAnEarlierOneWhole) {
  const std::string good = file("good.py", kOverrideFix);
  const std::string csv = file("report.csv", "an earlier report\n");
  ::chmod(csv.c_str(), 0600);
  // A judge killed in the middle of grading leaves the earlier report as it was.
  const std::string slow = file("slow.py", "import time\ntime.sleep(30)\n");
  const std::string killed = std::string("timeout -s KILL 2 '") + TESSARK_JUDGE +
                             "' --room 1 --csv " + quoted(csv) + " " + quoted(good) + " " +
                             quoted(slow) + " >/dev/null 2>&1";
  EXPECT_NE(std::system(killed.c_str()), 0);
  EXPECT_EQ(slurp(csv), "an earlier report\n");

  Outcome o = run("--room 1 --csv " + quoted(csv) + " " + quoted(good));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(slurp(csv).starts_with("file,")) << slurp(csv);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    (void)entry;
    ++entries;
  }
  // good.py, report.csv, slow.py and the run's stdin, stdout and stderr.
  EXPECT_EQ(entries, 6u);
}

// The help's sentences are the library's to wrap: a paragraph, its lines
// joined, reads as written, and no line was cut short by a break by hand.
TEST_F(CommandLine, HelpIsWrappedByTheLibrary) {
  Outcome o = run("--help");
  EXPECT_EQ(o.status, 0);
  std::string joined = o.out;
  for (std::size_t at; (at = joined.find(" \n")) != std::string::npos;) joined.replace(at, 2, " ");
  for (const char* sentence :
       {"Each program runs in a process of its own, forked from a judge that has its interpreter "
        "ready, and is stopped at the time and memory limits.",
        "Exit status: 0 when every program passed, 1 when one did not (a program stopped at a "
        "limit included), 2 for a usage or input error."})
    EXPECT_NE(joined.find(sentence), std::string::npos) << sentence << "\n" << o.out;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
}

}  // namespace
}  // namespace judge_test
