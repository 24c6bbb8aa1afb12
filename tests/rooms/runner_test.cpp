// The run engine: capture, measuring, error texts, the verdict, and the
// endings that must still give exactly one result.

#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <format>
#include <limits>
#include <string>

#include "display.h"
#include "engine.h"
#include "rooms.h"
#include "test_rooms.h"

namespace py = pybind11;
using rooms::MeasureKind;
using rooms::Room;
using rooms::run_room;
using rooms::RunResult;
using namespace rooms::testing;

namespace {

// The interpreter's streams and tracer as a run must leave them.
struct InterpreterState {
  // The two stream fields hold references to the very objects sys.stdout and sys.stderr were bound
  // to, so a later check can compare identity, and tracing records whether tracemalloc was tracing
  // at that moment.
  py::object out, err;
  bool tracing;
  // Takes the GIL itself, so a test can call it from plain C++ code both before and after a run.
  static InterpreterState now() {
    py::gil_scoped_acquire gil;
    py::module_ sys = py::module_::import("sys");
    return {sys.attr("stdout"), sys.attr("stderr"),
            py::module_::import("tracemalloc").attr("is_tracing")().cast<bool>()};
  }
};

// Compares with `is`, so a program that puts back a different but equal stream still fails. The
// tracer must be off afterwards whatever it was before, because each run turns tracemalloc on to
// measure its peak.
void expect_restored(const InterpreterState& before) {
  InterpreterState after = InterpreterState::now();
  py::gil_scoped_acquire gil;
  EXPECT_TRUE(after.out.is(before.out)) << "standard output not put back";
  EXPECT_TRUE(after.err.is(before.err)) << "standard error not put back";
  EXPECT_FALSE(after.tracing) << "tracer left on";
}

// Drops both references while the GIL is held. The snapshot is later destroyed outside any GIL
// scope, and by then it has nothing left to release.
void release(InterpreterState& s) {
  py::gil_scoped_acquire gil;
  s.out = py::object();
  s.err = py::object();
}

}  // namespace

// Both streams feed one output in write order: "a\n" from print, "b" from stderr, then "c" with no
// newline, giving "a\nbc".
TEST(Capture, BothStreamsInterleaveInWriteOrder) {
  RunResult r = run_room(time_room(), R"py(import sys
print("a")
sys.stderr.write("b")
print("c", end="")
sys.stdout.flush()
)py");
  EXPECT_EQ(r.output, "a\nbc");
  EXPECT_FALSE(r.error);
}

// Each probe asks the capture object for a file attribute other than write and flush. Each must
// end in an AttributeError that counts as a runtime error.
TEST(Capture, StreamOffersOnlyWriteAndFlush) {
  for (const char* probe :
       {"import sys\nsys.stdout.encoding\n", "import sys\nsys.stderr.fileno()\n",
        "import sys\nsys.stdout.isatty()\n"}) {
    RunResult r = run_room(time_room(), probe);
    ASSERT_TRUE(r.error) << probe;
    EXPECT_NE(r.error->find("AttributeError: "), std::string::npos) << *r.error;
    EXPECT_EQ(r.failure_reason, "runtime error");
  }
}

// Rebinding sys.stdout to a StringIO and sys.stderr to None is not an error in itself. After the
// run the interpreter's own stream objects must be back in place.
TEST(Capture, ProgramReplacingStreamsGetsThemPutBack) {
  auto before = InterpreterState::now();
  RunResult r =
      run_room(time_room(), "import sys, io\nsys.stdout = io.StringIO()\nsys.stderr = None\n");
  EXPECT_FALSE(r.error);
  expect_restored(before);
  release(before);
}

// The globals hold only __builtins__. __name__ therefore falls through to the builtins module and
// reads "builtins", so the __main__ block never runs and a class defined here reports "builtins"
// as its module.
TEST(Namespace, HoldsOnlyBuiltins) {
  RunResult r = run_room(time_room(), R"py(print(sorted(globals()))
print(__name__)
if __name__ == "__main__":
    print("main ran")
class C: pass
print(C.__module__)
)py");
  EXPECT_EQ(r.output, "['__builtins__']\nbuiltins\nbuiltins\n") << r.error.value_or("");
}

// The first run's global must be gone in the second run, which fails with NameError.
TEST(Namespace, FreshForEveryRun) {
  run_room(time_room(), "leftover = 1\n");
  RunResult r = run_room(time_room(), "print(leftover)\n");
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("NameError: name 'leftover' is not defined"), std::string::npos);
}

TEST(TabExpansion, StopsEveryFourColumns) {
  // "a\tb" becomes a + three blanks + b; a leading tab becomes four blanks,
  // so a body mixing tabs and blanks compiles when the columns line up.
  RunResult r = run_room(time_room(), "print(repr('a\tb'))\nif True:\n\tx = 1\n    print(x)\n");
  EXPECT_EQ(r.output, "'a   b'\n1\n") << r.error.value_or("");
}

// "y\t= )" expands to "y   = )", putting ")" at column 6. The report indents the line by four, so
// the caret stands under ten blanks.
TEST(TabExpansion, ColumnMarkersReferToExpandedText) {
  RunResult r = run_room(time_room(), "x = 1\ny\t= )\n");
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("line 2\n    y   = )\n          ^\n"), std::string::npos) << *r.error;
}

TEST(ErrorText, StartsAtProgramAndListsEveryEntryInward) {
  RunResult r = run_room(time_room(), R"py(import json

class Boom(Exception):
    pass

def outer():
    json.loads("{")

outer()
)py");
  ASSERT_TRUE(r.error);
  const std::string& e = *r.error;
  // rfind with start position 0 can match only at the beginning, so comparing the result with 0 is
  // a starts-with test.
  EXPECT_EQ(
      e.rfind("Traceback (most recent call last):\n  File \"<tessark>\", line 9, in <module>\n"
              "  File \"<tessark>\", line 7, in outer\n",
              0),
      0u)
      << e;
  EXPECT_NE(e.find("json/__init__.py"), std::string::npos) << "library entries belong to the trace";
  EXPECT_TRUE(
      e.ends_with("\nJSONDecodeError: Expecting property name enclosed in double quotes: "
                  "line 1 column 2 (char 1)\n"))
      << e;
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.failure_reason, "runtime error");
}

// An exception with no arguments still prints "Name: " with a trailing blank. An exception raised
// from another shows only itself, and notes added with add_note are left out.
TEST(ErrorText, BareNamesEmptyMessagesNoChainsOrNotes) {
  struct Case {
    const char* program;
    const char* last_line;
  };
  const Case cases[] = {
      {"class Boom(Exception): pass\nraise Boom()\n", "Boom: \n"},
      {"raise ValueError\n", "ValueError: \n"},
      {"try:\n    1/0\nexcept Exception as e:\n    raise KeyError('k') from e\n",
       "KeyError: 'k'\n"},
      {"e = ValueError('v')\ne.add_note('a note')\nraise e\n", "ValueError: v\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_room(time_room(), c.program);
    ASSERT_TRUE(r.error) << c.program;
    EXPECT_TRUE(r.error->ends_with(c.last_line)) << *r.error;
    EXPECT_EQ(r.error->find("During handling"), std::string::npos);
    EXPECT_EQ(r.error->find("direct cause"), std::string::npos);
    EXPECT_EQ(r.error->find("a note"), std::string::npos);
  }
}

// A compile failure gives the interpreter's report without a Traceback header. Nothing prints,
// because the program is compiled before any line runs.
TEST(ErrorText, SyntaxErrorIsTheInterpretersFullReport) {
  RunResult r = run_room(time_room(), "print('ok')\nx = (1\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error,
            "  File \"<tessark>\", line 2\n    x = (1\n        ^\n"
            "SyntaxError: '(' was never closed\n");
  EXPECT_EQ(r.output, "") << "nothing of the program runs";
  EXPECT_EQ(r.failure_reason, "runtime error");
}

// The explicit length 31 keeps the bytes after the NUL: 15 for print('before'), one NUL, 14 for
// print('after') and a newline. Built from the bare literal, the string would stop at the NUL.
TEST(ErrorText, NulCharacterIsTheInterpretersErrorNotAShorterProgram) {
  RunResult r =
      run_room(time_room(1.0, "after"), std::string("print('before')\0print('after')\n", 31));
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("SyntaxError: source code string cannot contain null bytes"),
            std::string::npos)
      << *r.error;
  EXPECT_EQ(r.output, "");
}

// The C++ literal gives Python the source '\d', whose invalid escape warns at compile time. The
// room expects "SyntaxWarning" in the output, so the run passes only if the warning text is
// captured.
TEST(ErrorText, CompileWarningsAreOutputAlsoInAPassingRun) {
  RunResult r = run_room(time_room(5.0, "SyntaxWarning"), "s = '\\d'\n");
  EXPECT_TRUE(r.passed) << r.failure_reason << r.error.value_or("");
  EXPECT_NE(r.output.find("invalid escape sequence"), std::string::npos) << r.output;
}

// Endings that an ordinary exception handler would let through: each still
// gives one result with an error text, and leaves streams and tracer restored.
TEST(UnusualEndings, EachGivesOneResultWithAnErrorText) {
  struct Case {
    const char* program;
    const char* error_end;
  };
  // Most of these cases raise BaseException types that `except Exception` does not catch. Others
  // write a non-str value, or raise an exception whose __str__ fails, which shows as "<exception
  // str() failed>".
  const Case cases[] = {
      {"import sys\nsys.exit()\n", "SystemExit: \n"},
      {"import sys\nsys.exit('bye')\n", "SystemExit: bye\n"},
      {"raise SystemExit(3)\n", "SystemExit: 3\n"},
      {"raise KeyboardInterrupt\n", "KeyboardInterrupt: \n"},
      {"class Out(BaseException): pass\nraise Out('x')\n", "Out: x\n"},
      {"def g():\n    yield 1\nraise GeneratorExit\n", "GeneratorExit: \n"},
      {"import sys\nsys.stdout.write(5)\n", "TypeError: write() argument must be str, not int\n"},
      {"print(b'x', file=None)\nimport sys\nsys.stderr.write(b'raw')\n",
       "TypeError: write() argument must be str, not bytes\n"},
      {"class E(Exception):\n    def __str__(self):\n        raise RuntimeError('no')\nraise E()\n",
       "E: <exception str() failed>\n"},
  };
  // Each case takes its own snapshot, so a case that leaves the streams changed is caught at that
  // case.
  for (const auto& c : cases) {
    auto before = InterpreterState::now();
    RunResult r = run_room(time_room(), c.program);
    ASSERT_TRUE(r.error) << c.program;
    EXPECT_TRUE(r.error->starts_with("Traceback (most recent call last):\n")) << *r.error;
    EXPECT_TRUE(r.error->ends_with(c.error_end)) << *r.error;
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.failure_reason, "runtime error");
    expect_restored(before);
    release(before);
  }
}

TEST(UnusualEndings, SourceTooDeepForTheParserIsAnError) {
  // The parser and the compiler give up on these with errors that are not
  // syntax errors, while compiling and again in the source checks.
  std::string attributes = "x = a";
  // Each chain is 100000 links long: unary minus signs, ".b" attribute reads and "()" calls.
  for (int i = 0; i < 100000; ++i) attributes += ".b";
  std::string calls = "x = f";
  for (int i = 0; i < 100000; ++i) calls += "()";
  const std::pair<std::string, const char*> programs[] = {
      {"x = " + std::string(100000, '-') + "1\n", "MemoryError: "},
      {attributes + "\n", "RecursionError: "},  // parses, but is too deep to compile
      {calls + "\n", "RecursionError: "},
  };
  // The rules make the source checks parse the program as well, so each program goes through both
  // the rule checks and the plain time room.
  const Room checked{.id = 1,
                     .measure = MeasureKind::time,
                     .threshold = 5.0,
                     .required_calls = std::vector<std::string>{"f"},
                     .required_yields = std::vector<std::string>{"f"},
                     .required_subclass = "D"};
  for (const auto& [program, error] : programs) {
    for (const Room& room : {checked, time_room()}) {
      auto before = InterpreterState::now();
      RunResult r = run_room(room, program);
      ASSERT_TRUE(r.error);
      EXPECT_NE(r.error->find(error), std::string::npos) << r.error->substr(0, 300);
      EXPECT_EQ(r.failure_reason, "runtime error");
      expect_restored(before);
      release(before);
    }
  }
}

TEST(UnusualEndings, LoneSurrogateInOutputIsShownEscaped) {
  RunResult r = run_room(time_room(), "print('\\ud800x')\n");
  EXPECT_EQ(r.output, "\\ud800x\n");
}

// The measured time must include the 0.2 s sleep and stay well under a second.
TEST(Measuring, TimeCoversTheProgram) {
  RunResult r = run_room(time_room(), "import time\ntime.sleep(0.2)\n");
  EXPECT_GE(r.elapsed, 0.2);
  EXPECT_LT(r.elapsed, 1.0);
}

// A 3 * 1048576-byte block must put the peak between 3.0 and 3.5. The following "pass" run must
// read under 0.5, which shows the peak is reset, and above zero, which shows tracing also covered
// compiling.
TEST(Measuring, PeakCountsWhatTheProgramHeldAndStartsFreshEachRun) {
  RunResult big = run_room(memory_room(100.0), "x = bytearray(3 * 1048576)\ndel x\n");
  EXPECT_GE(big.peak_memory_mb, 3.0);
  EXPECT_LT(big.peak_memory_mb, 3.5);
  RunResult small = run_room(memory_room(100.0), "pass\n");
  EXPECT_LT(small.peak_memory_mb, 0.5) << "the previous run's peak must not carry over";
  EXPECT_GT(small.peak_memory_mb, 0.0) << "compiling allocates: the tracer ran for this run too";
}

// Every time limit of 0.0 fails, since no run takes less than zero seconds. The output is checked
// before the figures, so a wrong output reports "wrong output" even when the limits also fail. In
// a both room, threshold is the time limit and the second figure the memory limit.
TEST(Verdict, FollowsTheRoomsMeasure) {
  // Time limits far from the program's cost, memory limits around a 2 MB block.
  const char* two_mb = "x = bytearray(2 * 1048576)\nprint('done')\n";
  struct Case {
    Room room;
    const char* program;
    bool passed;
    // Time figures vary from run to run, so a reason that ends in them is compared by its prefix
    // only.
    std::string reason;  // a prefix when it ends in figures
  };
  const Case cases[] = {
      {time_room(5.0, "done"), two_mb, true, ""},
      {time_room(5.0, "DONE"), two_mb, false, "wrong output"},
      {time_room(0.0), "pass\n", false, "too slow ("},
      {time_room(0.0, "nope"), "pass\n", false, "wrong output"},
      {memory_room(3.0, "done"), two_mb, true, ""},
      {memory_room(1.0, "done"), two_mb, false, "too much memory (2.0 MB, need < 1.0 MB)"},
      {memory_room(1.0, "nope"), two_mb, false, "wrong output"},
      // A memory room never reads memory_threshold.
      {Room{.measure = MeasureKind::memory, .threshold = 3.0, .memory_threshold = 0.001}, two_mb,
       true, ""},
      {both_room(5.0, 3.0, "done"), two_mb, true, ""},
      {both_room(5.0, 1.0), two_mb, false, "too much memory (2.0 MB, need < 1.0 MB)"},
      {both_room(0.0, 3.0), two_mb, false, "too slow ("},
      {both_room(0.0, 1.0), two_mb, false, "too slow ("},
      {both_room(0.0, 1.0, "nope"), two_mb, false, "wrong output"},
      // "both" with the memory limit left at its default can never pass.
      {Room{.measure = MeasureKind::both, .threshold = 5.0}, "pass\n", false, "too much memory ("},
  };
  for (const auto& c : cases) {
    RunResult r = run_room(c.room, c.program);
    // A run passes exactly when its failure reason is empty, and none of these programs raises.
    EXPECT_EQ(r.passed, c.passed) << c.reason << " | " << r.failure_reason;
    EXPECT_TRUE(r.failure_reason.starts_with(c.reason)) << r.failure_reason;
    EXPECT_EQ(r.failure_reason.empty(), r.passed);
    EXPECT_FALSE(r.error);
  }
  // When both limits fail, the reason names each figure without its limit, ending "s) and too much
  // memory (2.0 MB)".
  RunResult both_fail = run_room(both_room(0.0, 1.0), two_mb);
  EXPECT_TRUE(both_fail.failure_reason.ends_with("s) and too much memory (2.0 MB)"))
      << both_fail.failure_reason;
}

// The checks go in this order: runtime error, then required subclass, required calls, yields, and
// output. The first that fails gives the reason.
TEST(Verdict, RulesDecideInOrder) {
  Room room{.id = 1,
            .measure = MeasureKind::time,
            .threshold = 5.0,
            .expected_output = "OK",
            .required_calls = std::vector<std::string>{"alpha", "beta", "alpha"},
            .required_yields = std::vector<std::string>{"gen", "other"},
            .required_subclass = "Base"};
  struct Case {
    const char* program;
    const char* reason;
  };
  // Missing calls are listed in the order the room gives them, duplicates included. Calling beta
  // through an alias of print still counts, because the check reads the called name and not the
  // function behind it. Defining alpha without calling it does not count.
  const Case cases[] = {
      {"raise ValueError('x')\n", "runtime error"},
      {"def alpha(): pass\n", "must subclass: Base"},
      {"class Base: pass\nclass B(Base): pass\n", "must call: alpha, beta, alpha"},
      {"class Base: pass\nclass B(Base): pass\nbeta = print\nbeta()\n", "must call: alpha, alpha"},
      {"class Base: pass\nclass B(Base): pass\ndef alpha(): pass\ndef beta(): pass\n"
       "alpha(); beta()\n",
       "gen, other must use yield"},
      {"class Base: pass\nclass B(Base): pass\ndef alpha(): pass\ndef beta(): pass\n"
       "def gen(): yield 1\ndef other(): yield 2\nalpha(); beta()\n",
       "wrong output"},
      {"class Base: pass\nclass B(Base): pass\ndef alpha(): pass\ndef beta(): pass\n"
       "def gen(): yield 1\ndef other(): yield 2\nalpha(); beta(); print('OK')\n",
       ""},
  };
  for (const auto& c : cases) {
    RunResult r = run_room(room, c.program);
    EXPECT_EQ(r.failure_reason, c.reason) << c.program << r.error.value_or("");
  }
}

// Empty call and yield lists, no locked functions and an empty subclass name each require nothing,
// so an empty program passes with no tamper warning.
TEST(Verdict, EmptyRulesMeanNone) {
  Room empty{.id = 1,
             .measure = MeasureKind::time,
             .threshold = 5.0,
             .required_calls = std::vector<std::string>{},
             .required_yields = std::vector<std::string>{},
             .locked_fns = rooms::LockedFns{},
             .required_subclass = ""};
  RunResult r = run_room(empty, "");
  EXPECT_TRUE(r.passed) << r.failure_reason;
  EXPECT_EQ(r.tamper_warning, "");
}

// Limits are written like Python's float repr: whole values get ".0", and exponent notation starts
// at 1e16 and below 1e-4, with a two-digit exponent such as "1e-05".
TEST(Verdict, LimitsWrittenAsTheInterpreterWritesFloats) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{5, "5.0"}, Case{2.5, "2.5"}, Case{0.1, "0.1"}, Case{1e16, "1e+16"},
                        Case{1e15, "1000000000000000.0"}, Case{1e-5, "1e-05"}})
    EXPECT_EQ(rooms::format_limit(c.value), c.text);
}

// A memory peak is the same to the byte once the program has run once, so a
// limit equal to it can be tested: strict comparison fails it.
TEST(Verdict, MemoryLimitEqualToThePeakFails) {
  // The warm-up run lets later runs of the same program reach the same peak. The assert checks
  // this before any case relies on it.
  const char* program = "x = bytearray(1048576)\n";
  run_room(memory_room(100.0), program);  // warm-up
  const double peak = run_room(memory_room(100.0), program).peak_memory_mb;
  ASSERT_EQ(run_room(memory_room(100.0), program).peak_memory_mb, peak) << "peak not stable";
  // above is the smallest double greater than the peak, so it tests the comparison with the least
  // possible margin.
  const double above = std::nextafter(peak, std::numeric_limits<double>::infinity());
  struct Case {
    Room room;
    bool passed;
  };
  const Case cases[] = {
      {memory_room(peak), false},
      {memory_room(above), true},
      {both_room(5.0, peak), false},
      {both_room(5.0, above), true},
  };
  for (const Case& c : cases) {
    RunResult r = run_room(c.room, program);
    ASSERT_EQ(r.peak_memory_mb, peak);
    EXPECT_EQ(r.passed, c.passed) << r.failure_reason;
    if (!c.passed) {
      // The failure message gives the peak to one decimal and the limit through format_limit.
      EXPECT_EQ(r.failure_reason, std::format("too much memory ({:.1f} MB, need < {} MB)", peak,
                                              rooms::format_limit(peak)));
    }
  }
}

// The verdict rule on figures given exactly: a run's own time cannot be.
TEST(Verdict, LimitsAreStrictForTimeAndForBoth) {
  // below is the largest double under 2.5. decide_verdict receives the figures directly, so runs
  // exactly at the limit and just under it can be tested.
  const double below = std::nextafter(2.5, 0.0);
  struct Case {
    Room room;
    double elapsed, peak;
    const char* reason;
  };
  // A figure equal to its limit fails for both time and memory. A time failure shows the elapsed
  // time to two decimals, for example "2.50s", and the limit through format_limit.
  const Case cases[] = {
      {time_room(2.5), 2.5, 0.0, "too slow (2.50s, need < 2.5s)"},
      {time_room(2.5), below, 0.0, ""},
      {both_room(2.5, 1.0), 2.5, 0.5, "too slow (2.50s, need < 2.5s)"},
      {both_room(2.5, 1.0), below, 1.0, "too much memory (1.0 MB, need < 1.0 MB)"},
      {both_room(2.5, 1.0), 2.5, 1.0, "too slow (2.50s) and too much memory (1.0 MB)"},
      {both_room(2.5, 1.0), below, std::nextafter(1.0, 0.0), ""},
  };
  for (const Case& c : cases) {
    rooms::RunFigures figures{.elapsed = c.elapsed, .peak_memory_mb = c.peak};
    const rooms::Verdict v = rooms::decide_verdict(c.room, figures);
    EXPECT_EQ(v.failure_reason, c.reason) << c.elapsed << " " << c.peak;
    EXPECT_EQ(v.passed, *c.reason == '\0');
  }
}

// The rule checks read the tab-expanded text, as the run compiles it, and a
// yield counts for whichever definition of the exact name holds it.
TEST(Verdict, YieldRuleReadsTheRunsTextAndTheExactName) {
  // The yield rule names get_numbers exactly. The cases check tab expansion, redefinition, and
  // names that share a prefix with it.
  const Room room{.id = "y",
                  .measure = MeasureKind::time,
                  .threshold = 5.0,
                  .required_yields = std::vector<std::string>{"get_numbers"}};
  struct Case {
    const char* name;
    const char* program;
    const char* reason;
  };
  // When the name is defined twice, the second, yielding definition satisfies the rule. A yield in
  // get_numbers_lazily or get_number never counts for get_numbers.
  const Case cases[] = {
      {"tabs and blanks that line up once expanded",
       "def get_numbers():\n    if True: pass\n\tyield 1\nprint(list(get_numbers()))\n", ""},
      {"the yielding definition second",
       "def get_numbers():\n    return []\ndef get_numbers():\n    yield 1\n", ""},
      {"a longer name that starts with it",
       "def get_numbers_lazily():\n    yield 1\ndef get_numbers():\n    return []\n",
       "get_numbers must use yield"},
      {"a shorter name it starts with", "def get_number():\n    yield 1\n",
       "get_numbers must use yield"},
  };
  for (const Case& c : cases) {
    RunResult r = run_room(room, c.program);
    EXPECT_EQ(r.failure_reason, c.reason) << c.name << r.error.value_or("");
  }
}

// Past its bound the output keeps its beginning and its end and says how much
// was left out; the expected text is found anywhere in all that was written.
TEST(Capture, HugeOutputKeepsItsEndsAndTheOutputCheckSeesEverything) {
  // Each loop line is 100 characters (49 "é", 50 "x" and a newline), but 149 bytes, because é
  // takes two bytes in UTF-8. "OPEN" is written in two pieces near the middle, at i == 15000,
  // which is the part left out of the kept output.
  const char* huge = R"py(import sys
print("first")
for i in range(30_000):
    print("é" * 49 + "x" * 50)
    if i == 15_000:
        sys.stdout.write("OP")
        sys.stdout.write("EN")
print("last")
)py";
  // 6 for "first\n", 3,000,000 for the loop lines, 4 for "OPEN" and 5 for "last\n", giving
  // 3,000,015 characters.
  const std::size_t written = 6 + 30'000 * 100 + 4 + 5;  // characters
  for (const char* expected : {"OPEN", "MISSING"}) {
    RunResult r = run_room(time_room(60.0, expected), huge);
    ASSERT_FALSE(r.error) << *r.error;
    // The run passes only when "OPEN" is expected. That text lies in the omitted middle, so the
    // output check must read all that was written, not the kept text.
    EXPECT_EQ(r.passed, std::string(expected) == "OPEN") << r.failure_reason;
    EXPECT_TRUE(r.output.starts_with("first\n"));
    EXPECT_TRUE(r.output.ends_with("x\nlast\n"));
    EXPECT_LT(r.output.size(), 2 * 90'000 + 100) << "kept beyond the bound";
    // The note marks where the cut was made, and the count of omitted characters follows the
    // ellipsis and blank.
    const auto note = r.output.find("\n\n[… ");
    ASSERT_NE(note, std::string::npos);
    const auto number = note + std::string("\n\n[… ").size();
    const std::size_t left_out = std::stoul(r.output.substr(number));
    EXPECT_TRUE(
        r.output.substr(number).starts_with(std::to_string(left_out) + " more characters …]\n\n"));
    const std::string note_text = "\n\n[… " + std::to_string(left_out) + " more characters …]\n\n";
    std::size_t kept = 0;
    // Each byte that is not a UTF-8 continuation byte (10xxxxxx) starts one character, so this
    // counts characters, not bytes.
    for (unsigned char ch : r.output) kept += (ch & 0xC0) != 0x80;
    // Each ellipsis is three bytes but one character, so the note has 4 fewer characters than
    // bytes.
    const std::size_t note_chars = note_text.size() - 4;  // two 3-byte ellipses
    EXPECT_EQ(kept - note_chars + left_out, written);
    py::gil_scoped_acquire gil;
    // A cut inside a multibyte character would make decoding fail.
    EXPECT_NO_THROW(py::bytes(r.output).attr("decode")("utf-8")) << "a character was cut";
  }
}

// The expected text arrives in five separate writes to stderr and is still found.
TEST(Capture, ExpectedTextSplitAcrossWritesCounts) {
  RunResult r = run_room(time_room(5.0, "OPEN SESAME"),
                         "import sys\nfor part in ['OP', 'EN', ' ', 'SES', 'AME']:\n"
                         "    sys.stderr.write(part)\n");
  EXPECT_TRUE(r.passed) << r.failure_reason;
  EXPECT_EQ(r.output, "OPEN SESAME");
}

// A thread that keeps a capture object writes nothing into a later run.
TEST(Capture, WritesAfterTheRunGoNowhere) {
  // The thread keeps the first run's stdout object and starts writing after 0.2 s. That falls
  // inside the second run's 0.5 s sleep, yet the second output must hold only its own line.
  run_room(time_room(), R"py(import sys, threading, time
out = sys.stdout
def later():
    time.sleep(0.2)
    for _ in range(1000):
        out.write("late ")
threading.Thread(target=later).start()
)py");
  RunResult r = run_room(time_room(), "import time\ntime.sleep(0.5)\nprint('own')\n");
  EXPECT_EQ(r.output, "own\n");
}

// A time room shows the elapsed time to two decimals. Memory and both rooms show the peak in MB.
TEST(Display, MetricShowsTheRoomsFigure) {
  RunResult r;
  r.elapsed = 1.234;
  r.peak_memory_mb = 0.5;
  EXPECT_EQ(rooms::metric_text(time_room(), r), "1.23s");
  EXPECT_EQ(rooms::metric_text(memory_room(1.0), r), "0.5 MB");
  EXPECT_EQ(rooms::metric_text(both_room(1.0, 1.0), r), "0.5 MB");
}
