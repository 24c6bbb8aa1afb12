#pragma once
// The window's side of its launcher's state channel (src/host/supervisor.h):
// where the learner is goes out as messages, and after a restart the state to
// put back comes in. Without a launcher that keeps it, there is no channel.

#include <sys/types.h>

#include <optional>
#include <string>

#include "window_state.h"

namespace app {

class StateChannel {
 public:
  // Takes the descriptors the launcher named in the environment and removes
  // their names, before any thread starts; nothing if there are none.
  static std::optional<StateChannel> from_environment();

  StateChannel(StateChannel&& other) noexcept;
  StateChannel& operator=(StateChannel&&) = delete;
  ~StateChannel();

  // Never waits: a message the launcher has no room for is dropped.
  void send(const host::WindowState& state) const;
  // The state to put back, once; nothing if the window was not restarted.
  std::optional<host::WindowState> take_restored();

 private:
  StateChannel(int fd, ino_t inode, std::optional<host::WindowState> restored);
  int fd_;
  ino_t inode_;  // the channel's own: a program may close it and reuse the number
  std::optional<host::WindowState> restored_;
};

}  // namespace app
