#pragma once
// Runs engine calls in a child process forked from the tests' warm
// interpreter: a program that crashes the process fails its test instead of
// ending the suite, and one that changes the interpreter changes only the child.

#include <Python.h>
#include <poll.h>
#include <pybind11/pybind11.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine.h"
#include "interpreter.h"
#include "rooms.h"

namespace rooms::testing {

struct ChildOutcome {
  std::vector<RunResult> results;  // every result the child sent back
  std::string ending;              // how the child ended when it did not exit normally
};

namespace child_detail {

inline void put(std::string& out, std::string_view text) {
  const auto size = static_cast<std::uint64_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

inline bool take(std::string_view& in, std::string& text) {
  std::uint64_t size = 0;
  if (in.size() < sizeof size) return false;
  std::memcpy(&size, in.data(), sizeof size);
  in.remove_prefix(sizeof size);
  if (in.size() < size) return false;
  text.assign(in.substr(0, size));
  in.remove_prefix(size);
  return true;
}

inline std::string encode(const RunResult& r) {
  std::string out;
  put(out, r.output);
  put(out, r.error ? "1" + *r.error : "0");
  put(out, std::to_string(r.elapsed));
  put(out, std::to_string(r.peak_memory_mb));
  put(out, r.passed ? "1" : "0");
  put(out, r.failure_reason);
  put(out, r.tamper_warning);
  return out;
}

inline std::vector<RunResult> decode(std::string_view in) {
  std::vector<RunResult> results;
  std::string error, elapsed, peak, passed;
  for (RunResult r; take(in, r.output) && take(in, error) && take(in, elapsed) && take(in, peak) &&
                    take(in, passed) && take(in, r.failure_reason) && take(in, r.tamper_warning);
       r = {}) {
    if (!error.empty() && error[0] == '1') r.error = error.substr(1);
    r.elapsed = std::stod(elapsed);
    r.peak_memory_mb = std::stod(peak);
    r.passed = passed == "1";
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace child_detail

// Calls `runs` in a forked child and gives back what it returned, or how the
// child died. The fork is made as os.fork makes it, so that the child's copy
// of the interpreter is whole.
inline ChildOutcome in_child(const std::function<std::vector<RunResult>()>& runs,
                             int seconds = 120) {
  // The child has no preloading thread: whatever it imports must be whole.
  (void)ROOMS.size();
  wait_for_preload();
  int fds[2];
  if (::pipe(fds) != 0) return {{}, "no pipe"};
  pid_t pid;
  {
    pybind11::gil_scoped_acquire gil;
    PyOS_BeforeFork();
    pid = ::fork();
    if (pid == 0)
      PyOS_AfterFork_Child();
    else
      PyOS_AfterFork_Parent();
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    for (const RunResult& r : runs()) out += child_detail::encode(r);
    for (std::string_view left = out; !left.empty();) {
      const ssize_t wrote = ::write(fds[1], left.data(), left.size());
      if (wrote <= 0) ::_exit(4);
      left.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return {{}, "no fork"};
  }
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool timed_out = false;
  for (char buffer[65536];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildOutcome outcome{child_detail::decode(received), ""};
  if (timed_out)
    outcome.ending = "timed out";
  else if (WIFSIGNALED(status))
    outcome.ending = std::string("killed by ") + ::strsignal(WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0)
    outcome.ending = "exited with status " + std::to_string(WEXITSTATUS(status));
  return outcome;
}

}  // namespace rooms::testing
