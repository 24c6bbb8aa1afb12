#include <gtest/gtest.h>

#include "interpreter.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  rooms::start_interpreter();
  return RUN_ALL_TESTS();
}
