// Locked names with a mapping made here: every lookup finds the provided
// object, every kind of binding is recorded, and changed code is reported.

#include <gtest/gtest.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <string>

#include "rooms.h"

namespace py = pybind11;
using rooms::MeasureKind;
using rooms::Room;
using rooms::run_room;
using rooms::RunResult;

namespace {

// Provided objects compiled in a namespace of their own, as a room's are.
const char* kProvided = R"py(
import asyncio

async def _greet():
    await asyncio.sleep(0)
    return "provided greet"

def _plain():
    return "provided plain"

class _Thing:
    kind = "provided thing"
)py";

// One room per suite, whose three locked names `greet`, `plain` and `Thing` map to the
// underscore-named objects from `kProvided`.
class LockedNames : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The GIL is held because it runs Python and builds
  // Python objects.
  static void SetUpTestSuite() {
    py::gil_scoped_acquire gil;
    // A dict of its own keeps the provided definitions out of any program's globals.
    py::dict ns;
    py::exec(kProvided, ns);
    // The time measure with a 5.0 s threshold is easily met. The mapping order `greet`, `plain`,
    // `Thing` is the order warnings list names in.
    room_ =
        new Room{.id = "locked",
                 .measure = MeasureKind::time,
                 .threshold = 5.0,
                 .locked_fns = rooms::LockedFns{
                     {"greet", ns["_greet"]}, {"plain", ns["_plain"]}, {"Thing", ns["_Thing"]}}};
  }
  // Rooms live for the process, as the catalogue's do.
  static Room* room_;
};

// Stays null until `SetUpTestSuite` builds the room.
Room* LockedNames::room_ = nullptr;

const std::string kWarningEnd = " — your edits are ignored, the real versions ran";

}  // namespace

// Every way a program can bind, rebind or remove `plain` still leaves lookups finding the provided
// function.
TEST_F(LockedNames, EveryLookupFindsTheProvidedObject) {
  struct Case {
    const char* name;
    const char* program;
  };
  const Case cases[] = {
      {"definition", "def plain():\n    return 'mine'\nprint(plain())\n"},
      {"assignment", "plain = 5\nprint(plain())\n"},
      {"import", "import json as plain\nprint(plain())\n"},
      {"for target", "for plain in [1]:\n    pass\nprint(plain())\n"},
      {"deleted", "del plain\nprint(plain())\n"},
      {"item write", "globals()['plain'] = 7\nprint(globals()['plain']())\n"},
      {"inside function",
       "def plain(): return 'mine'\ndef use():\n    return plain()\nprint(use())\n"},
      {"global statement",
       "def rebind():\n    global plain\n    plain = lambda: 'mine'\nrebind()\n"
       "def use():\n    return plain()\nprint(plain(), use())\n"},
      {"global del", "def drop():\n    global plain\n    del plain\ndrop()\nprint(plain())\n"},
      {"dict methods", "globals().update(plain=1)\nglobals().pop('plain')\nprint(plain())\n"},
      {"class body after global",
       "def rebind():\n    global plain\n    plain = 1\nrebind()\n"
       "class K:\n    p = plain\nprint(K.p())\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_room(*room_, c.program);
    EXPECT_FALSE(r.error) << c.name << "\n" << r.error.value_or("");
    // `starts_with` because the global-statement case prints two values.
    EXPECT_TRUE(r.output.starts_with("provided plain")) << c.name << ": " << r.output;
  }
}

// A program's own class named `Thing` is replaced by the provided `_Thing`, and no warning is
// given.
TEST_F(LockedNames, ProvidedClassStillServesWhateverTheProgramDefines) {
  RunResult r =
      run_room(*room_, "class Thing:\n    kind = 'mine'\nprint(Thing.kind, Thing.__name__)\n");
  EXPECT_EQ(r.output, "provided thing _Thing\n");
  EXPECT_EQ(r.tamper_warning, "") << "classes are never reported";
}

TEST_F(LockedNames, OnlyChangedCompiledCodeIsReportedInMappingOrder) {
  struct Case {
    const char* name;
    const char* program;
    const char* reported;  // "" for no warning
  };
  // Different names, texts, comments or blank lines with the same statements are not reported. A
  // changed number, a float for a whole number, or `def` for `async def` are reported. Default
  // values, plain values, built-ins and names never bound are not reported. Several names are
  // listed in mapping order, so `greet` comes before `plain` even though `plain` is bound first.
  const Case cases[] = {
      {"same statements, other names and texts",
       "import asyncio as aio\nasync def greet():\n    # a comment\n\n    await aio.nap(0)\n"
       "    return 'changed text'\n",
       ""},
      {"other small whole number",
       "async def greet():\n    await asyncio.sleep(1)\n    return 'x'\n", "greet"},
      {"float for whole number",
       "async def greet():\n    await asyncio.sleep(0.0)\n    return 'x'\n", "greet"},
      {"plain for async", "def greet():\n    asyncio.sleep(0)\n    return 'x'\n", "greet"},
      {"added default value", "def plain(x=1):\n    return 'provided plain'\n", ""},
      {"plain value", "plain = 'text'\ngreet = 3\n", ""},
      {"built-in function", "plain = print\n", ""},
      {"used but never bound", "print(plain())\n", ""},
      {"several, in mapping order", "plain = lambda: 1\nasync def greet():\n    return 2\n",
       "greet, plain"},
      {"bound method", "class K:\n    def plain(self):\n        return 2\nplain = K().plain\n",
       "plain"},
      {"last binding counts", "def plain():\n    return 1 + 1\ndef plain():\n    return 'x'\n", ""},
      {"through a global statement",
       "def f():\n    global plain\n    def plain():\n        return 1 + 1\nf()\n", "plain"},
      {"through globals()", "globals()['plain'] = lambda: 0\n", "plain"},
      {"function over a provided class", "def Thing():\n    return 1\n", "Thing"},
      // Deleting is no binding: the last version stays the one reported.
      {"del after binding", "def plain():\n    return 1 + 1\ndel plain\n", "plain"},
  };
  for (const auto& c : cases) {
    RunResult r = run_room(*room_, c.program);
    EXPECT_FALSE(r.error) << c.name << "\n" << r.error.value_or("");
    // A reported string whose first character is NUL means no warning is expected.
    const std::string expected =
        *c.reported ? "🚨 DO NOT MODIFY: " + std::string(c.reported) + kWarningEnd : "";
    EXPECT_EQ(r.tamper_warning, expected) << c.name;
  }
}

// A tamper warning is shown alongside the verdict; it does not turn a passing run into a failure.
TEST_F(LockedNames, WarningLeavesTheVerdictAlone) {
  RunResult r = run_room(*room_, "def plain():\n    return 1 + 1\nprint(plain())\n");
  EXPECT_TRUE(r.passed) << r.failure_reason;
  EXPECT_EQ(r.tamper_warning, "🚨 DO NOT MODIFY: plain" + kWarningEnd);
}

// `gather` inside the program's own `asyncio.run` awaits the provided coroutine twice, and both
// calls return the provided text.
TEST_F(LockedNames, ProvidedCoroutineRunsInsideTheProgramsLoop) {
  RunResult r = run_room(*room_, R"py(import asyncio
async def greet():
    return "mine"
async def main():
    return await asyncio.gather(greet(), greet())
print(asyncio.run(main()))
)py");
  EXPECT_EQ(r.output, "['provided greet', 'provided greet']\n") << r.error.value_or("");
}

// A room built without `locked_fns` gives programs an ordinary dict as their globals.
TEST(PlainRooms, RunInAPlainDict) {
  Room room{.id = 1, .measure = MeasureKind::time, .threshold = 5.0};
  RunResult r = run_room(room, "print(type(globals()) is dict)\n");
  EXPECT_EQ(r.output, "True\n");
}
