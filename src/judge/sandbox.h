#pragma once
// The walls around each graded program: namespaces of its own (PID, network,
// mount, IPC, and a user namespace where the kernel grants one), a read-only
// view of the file system with the teacher's files masked and a private /tmp,
// a fixed environment, no descriptor of the judge's, a seccomp filter, and
// limits on memory and processes. Set up in the child forked from the judge's
// warm interpreter, without exec, so the interpreter stays warm.

#include <sys/types.h>

#include <string>
#include <vector>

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

  // What the child keeps of the judge's.
  struct Entry {
    std::vector<int> kept_fds;  // descriptors the program's process keeps (not 0, 1, 2)
    int output_fd = -1;         // where the program's descriptors 1 and 2 go
    double memory_limit_mb = 0;
    pid_t judge_pid = 0;
  };

  // Child side, right after the fork. Returns only in the process that runs
  // the program, with every layer in place; the processes around it wait for
  // it and end as it ended. On a failure to set up, ends the child with
  // kSetupFailed after writing why to `output_fd`.
  void enter(const Entry& entry) const;

  // The status of a child whose sandbox could not be set up, and the line
  // it wrote first.
  static constexpr int kSetupFailed = 121;
  static constexpr const char* kSetupFailedLine = "tessark-judge: cannot isolate the program: ";

 private:
  // A sandbox of the given level, not yet tried.
  static Sandbox at(Level level, std::vector<std::string> hidden);
  Sandbox(Level level, std::vector<std::string> hidden)
      : level_(level), hidden_(std::move(hidden)) {}

  Level level_;
  std::vector<std::string> hidden_;
};

}  // namespace judge
