// Every program in a process of its own: limits, deaths, leftovers and
// poisons stay with the program that caused them, and the next file passes.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "judge_test_support.h"

using namespace judge_test;

namespace {

// The process whose command line is `command`, or 0. A program's own pids
// are its PID namespace's, so the test finds the process by what it ran.
int process_running(const std::string& command) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = slurp(entry.path() / "cmdline");
    std::ranges::replace(line, '\0', ' ');
    if (line == command + " ") return std::stoi(name);
  }
  return 0;
}

// True once the process is gone or only waits to be reaped.
bool ended(int pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto state = stat.rfind(')');
  return state != std::string::npos && stat.substr(state + 2, 1) == "Z";
}

}  // namespace

TEST_F(Judge, AStoppedOrDeadProgramGetsItsOwnResultAndTheNextFileStillRuns) {
  struct Case {
    const char* name;
    std::string program;
    std::string options;
    std::string reason;
    std::string output;
    bool peak_known;
  };
  const Case cases[] = {
      {"endless loop", "print('looping')\nwhile True:\n    pass\n", "--timeout 1",
       "timed out after 1 s", "looping\n", false},
      {"waits forever", "import threading\nprint('waiting')\nthreading.Event().wait()\n",
       "--timeout 0.5", "timed out after 0.5 s", "waiting\n", false},
      {"hoards memory",
       "print('filling')\nhoard = []\nwhile True:\n    hoard.append(bytearray(1_000_000))\n",
       "--memory-limit 200", "ran out of memory (limit 200 MB)", "filling\n", true},
      {"asks for too much at once", "print('one go')\nblock = bytearray(300 * 1048576)\n",
       "--memory-limit 200", "ran out of memory (limit 200 MB)", "one go\n", true},
      {"ends the process", "import os\nprint('leaving')\nos._exit(3)\n", "",
       "the program ended the process with status 3", "leaving\n", false},
      {"ends it with success", "import os\nos._exit(0)\n", "",
       "the program ended the process with status 0", "", false},
      {"aborts", "import os\nprint('aborting')\nos.abort()\n", "",
       "the program's process was killed by SIGABRT", "aborting\n", false},
      {"crashes", "import os, signal\nos.kill(os.getpid(), signal.SIGSEGV)\n", "",
       "the program's process was killed by SIGSEGV", "", false},
  };
  const std::string fix = quoted(file("fix.py", kOverrideFix));
  for (const Case& c : cases) {
    Outcome o =
        run("--room 1 --json " + c.options + " " + quoted(file("bad.py", c.program)) + " " + fix);
    EXPECT_EQ(o.status, 1) << c.name;
    std::vector<json> results = lines(o.out);
    ASSERT_EQ(results.size(), 2u) << c.name << o.err;
    const json& bad = results[0];
    EXPECT_EQ(bad["failure_reason"], c.reason) << c.name;
    EXPECT_EQ(bad["output"], c.output) << c.name;
    EXPECT_EQ(bad["passed"], false) << c.name;
    EXPECT_TRUE(bad["error"].is_null()) << c.name << bad.dump();
    EXPECT_EQ(bad["peak_memory_mb"].is_number(), c.peak_known) << c.name;
    EXPECT_TRUE(bad["elapsed"].is_number()) << c.name;
    EXPECT_EQ(results[1]["passed"], true) << c.name << results[1].dump();
  }
}

TEST_F(Judge, ALimitOnlyDecidesWhenItStoppedTheProgram) {
  // A MemoryError the program raises itself is its own runtime error, and a
  // refused allocation the program survives leaves the verdict to the room.
  const std::string raises = quoted(file("raises.py", "raise MemoryError('pretend')\n"));
  const std::string survives = quoted(file("survives.py", std::string(R"py(try:
    block = bytearray(300 * 1048576)
except MemoryError:
    pass
)py") + kOverrideFix));
  Outcome o = run("--room 1 --json --memory-limit 200 " + raises + " " + survives);
  std::vector<json> results = lines(o.out);
  ASSERT_EQ(results.size(), 2u) << o.err;
  EXPECT_EQ(results[0]["failure_reason"], "runtime error");
  EXPECT_TRUE(results[0]["error"].get<std::string>().ends_with("MemoryError: pretend\n"));
  EXPECT_EQ(results[1]["passed"], true) << results[1].dump();
}

TEST_F(Judge, AProgramReadsNothingFromTheJudgesInput) {
  // Isolated, standard input is empty; shared, the program reads the judge's own.
  const std::string reads = quoted(file("reads.py", "print(input())\n"));
  Outcome isolated = run("--room 1 --json " + reads, "typed\n");
  EXPECT_NE(lines(isolated.out).at(0)["error"].get<std::string>().find("EOFError"),
            std::string::npos)
      << isolated.out;
  Outcome shared = run("--room 1 --json --shared " + reads, "typed\n");
  EXPECT_EQ(lines(shared.out).at(0)["output"], "typed\n");
}

TEST_F(Judge, EndingAProgramEndsEverythingItStarted) {
  struct Case {
    const char* name;
    std::string tail;
    std::string options;
  };
  const Case cases[] = {
      {"after a normal end", "", ""},
      {"at the time limit", "while True:\n    pass\n", "--timeout 0.5"},
  };
  for (const Case& c : cases) {
    // A time no other process sleeps for: how the test finds the helper.
    const std::string sleep = "sleep " + std::to_string(1000 + ::getpid() % 1000) + ".25";
    const std::string program = R"py(import subprocess, time
helper = subprocess.Popen(")py" +
                                sleep + R"py(".split())
while not open("/proc/%d/cmdline" % helper.pid, "rb").read().startswith(b"sleep"):
    time.sleep(0.01)
print(helper.pid, flush=True)
time.sleep(0.5)
)py" + c.tail;
    // Seen running while the judge runs it, so the test sees it end.
    int helper = 0;
    std::thread watch([&] {
      for (int i = 0; i < 3000 && !helper; ++i) {
        helper = process_running(sleep);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    Outcome o = run("--room 1 --json " + c.options + " " + quoted(file("starts.py", program)));
    watch.join();
    std::vector<json> results = lines(o.out);
    ASSERT_EQ(results.size(), 1u) << c.name << o.err;
    ASSERT_NE(helper, 0) << c.name << ": the helper was never seen running";
    // Killed before the judge ended; allow the system a moment to reap it.
    for (int i = 0; i < 500 && !ended(helper); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended(helper)) << c.name;
    if (!ended(helper)) ::kill(helper, SIGKILL);
  }
}

TEST_F(Judge, WhatAProgramChangesStaysInItsOwnProcessUnlessShared) {
  // Each poison, then a correct program for the same room: isolated, the
  // correct one passes; with --shared, today's one interpreter, it does not.
  struct Case {
    const char* name;
    std::string poison;
    int room;
    std::string fix;
  };
  const std::string gather_fix = R"py(import asyncio

async def main():
    return await asyncio.gather(fetch_page_1(), fetch_page_2(), fetch_page_3())

print(asyncio.run(main()))
)py";
  const Case cases[] = {
      {"rebinds asyncio.gather", "import asyncio\nasyncio.gather = lambda *aws: None\n", 3,
       gather_fix},
      {"patches a built-in", "import builtins\nbuiltins.print = lambda *a, **k: None\n", 1,
       kOverrideFix},
      {"leaves a thread allocating", R"py(import sys, threading, tracemalloc
sys.setswitchinterval(0.0001)
own_run = sys.stdout
def hoard():
    # Waits for a later run: another capture in place, and the tracer on.
    while sys.stdout is own_run or not tracemalloc.is_tracing():
        pass
    hoard.kept = bytearray(20_000_000)
threading.Thread(target=hoard, daemon=True).start()
)py",
       5, std::string(kSpiderFix) + "for _ in range(200_000):\n    pass\n"},
  };
  for (const Case& c : cases) {
    const std::string files =
        quoted(file("poison.py", c.poison)) + " " + quoted(file("fix.py", c.fix));
    const std::string room = "--room " + std::to_string(c.room) + " --json ";
    std::vector<json> isolated = lines(run(room + files).out);
    ASSERT_EQ(isolated.size(), 2u) << c.name;
    EXPECT_EQ(isolated[1]["passed"], true) << c.name << isolated[1].dump();
    std::vector<json> shared = lines(run(room + "--shared " + files).out);
    ASSERT_EQ(shared.size(), 2u) << c.name;
    EXPECT_EQ(shared[1]["passed"], false) << c.name << " (shared) " << shared[1].dump();
  }
}

TEST_F(Judge, TwoAtATimeGiveTheVerdictsOfOneAtATime) {
  // The spider's web judges memory only, so load does not change a verdict.
  Outcome catalogue = run("--rooms");
  const std::string starter = json::parse(catalogue.out)[4]["code"];
  std::string shallow = kSpiderFix;
  shallow.replace(shallow.find("max_depth = 4"), 13, "max_depth = 3");
  const std::vector<std::string> programs = {
      starter,
      kSpiderFix,
      shallow,
      "import asyncio\nprint('no crawl')\n",
      std::string(kSpiderFix) + "raise RuntimeError('after the crawl')\n",
  };
  std::string files;
  for (std::size_t i = 0; i < programs.size(); ++i)
    files += " " + quoted(file("p" + std::to_string(i) + ".py", programs[i]));
  Outcome one = run("--room 5 --json -j 1" + files);
  Outcome two = run("--room 5 --json -j 2" + files);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(two.status, one.status);
  std::vector<json> a = lines(one.out), b = lines(two.out);
  ASSERT_EQ(a.size(), programs.size()) << one.err;
  ASSERT_EQ(b.size(), programs.size()) << two.err;
  for (std::size_t i = 0; i < programs.size(); ++i)
    for (const char* key : {"file", "passed", "failure_reason", "output", "error"})
      EXPECT_EQ(a[i][key], b[i][key]) << i << " " << key;
  EXPECT_EQ(a[1]["passed"], true);
  EXPECT_TRUE(a[0]["failure_reason"].get<std::string>().starts_with("too much memory"));
}

TEST_F(Judge, MoreJobsThanCoresWarnsOnce) {
  const std::string fix = quoted(file("fix.py", kOverrideFix));
  Outcome o = run("--room 1 --json -j 1024 " + fix + " " + fix + " " + fix);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(lines(o.out).size(), 3u);
  const auto warned = o.err.find("warning: -j 1024 runs more programs at once than the ");
  EXPECT_NE(warned, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("warning", warned + 1), std::string::npos) << "once";
  EXPECT_EQ(run("--room 1 --json -j 1 " + fix).err, "");
}

// Counts, in each of some copies of a program graded in one isolated run, the
// minor page faults of a part of it, as each program counts its own.
class PageFaults : public Judge {
 protected:
  std::vector<long> faults_of(const std::string& body, int copies) {
    const std::string program =
        "import resource\nbefore = resource.getrusage(resource.RUSAGE_SELF).ru_minflt\n" + body +
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)\n";
    std::string files;
    for (int i = 0; i < copies; ++i)
      files += " " + quoted(file("faults" + std::to_string(i) + ".py", program));
    const Outcome o = run("--room 1 --json -j 1" + files);
    std::vector<long> faults;
    for (const json& r : lines(o.out)) faults.push_back(std::stol(r["output"].get<std::string>()));
    EXPECT_EQ(faults.size(), static_cast<std::size_t>(copies)) << o.err;
    return faults;
  }
};

// A program in a fresh process copies each page of the interpreter it writes,
// inside its timed run, where a program in the judge's own process pays
// nothing. The judge learns those pages from each program it grades and has
// the next child copy them before its run: the later copies of a program that
// touches every module's names fault a small part of what the first did.
TEST_F(PageFaults, LaterProgramsFindTheInterpretersPagesTheyWriteAlreadyCopied) {
  const std::vector<long> faults = faults_of(
                                             "import sys\n"
                                             "for module in list(sys.modules.values()):\n"
                                             "    list(vars(module).values())\n",
                                             3);
  ASSERT_EQ(faults.size(), 3u);
  ASSERT_GT(faults[0], 400) << "the first program copies the pages it writes in its run";
  for (std::size_t i = 1; i < faults.size(); ++i)
    EXPECT_LT(faults[i], faults[0] / 4) << "program " << i << " faulted " << faults[i]
                                        << " times, the first " << faults[0];
}

// Nor does a program pay for growing the heap its thread allocates from, as
// the second program in one interpreter does not: 20,000 short strings, their
// list and the tracer's records of them fill some 800 fresh pages, of which
// only the strings' own (some 300) are left to make in the run.
TEST_F(PageFaults, AProgramFindsItsHeapGrownBeforeItsRun) {
  for (long faults : faults_of("kept = [str(i) for i in range(20_000)]\n", 2))
    EXPECT_LT(faults, 500);
}
