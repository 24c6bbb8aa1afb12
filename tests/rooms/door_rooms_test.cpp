// The first two rooms as the game judges them.

#include <gtest/gtest.h>

#include <string>

#include "room_fixes.h"
#include "rooms.h"

using rooms::ROOMS;
using rooms::run_room;
using rooms::RunResult;
using rooms::testing::contract_fix;
using rooms::testing::override_fix;

namespace {

// Index 0 of ROOMS is the override room and index 1 the contract room; the tests reach them only
// through these two functions.
const rooms::Room& override_room() {
  return ROOMS[0];
}
const rooms::Room& contract_room() {
  return ROOMS[1];
}

}  // namespace

// Each room's starter code as given fails at run time, so its reason is "runtime error" rather
// than a rule.
TEST(DoorRooms, StartersCrash) {
  RunResult first = run_room(override_room(), override_room().code + "\n");
  ASSERT_TRUE(first.error);
  // Matching the end of the traceback checks that the NotImplementedError about open() is the
  // exception that stopped the program.
  EXPECT_TRUE(first.error->ends_with("\nNotImplementedError: Subclass must implement open()\n"))
      << *first.error;
  EXPECT_EQ(first.failure_reason, "runtime error");

  RunResult second = run_room(contract_room(), contract_room().code + "\n");
  ASSERT_TRUE(second.error);
  EXPECT_NE(second.error->find("\nTypeError: Can't instantiate abstract class Door"),
            std::string::npos)
      << *second.error;
  EXPECT_EQ(second.failure_reason, "runtime error");
}

TEST(DoorRooms, HintTwoFixesPass) {
  const std::pair<const rooms::Room*, std::string> fixes[] = {{&override_room(), override_fix()},
                                                              {&contract_room(), contract_fix()}};
  for (const auto& [room, fix] : fixes) {
    RunResult r = run_room(*room, fix + "\n");
    EXPECT_TRUE(r.passed) << fix << r.failure_reason << r.error.value_or("");
    EXPECT_EQ(r.output, "OPEN\n");
    // The fixes must finish well under the rooms' 5.0 s limit.
    EXPECT_LT(r.elapsed, 1.0);
  }
}

// A program without a Door subclass fails on that before the missing open call, and one that calls
// open reaches the output check; 'OPEN SESAME' is expected to pass, and the abstract Lazy() fails
// at run time.
TEST(DoorRooms, EachRuleGivesItsReason) {
  struct Case {
    const char* program;
    const char* reason;
  };
  const Case cases[] = {
      {"print('OPEN')\n", "must subclass: Door"},
      {"class Door: pass\nclass EscapeDoor(Door): pass\nprint('OPEN')\n", "must call: open"},
      {"class Door:\n    pass\nclass Mine(Door):\n    def open(self):\n        return 'open'\n"
       "print(Mine().open())\n",
       "wrong output"},
      {"class Door:\n    pass\nclass Mine(Door):\n    def open(self):\n        return 'OPEN "
       "SESAME'\n"
       "print(Mine().open())\n",
       ""},
      {"from abc import ABC, abstractmethod\nclass Door(ABC):\n    @abstractmethod\n"
       "    def open(self): pass\nclass Lazy(Door): pass\nLazy().open()\n",
       "runtime error"},
  };
  for (const auto& c : cases) {
    RunResult r = run_room(override_room(), c.program);
    EXPECT_EQ(r.failure_reason, c.reason) << c.program << r.error.value_or("");
  }
}

TEST(DoorRooms, SlowAtTheLimitFailsWithTheLimitWritten) {
  // Both door rooms allow 5.0 s; a shorter copy of the room shows the same wording.
  rooms::Room quick = override_room();
  // The threshold is set on a copy, so ROOMS itself keeps 5.0 s; the 0.06 s sleep then overruns
  // 0.05 s.
  quick.threshold = 0.05;
  RunResult r = run_room(quick, override_fix() + "import time\ntime.sleep(0.06)\n");
  EXPECT_TRUE(r.failure_reason.starts_with("too slow (0.")) << r.failure_reason;
  EXPECT_TRUE(r.failure_reason.ends_with("s, need < 0.05s)")) << r.failure_reason;
}
