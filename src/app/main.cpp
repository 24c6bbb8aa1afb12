// Tessark: a puzzle game that teaches Python, one locked room at a time.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "rooms.h"
#include "tessark_app.h"
// clang-format on

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int, char** argv) {
  // Before anything else starts a thread: the signal guards are inherited.
  rooms::guard_process_against_runs();
  // The window shows the first room while the interpreter starts and the
  // provided objects are made: the rooms' texts are plain data, and a RUN
  // pressed meanwhile waits in run_room, outside the run's timed window.
  rooms::start_in_background();
  // The game takes no arguments, not even the toolkit's own.
  int no_arguments = 1;
  QApplication application(no_arguments, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("com.example.Tessark"));
  app::TessarkApp window;
  window.show();
  const int status = application.exec();
  // A run may still be going on a worker holding the interpreter: no join, no
  // finalisation, no static destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}
