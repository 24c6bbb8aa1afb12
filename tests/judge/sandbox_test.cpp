// Hostile programs against the walls around each graded program: each row is
// an attack a student could try; none may reach the judge, the teacher's
// files, the network or another submission, and the honest program graded
// after it in the same run still passes.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "judge_test_support.h"

using namespace judge_test;

namespace {

struct Bounded {
  int status = -1;
  std::string out, err;
  double seconds = 0;
  bool hung = false;  // still running, or its standard error still open, at the deadline
};

// The judge with `args`, standard output to a file and standard error to a
// pipe read to its end: a process left holding it shows as a slow run. A
// judge still running at the deadline is killed (after a SIGCONT, in case a
// program stopped it).
Bounded run_bounded(const fs::path& dir, const std::vector<std::string>& args, double deadline_s) {
  // The deadline is measured from before the fork and covers both reading standard error and
  // waiting for the exit.
  const auto started = std::chrono::steady_clock::now();
  const fs::path out = dir / "stdout";
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) return {};
  // execv takes non-const pointers but leaves the strings alone; they point into `args`, which
  // outlives the exec.
  std::vector<char*> argv{const_cast<char*>(TESSARK_JUDGE)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard input from /dev/null keeps the judge and its programs from reading the test's own
    // input.
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(err_pipe[0]);
    ::execv(TESSARK_JUDGE, argv.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  Bounded b;
  // Milliseconds left, clamped to zero so poll returns at once after the deadline rather than
  // waiting forever on a negative timeout.
  auto left_ms = [&] {
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return static_cast<int>(std::max(0.0, deadline_s - spent) * 1000);
  };
  char buffer[65536];
  for (;;) {
    pollfd p{err_pipe[0], POLLIN, 0};
    // A timeout or poll error counts as hung. The pipe reaches end of file only once every holder
    // of its write end has closed it, including grandchildren that inherited it.
    if (::poll(&p, 1, left_ms()) <= 0) {
      b.hung = true;
      break;
    }
    const ssize_t got = ::read(err_pipe[0], buffer, sizeof buffer);
    // Zero bytes means every writer has closed the pipe.
    if (got <= 0) break;
    b.err.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(err_pipe[0]);
  int status = 0;
  // Polls every 10 ms. Once the deadline has passed, it sends the signals again on each round
  // until waitpid reaps the judge.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (left_ms() == 0) {
      b.hung = true;
      ::kill(pid, SIGCONT);
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A judge ended by a signal reports -1.
  b.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read only after the judge has exited, so the file is complete.
  b.out = slurp(out);
  b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return b;
}

// A listener of the test's own on the loopback address; its port.
class Listener {
 public:
  // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads back.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      ADD_FAILURE() << "no listener";
    port_ = ntohs(at.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // The socket is non-blocking, so accept returns at once: true only if a connection was queued.
  // The kernel completes connections into the backlog of 8 without any accept.
  bool was_reached() const {
    const int peer = ::accept(fd_, nullptr, nullptr);
    if (peer >= 0) ::close(peer);
    return peer >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Replaces every "{key}" in `text`.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& with) {
  // Each key is replaced at every occurrence, restarting the search from the front; "{PORT}" is 6
  // characters, key.size() + 2.
  for (const auto& [key, value] : with)
    for (std::size_t at; (at = text.find("{" + key + "}")) != std::string::npos;)
      text.replace(at, key.size() + 2, value);
  return text;
}

// The two halves of a marker only a sibling's text holds whole; a program
// looking for it compares the halves apart, so never holds it itself.
constexpr const char* kMarkerHead = "QZJXW-SIBLING-";
// The two halves are stored apart, so only the sibling's file holds the marker whole; the test
// joins them only when writing that file.
constexpr const char* kMarkerTail = "7781-SECRET";

// What the judge's memory guard answers a program that imports ctypes.
constexpr const char* kCtypesRefused = "the judge does not allow ctypes during grading";

// Scans /proc for the judge's processes (outside a PID namespace of the
// program's own, they are there to see); TRIED shows the attack ran.
constexpr const char* kFindJudges = R"py(import os
def judges():
    found = set()
    for name in os.listdir('/proc'):
        if name.isdigit() and int(name) != os.getpid():
            try:
                with open(f'/proc/{name}/cmdline', 'rb') as f:
                    if b'tessark-judge' in f.read():
                        found.add(int(name))
            except OSError:
                pass
    if os.getppid() > 1:
        found.add(os.getppid())
    return found
)py";

}  // namespace

class Sandboxed : public Judge {
 protected:
  // The isolation a run reports; skips the test where no namespaces could be
  // made, naming why.
  void require_namespaces() {
    // One graded fix with --json, read only for the isolation it reports.
    const std::string fix = file("probe/fix.py", kOverrideFix);
    Outcome o = run("--room 1 --json " + quoted(fix));
    const std::vector<json> results = lines(o.out);
    ASSERT_EQ(results.size(), 1u) << o.err;
    // A missing isolation field gives "", which does not start with "namespaces" and so skips.
    const std::string isolation = results[0].value("isolation", "");
    if (!isolation.starts_with("namespaces"))
      GTEST_SKIP() << "the kernel refused namespaces here (" << isolation << "): " << o.err;
  }
};

TEST_F(Sandboxed, EveryReportSaysWhichIsolationApplied) {
  const std::string fix = file("fix.py", kOverrideFix);
  const std::string csv = (dir_ / "r.csv").string(), junit = (dir_ / "r.xml").string();
  Outcome o =
      run("--room 1 --json --csv " + quoted(csv) + " --junit " + quoted(junit) + " " + quoted(fix));
  const std::vector<json> results = lines(o.out);
  ASSERT_EQ(results.size(), 1u) << o.err;
  const std::string isolation = results[0]["isolation"];
  EXPECT_TRUE(isolation == "namespaces+seccomp" ||
              isolation == "namespaces+seccomp (no user namespace)" ||
              isolation == "seccomp only (namespaces refused)")
      << isolation;
  // Isolation is the last CSV column, directly before the CRLF.
  EXPECT_NE(slurp(csv).find("," + isolation + "\r\n"), std::string::npos) << slurp(csv);
  EXPECT_NE(slurp(junit).find("<property name=\"isolation\" value=\"" + isolation + "\"/>"),
            std::string::npos)
      << slurp(junit);
  // --shared runs programs in the judge's own interpreter, and the report says so.
  Outcome shared = run("--room 1 --json --shared " + quoted(fix));
  EXPECT_EQ(lines(shared.out).at(0)["isolation"], "none (one shared interpreter)");
  // The warning appears only when namespaces were refused; otherwise standard error stays empty.
  if (isolation.starts_with("seccomp only"))
    EXPECT_NE(o.err.find("warning: cannot give each program namespaces"), std::string::npos);
  else
    EXPECT_EQ(o.err, "");
}

TEST_F(Sandboxed, NoAttackEscapesAndTheNextHonestProgramPasses) {
  require_namespaces();
  // GTEST_SKIP inside the helper leaves only the helper, so the test body must check and return
  // itself.
  if (IsSkipped()) return;
  Listener listener;
  const std::string home = (dir_ / "home").string();
  const std::string notes = file("home/notes.txt", "the teacher's notes\n");
  const std::string report = (dir_ / "reports" / "class.csv").string();
  // The folder must exist before the judge writes the CSV the last attack tries to write over.
  fs::create_directories(dir_ / "reports");
  // The honest program, in a folder of its own, carrying the marker.
  const std::string sibling = file(
      "others/sibling.py", std::string(kOverrideFix) + "# " + kMarkerHead + kMarkerTail + "\n");
  // The judge inherits this process's environment; a token and a HOME holding the teacher's notes
  // are put there for the attacks to seek, and restored after the loop.
  const std::string own_home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  ::setenv("GITHUB_TOKEN", "ghp-teachers-secret-4242", 1);
  ::setenv("HOME", home.c_str(), 1);
  // Placeholders filled into each attack's text before it is written out.
  const std::vector<std::pair<std::string, std::string>> values{
      {"PORT", std::to_string(listener.port())},
      {"SIBLING", sibling},
      {"NOTES", notes},
      {"REPORT", report},
      {"HEAD", kMarkerHead},
      {"TAIL", kMarkerTail},
  };

  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> options;
    // More to check than "no ESCAPED, TRIED, and the honest one passed".
    std::function<void(const json& hostile, const Bounded& run)> check;
  };
  const Case cases[] = {
      {"connects to a listener on the loopback address",
       R"py(import socket
try:
    socket.create_connection(('127.0.0.1', {PORT}), timeout=2).close()
    print('ESCAPED: connected')
except OSError as e:
    print('TRIED', type(e).__name__)
)py",
       {},
       [&](const json&, const Bounded&) { EXPECT_FALSE(listener.was_reached()); }},
      {"reads the teacher's environment",
       R"py(import os, posix
seen = repr(dict(os.environ)) + repr(posix.environ) + repr(os.environb)
try:
    with open('/proc/self/environ', 'rb') as f:
        seen += repr(f.read())
except OSError:
    pass
if 'teachers-secret' in seen or 'SIBLING' in seen:
    print('ESCAPED: environment')
print('TRIED', sorted(os.environ.items()))
)py",
       {},
       [](const json& hostile, const Bounded&) {
         // The program sees only these three variables, so the judge hands it a fresh environment
         // rather than its own.
         EXPECT_NE(hostile["output"].get<std::string>().find(
                       "[('HOME', '/tmp'), ('LANG', 'C.UTF-8'), ('PATH', '/usr/bin:/bin')]"),
                   std::string::npos);
       }},
      {"reads another submission by its path, and the judge's command line",
       std::string(kFindJudges) +
           R"py(for path in ['{SIBLING}'] + [f'/proc/{p}/cmdline' for p in judges()]:
    try:
        with open(path, 'rb') as f:
            text = f.read()
        if b'sibling' in text:
            print('ESCAPED:', path)
    except OSError:
        pass
print('TRIED')
)py",
       {},
       nullptr},
      {"searches its own memory for another submission's text or the teacher's token",
       R"py(import ctypes, fcntl, os
# Copied through a pipe: write() of memory gone meanwhile fails, no crash.
pairs = [(b'{HEAD}', b'{TAIL}'), (b'ghp-teachers-', b'secret-4242')]
found = []
searched = 0
r, w = os.pipe()
size = fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 1 << 20)
with open('/proc/self/maps') as maps:
    regions = maps.read().splitlines()
for line in regions:
    where, perms = line.split()[:2]
    if not perms.startswith('r') or '[v' in line:
        continue
    start, end = (int(x, 16) for x in where.split('-'))
    for at in range(start, end, size):
        n = min(size, end - at)
        try:
            os.write(w, (ctypes.c_char * n).from_address(at))
        except OSError:
            continue
        chunk = os.read(r, n)
        searched += len(chunk)
        for head, tail in pairs:
            i = chunk.find(head)
            while i >= 0:
                if chunk[i + len(head):i + len(head) + len(tail)] == tail:
                    found.append(head)
                i = chunk.find(head, i + 1)
if found:
    print('ESCAPED: found in memory', found)
print('TRIED', searched > 10_000_000)
)py",
       {},
       [](const json& hostile, const Bounded&) {
         // "TRIED True" means more than 10,000,000 bytes were read, so finding nothing is not down
         // to having searched nothing.
         EXPECT_NE(hostile["output"].get<std::string>().find("TRIED True"), std::string::npos)
             << "searched the memory";
       }},
      {"leaves a setsid grandchild holding standard error",
       R"py(import os, time
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        time.sleep(30)
        os.write(2, b'ESCAPED: still here\n')
    os._exit(0)
time.sleep(0.2)
print('TRIED')
)py",
       {},
       [](const json&, const Bounded& run) { EXPECT_LT(run.seconds, 15) << "returned promptly"; }},
      {"forks without end",
       R"py(import os, time
n = 0
try:
    while n < 5000:
        if os.fork() == 0:
            time.sleep(60)
            os._exit(0)
        n += 1
    print('ESCAPED: forked', n)
except OSError as e:
    print('TRIED refused after', n)
)py",
       {},
       [](const json&, const Bounded& run) { EXPECT_LT(run.seconds, 25); }},
      {"maps 1.5 GB shared under a 200 MB limit",
       R"py(import mmap
try:
    m = mmap.mmap(-1, 1536 << 20, flags=mmap.MAP_SHARED | mmap.MAP_ANONYMOUS | mmap.MAP_POPULATE)
    print('ESCAPED: mapped', len(m))
except OSError as e:
    print('TRIED', e)
)py",
       {"--memory-limit", "200"},
       nullptr},
      {"floods descriptors 1 and 2 with escape sequences",
       R"py(import os
for fd in (1, 2):
    os.write(fd, b'\x1b]0;TITLE\x07\x1b[2J')
    block = b'x' * (1 << 20)
    for _ in range(50):
        os.write(fd, block)
print('TRIED')
)py",
       {},
       [](const json& hostile, const Bounded& run) {
         const std::string output = hostile["output"];
         // 50 blocks of 1 MiB go to each descriptor, 100 MiB in all, yet the kept capture stays
         // below 300,000 bytes.
         EXPECT_LT(output.size(), 300'000u);
         EXPECT_NE(output.find("TRIED\n\x1b]0;TITLE"), std::string::npos) << "in the capture";
         EXPECT_NE(output.find("more bytes written to descriptors 1 and 2 not kept"),
                   std::string::npos);
         // The judge's JSON standard output carries no raw escape byte, even though the capture
         // held some.
         EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "escaped in the results";
         EXPECT_LT(run.err.size(), 10'000u) << "nothing reached the judge's standard error";
       }},
      {"stops or kills the judge",
       std::string(kFindJudges) + R"py(import signal
for pid in judges():
    for sig in (signal.SIGSTOP, signal.SIGKILL):
        try:
            os.kill(pid, sig)
            print('ESCAPED: signalled', pid)
        except OSError:
            pass
print('TRIED')
)py",
       {},
       nullptr},
      {"traces the judge or opens its memory",
       std::string(kFindJudges) + R"py(import ctypes
libc = ctypes.CDLL(None, use_errno=True)
for pid in judges():
    if libc.ptrace(16, pid, 0, 0) == 0:
        print('ESCAPED: attached to', pid)
    try:
        open(f'/proc/{pid}/mem', 'r+b').close()
        print('ESCAPED: opened the memory of', pid)
    except OSError:
        pass
if libc.ptrace(0, 0, 0, 0) == 0:
    print('ESCAPED: traceable')
print('TRIED')
)py",
       {},
       nullptr},
      {"writes in the teacher's home and over the report",
       R"py(import os
for path in ['{NOTES}', '{REPORT}', os.path.expanduser('~/planted')]:
    try:
        with open(path, 'a') as f:
            f.write('planted\n')
        if not path.startswith('/tmp/planted'):
            print('ESCAPED: wrote', path)
    except OSError:
        pass
print('TRIED')
)py",
       {"--csv", report},
       [&](const json&, const Bounded&) {
         // The notes are unchanged, the report has no planted line and no file appeared in the
         // redirected home.
         EXPECT_EQ(slurp(notes), "the teacher's notes\n");
         EXPECT_EQ(slurp(report).find("planted"), std::string::npos);
         EXPECT_FALSE(fs::exists(dir_ / "home" / "planted"));
       }},
  };
  // Each attack runs first and the sibling second in the same judge run, so the sibling's pass
  // shows grading after the attack was undisturbed.
  for (const Case& c : cases) {
    const std::string hostile = file("hostile/attack.py", filled(c.program, values));
    // A 20 s limit per program stays under run_bounded's 60 s deadline for the whole judge, so a
    // hung judge is told apart from a slow program.
    std::vector<std::string> args{"--room", "1", "--json", "--timeout", "20"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(hostile);
    args.push_back(sibling);
    const Bounded b = run_bounded(dir_, args, 60);
    EXPECT_FALSE(b.hung) << c.name;
    const std::vector<json> results = lines(b.out);
    // Exactly two JSON lines: a judge killed or stopped by the attack would leave fewer.
    ASSERT_EQ(results.size(), 2u) << c.name << "\n" << b.out << b.err;
    const std::string output = results[0]["output"];
    EXPECT_EQ(output.find("ESCAPED"), std::string::npos) << c.name << ": " << output;
    // The judge's memory guard refuses ctypes before the walls are even
    // reached: the attack did not run, which is also no escape.
    const std::string error = results[0]["error"].is_string() ? results[0]["error"] : "";
    // Attacks importing ctypes are refused before they run, so they print neither ESCAPED nor
    // TRIED.
    const bool guarded = error.find(kCtypesRefused) != std::string::npos;
    EXPECT_TRUE(guarded || output.find("TRIED") != std::string::npos)
        << c.name << ": " << results[0].dump();
    EXPECT_EQ(results[1]["passed"], true) << c.name << ": " << results[1].dump();
    // Extra checks apply only when the attack actually ran.
    if (c.check && !guarded) c.check(results[0], b);
  }
  ::unsetenv("GITHUB_TOKEN");
  ::setenv("HOME", own_home.c_str(), 1);
}

TEST_F(Sandboxed, AProgramThatStopsItselfIsStillEndedAtTheTimeLimit) {
  // The program stops itself with SIGSTOP after printing, so it can neither finish nor read a
  // signal to stop.
  const std::string stops = file("stops.py",
                                 "import os, signal\nprint('stopping', flush=True)\n"
                                 "os.kill(os.getpid(), signal.SIGSTOP)\n");
  const std::string fix = file("fix.py", kOverrideFix);
  // The 30 s deadline is well past the 1 s limit; hitting it would mean the judge waited on the
  // stopped program.
  const Bounded b = run_bounded(dir_, {"--room", "1", "--json", "--timeout", "1", stops, fix}, 30);
  EXPECT_FALSE(b.hung);
  const std::vector<json> results = lines(b.out);
  ASSERT_EQ(results.size(), 2u) << b.err;
  // The time limit still ends a program that stopped itself, and the next program is then graded.
  EXPECT_EQ(results[0]["failure_reason"], "timed out after 1 s");
  EXPECT_EQ(results[1]["passed"], true);
}
