#include "warm_fork.h"

// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include <Python.h>
#include <pybind11/pybind11.h>
// clang-format on

#include <dirent.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace judge {
namespace {

// The names of this process's threads other than the calling one, from
// /proc/self/task; nullopt when /proc cannot say.
std::optional<std::vector<std::string>> other_threads() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return std::nullopt;
  std::vector<std::string> others;
  const std::string self = std::to_string(::gettid());
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string id = entry->d_name;
    if (id.starts_with('.') || id == self) continue;
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    others.push_back(name.empty() ? id : name);
  }
  ::closedir(tasks);
  return others;
}

// A thread that has said it is done may still be on its way out (the
// engine's start-up threads, once their step is over): the judge gives such
// threads a moment before it calls itself multi-threaded.
constexpr auto kThreadsEndWithin = std::chrono::milliseconds(500);

std::string last_threads;  // those found running at the last refusal

// The clone system call as fork makes it, with namespace flags added. The
// stack is shared copy-on-write, as after fork.
pid_t clone_into(int namespaces) {
  clone_args args{};
  args.flags = static_cast<std::uint64_t>(namespaces);
  args.exit_signal = SIGCHLD;
  const long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid >= 0 || errno != ENOSYS) return static_cast<pid_t>(pid);
  // Kernels before 5.3: the older call, whose other arguments are unused here.
  return static_cast<pid_t>(
      ::syscall(SYS_clone, namespaces | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace

// What a child may touch before the program runs, and why the judge must be
// single-threaded when it forks.
//
// The child is a copy of the judge made by one thread: any lock another
// thread held at that instant (the C library's allocator, stdio, the
// interpreter's own) would stay locked in the copy for ever, and whatever
// that thread was midway through would stay half done. So the judge forks
// only while it is single-threaded, and checks this each time rather than
// trusting it: the engine starts helper threads of its own (the preload, the
// window's signal watcher), and a thread started later by mistake must make
// a fork fail with a clear reason, not a child that hangs on a lock once in
// a thousand runs.
//
// The interpreter's lock is taken and PyOS_BeforeFork run first, as os.fork
// does, so the interpreter's own locks are whole in the copy and
// PyOS_AfterFork_Child makes the copy's interpreter consistent (its thread
// states, its main thread). Where new namespaces are asked for, the system
// call is clone, not the C library's fork; then the C library's fork
// handlers do not run in the child, which is sound only because nothing
// else is running to have taken the locks they would reset, and the C
// library's record of the main thread's id keeps the judge's, which only
// the C library's own lock-owner checks in the child read.
//
// The child then touches only what its own setup needs: the descriptors and
// shared region handed to it, the program's text, and the interpreter; it
// never returns into the judge's loop (it ends with _exit, so no destructor
// or exit handler of the judge's runs twice).
pid_t fork_warm(int namespaces) {
  const auto until = std::chrono::steady_clock::now() + kThreadsEndWithin;
  for (;;) {
    const auto others = other_threads();
    if (!others) {
      errno = ENOENT;
      return -1;
    }
    if (others->empty()) break;
    if (std::chrono::steady_clock::now() >= until) {
      last_threads.clear();
      for (const std::string& name : *others)
        last_threads += (last_threads.empty() ? "" : ", ") + name;
      errno = EDEADLK;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  py::gil_scoped_acquire gil;
  PyOS_BeforeFork();
  const pid_t pid = namespaces ? clone_into(namespaces) : ::fork();
  const int error = errno;
  if (pid == 0)
    PyOS_AfterFork_Child();
  else
    PyOS_AfterFork_Parent();
  errno = error;
  return pid;
}

std::string fork_failure(int error) {
  if (error == EDEADLK)
    return "the judge had other threads running (" + last_threads + "), and forks only alone";
  if (error == ENOENT) return "the judge could not count its threads (is /proc mounted?)";
  return std::strerror(error);
}

}  // namespace judge
