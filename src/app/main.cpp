// Tessark: a puzzle game that teaches Python, one locked room at a time.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "rooms.h"
#include "tessark_app.h"
// clang-format on
#include "state_channel.h"
#include "window_state.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int, char** argv) {
  // Before anything else starts a thread: the signal guards are inherited,
  // and the launcher's descriptors leave the environment programs see.
  rooms::guard_process_against_runs();
  auto channel = app::StateChannel::from_environment();
  // The window shows the first room while the interpreter starts and the
  // provided objects are made: the rooms' texts are plain data, and a RUN
  // pressed meanwhile waits in run_room, outside the run's timed window.
  rooms::start_in_background();
  // The game takes no arguments, not even the toolkit's own.
  int no_arguments = 1;
  QApplication application(no_arguments, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("com.example.Tessark"));
  app::TessarkApp window;
  if (channel) {
    window.set_state_channel(&*channel);
    if (const auto restored = channel->take_restored()) window.restore_state(*restored);
  }
  window.show();
  const int status = application.exec();
  // A run may still be going on a worker holding the interpreter: no join, no
  // finalisation, no static destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}
