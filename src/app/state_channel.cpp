/*
 * Reads two descriptor numbers that the launcher put in the environment. The second one carries
 * the state to restore, and the first must be a SOCK_SEQPACKET socket before it is wrapped in a
 * StateChannel. The channel records the socket's inode when it is made, and send compares it again
 * on every call, so a number that was closed and then reused for another file is never written to.
 * The restored state is kept until take_restored hands it out once, and the destructor closes the
 * socket unless a move has taken it away.
 */
#include "state_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "supervisor.h"

namespace app {

namespace {

std::optional<int> fd_named(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value) return std::nullopt;
  const std::string_view text(value);
  int fd = -1;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // The whole value must be a decimal number of at least 3, which leaves out the standard streams;
  // "7x" is refused because parsing stops at the x.
  if (failed != std::errc() || end != text.data() + text.size() || fd < 3) return std::nullopt;
  return fd;
}

std::optional<host::WindowState> read_restored(int fd) {
  std::string text;
  char buffer[65536];
  // Reads until end of file; a read error, or text longer than kMaxMessage, drops the whole
  // restore instead of parsing a part of it.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) return std::nullopt;
    text.append(buffer, std::size_t(n));
    if (text.size() > host::WindowState::kMaxMessage) return std::nullopt;
  }
  return host::WindowState::parse(text);
}

}  // namespace

std::optional<StateChannel> StateChannel::from_environment() {
  using host::Supervisor;
  const auto fd = fd_named(Supervisor::kStateFdVariable);
  const auto restore_fd = fd_named(Supervisor::kRestoreFdVariable);
  // Both names are removed whatever their values were, so nothing the window starts later sees
  // them.
  unsetenv(Supervisor::kStateFdVariable);
  unsetenv(Supervisor::kRestoreFdVariable);
  std::optional<host::WindowState> restored;
  if (restore_fd) {
    restored = read_restored(*restore_fd);
    // The restore descriptor is closed after its one read, even when nothing could be parsed.
    close(*restore_fd);
  }
  struct stat seen {};
  int type = 0;
  socklen_t length = sizeof type;
  // A channel exists only if the state descriptor was named, is open and is a SOCK_SEQPACKET
  // socket; otherwise any restored state already read is dropped with it.
  if (!fd || fstat(*fd, &seen) != 0 ||
      getsockopt(*fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
    return std::nullopt;
  }
  // The learner's programs and what they start never inherit it.
  fcntl(*fd, F_SETFD, FD_CLOEXEC);
  return StateChannel(*fd, seen.st_ino, std::move(restored));
}

StateChannel::StateChannel(int fd, ino_t inode, std::optional<host::WindowState> restored)
    : fd_(fd), inode_(inode), restored_(std::move(restored)) {}

StateChannel::StateChannel(StateChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      inode_(other.inode_),
      restored_(std::move(other.restored_)) {}

StateChannel::~StateChannel() {
  if (fd_ >= 0) close(fd_);
}

void StateChannel::send(const host::WindowState& state) const {
  struct stat now {};
  // A descriptor whose inode changed since creation is no longer this channel's, so nothing is
  // sent.
  if (fd_ < 0 || fstat(fd_, &now) != 0 || now.st_ino != inode_) return;
  const std::string message = state.message();
  ::send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::optional<host::WindowState> StateChannel::take_restored() {
  // The held state is left empty, so a second call returns nothing.
  return std::exchange(restored_, std::nullopt);
}

}  // namespace app
