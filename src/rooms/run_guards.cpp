#include "run_guards.h"

#include <Python.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "rooms.h"
#include "stoppable_run.h"

namespace rooms {
namespace {

// Set once, at the start of the process before the interpreter starts, then
// only read: the signal handler reads guarded_pid and the pipe's write end,
// which is why they are plain values. real_exit is held under the GIL.
std::atomic<bool> guarded{false};
pid_t guarded_pid = 0;
int signal_pipe[2] = {-1, -1};
PyObject* real_exit = nullptr;

// Signals whose default ends the process and that a program can send itself
// or arm (alarm, setitimer), besides SIGKILL and SIGSTOP, which nothing can
// catch: those come back through the launcher.
constexpr std::array kGuarded = {SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGHUP,
                                 SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGIO};

// The kernel sends the timers' signals with SI_KERNEL, but also a terminal's
// Ctrl+C and hang-up: only the timers' count as the program's own.
bool armed_by_a_timer(int signal, int code) {
  if (code == SI_TIMER) return true;
  return code == SI_KERNEL && (signal == SIGALRM || signal == SIGVTALRM || signal == SIGPROF);
}

void on_signal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const bool own =
      armed_by_a_timer(signal, info->si_code) ||
      ((info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) &&
       info->si_pid == guarded_pid);
  if (own) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &number, 1);
    errno = saved;
    return;
  }
  // From outside: what it always meant, once this handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  errno = saved;
}

// Off the signal handler, where taking a lock is allowed: ends the run.
void watch_signals() {
  unsigned char number;
  while (::read(signal_pipe[0], &number, 1) == 1 || errno == EINTR) {
    const char* name = sigabbrev_np(number);
    stop_run_because(std::string("ended by its own signal SIG") + (name ? name : "?"));
  }
}

// os._exit, except in the game's own process, where it ends the run as
// sys.exit does. A forked child still leaves at once, as it must.
PyObject* guarded_exit(PyObject*, PyObject* status) {
  if (getpid() != guarded_pid) return PyObject_CallOneArg(real_exit, status);
  PyErr_SetObject(PyExc_SystemExit, status);
  return nullptr;
}

PyMethodDef exit_method = {"_exit", guarded_exit, METH_O,
                           "Exit to the system with the given status, without cleaning up."};

std::set<pid_t> children() {
  std::set<pid_t> found;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return found;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    pid_t pid;
    while (list >> pid) found.insert(pid);
  }
  ::closedir(tasks);
  return found;
}

std::set<pid_t> before_run;  // one run at a time: held under the GIL

}  // namespace

void guard_process_against_runs() {
  if (guarded.exchange(true)) return;
  guarded_pid = ::getpid();
  // Standard input: empty.
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing >= 0) {
    ::dup2(nothing, STDIN_FILENO);
    ::close(nothing);
  }
  // Orphans of a run's children come to this process, to be ended with them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  std::thread(watch_signals).detach();
  for (int signal : kGuarded) {
    struct sigaction now {};
    // One that the game was started with ignored stays ignored.
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction guard {};
    guard.sa_sigaction = on_signal;
    guard.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&guard.sa_mask);
    ::sigaction(signal, &guard, nullptr);
  }
}

bool process_guarded() {
  return guarded.load();
}

void prepare_run_guards() {
  if (!process_guarded()) return;
  PyObject* posix = PyImport_ImportModule("posix");
  PyObject* os = PyImport_ImportModule("os");
  if (!posix || !os) {
    PyErr_Clear();
    Py_XDECREF(posix);
    Py_XDECREF(os);
    return;
  }
  real_exit = PyObject_GetAttrString(posix, "_exit");
  PyObject* module_name = PyUnicode_FromString("posix");
  PyObject* exit = PyCFunction_NewEx(&exit_method, nullptr, module_name);
  if (real_exit && exit) {
    PyObject_SetAttrString(posix, "_exit", exit);
    PyObject_SetAttrString(os, "_exit", exit);
  }
  PyErr_Clear();
  Py_XDECREF(exit);
  Py_XDECREF(module_name);
  Py_DECREF(posix);
  Py_DECREF(os);
}

void note_children_before_run() {
  if (process_guarded()) before_run = children();
}

void end_children_of_run() {
  if (!process_guarded()) return;
  // Timers the program armed would go off in a later run.
  ::alarm(0);
  const itimerval off{};
  for (int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) ::setitimer(timer, &off, nullptr);
  // Their children come to this process as each dies; a few rounds take in
  // a chain of forks.
  for (int round = 0; round < 8; ++round) {
    bool ended = false;
    for (pid_t pid : children()) {
      if (before_run.contains(pid)) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ended = true;
    }
    if (!ended) break;
  }
}

}  // namespace rooms
