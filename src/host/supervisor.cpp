#include "supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// How long a window whose channel closed may take to end by itself (its X
// connection went with the channel) before it is ended.
constexpr auto kClosedGrace = std::chrono::milliseconds(250);

// Signals that mean "close the game": from the desktop, the terminal or the
// user. A program's own signals to its process end its run, not the game, so
// one of these that ends the game came from outside it.
bool deliberate_signal(int signal) {
  return signal == SIGTERM || signal == SIGINT || signal == SIGHUP || signal == SIGQUIT;
}

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

void say(const char* what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
}

// The restored state in an anonymous file in memory, sealed: the new window
// reads it from the start, and it is gone with the last descriptor.
int memory_file(const std::string& text) {
  const int fd = memfd_create("tessark-window", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += std::size_t(n);
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Whether `pid` is `ancestor` or runs under it: a process the game's program
// started, which may have outlived it.
bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!stat) return false;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The parent follows the command's name, which is in parentheses and may
    // hold anything but ends at the last ')'.
    const char* after_name = got ? std::strrchr(line, ')') : nullptr;
    int parent = 0;
    if (!after_name || std::sscanf(after_name, ") %*c %d", &parent) != 1) return false;
    pid = parent;
  }
  return false;
}

// Whether the process has begun to end: its descriptors close as it does, so
// a channel that closes before then was closed by its program.
bool exiting(pid_t pid) {
  constexpr unsigned kExiting = 0x4;  // the kernel's PF_EXITING
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!stat) return true;
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* after_name = got ? std::strrchr(line, ')') : nullptr;
  unsigned flags = 0;
  if (!after_name || std::sscanf(after_name, ") %*c %*d %*d %*d %*d %*d %u", &flags) != 1) {
    return true;
  }
  return (flags & kExiting) != 0;
}

}  // namespace

Supervisor::Supervisor(const char* path, char* const* argv) : path_(path), argv_(argv) {}

int Supervisor::run(const char* path, char* const* argv) {
  Supervisor supervisor(path, argv);
  return supervisor.supervise();
}

int Supervisor::supervise() {
  // Values from outside are never taken for ours.
  unsetenv(kStateFdVariable);
  unsetenv(kRestoreFdVariable);
  const sigset_t watched = watched_signals();
  sigprocmask(SIG_BLOCK, &watched, &original_mask_);
  signals_ = signalfd(-1, &watched, SFD_CLOEXEC);
  if (signals_ < 0 || !start(std::nullopt)) {
    say("cannot start the game");
    return 127;
  }
  for (;;) {
    std::vector<pollfd> waits{{signals_, POLLIN, 0}};
    if (channel_ >= 0) waits.push_back({channel_, POLLIN, 0});
    int timeout = -1;
    if (closed_at_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *closed_at_ + kClosedGrace - Clock::now());
      timeout = int(std::max<long>(0, left.count()));
    }
    if (poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) {
      say("cannot wait on the game");
      return 1;
    }
    if (channel_ >= 0 && waits.size() > 1 && waits[1].revents) read_messages();
    if (closed_at_ && Clock::now() >= *closed_at_ + kClosedGrace) {
      // Still there with its channel gone, in a run: its program closed the
      // window's descriptors. The window is no use any more.
      closed_at_.reset();
      closed_under_it_ = true;
      kill(child_, SIGKILL);
    }
    if (!waits[0].revents) continue;
    signalfd_siginfo info{};
    if (read(signals_, &info, sizeof info) != sizeof info) continue;
    if (info.ssi_signo != SIGCHLD) {
      // The game's own program cannot close the game through us.
      if (descends_from(pid_t(info.ssi_pid), child_)) continue;
      deliberate_ = true;
      kill(child_, int(info.ssi_signo));
      continue;
    }
    int status = 0;
    const pid_t gone = waitpid(child_, &status, WNOHANG);
    if (gone != child_) continue;
    if (channel_ >= 0) read_messages();
    const auto cause = restart_cause(status);
    if (!cause) end_like(status);
    if (restarted_ && !state_.ready.value_or(false)) {
      if (++failed_restarts_ >= 2) {
        say("the game ended again while it was starting after a restart; giving up");
        return 1;
      }
    } else {
      failed_restarts_ = 0;
    }
    WindowState restore = state_;
    restore.running.reset();
    restore.ready.reset();
    restore.cause = *cause;
    if (!start(restore)) {
      say("cannot start the game again");
      return 1;
    }
  }
}

bool Supervisor::start(const std::optional<WindowState>& restore) {
  if (channel_ >= 0) close(channel_);
  channel_ = -1;
  closed_at_.reset();
  closed_under_it_ = false;
  deliberate_ = false;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  // Room for the largest message the window may send.
  const int buffer = int(WindowState::kMaxMessage) + 4096;
  setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  const int restored = restore ? memory_file(restore->message()) : -1;
  const std::string state_fd = std::to_string(ends[1]);
  const std::string restore_fd = std::to_string(restored);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: the descriptors it is given stay open across exec, and its
    // signals are as this process found them. It ends with this process,
    // even one killed outright: the game is one thing to the desktop.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    fcntl(ends[1], F_SETFD, 0);
    setenv(kStateFdVariable, state_fd.c_str(), 1);
    if (restored >= 0) {
      fcntl(restored, F_SETFD, 0);
      setenv(kRestoreFdVariable, restore_fd.c_str(), 1);
    }
    sigprocmask(SIG_SETMASK, &original_mask_, nullptr);
    ::execv(path_, argv_);
    std::fprintf(stderr, "%s: cannot start %s: %s\n", program_invocation_short_name, path_,
                 std::strerror(errno));
    _exit(127);
  }
  close(ends[1]);
  if (restored >= 0) close(restored);
  if (pid < 0) {
    close(ends[0]);
    return false;
  }
  child_ = pid;
  channel_ = ends[0];
  restarted_ = restore.has_value();
  state_.running = false;
  state_.ready = false;
  return true;
}

void Supervisor::read_messages() {
  std::string buffer(WindowState::kMaxMessage + 1, '\0');
  for (;;) {
    const ssize_t n = recv(channel_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    }
    if (n <= 0) {
      // The window's end is gone: the window ended, or its program closed it.
      close(channel_);
      channel_ = -1;
      if (state_.running.value_or(false)) {
        closed_at_ = Clock::now();
        // The window ends soon after by itself when its X connection went
        // too; that is still the program's doing.
        closed_under_it_ = !exiting(child_);
      }
      return;
    }
    // Too long for any message of the window's: dropped whole.
    if (std::size_t(n) > WindowState::kMaxMessage) continue;
    auto update = WindowState::parse(std::string_view(buffer.data(), std::size_t(n)));
    if (!update) continue;
    update->cause.reset();
    state_.merge(*update);
  }
}

std::optional<RestartCause> Supervisor::restart_cause(int status) const {
  using Kind = RestartCause::Kind;
  if (deliberate_) return std::nullopt;
  const bool in_run = state_.running.value_or(false) || closed_under_it_;
  // A restarted window that is not up yet is given one more start.
  const bool starting_again = restarted_ && !state_.ready.value_or(false);
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == kRestartAfterStop) return RestartCause{Kind::stop, 0};
    if (code != 0 && closed_under_it_) return RestartCause{Kind::closed, 0};
    if (code != 0 && (in_run || starting_again)) return RestartCause{Kind::exit, code};
    return std::nullopt;
  }
  if (!WIFSIGNALED(status)) return std::nullopt;
  const int signal = WTERMSIG(status);
  if (deliberate_signal(signal)) return std::nullopt;
  if (closed_under_it_) return RestartCause{Kind::closed, 0};
  if (in_run || starting_again) return RestartCause{Kind::signal, signal};
  return std::nullopt;
}

void Supervisor::end_like(int status) {
  if (WIFSIGNALED(status)) {
    // Ended as the game ended, so a shell sees the same status.
    const int signal = WTERMSIG(status);
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigaction(signal, &usual, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::_Exit(128 + signal);
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace host
