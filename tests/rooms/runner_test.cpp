// The run engine: capture, measuring, error texts, the verdict, and the
// endings that must still give exactly one result.

#include "runner.h"

#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <string>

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
  py::object out, err;
  bool tracing;
  static InterpreterState now() {
    py::gil_scoped_acquire gil;
    py::module_ sys = py::module_::import("sys");
    return {sys.attr("stdout"), sys.attr("stderr"),
            py::module_::import("tracemalloc").attr("is_tracing")().cast<bool>()};
  }
};

void expect_restored(const InterpreterState& before) {
  InterpreterState after = InterpreterState::now();
  py::gil_scoped_acquire gil;
  EXPECT_TRUE(after.out.is(before.out)) << "standard output not put back";
  EXPECT_TRUE(after.err.is(before.err)) << "standard error not put back";
  EXPECT_FALSE(after.tracing) << "tracer left on";
}

void release(InterpreterState& s) {
  py::gil_scoped_acquire gil;
  s.out = py::object();
  s.err = py::object();
}

}  // namespace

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

TEST(Capture, ProgramReplacingStreamsGetsThemPutBack) {
  auto before = InterpreterState::now();
  RunResult r =
      run_room(time_room(), "import sys, io\nsys.stdout = io.StringIO()\nsys.stderr = None\n");
  EXPECT_FALSE(r.error);
  expect_restored(before);
  release(before);
}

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

TEST(ErrorText, SyntaxErrorIsTheInterpretersFullReport) {
  RunResult r = run_room(time_room(), "print('ok')\nx = (1\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error,
            "  File \"<tessark>\", line 2\n    x = (1\n        ^\n"
            "SyntaxError: '(' was never closed\n");
  EXPECT_EQ(r.output, "") << "nothing of the program runs";
  EXPECT_EQ(r.failure_reason, "runtime error");
}

TEST(ErrorText, NulCharacterIsTheInterpretersErrorNotAShorterProgram) {
  RunResult r =
      run_room(time_room(1.0, "after"), std::string("print('before')\0print('after')\n", 31));
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("SyntaxError: source code string cannot contain null bytes"),
            std::string::npos)
      << *r.error;
  EXPECT_EQ(r.output, "");
}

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
  for (int i = 0; i < 100000; ++i) attributes += ".b";
  std::string calls = "x = f";
  for (int i = 0; i < 100000; ++i) calls += "()";
  const std::pair<std::string, const char*> programs[] = {
      {"x = " + std::string(100000, '-') + "1\n", "MemoryError: "},
      {attributes + "\n", "RecursionError: "},  // parses, but is too deep to compile
      {calls + "\n", "RecursionError: "},
  };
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

TEST(Measuring, TimeCoversTheProgram) {
  RunResult r = run_room(time_room(), "import time\ntime.sleep(0.2)\n");
  EXPECT_GE(r.elapsed, 0.2);
  EXPECT_LT(r.elapsed, 1.0);
}

TEST(Measuring, PeakCountsWhatTheProgramHeldAndStartsFreshEachRun) {
  RunResult big = run_room(memory_room(100.0), "x = bytearray(3 * 1048576)\ndel x\n");
  EXPECT_GE(big.peak_memory_mb, 3.0);
  EXPECT_LT(big.peak_memory_mb, 3.5);
  RunResult small = run_room(memory_room(100.0), "pass\n");
  EXPECT_LT(small.peak_memory_mb, 0.5) << "the previous run's peak must not carry over";
  EXPECT_GE(small.peak_memory_mb, 0.0);
}

TEST(Verdict, FollowsTheRoomsMeasure) {
  // Time limits far from the program's cost, memory limits around a 2 MB block.
  const char* two_mb = "x = bytearray(2 * 1048576)\nprint('done')\n";
  struct Case {
    Room room;
    const char* program;
    bool passed;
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
    EXPECT_EQ(r.passed, c.passed) << c.reason << " | " << r.failure_reason;
    EXPECT_TRUE(r.failure_reason.starts_with(c.reason)) << r.failure_reason;
    EXPECT_EQ(r.failure_reason.empty(), r.passed);
    EXPECT_FALSE(r.error);
  }
  RunResult both_fail = run_room(both_room(0.0, 1.0), two_mb);
  EXPECT_TRUE(both_fail.failure_reason.ends_with("s) and too much memory (2.0 MB)"))
      << both_fail.failure_reason;
}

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

TEST(Verdict, LimitsWrittenAsTheInterpreterWritesFloats) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{5, "5.0"}, Case{2.5, "2.5"}, Case{0.1, "0.1"}, Case{1e16, "1e+16"},
                        Case{1e15, "1000000000000000.0"}, Case{1e-5, "1e-05"}})
    EXPECT_EQ(rooms::format_limit(c.value), c.text);
}
