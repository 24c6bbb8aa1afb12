#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // No interpreter finalisation: the engine's tests here leave it running,
  // as the game and the judge do.
  std::fflush(nullptr);
  std::_Exit(status);
}
