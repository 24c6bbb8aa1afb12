// The game's launcher as a supervisor, with a stand-in window in Python that
// talks to it over the real channel and is really killed: when it starts the
// window again, with what state, and when it does not.

#include "supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window_state.h"

using host::RestartCause;
using host::Supervisor;
using host::WindowState;

namespace {

// Each start appends what it was given to restore (or "-") to the log, then
// acts out its part; the part of a restarted window follows "then".
constexpr const char* kWindow = R"py(
import os, signal, socket, sys, time
log, parts = sys.argv[1], sys.argv[2].split()
channel = socket.socket(fileno=int(os.environ["TESSARK_STATE_FD"]))
restore = os.environ.get("TESSARK_RESTORE_FD")
given = b"-"
if restore:
    given = b""
    while chunk := os.read(int(restore), 65536):
        given += chunk
starts = sum(1 for _ in open(log, "rb").read().split(b"\0")[:-1]) if os.path.exists(log) else 0
with open(log, "ab") as f:
    f.write(given + b"\0")
part = parts[min(starts, len(parts) - 1)]
def state(**fields):
    text = fields.pop("text", None)
    lines = "tessark-window 1\n" + "".join("%s %s\n" % kv for kv in fields.items())
    if text is not None:
        lines += "text %d\n%s" % (len(text.encode()), text)
    channel.send(lines.encode())
for step in part.split(","):
    if step == "ready":
        state(ready=1)
    elif step == "run":
        state(room=3, hint=1, zoom=2, geometry="10 20 900 740", passed=0, running=1,
              text="print('mine')\n")
    elif step == "rest":
        state(running=0)
    elif step == "junk":
        channel.send(b"tessark-window 1\nroom 7\n")
        channel.send(b"tessark-window 1\nroom 5\nrunning 0\ncolour red\n")
        for size in (1000000, 300000):
            try:
                channel.send(b"tessark-window 1\nroom 5\ntext %d\n" % size + b"x" * size)
            except OSError:
                pass
        channel.send(b"\xff" * 300)
    elif step == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    elif step == "term":
        # Stands for the desktop's SIGTERM: the real window's guards take
        # only a program's signal to its own process for its run's.
        os.kill(os.getpid(), signal.SIGTERM)
    elif step == "segv":
        os.kill(os.getpid(), signal.SIGSEGV)
    elif step == "term-parent":
        os.kill(os.getppid(), signal.SIGTERM)
        time.sleep(0.3)
    elif step == "close":
        os.closerange(3, 4096)
        time.sleep(30)
    elif step == "close-exit":
        # As the window does when its X connection goes with the channel.
        os.closerange(3, 4096)
        time.sleep(0.05)
        os._exit(1)
    elif step.startswith("exit"):
        os._exit(int(step[4:]))
    elif step == "wait":
        time.sleep(30)
)py";

struct Outcome {
  int status = 0;                  // of the supervisor, as waitpid gives it
  std::vector<std::string> given;  // what each start was given to restore
  // The supervisor's standard error, read back from the file that the child redirects it to.
  std::string errors;
  // Wall time from just before the fork until waitpid returns.
  double seconds = 0;
};

// Runs the supervisor over the stand-in window, acting out the parts in turn;
// `term_after` sends SIGTERM to the supervisor that many seconds in.
Outcome supervise(const std::string& parts, double term_after = -1) {
  // The directory is named by this process's id, so separate test processes do not share a log.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("supervisor_test." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string log = (dir / "log").string(), errors = (dir / "errors").string();
  // The script counts earlier starts by the NUL-ended entries in the log, so a leftover log would
  // shift which part each start plays.
  std::filesystem::remove(log);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The supervisor's messages, such as "giving up", go to a file that the parent reads after the
    // child ends.
    std::freopen(errors.c_str(), "w", stderr);
    // With -c, the script sees the log path as sys.argv[1] and the parts as sys.argv[2]. The parts
    // are space-separated: start n plays part n, and the last part repeats for any later starts.
    std::vector<std::string> words{"python3", "-I", "-c", kWindow, log, parts};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int status = Supervisor::run("/usr/bin/python3", argv.data());
    // _exit skips stdio flushing, so buffered output to the errors file is flushed by hand first.
    std::fflush(nullptr);
    _exit(status);
  }
  Outcome outcome;
  if (term_after >= 0) {
    // The supervisor gets SIGTERM that many seconds after the fork. A negative term_after sends no
    // signal at all.
    usleep(useconds_t(term_after * 1e6));
    kill(pid, SIGTERM);
  }
  waitpid(pid, &outcome.status, 0);
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(log, std::ios::binary);
  // Each start wrote what it was given, then a NUL, so splitting on NUL gives one entry per start.
  for (std::string entry; std::getline(in, entry, '\0');) outcome.given.push_back(entry);
  std::stringstream said;
  said << std::ifstream(errors).rdbuf();
  outcome.errors = said.str();
  std::filesystem::remove_all(dir);
  return outcome;
}

// Matches the fields that the script's "run" step sends. The running flag it also sends is not set
// here, so this expected state keeps WindowState's default for it.
WindowState kept_at_run() {
  WindowState state;
  state.room = 3;
  state.hint = 1;
  state.zoom = 2;
  state.geometry = host::Geometry{10, 20, 900, 740};
  state.passed = false;
  state.text = "print('mine')\n";
  return state;
}

WindowState restored_after(RestartCause cause) {
  WindowState state = kept_at_run();
  state.cause = cause;
  return state;
}

bool exited(const Outcome& o, int code) {
  return WIFEXITED(o.status) && WEXITSTATUS(o.status) == code;
}

bool killed(const Outcome& o, int signal) {
  return WIFSIGNALED(o.status) && WTERMSIG(o.status) == signal;
}

}  // namespace

// Each case ends the first window during its run. The restarted window reports ready and exits 0,
// so the supervisor is expected to exit 0 after exactly two starts.
TEST(Supervisor, AWindowEndedInARunComesBackWithItsState) {
  using Kind = RestartCause::Kind;
  struct Case {
    const char* what;
    std::string parts;
    RestartCause cause;
  };
  const Case cases[] = {
      {"SIGKILL", "ready,run,kill ready,exit0", {Kind::signal, SIGKILL}},
      {"a crash", "ready,run,segv ready,exit0", {Kind::signal, SIGSEGV}},
      {"an abnormal exit", "ready,run,exit3 ready,exit0", {Kind::exit, 3}},
      {"its descriptors closed", "ready,run,close ready,exit0", {Kind::closed, 0}},
      {"its descriptors closed, then an error", "ready,run,close-exit ready,exit0",
       {Kind::closed, 0}},
      {"a stop that did not take", "ready,run,exit75 ready,exit0", {Kind::stop, 0}},
      {"junk from the program", "ready,run,junk,kill ready,exit0", {Kind::signal, SIGKILL}},
      {"its own parent signalled", "ready,run,term-parent,kill ready,exit0",
       {Kind::signal, SIGKILL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = supervise(c.parts);
    EXPECT_TRUE(exited(o, 0)) << o.status << " " << o.errors;
    // ASSERT rather than EXPECT, so that given[1] is never read when there was no second start.
    ASSERT_EQ(o.given.size(), 2u) << o.errors;
    // The first start had no restore descriptor, so the script logged "-".
    EXPECT_EQ(o.given[0], "-");
    // The junk case expects that none of the refused messages changed the kept state.
    EXPECT_EQ(WindowState::parse(o.given[1]), restored_after(c.cause)) << o.given[1];
  }
}

TEST(Supervisor, ADeliberateEndOrOneOutsideARunIsNotRestarted) {
  struct Case {
    const char* what;
    std::string parts;
    double term_after;
    int exit_code;  // or -1
    int signal;
  };
  // An exit_code of -1 means the supervisor is expected to end by the case's signal instead. In
  // every case there is only one start.
  const Case cases[] = {
      {"the window closed in a run", "ready,run,exit0", -1, 0, 0},
      {"SIGTERM to the launcher in a run", "ready,run,wait", 1.0, -1, SIGTERM},
      {"SIGTERM to the window in a run", "ready,run,term", -1, -1, SIGTERM},
      {"killed after its run", "ready,run,rest,kill", -1, -1, SIGKILL},
      {"an error after its run", "ready,run,rest,exit4", -1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = supervise(c.parts, c.term_after);
    EXPECT_EQ(o.given.size(), 1u) << o.errors;
    if (c.exit_code >= 0) {
      EXPECT_TRUE(exited(o, c.exit_code)) << o.status;
    } else {
      EXPECT_TRUE(killed(o, c.signal)) << o.status;
    }
  }
}

TEST(Supervisor, AWindowThatKeepsDyingAsItStartsAgainIsGivenUp) {
  // The second and every later start play "segv", because the last part repeats. So each restart
  // dies before it reports ready.
  const Outcome o = supervise("ready,run,kill segv");
  EXPECT_TRUE(exited(o, 1)) << o.status;
  // The first window, then a restart and one more try.
  EXPECT_EQ(o.given.size(), 3u);
  EXPECT_NE(o.errors.find("giving up"), std::string::npos) << o.errors;
  // Giving up has to come in under 10 seconds.
  EXPECT_LT(o.seconds, 10);
}
