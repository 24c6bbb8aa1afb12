#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "interpreter.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  rooms::start_interpreter();
  const int status = RUN_ALL_TESTS();
  // No interpreter finalisation: a background import may still hold the
  // interpreter, as in the game and the judge.
  std::fflush(nullptr);
  std::_Exit(status);
}
