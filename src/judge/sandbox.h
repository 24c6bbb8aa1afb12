#pragma once
// The walls around each graded program: namespaces of its own (PID, network,
// mount, IPC, and a user namespace where the kernel grants one), a read-only
// view of the file system with the teacher's files masked and a private /tmp,
// a fixed environment, no descriptor of the judge's, a seccomp filter, and
// limits on memory and processes. Set up in the child forked from the judge's
// warm interpreter, without exec, so the interpreter stays warm.
//
// The child is forked straight into the new namespaces, PID 1 of its own PID
// namespace; it sets up the walls it can from there (the user's mapping, the
// file view), then forks the program's process and stays as the reaper of
// everything the program starts, passing the program's end on to the judge.

#include <sys/types.h>

#include <string>
#include <vector>

#include "syscall_filter.h"
#include "warm_pages.h"

namespace judge {

class Sandbox {
 public:
  enum class Level {
    user_namespace,     // an ordinary account's own namespaces
    root_namespaces,    // no user namespace, but the privilege to make the others
    without_namespaces  // seccomp, limits, environment and descriptors only
  };

  // Judge side, once before the first fork: tries which level this system
  // allows, and says once on standard error when it cannot make namespaces.
  // `hidden` are folders no program may see (the submissions', the reports',
  // the teacher's home).
  static Sandbox prepare(std::vector<std::string> hidden);

  Level level() const { return level_; }
  // What the reports say about the program's isolation.
  std::string description() const;

  // Judge side: forks the warm interpreter into this sandbox's namespaces;
  // as fork(), with errno set on failure.
  pid_t fork_child() const;

  // What the child keeps of the judge's.
  struct Entry {
    std::vector<int> kept_fds;  // descriptors the program's process keeps (not 0, 1, 2)
    int output_fd = -1;         // where the program's descriptors 1 and 2 go
    int status_fd = -1;         // where the reaper writes the program's wait status
    double memory_limit_mb = 0;
    OwnPageMap* page_map = nullptr;  // if given, the program's process opens its own here
  };

  // Child side, right after fork_child. Returns only in the process that
  // runs the program, with every layer in place; the process that forked it
  // reaps, writes the program's wait status (an int) to `status_fd` and
  // ends. On a failure to set up, ends the child with kSetupFailed after
  // writing why to `output_fd`.
  void enter(const Entry& entry) const;

  // The status of a child whose sandbox could not be set up, and the line
  // it wrote first.
  static constexpr int kSetupFailed = 121;
  static constexpr const char* kSetupFailedLine = "tessark-judge: cannot isolate the program: ";

 private:
  // A sandbox of the given level, not yet tried.
  static Sandbox at(Level level, std::vector<std::string> hidden);
  Sandbox(Level level, std::vector<std::string> hidden, SyscallFilter filter)
      : level_(level), hidden_(std::move(hidden)), filter_(std::move(filter)) {}

  Level level_;
  std::vector<std::string> hidden_;
  SyscallFilter filter_;  // compiled once, loaded in each child
  uid_t owner_uid_ = 0;   // the judge's account, which root of a user namespace stands for
  gid_t owner_gid_ = 0;
};

}  // namespace judge
