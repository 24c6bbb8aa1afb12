#include "sandbox.h"

// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include <Python.h>
#include <pybind11/pybind11.h>
// clang-format on

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "file_view.h"
#include "syscall_filter.h"
#include "warm_fork.h"

extern char** environ;

namespace py = pybind11;
namespace fs = std::filesystem;

namespace judge {
namespace {

// The account a program runs as where the judge had the privilege to choose.
constexpr uid_t kNobody = 65534;
// Room above what the interpreter maps before the run, for what the run maps
// besides the program's own data: the worker thread's stack and its malloc
// arena, which reserves 64 MB of address space aligned to 128 MB.
constexpr double kAddressMarginMb = 256;
// Processes a program may have at once, itself included.
constexpr rlim_t kProcessLimit = 128;

std::vector<std::string> needed_folders;  // the interpreter's, kept under a mask

[[noreturn]] void give_up(int output_fd, const std::string& why) {
  const std::string line = Sandbox::kSetupFailedLine + why + "\n";
  (void)!::write(output_fd, line.data(), line.size());
  ::_exit(Sandbox::kSetupFailed);
}

std::string why(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool wrote = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return wrote;
}

// Closes every descriptor but 0, 1, 2 and `keep`.
void close_all_but(std::vector<int> keep) {
  std::ranges::sort(keep);
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

// The namespaces each level asks for when the child is forked.
int namespaces_of(Sandbox::Level level) {
  const int flags = CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS;
  switch (level) {
    case Sandbox::Level::user_namespace:
      return flags | CLONE_NEWUSER;
    case Sandbox::Level::root_namespaces:
      return flags;
    case Sandbox::Level::without_namespaces:
      break;
  }
  return 0;
}

// Root of the new user namespace stands for the judge's own account outside.
std::string map_user(uid_t uid, gid_t gid) {
  // The judge is not dumpable, which leaves its children's /proc/self files
  // to root: only a dumpable process may write its own maps. Nothing of the
  // program runs yet, and it is made not dumpable again before it does.
  ::prctl(PR_SET_DUMPABLE, 1);
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return why("map the user");
  return {};
}

// Every capability gone for good, and, where the judge ran as root, the
// account of nobody.
std::string drop_privileges(Sandbox::Level level) {
  for (int cap = 0; cap <= 63; ++cap)
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  if (level != Sandbox::Level::user_namespace && ::geteuid() == 0) {
    // Refused inside a user namespace that maps only root: then root there,
    // without a capability, is the least there is.
    if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
        ::setresuid(kNobody, kNobody, kNobody) != 0 && errno != EINVAL)
      return why("setresuid");
  }
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct none[2]{};
  if (::syscall(SYS_capset, &header, none) != 0) return why("capset");
  return {};
}

// The address space: what the interpreter has mapped now, the limit, and room
// for the run. Counts shared mappings too, which RLIMIT_DATA does not.
void limit_memory(double memory_limit_mb) {
  if (memory_limit_mb <= 0) return;
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const double mapped = static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE));
  const auto bytes = static_cast<rlim_t>(mapped + (memory_limit_mb + kAddressMarginMb) * 1048576.0);
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_AS, &limit);
}

// The fixed environment, in the C library and in the interpreter's copy, and
// the judge's own wiped from memory (the strings on the stack, the
// interpreter's bytes).
void replace_environment() {
  for (char** e = environ; e && *e; ++e) std::memset(*e, 0, std::strlen(*e));
  ::clearenv();
  const std::pair<const char*, const char*> fixed[] = {
      {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"HOME", "/tmp"}};
  for (const auto& [name, value] : fixed) ::setenv(name, value, 1);
  py::gil_scoped_acquire gil;
  try {
    py::module_ os = py::module_::import("os");
    py::dict data = os.attr("environ").attr("_data");
    // Only the dictionary's own copies: a bytes object referred to from
    // elsewhere (the cached one-character ones) is not the environment's.
    for (auto [key, value] : data)
      for (py::handle text : {key, value})
        if (PyBytes_Check(text.ptr()) && Py_REFCNT(text.ptr()) == 1)
          std::memset(PyBytes_AS_STRING(text.ptr()), 0,
                      static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr())));
    data.clear();
    for (const auto& [name, value] : fixed) os.attr("environ")[py::str(name)] = py::str(value);
    // The judge's command line names the submissions.
    py::module_ sys = py::module_::import("sys");
    sys.attr("orig_argv") = py::list();
    sys.attr("argv") = py::list(py::make_tuple(""));
  } catch (const py::error_already_set&) {
  }
}

// The judge's command line as the process's own shows it (/proc/self/cmdline),
// which names every submission, overwritten.
void wipe_command_line() {
  std::ifstream stat_file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos) return;
  std::istringstream fields(stat.substr(after_name + 1));
  std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
  // Fields 48 and 49 of the file, counted from the state, the third.
  if (field.size() < 47) return;
  const auto start = std::stoull(field[45]), end = std::stoull(field[46]);
  if (end <= start) return;
  char* const args = reinterpret_cast<char*>(start);
  std::memset(args, 0, end - start);
  constexpr std::string_view name = "tessark-sandbox";
  std::memcpy(args, name.data(), std::min<std::size_t>(name.size(), end - start - 1));
}

// PID 1 of the namespace: reaps what the program leaves, and once the
// program has ended passes its status on and ends, which ends everything
// else in the namespace. It cannot end as the program did (signals its
// namespace's init has no handler for are not delivered to it): the judge
// reads the status from `status_fd`, and its exit status is the nearest
// likeness for where there is no one to read it.
[[noreturn]] void reap(pid_t program, int status_fd) {
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended == program) {
      (void)!::write(status_fd, &status, sizeof status);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (ended < 0 && errno != EINTR) ::_exit(Sandbox::kSetupFailed);
  }
}

// The interpreter's folders: its library, its packages, and the judge's own.
std::vector<std::string> interpreter_folders() {
  std::vector<std::string> folders;
  auto add = [&](const std::string& path) {
    std::error_code err;
    if (path.empty() || !fs::is_directory(path, err)) return;
    folders.push_back(path);
    const fs::path real = fs::canonical(path, err);
    if (!err && real.string() != path) folders.push_back(real.string());
  };
  {
    py::gil_scoped_acquire gil;
    py::module_ sys = py::module_::import("sys");
    for (py::handle entry : sys.attr("path"))
      if (py::isinstance<py::str>(entry)) add(entry.cast<std::string>());
    for (const char* name : {"prefix", "base_prefix", "exec_prefix", "base_exec_prefix"})
      add(sys.attr(name).cast<std::string>());
  }
  std::error_code err;
  add(fs::read_symlink("/proc/self/exe", err).parent_path().string());
  // The judge's own module, which the launcher loads from beside itself.
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&interpreter_folders), &self) && self.dli_fname)
    add(fs::absolute(self.dli_fname, err).parent_path().string());
  return folders;
}

// One trial of a level, in a child of the judge; empty when every layer
// could be set up, else why not.
std::string try_level(const Sandbox& sandbox) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return why("pipe");
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = sandbox.fork_child();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0);
    ::close(pipe_fds[0]);
    sandbox.enter(
        {.kept_fds = {}, .output_fd = pipe_fds[1], .status_fd = -1, .memory_limit_mb = 0});
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  if (pid > 0) {
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;)
      if (n > 0)
        said.append(buffer, static_cast<std::size_t>(n));
      else if (errno != EINTR)
        break;
  }
  ::close(pipe_fds[0]);
  if (pid < 0) return "fork into new namespaces: " + fork_failure(errno);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (said.starts_with(Sandbox::kSetupFailedLine))
    said.erase(0, std::strlen(Sandbox::kSetupFailedLine));
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return said.empty() ? "the trial run failed" : said;
}

}  // namespace

Sandbox Sandbox::at(Level level, std::vector<std::string> hidden) {
  if (needed_folders.empty()) needed_folders = interpreter_folders();
  Sandbox sandbox(level, std::move(hidden), SyscallFilter::compile(::getpid(), ::getpgrp()));
  // Inside a new user namespace the account is unmapped until mapped.
  sandbox.owner_uid_ = ::geteuid();
  sandbox.owner_gid_ = ::getegid();
  return sandbox;
}

pid_t Sandbox::fork_child() const {
  return fork_warm(namespaces_of(level_));
}

Sandbox Sandbox::prepare(std::vector<std::string> hidden) {
  // As root, the namespaces without a user namespace first: then the program
  // runs as nobody rather than as a root that owns the system's files.
  std::vector<Level> order{Level::user_namespace, Level::root_namespaces};
  if (::geteuid() == 0) std::ranges::reverse(order);
  std::string refused;
  for (Level level : order) {
    Sandbox sandbox = at(level, hidden);
    const std::string failed = try_level(sandbox);
    if (failed.empty()) return sandbox;
    if (refused.empty()) refused = failed;
  }
  std::cerr << "tessark-judge: warning: cannot give each program namespaces of its own (" << refused
            << "); programs run with the system call filter, limits, a fixed "
            << "environment and no descriptor of the judge's only\n";
  return at(Level::without_namespaces, std::move(hidden));
}

std::string Sandbox::description() const {
  switch (level_) {
    case Level::user_namespace:
      return "namespaces+seccomp";
    case Level::root_namespaces:
      return "namespaces+seccomp (no user namespace)";
    case Level::without_namespaces:
      break;
  }
  return "seccomp only (namespaces refused)";
}

void Sandbox::enter(const Entry& entry) const {
  std::vector<int> kept = entry.kept_fds;
  kept.push_back(entry.output_fd);
  if (entry.status_fd >= 0) kept.push_back(entry.status_fd);
  close_all_but(kept);
  wipe_command_line();

  // PID 1 of the namespaces, or the program's parent where there are none.
  if (level_ == Level::user_namespace)
    if (std::string failed = map_user(owner_uid_, owner_gid_); !failed.empty())
      give_up(entry.output_fd, failed);
  ::prctl(PR_SET_DUMPABLE, 0);
  if (level_ != Level::without_namespaces) {
    if (std::string failed = FileView::make(hidden_, needed_folders); !failed.empty())
      give_up(entry.output_fd, failed);
    (void)::sethostname("tessark", 7);
  }
  const pid_t program = ::fork();
  if (program < 0) give_up(entry.output_fd, why("fork"));
  if (program > 0) {
    close_all_but({entry.status_fd});
    if (std::string failed = drop_privileges(level_); !failed.empty()) ::_exit(kSetupFailed);
    reap(program, entry.status_fd);
  }

  // The program's process.
  const pid_t reaper = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != reaper) ::_exit(kSetupFailed);
  // Standard input empty; standard output and error into the judge's capture.
  if (const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC); nothing >= 0) {
    ::dup2(nothing, STDIN_FILENO);
    if (nothing != STDIN_FILENO) ::close(nothing);
  }
  ::dup2(entry.output_fd, STDOUT_FILENO);
  ::dup2(entry.output_fd, STDERR_FILENO);
  if (entry.output_fd > STDERR_FILENO) ::close(entry.output_fd);
  close_all_but(entry.kept_fds);

  if (std::string failed = drop_privileges(level_); !failed.empty()) give_up(STDERR_FILENO, failed);
  const rlimit processes{kProcessLimit, kProcessLimit};
  ::setrlimit(RLIMIT_NPROC, &processes);
  limit_memory(entry.memory_limit_mb);
  replace_environment();
  // Last thing before the guard: later only a dumpable process could open it.
  if (entry.page_map) *entry.page_map = OwnPageMap::open();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) give_up(STDERR_FILENO, why("no_new_privs"));
  ::prctl(PR_SET_DUMPABLE, 0);
  if (std::string failed = filter_.install(); !failed.empty()) give_up(STDERR_FILENO, failed);
}

}  // namespace judge
