#pragma once
// One graded program's process as the judge holds it, from its fork to its
// end: its pid, the pipes it reports and writes through, the memory region
// its output is kept in, and its slot among the process groups a signal to
// the judge ends. Whatever becomes of the grading, the destructor ends the
// process and everything it started, reaps it, closes and unmaps.

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "kept_output.h"
#include "sandbox.h"

namespace judge {

class ChildProcess {
 public:
  // The child's side of each channel.
  struct Ends {
    int result_fd = -1;  // the sealed report's pipe
    int output_fd = -1;  // the program's descriptors 1 and 2
    int status_fd = -1;  // the program's wait status, from the reaper
    KeptOutput* kept = nullptr;
  };

  // Forks a child into `sandbox`'s namespaces and runs `in_child` there
  // (which must end the process, never return). In the judge: the owner of
  // the running child, or why it could not be started.
  static std::expected<std::unique_ptr<ChildProcess>, std::string> start(
      const Sandbox& sandbox, const std::function<void(const Ends&)>& in_child);

  // A judge ended by SIGINT, SIGTERM or SIGHUP ends every child's process
  // group first.
  static void end_all_on_signals();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }  // readable once ended; -1 where unsupported
  int result_fd() const { return result_fd_; }
  int output_fd() const { return output_fd_; }
  void close_result();
  void close_output();
  KeptOutput& kept() const { return *kept_; }

  // Whether the process has ended, without reaping it.
  bool has_ended() const;

  // Ends the process and everything it started, reaps it and returns the
  // program's wait status (the reaper's own where it passed none on).
  int end();

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int result_fd_ = -1;
  int output_fd_ = -1;
  int status_fd_ = -1;
  KeptOutput* kept_ = nullptr;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace judge
