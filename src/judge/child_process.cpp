#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "warm_fork.h"

namespace judge {
namespace {

// The children's process groups, for a judge ended by a signal: it takes
// everything its programs started along.
constexpr std::size_t kMaxGroups = 1024;
std::array<std::atomic<pid_t>, kMaxGroups> running_groups{};

extern "C" void end_children_then_die(int signal) {
  for (const auto& group : running_groups)
    if (const pid_t g = group.load()) ::kill(-g, SIGKILL);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void hold_group(pid_t group) {
  for (auto& slot : running_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}

void release_group(pid_t group) {
  for (auto& slot : running_groups) {
    pid_t mine = group;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

void ChildProcess::end_all_on_signals() {
  struct sigaction action {};
  action.sa_handler = end_children_then_die;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::start(
    const Sandbox& sandbox, const std::function<void(const Ends&)>& in_child) {
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  // The judge's ends here, the child's in `ends`; each closed by its owner
  // whatever fails on the way.
  Ends ends;
  struct CloseEnds {
    Ends& ends;
    ~CloseEnds() {
      close_if_open(ends.result_fd);
      close_if_open(ends.output_fd);
      close_if_open(ends.status_fd);
    }
  } close_ends{ends};
  int fds[2];
  for (auto [judge_end, child_end] : {std::pair{&child->result_fd_, &ends.result_fd},
                                      std::pair{&child->output_fd_, &ends.output_fd},
                                      std::pair{&child->status_fd_, &ends.status_fd}}) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
    *judge_end = fds[0];
    *child_end = fds[1];
  }
  child->kept_ = KeptOutput::make();
  if (!child->kept_) return std::unexpected(std::strerror(errno));
  ends.kept = child->kept_;

  // Nothing buffered may be written twice, once by each process.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = sandbox.fork_child();
  if (pid == 0) {
    // The judge's ends are no business of the child's.
    for (int fd : {child->result_fd_, child->output_fd_, child->status_fd_}) ::close(fd);
    in_child(ends);
    ::_exit(Sandbox::kSetupFailed);
  }
  if (pid < 0) return std::unexpected(fork_failure(errno));
  child->pid_ = pid;
  // The child does the same; whichever comes first closes the gap.
  ::setpgid(pid, pid);
  hold_group(pid);
  child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (int fd : {child->result_fd_, child->output_fd_, child->status_fd_})
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return child;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) end();
  close_if_open(pidfd_);
  close_if_open(result_fd_);
  close_if_open(output_fd_);
  close_if_open(status_fd_);
  if (kept_) KeptOutput::unmake(kept_);
}

void ChildProcess::close_result() {
  close_if_open(result_fd_);
}

void ChildProcess::close_output() {
  close_if_open(output_fd_);
}

bool ChildProcess::has_ended() const {
  siginfo_t info{};
  return reaped_ ||
         (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_);
}

int ChildProcess::end() {
  if (reaped_) return status_;
  // The child's group holds everything the program started (and, in a PID
  // namespace, its PID 1 ending ends the rest); the child itself too,
  // unless it ended before it could make the group.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  release_group(pid_);
  // The reaper writes the program's status just before it ends.
  int program = 0;
  if (::read(status_fd_, &program, sizeof program) == static_cast<ssize_t>(sizeof program))
    status = program;
  close_if_open(status_fd_);
  status_ = status;
  return status;
}

}  // namespace judge
