// The window's tests, one process: the interpreter starts once, before any window.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "rooms.h"
// clang-format on

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace app_test {
int run_window_tests(int argc, char** argv);
int run_room_flow_tests(int argc, char** argv);
int run_run_cycle_tests(int argc, char** argv);
int run_editor_tests(int argc, char** argv);
int run_error_line_tests(int argc, char** argv);
int run_access_tests(int argc, char** argv);
int run_speech_tests(int argc, char** argv);
}  // namespace app_test

int main(int argc, char** argv) {
  (void)rooms::ROOMS.size();
  QApplication application(argc, argv);
  int failed = 0;
  failed += app_test::run_window_tests(argc, argv);
  failed += app_test::run_room_flow_tests(argc, argv);
  failed += app_test::run_run_cycle_tests(argc, argv);
  failed += app_test::run_editor_tests(argc, argv);
  failed += app_test::run_error_line_tests(argc, argv);
  failed += app_test::run_access_tests(argc, argv);
  failed += app_test::run_speech_tests(argc, argv);
  // As in the game: never finalise an interpreter a worker may still hold.
  std::fflush(nullptr);
  std::_Exit(failed == 0 ? 0 : 1);
}
