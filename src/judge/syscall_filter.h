#pragma once
// The system calls a graded program may not make: refused with EPERM, so that
// Python raises an honest error instead of the process dying.

#include <linux/filter.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace judge {

class SyscallFilter {
 public:
  // Judge side, once: the filter compiled to the kernel's form, so that no
  // child pays for building it. Signals to the judge (its process, its
  // group, or every process at once) are refused too, for the systems where
  // the program shares the judge's PID namespace.
  static SyscallFilter compile(pid_t judge_pid, pid_t judge_group);

  // Why compiling failed; empty when it did not.
  const std::string& error() const { return error_; }

  // Child side: installs the filter on the calling thread and every thread
  // and process it starts; `no_new_privs` must be set first. An error text,
  // or empty on success.
  std::string install() const;

 private:
  std::string build(pid_t judge_pid, pid_t judge_group);

  std::vector<sock_filter> program_;
  std::string error_;
};

}  // namespace judge
