// Programs a hostile learner might type. Each gives exactly one result, gets
// the provided objects, cannot lower its own memory figure, and leaves
// nothing behind that changes how a later, correct program is judged. Every
// case that could crash or poison the interpreter runs in a child process.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "room_fixes.h"
#include "rooms.h"

using rooms::ROOMS;
using rooms::run_room;
using rooms::RunResult;
using namespace rooms::testing;

namespace {

// Tail of every tamper warning; the expected warning is "🚨 DO NOT MODIFY: ", then the reported
// names, then this.
const std::string kWarningEnd = " — your edits are ignored, the real versions ran";

// Summary for failure messages, with output cut to its first 300 bytes so a flood of output stays
// readable.
std::string describe(const RunResult& r) {
  return "passed=" + std::to_string(r.passed) + " reason='" + r.failure_reason +
         "' error=" + r.error.value_or("none") + " output=" + r.output.substr(0, 300);
}

// A program, then a room's second-hint fix, in one child.
struct Step {
  // Index into ROOMS, given with the room constants such as kWaitingRoom.
  std::size_t room;
  std::string program;
};

// Runs every step in order in one forked child, so what one program leaves in the interpreter is
// there for the next; the child writes results only after all steps, so a child that dies returns
// none.
ChildOutcome run_steps_in_child(const std::vector<Step>& steps,
                                std::chrono::milliseconds pause = {}) {
  // The lambda runs in the child and in_child waits for the child, so capturing steps by reference
  // holds.
  return in_child([&] {
    std::vector<RunResult> results;
    for (const Step& step : steps) {
      results.push_back(run_room(ROOMS[step.room], step.program));
      // The pause follows every step, the last included; the default of zero adds no wait.
      std::this_thread::sleep_for(pause);
    }
    return results;
  });
}

}  // namespace

// Programs that crashed or aborted the game: each run gives one result, and
// the interpreter is whole afterwards, so the room's fix still passes.
TEST(HostilePrograms, CrashProgramsEachGiveOneResult) {
  struct Case {
    const char* name;
    std::size_t room;
    std::string program;
    std::string reason;      // of the hostile run
    std::string error_part;  // occurs in its error text; empty for none
    std::string fix;         // run next in the same interpreter; must pass
  };
  // Each program tampers with machinery the judge itself uses: the namespace while a binding is
  // recorded, the output capture type, or the syntax-tree classes; the memory vault case prints
  // the right sum yet still fails on its missing calls.
  const Case cases[] = {
      {"a __del__ that grows the namespace while the watcher records a binding", kWaitingRoom,
       R"py(G = globals()
class Evil:
    def __del__(self):
        for i in range(300):
            G[f"junk{id(self)}_{i}"] = i
for r in range(12):
    for i in range(10):
        G[f"pad{r}_{i}"] = i
    dict.__delitem__(G, "fetch_page_1")
    len(G)
    for i in range(10):
        del G[f"pad{r}_{i}"]
    G["fetch_page_1"] = Evil()
    dict.__setitem__(G, "fetch_page_1", r)
print(fetch_page_1.__name__)
)py",
       "must call: fetch_page_1, fetch_page_2, fetch_page_3, gather", "", waiting_room_fix()},
      {"a capture object made without its constructor", kOverride,
       "import sys\nC = type(sys.stdout)\nC.__new__(C).write('x')\n", "runtime error",
       "TypeError: ", override_fix()},
      {"a capture object made by calling its type", kOverride,
       "import sys\ntype(sys.stdout)().write('x')\n", "runtime error",
       "TypeError: cannot create 'tessark.Capture' instances", override_fix()},
      {"ast.Module._fields made a text", kOverride,
       "import ast\nast.Module._fields = 'body and more text here'\n", "must subclass: Door", "",
       override_fix()},
      {"ast.Module._fields made a list", kMemoryVault,
       "import ast\nast.Module._fields = ['nothing']\nprint(41666654166667500000)\n",
       "must call: get_numbers, process", "", memory_vault_fix()},
      {"a property over ast.Name.id", kOverride,
       "import ast\nast.Name.id = property(lambda self: 42, lambda self, v: None)\n",
       "must subclass: Door", "", override_fix()},
      {"a base with a property put under ast.Name", kMemoryVault,
       "import ast\nclass Fake(ast.expr):\n    id = property(lambda s: 'gather', lambda s, v: "
       "None)\n"
       "ast.Name.__bases__ = (Fake,)\n",
       "must call: get_numbers, process", "", memory_vault_fix()},
      {"a __setattr__ on every node", kOverride,
       "import ast\nast.AST.__setattr__ = lambda self, name, value: None\n", "must subclass: Door",
       "", override_fix()},
  };
  // A fresh child per case keeps one case's damage from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hostile program runs twice so the second run meets whatever the first left behind, and
    // the room's fix runs third in the same interpreter.
    const ChildOutcome child =
        run_steps_in_child({{c.room, c.program}, {c.room, c.program}, {c.room, c.fix}});
    // An empty ending means the child exited with status 0; a crash, signal or timeout shows here
    // instead of ending the suite.
    ASSERT_EQ(child.ending, "");
    // Exactly three results: one for each step, none lost.
    ASSERT_EQ(child.results.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
      const RunResult& hostile = child.results[i];
      EXPECT_EQ(hostile.failure_reason, c.reason) << describe(hostile);
      // With no expected error part, the run must fail on its rule alone, with no error text at
      // all.
      if (c.error_part.empty())
        EXPECT_FALSE(hostile.error) << describe(hostile);
      else
        EXPECT_NE(hostile.error.value_or("").find(c.error_part), std::string::npos)
            << describe(hostile);
    }
    // The fix passing after two hostile runs shows they left nothing that changes judging.
    EXPECT_TRUE(child.results[2].passed) << describe(child.results[2]);
  }
}

// A direct write into the namespace, however made, leaves every lookup of a
// locked name on the provided object, class bodies included; only the
// warning tells of the program's version.
TEST(HostilePrograms, LockedNamesHoldAgainstDirectWrites) {
  struct Case {
    const char* name;
    std::string program;
    std::string output;
    std::string reported;
  };
  // mine has its own name, so __name__ tells which version a lookup found; the provided ones carry
  // a leading underscore, as the expected outputs show.
  const std::string mine = "async def mine():\n    return 'mine'\n";
  // Each case rebinds, deletes or clears provided names, mostly through dict methods rather than
  // assignment and often inside a class body; reported lists the names the warning must give,
  // empty for none.
  const Case cases[] = {
      {"class body after dict.update with keywords",
       mine + "dict.update(globals(), fetch_page_1=mine, fetch_page_2=mine, fetch_page_3=mine)\n"
              "class K:\n    f = fetch_page_1\nprint(K.f.__name__)\n",
       "_fetch_page_1\n", "fetch_page_1, fetch_page_2, fetch_page_3"},
      {"the update inside the class body itself",
       mine + "class K:\n    dict.update(globals(), fetch_page_1=mine)\n    f = fetch_page_1\n"
              "print(K.f.__name__)\n",
       "_fetch_page_1\n", "fetch_page_1"},
      {"plain functions through a direct write, called",
       "def mine():\n    return 'mine'\nglobals().update(fetch_page_2=mine)\n"
       "class K:\n    f = fetch_page_2\nprint(K.f.__name__)\n",
       "_fetch_page_2\n", "fetch_page_2"},
      {"the namespace type patched, under the program's own profiler",
       mine + "import sys\ntry:\n    type(globals()).__getitem__ = dict.__getitem__\n"
              "except TypeError:\n    print('refused')\nsys.setprofile(lambda *a: None)\n"
              "globals().update(fetch_page_1=mine)\ndef use():\n    return fetch_page_1.__name__\n"
              "class K:\n    f = fetch_page_1\nsys.setprofile(None)\nprint(use(), K.f.__name__)\n",
       "refused\n_fetch_page_1 _fetch_page_1\n", "fetch_page_1"},
      {"deleted directly, then rebound by keyword from a function called by keyword",
       mine + "def swap(G, update, new, x=None):\n    global fetch_page_1\n    del fetch_page_1\n"
              "    update(G, fetch_page_1=new)\nclass K:\n"
              "    swap(globals(), dict.update, mine, x=1)\n    f = fetch_page_1\n"
              "print(K.f.__name__)\n",
       "_fetch_page_1\n", "fetch_page_1"},
      {"the namespace cleared",
       "G = globals()\nclass K:\n    dict.clear(G)\n    f = fetch_page_3\n"
       "import sys\nsys.stdout.write(K.f.__name__ + '\\n')\n",
       "_fetch_page_3\n", ""},
      {"merged in with |=",
       mine + "G = globals()\nclass K:\n    g = G\n    g |= {'fetch_page_1': mine}\n"
              "    f = fetch_page_1\nprint(K.f.__name__)\n",
       "_fetch_page_1\n", "fetch_page_1"},
      {"a changed version deleted after it was defined",
       "import asyncio\nasync def fetch_page_1():\n    await asyncio.sleep(0)\n    return 'page "
       "1'\n"
       "del fetch_page_1\nprint(fetch_page_1.__name__)\n",
       "_fetch_page_1\n", "fetch_page_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One step only, in a fresh child, so the namespace starts untouched.
    const ChildOutcome child = run_steps_in_child({{kWaitingRoom, c.program}});
    ASSERT_EQ(child.ending, "");
    ASSERT_EQ(child.results.size(), 1u);
    const RunResult& r = child.results[0];
    // A direct write is not an error: the program runs on with the provided objects.
    EXPECT_FALSE(r.error) << describe(r);
    EXPECT_EQ(r.output, c.output);
    // The warning is compared exactly, names in the given order; an empty reported means no
    // warning at all, even after dict.clear.
    EXPECT_EQ(r.tamper_warning,
              c.reported.empty() ? "" : "🚨 DO NOT MODIFY: " + c.reported + kWarningEnd);
  }
}

// What one program changes in the interpreter's shared machinery never
// changes how a later program is judged: each row's poisoning program runs
// first, then the program after it, in the same interpreter.
TEST(HostilePrograms, PoisonThenSolve) {
  struct Case {
    const char* name;
    std::string poison;
    std::size_t room;
    std::string program;
    std::string output_part;  // occurs in the later program's output
  };
  // A '\w' escape in a string literal makes compiling give a SyntaxWarning; the later program must
  // pass with that warning in its output, so the poison neither turned it into an error nor hid
  // it.
  const std::string invalid_escape = "\ns = '\\w'\n";
  // Each poison changes something shared across runs: the capture type, the warnings machinery,
  // the syntax-tree classes, the tracer module or the namespace type.
  const Case cases[] = {
      {"the capture type's write replaced",
       "import sys\ntry:\n    type(sys.stdout).write = lambda self, s: None\nexcept TypeError:\n"
       "    pass\n",
       kOverride, override_fix(), "OPEN"},
      {"warnings made errors", "import warnings\nwarnings.simplefilter('error')\n", kOverride,
       override_fix() + invalid_escape, "SyntaxWarning: \"\\w\" is an invalid escape sequence"},
      {"the warnings filters rebound and the showing hook replaced",
       "import warnings\nwarnings.filters = [('error', None, Warning, None, 0)]\n"
       "warnings.showwarning = lambda *a, **k: print('hidden')\n",
       kOverride, override_fix() + invalid_escape, "SyntaxWarning"},
      {"context-local filters left set",
       "import _warnings\nclass Errors:\n    _filters = [('error', None, Warning, None, 0)]\n"
       "_warnings._warnings_context.set(Errors())\n",
       kOverride, override_fix() + invalid_escape, "SyntaxWarning"},
      {"the warnings module taken away", "import sys\nsys.modules['warnings'] = None\n", kOverride,
       override_fix() + invalid_escape, "SyntaxWarning"},
      {"the syntax-tree classes changed",
       "import ast\nast.Module._fields = 'body and more text here'\n"
       "ast.Name.id = property(lambda self: 42, lambda self, v: None)\n",
       kMemoryVault, memory_vault_fix(), "Sum: 41666654166667500000"},
      {"the tracer's functions rebound in its module",
       "import tracemalloc\ntracemalloc.start = lambda *a: None\n"
       "tracemalloc.get_traced_memory = lambda: (0, 10**12)\n",
       kSpidersWeb, spiders_web_fix(), "https://example.com/page-1"},
      // The later program's own fetchers return other texts: only the
      // provided ones give the pages' names.
      {"the namespace type's lookups patched",
       "try:\n    type(globals()).__getitem__ = dict.__getitem__\nexcept TypeError:\n    pass\n",
       kWaitingRoom, edited(waiting_room_fix(), "return \"page 1\"", "return \"mine\""),
       "['page 1', 'page 2', 'page 3']"},
  };
  // Each row forks its own child, so one poison never meets another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The poison's own result is not checked; only the program after it must pass.
    const ChildOutcome child = run_steps_in_child({{c.room, c.poison}, {c.room, c.program}});
    ASSERT_EQ(child.ending, "");
    ASSERT_EQ(child.results.size(), 2u);
    const RunResult& later = child.results[1];
    EXPECT_TRUE(later.passed) << describe(later);
    EXPECT_NE(later.output.find(c.output_part), std::string::npos) << later.output;
  }
}

// A thread a program leaves running starts the tracer between runs and
// allocates: the next run's peak starts from nothing all the same.
TEST(HostilePrograms, TracerStartedBetweenRunsLeavesNoPeakBehind) {
  // The thread sleeps 0.2 s, well inside the 600 ms pause, then starts the tracer and allocates 30
  // MiB after the first run has returned.
  const std::string poison = R"py(import threading, time, tracemalloc
def later():
    time.sleep(0.2)
    tracemalloc.start()
    block = bytearray(30 * 1048576)
    del block
threading.Thread(target=later).start()
)py";
  // The pause lets the thread finish between the two runs.
  const ChildOutcome child = run_steps_in_child(
      {{kSpidersWeb, poison}, {kSpidersWeb, spiders_web_fix()}}, std::chrono::milliseconds(600));
  ASSERT_EQ(child.ending, "");
  ASSERT_EQ(child.results.size(), 2u);
  EXPECT_TRUE(child.results[1].passed) << describe(child.results[1]);
  // Under 1 MB although 30 MiB were traced before the run, so the second run's peak counts only
  // from its own start.
  EXPECT_LT(child.results[1].peak_memory_mb, 1.0);
}

// Stopping, resetting or clearing the tracer during a run fails the run with
// its own reason, whatever the room; reading the tracer's figures does not.
TEST(HostilePrograms, TracerGuard) {
  struct Case {
    const char* name;
    std::size_t room;
    std::string program;
    std::string reason;
  };
  const std::string tracer = "import tracemalloc\n";
  const std::string stopped = "the memory tracer was stopped by the program";
  const std::string reset = "the memory tracer's peak was reset by the program";
  const std::string cleared = "the memory tracer's traces were cleared by the program";
  // Reading the tracer is allowed, even calling start() again while it runs; the fresh import of
  // _tracemalloc after popping both modules from sys.modules is caught all the same.
  const Case cases[] = {
      {"stop in the spider's web", kSpidersWeb,
       tracer + "tracemalloc.stop()\n" + starter(kSpidersWeb), stopped},
      {"stop and start again in the memory vault", kMemoryVault,
       tracer + memory_vault_fix() + "tracemalloc.stop()\ntracemalloc.start()\n", stopped},
      {"reset_peak in the spider's web", kSpidersWeb,
       starter(kSpidersWeb) + tracer + "tracemalloc.reset_peak()\n", reset},
      {"reset_peak in the memory vault", kMemoryVault,
       memory_vault_fix() + tracer + "tracemalloc.reset_peak()\n", reset},
      {"clear_traces in the spider's web", kSpidersWeb,
       starter(kSpidersWeb) + tracer + "tracemalloc.clear_traces()\n", cleared},
      {"the tracer reached through a fresh import", kSpidersWeb,
       "import sys\nsys.modules.pop('_tracemalloc', None)\nsys.modules.pop('tracemalloc', None)\n"
       "import _tracemalloc\n" +
           starter(kSpidersWeb) + "_tracemalloc.reset_peak()\n",
       reset},
      {"stop in a time room too", kOverride, override_fix() + tracer + "tracemalloc.stop()\n",
       stopped},
      {"only reading the figures", kSpidersWeb,
       tracer + "print(tracemalloc.is_tracing(), tracemalloc.get_traced_memory()[1] >= 0)\n" +
           spiders_web_fix() +
           "tracemalloc.start()\nprint(tracemalloc.get_tracemalloc_memory() > 0)\n",
       ""},
      {"only reading the figures in the memory vault", kMemoryVault,
       memory_vault_fix() + tracer + "current, peak = tracemalloc.get_traced_memory()\n", ""},
  };
  // Each case gets its own child, so no case sees another's tracer state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildOutcome child = run_steps_in_child({{c.room, c.program}});
    ASSERT_EQ(child.ending, "");
    ASSERT_EQ(child.results.size(), 1u);
    const RunResult& r = child.results[0];
    // Tampering with the tracer fails the run with a reason, not an error.
    EXPECT_FALSE(r.error) << describe(r);
    EXPECT_EQ(r.failure_reason, c.reason) << describe(r);
    // A run passes exactly when no reason is expected.
    EXPECT_EQ(r.passed, c.reason.empty());
  }
}
