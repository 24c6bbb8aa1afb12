#pragma once
// The game's launcher as a small supervisor: it starts the game as a child,
// keeps where the learner is as the window reports it, and when the game dies
// during a run (a program's SIGKILL, a crash in C, the window's descriptors
// closed under it, or a stop that did not take) starts the window again in
// the same place. A deliberate close ends everything, as it would without it.
// Nothing is written to disk: the state lives in this process only.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>

#include "window_state.h"

namespace host {

class Supervisor {
 public:
  // The window's end of the state channel, and the restored state, are handed
  // over as descriptors named in these variables.
  static constexpr const char* kStateFdVariable = "TESSARK_STATE_FD";
  static constexpr const char* kRestoreFdVariable = "TESSARK_RESTORE_FD";
  // The window's exit status asking to be started again: a stop it could not
  // bring about in its own process.
  static constexpr int kRestartAfterStop = 75;

  // Runs `argv` with execv(path, ...) until it ends for good; returns the
  // status to exit with, or ends this process by the signal that ended it.
  static int run(const char* path, char* const* argv);

 private:
  Supervisor(const char* path, char* const* argv);
  int supervise();
  bool start(const std::optional<WindowState>& restore);
  void read_messages();
  void on_signal();
  // What to do now that the child is gone: a restart cause, or nothing.
  std::optional<RestartCause> restart_cause(int status) const;
  [[noreturn]] void end_like(int status);

  const char* path_;
  sigset_t original_mask_{};
  char* const* argv_;
  WindowState state_;
  pid_t child_ = -1;
  int channel_ = -1;  // our end of the window's state channel; -1 once closed
  int signals_ = -1;  // signalfd of the signals this process waits on
  bool deliberate_ = false;
  bool closed_under_it_ = false;  // its channel closed while it still ran a program
  std::optional<std::chrono::steady_clock::time_point> closed_at_;
  bool restarted_ = false;   // this window is one started again
  int failed_restarts_ = 0;  // restarted windows in a row that died before they were up
};

}  // namespace host
