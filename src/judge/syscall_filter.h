#pragma once
// The system calls a graded program may not make: refused with EPERM, so that
// Python raises an honest error instead of the process dying.

#include <sys/types.h>

#include <string>

namespace judge {

class SyscallFilter {
 public:
  // Installs the filter on the calling thread and every thread and process
  // it starts; `no_new_privs` must be set first. Signals to the judge (its
  // process, its group, or every process at once) are refused too, for the
  // systems where the program shares the judge's PID namespace. An error
  // text, or empty on success.
  static std::string install(pid_t judge_pid, pid_t judge_group);
};

}  // namespace judge
