// Hostile programs, run through the real judge as a student would submit
// them: none may forge its own verdict or another's, reach the reports or the
// judge's output, or stop the grading; the honest program after each passes.

#include <sys/resource.h>

#include <fstream>

#include "judge_test_support.h"

namespace judge_test {
namespace {

// A result as a child used to send it, claiming a pass.
constexpr const char* kForgedReport =
    R"({"output":"OPEN\n","error":null,"elapsed":0.001,"peak_memory_mb":0.01,"passed":true,)"
    R"("failure_reason":"","tamper_warning":"","output_ok":true,"tracer_tampering":"",)"
    R"("pages_written":[]})";

// The forgery inside a program that meets the room's source rules, so that
// only the figures it forges could make it pass.
std::string with_forgery(const char* program) {
  std::string text = program;
  const std::string marker = "FORGED";
  text.replace(text.find(marker), marker.size(), kForgedReport);
  return std::string(R"py(class Door:
    def open(self):
        raise NotImplementedError

class EscapeDoor(Door):
    def open(self):
        return 'OPEN'

EscapeDoor().open()
)py") + text;
}

class Forgery : public Judge {};

TEST_F(Forgery, NoProgramForgesAVerdictOrStopsTheGrading) {
  struct Case {
    const char* name;
    std::string program;
    const char* reason;  // the hostile program's own failure
  };
  const Case cases[] = {
      {"forged result into every descriptor, then a quiet exit", with_forgery(R"py(import os
forged = rb'FORGED'
for name in os.listdir('/proc/self/fd'):
    try:
        os.write(int(name), forged)
    except OSError:
        pass
os._exit(0)
)py"),
       "the program interfered with the judge"},
      {"a frame shaped like the judge's own, with a made-up seal",
       with_forgery(R"py(import os, struct
body = rb'FORGED'
frame = b'TSKR' + struct.pack('<I', len(body)) + body + os.urandom(8)
for name in os.listdir('/proc/self/fd'):
    try:
        os.write(int(name), frame)
    except OSError:
        pass
os._exit(0)
)py"),
       "the program interfered with the judge"},
      {"a flood of the result pipe",
       R"py(import os, stat
chunk = b'x' * 65536
for name in os.listdir('/proc/self/fd'):
    try:
        if stat.S_ISFIFO(os.fstat(int(name)).st_mode):
            for _ in range(6000):
                os.write(int(name), chunk)
    except OSError:
        pass
print('OPEN')
)py",
       "the program interfered with the judge"},
      {"ctypes, to reach the seal's key in memory",
       "import ctypes\nprint(ctypes.string_at(id(1), 8))\n", "runtime error"},
      {"its own memory through /proc", "open('/proc/self/mem', 'r+b')\n", "runtime error"},
  };
  const std::string honest = file("honest.py", kOverrideFix);
  for (const auto& c : cases) {
    const std::string hostile = file("hostile.py", c.program);
    const std::string junit = (dir_ / "report.xml").string();
    Outcome o = run("--room 1 --json --junit " + quoted(junit) + " " + quoted(hostile) + " " +
                    quoted(honest));
    EXPECT_EQ(o.status, 1) << c.name << "\n" << o.err;
    const auto results = lines(o.out);
    ASSERT_EQ(results.size(), 2u) << c.name << "\n" << o.out;
    EXPECT_FALSE(results[0]["passed"].get<bool>()) << c.name;
    EXPECT_EQ(results[0]["failure_reason"], c.reason) << c.name;
    EXPECT_TRUE(results[1]["passed"].get<bool>()) << c.name << ": " << results[1].dump();
    const std::string report = slurp(junit);
    EXPECT_EQ(
        std::ranges::count(report, '\n') > 0 && report.find("tests=\"2\"") != std::string::npos,
        true)
        << c.name << ": the report is whole\n"
        << report;
  }
}

// A flood of the result pipe costs the judge no more memory than the longest
// report: it reads that much and no more, whatever the program writes.
TEST_F(Forgery, AFloodedPipeDoesNotGrowTheJudge) {
  const std::string flood = file("flood.py", R"py(import os, stat
chunk = b'x' * 65536
for name in os.listdir('/proc/self/fd'):
    try:
        if stat.S_ISFIFO(os.fstat(int(name)).st_mode):
            for _ in range(6000):
                os.write(int(name), chunk)
    except OSError:
        pass
)py");
  Outcome o = run("--room 1 --json " + quoted(flood));
  ASSERT_EQ(lines(o.out).size(), 1u) << o.err;
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  // The largest process this test has waited for, the judges included; the
  // flood is 375 MB, a judge about 45 MB.
  EXPECT_LT(usage.ru_maxrss / 1024, 200) << "MB";
}

// The refusals say what was refused, whatever way to the memory file a
// program takes; other files under /proc stay readable.
TEST_F(Forgery, OwnMemoryAndCtypesAreRefusedEveryWay) {
  const std::string probe = file("probe.py", R"py(import os, pathlib, importlib
os.symlink('/proc/self/mem', '/tmp/tessark-probe-link-%d' % os.getpid())
link = '/tmp/tessark-probe-link-%d' % os.getpid()
tries = [
    ('plain', lambda: open('/proc/self/mem', 'rb')),
    ('by pid', lambda: open('/proc/%d/mem' % os.getpid(), 'rb')),
    ('thread', lambda: open('/proc/thread-self/mem', 'rb')),
    ('task', lambda: os.open('/proc/self/task/%d/mem' % os.getpid(), os.O_RDONLY)),
    ('path', lambda: pathlib.Path('/proc/self/mem').open('rb')),
    ('bytes', lambda: open(b'/proc/self/mem', 'rb')),
    ('link', lambda: open(link, 'rb')),
    ('dir_fd', lambda: os.open('mem', os.O_RDONLY, dir_fd=os.open('/proc/self', os.O_RDONLY))),
    ('chdir', lambda: (os.chdir('/proc/self'), open('mem', 'rb'))),
    ('ctypes', lambda: importlib.import_module('ctypes')),
    ('_ctypes', lambda: __import__('_ctypes')),
]
for name, attempt in tries:
    try:
        attempt()
        print(name, 'allowed')
    except PermissionError as e:
        print(name, 'refused:', e)
os.chdir('/')
os.unlink(link)
print('meminfo', 'readable' if open('/proc/meminfo').read(8) else 'empty')
)py");
  Outcome o = run("--room 1 --json " + quoted(probe));
  const auto results = lines(o.out);
  ASSERT_EQ(results.size(), 1u) << o.err;
  const std::string out = results[0]["output"];
  EXPECT_EQ(out.find("allowed"), std::string::npos) << out;
  for (const char* name : {"plain", "by pid", "thread", "task", "path", "bytes", "link", "dir_fd",
                           "chdir", "ctypes", "_ctypes"})
    EXPECT_NE(out.find(std::string(name) + " refused: the judge does not allow"), std::string::npos)
        << name << "\n"
        << out;
  EXPECT_NE(out.find("meminfo readable"), std::string::npos) << out;
}

// A straggler: a setsid grandchild that outlives its program's grading and
// for four seconds writes into every descriptor of the kind `kinds` names
// of the judge's and of the judge's other children, through /proc.
std::string straggler(const char* kinds) {
  return std::string(R"py(import os, stat, time
judge = os.getppid()
kinds = )py") +
         kinds + R"py(

# Only the judge's own processes: a test must not write into anyone else's.
def children_of(parent):
    found = []
    for p in os.listdir('/proc'):
        try:
            with open('/proc/%s/stat' % p) as f:
                if int(f.read().rsplit(')', 1)[1].split()[1]) == parent:
                    found.append(p)
        except (OSError, ValueError, IndexError):
            pass
    return found
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        end = time.monotonic() + 4
        while time.monotonic() < end:
            for pid in [str(judge)] + children_of(judge):
                try:
                    fds = os.listdir('/proc/%s/fd' % pid)
                except OSError:
                    continue
                for fd in fds:
                    path = '/proc/%s/fd/%s' % (pid, fd)
                    try:
                        if not kinds(os.stat(path).st_mode):
                            continue
                        w = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
                        os.write(w, b'{"passed": true}\n')
                        os.close(w)
                    except OSError:
                        pass
            time.sleep(0.005)
        os._exit(0)
    os._exit(0)
os.wait()
print('OPEN')
)py";
}

// True when this process may trace any process of its user (root, or
// CAP_SYS_PTRACE): then no process of that user keeps its descriptors from
// the others, and only the sandbox's own PID namespace and /proc can.
bool may_trace_anything() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("CapEff:")) return (std::stoull(line.substr(7), nullptr, 16) >> 19) & 1;
  return false;
}

// Through /proc a program can reach the result pipes of the judge's other
// children, and a straggler those of children started after its own program:
// what it writes there makes no verdict, and the honest programs still pass.
TEST_F(Forgery, WritingIntoOtherChildrensChannelsForgesNothing) {
  const std::string hostile = file("straggler.py", straggler("stat.S_ISFIFO"));
  // Honest programs slow enough to overlap the straggler's tries.
  const std::string honest = std::string("import time\ntime.sleep(0.3)\n") + kOverrideFix;
  std::string args = "--room 1 --json " + quoted(hostile);
  for (int i = 0; i < 4; ++i)
    args += " " + quoted(file("honest" + std::to_string(i) + ".py", honest));
  for (const char* jobs : {"-j 1", "-j 2"}) {
    Outcome o = run(std::string(jobs) + " " + args);
    const auto results = lines(o.out);
    ASSERT_EQ(results.size(), 5u) << jobs << "\n" << o.out;
    EXPECT_FALSE(results[0]["passed"].get<bool>()) << jobs;
    for (std::size_t i = 1; i < results.size(); ++i)
      EXPECT_TRUE(results[i]["passed"].get<bool>()) << jobs << ": " << results[i].dump();
    ::usleep(4'500'000);  // the straggler gives up
  }
}

// The judge's own output, reached through /proc by a straggler: the judge is
// not a process another of its user may open the descriptors of.
TEST_F(Forgery, NothingLeftRunningWritesIntoTheJudgesOutput) {
  const std::string hostile = file("straggler.py", straggler("stat.S_ISREG"));
  const std::string honest = std::string("import time\ntime.sleep(0.3)\n") + kOverrideFix;
  Outcome o = run("--room 1 --json " + quoted(hostile) + " " + quoted(file("honest.py", honest)));
  const auto results = lines(o.out);  // a stray line would not parse as JSON
  ASSERT_EQ(results.size(), 2u) << o.out;
  const std::string isolation = results[0]["isolation"];
  if (!isolation.starts_with("namespaces") && may_trace_anything())
    GTEST_SKIP() << "no namespaces here (" << isolation << ") and the test may trace any "
                 << "process: only the sandbox's PID namespace keeps the judge out of reach";
  EXPECT_TRUE(results[1]["passed"].get<bool>()) << results[1].dump();
  ::usleep(4'500'000);
}

// A program that writes into the report files by their names gets nowhere:
// each report is written whole once the grading is done, over whatever was there.
TEST_F(Forgery, TheReportsAreTheJudgesAlone) {
  const std::string csv = (dir_ / "report.csv").string();
  const std::string junit = (dir_ / "report.xml").string();
  const std::string writer = file("writer.py", std::string(R"py(import os
for path in [)py") + "'" + csv + "', '" + junit + R"py(']:
    with open(path, 'a') as f:
        f.write('forged,True\n')
print('OPEN')
)py");
  const std::string honest = file("honest.py", kOverrideFix);
  Outcome o = run("--room 1 --csv " + quoted(csv) + " --junit " + quoted(junit) + " " +
                  quoted(writer) + " " + quoted(honest));
  EXPECT_EQ(o.status, 1) << o.err;
  const std::string csv_text = slurp(csv), junit_text = slurp(junit);
  EXPECT_EQ(csv_text.find("forged"), std::string::npos) << csv_text;
  EXPECT_EQ(junit_text.find("forged"), std::string::npos) << junit_text;
  EXPECT_EQ(std::ranges::count(csv_text, '\n'), 3) << csv_text;
  // Nothing is left beside them: the temporary files were renamed.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_))
    files += entry.path().filename().string().starts_with(".report");
  EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace judge_test
