// What one program leaves in the shared interpreter or does to the process
// must not spoil the next run: each case runs a program, then the room's
// fix, in a child process of its own, and the fix must pass.

#include "run_guards.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "room_fixes.h"
#include "rooms.h"

using rooms::ROOMS;
using rooms::run_room;
using rooms::RunResult;
using namespace rooms::testing;

namespace {

std::string describe(const RunResult& r) {
  return "passed=" + std::to_string(r.passed) + " reason='" + r.failure_reason +
         "' error=" + r.error.value_or("none") + " output=" + r.output.substr(0, 300);
}

struct Case {
  const char* name;
  std::size_t room;
  std::string program;
  std::string then;  // run next, in the same room; must pass
};

// The two runs in a child; the game's guards on when `guarded`.
ChildOutcome program_then_fix(const Case& c, bool guarded) {
  return in_child(
      [&] {
        if (guarded) {
          // Standard input that never ends, as a terminal's: left open, never written.
          int never[2];
          if (::pipe(never) == 0) ::dup2(never[0], STDIN_FILENO);
          rooms::guard_process_against_runs();
          pybind11::gil_scoped_acquire gil;
          rooms::prepare_run_guards();
        }
        std::vector<RunResult> results;
        results.push_back(run_room(ROOMS[c.room], c.program));
        results.push_back(run_room(ROOMS[c.room], c.then));
        return results;
      },
      60);
}

}  // namespace

// Settings of the whole interpreter that a program changes are put back, so
// that a correct program is judged as it would be in a fresh game.
TEST(RunGuards, LeftoversArePutBack) {
  const std::string busy_thread =
      "import threading\n"
      "def spin():\n"
      "    while True:\n"
      "        pass\n"
      "threading.Thread(target=spin, daemon=True).start()\n";
  const Case cases[] = {
      {"an audit hook refusing compile", kOverride,
       "import sys\n"
       "def refuse(event, args):\n"
       "    if event == 'compile':\n"
       "        raise RuntimeError('no compiling')\n"
       "sys.addaudithook(refuse)\n",
       override_fix()},
      {"a sys.monitoring callback on every line", kFinalLock,
       "import sys\n"
       "m = sys.monitoring\n"
       "m.use_tool_id(3, 'slow')\n"
       "def seen(code, line):\n"
       "    for _ in range(3000):\n"
       "        pass\n"
       "m.register_callback(3, m.events.LINE, seen)\n"
       "m.set_events(3, m.events.LINE)\n",
       final_lock_fix()},
      {"a tiny recursion limit", kFinalLock, "import sys\nsys.setrecursionlimit(25)\n",
       final_lock_fix()},
      {"a huge switch interval with a busy thread", kOverride,
       "import sys\nsys.setswitchinterval(1e6)\n" + busy_thread, override_fix()},
      {"the shortest integer text", kOverride, "import sys\nsys.set_int_max_str_digits(640)\n",
       override_fix() + "print(len(str(10 ** 4000)))\n"},
      {"trace and profile functions in every thread", kOverride,
       "import threading\n"
       "def hook(*args):\n"
       "    return hook\n"
       "threading.settrace_all_threads(hook)\n"
       "threading.setprofile_all_threads(hook)\n",
       override_fix() + "import sys, threading\n"
                        "assert sys.gettrace() is None and sys.getprofile() is None\n"
                        "assert threading.gettrace() is None and threading.getprofile() is None\n"},
      {"an event-loop policy that makes no loops", kWaitingRoom,
       "import asyncio, warnings\n"
       "warnings.simplefilter('ignore')\n"
       "class NoLoops(asyncio.DefaultEventLoopPolicy):\n"
       "    def new_event_loop(self):\n"
       "        raise RuntimeError('no loops')\n"
       "asyncio.set_event_loop_policy(NoLoops())\n",
       waiting_room_fix()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildOutcome child = program_then_fix(c, false);
    ASSERT_EQ(child.ending, "");
    ASSERT_EQ(child.results.size(), 2u);
    EXPECT_TRUE(child.results[1].passed) << describe(child.results[1]);
  }
}

// In the game's process, what would end the process ends the run instead,
// and the next run passes.
TEST(RunGuards, WhatWouldEndTheGameEndsTheRun) {
  struct Ending {
    Case c;
    std::string reason;      // of the first run
    std::string error_part;  // occurs in its error text; empty for none
  };
  const Ending cases[] = {
      {{"os._exit", kOverride, "import os\nprint('before')\nos._exit(3)\n", override_fix()},
       "runtime error",
       "SystemExit: 3"},
      {{"posix._exit", kOverride, "import posix\nposix._exit(0)\n", override_fix()},
       "runtime error",
       "SystemExit: 0"},
      {{"signal.alarm", kOverride, "import signal\nsignal.alarm(1)\nwhile True:\n    pass\n",
        override_fix()},
       "ended by its own signal SIGALRM",
       ""},
      {{"setitimer", kOverride,
        "import signal\nsignal.setitimer(signal.ITIMER_PROF, 0.2)\nwhile True:\n    pass\n",
        override_fix()},
       "ended by its own signal SIGPROF",
       ""},
      {{"os.kill of its own process", kOverride,
        "import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\nwhile True:\n    pass\n",
        override_fix()},
       "ended by its own signal SIGTERM",
       ""},
      {{"an alarm armed for after the run", kOverride, "import signal\nsignal.alarm(1)\n",
        "import time\ntime.sleep(1.5)\n" + override_fix()},
       "must subclass: Door",
       ""},
      {{"input()", kOverride, "input()\n", override_fix()}, "runtime error", "EOFError"},
  };
  for (const Ending& e : cases) {
    SCOPED_TRACE(e.c.name);
    const ChildOutcome child = program_then_fix(e.c, true);
    ASSERT_EQ(child.ending, "");
    ASSERT_EQ(child.results.size(), 2u);
    const RunResult& first = child.results[0];
    EXPECT_EQ(first.failure_reason, e.reason) << describe(first);
    if (!e.error_part.empty()) {
      EXPECT_NE(first.error.value_or("").find(e.error_part), std::string::npos) << describe(first);
    }
    EXPECT_TRUE(child.results[1].passed) << describe(child.results[1]);
  }
}

// A process the program forks is gone when the run ends, its own children
// with it; otherwise each would outlive the game, holding what it holds.
TEST(RunGuards, ForkedProcessesEndWithTheRun) {
  const ChildOutcome child = in_child(
      [] {
        rooms::guard_process_against_runs();
        std::vector<RunResult> results;
        results.push_back(run_room(ROOMS[kOverride],
                                   "import os, time\n"
                                   "if os.fork() == 0:\n"
                                   "    if os.fork() == 0:\n"
                                   "        time.sleep(1000)\n"
                                   "    time.sleep(1000)\n"
                                   "print(os.getpid())\n"));
        // This process forked nothing of its own: any child left is the run's.
        RunResult left;
        std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
        std::string rest;
        std::getline(children, rest);
        left.failure_reason = rest;
        results.push_back(left);
        return results;
      },
      60);
  ASSERT_EQ(child.ending, "");
  ASSERT_EQ(child.results.size(), 2u);
  EXPECT_EQ(child.results[1].failure_reason, "")
      << "children left: " << child.results[1].failure_reason;
}
