#include <gtest/gtest.h>

#include "rooms.h"

using rooms::MeasureKind;
using rooms::Room;

TEST(Smoke, Runs) {
  Room room{.id = 1, .title = "t", .measure = MeasureKind::time, .threshold = 5.0};
  auto r = rooms::run_room(room, "print('hi')\n");
  EXPECT_EQ(r.output, "hi\n");
  EXPECT_TRUE(r.passed) << r.failure_reason << r.error.value_or("");
}
