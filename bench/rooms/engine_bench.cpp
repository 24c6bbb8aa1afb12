// Engine overhead and interpreter speed: the same programs through run_room,
// through a plain-Python harness doing the same steps (capture both streams,
// start the tracer, compile, exec, read the peak) in this process, and
// through that harness in Debian's python3.14 executable, as a child process
// started once. Prints medians and ratios of elapsed time, the callers' CPU
// time and the traced peak. Figures only, not a test.
//
//   engine_bench            everything (several minutes)
//   engine_bench --quick    one run of each heavy program

#include <pybind11/embed.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <format>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter.h"
#include "rooms.h"

// posix_spawn is given this process's own environment, so python3.14 starts with the same
// variables; its -I flag then makes it ignore the PYTHON ones.
extern char** environ;

namespace py = pybind11;
using Clock = std::chrono::steady_clock;

namespace {

// The reference: what a careful Python programmer would write for one run.
constexpr std::string_view kReferenceHarness = R"py(
import sys, time, tracemalloc, traceback, builtins

class Capture:
    def __init__(self, lines):
        self.lines = lines
    def write(self, s):
        self.lines.append(s)
    def flush(self):
        pass

def reference_run(code):
    lines = []
    saved = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = Capture(lines), Capture(lines)
    tracemalloc.start()
    start = time.perf_counter()
    error = None
    try:
        source = code.expandtabs(4)
        ns = {"__builtins__": builtins.__dict__}
        exec(compile(source, "<tessark>", "exec", 0, True), ns, ns)
    except BaseException:
        error = traceback.format_exc()
    elapsed = time.perf_counter() - start
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    sys.stdout, sys.stderr = saved
    return elapsed, peak / 1048576, "".join(lines), error
)py";

// The same harness in python3.14: reads "<length>\n<program>" from standard
// input, answers "<call s> <call cpu s> <elapsed s> <peak MB> <error>\n".
constexpr std::string_view kReferenceServer = R"py(
import sys, time
stdin, stdout = sys.stdin.buffer, sys.stdout
while header := stdin.readline():
    code = stdin.read(int(header)).decode()
    t0, c0 = time.perf_counter(), time.thread_time()
    elapsed, peak, output, error = reference_run(code)
    call, cpu = time.perf_counter() - t0, time.thread_time() - c0
    if error:
        sys.stderr.write(error)
    stdout.write(f"{call!r} {cpu!r} {elapsed!r} {peak!r} {int(bool(error))}\n")
    stdout.flush()
)py";

// One timed run. call_s and cpu_s are measured by whoever waits for the run; elapsed_s and peak_mb
// are what the run reports about itself.
struct Sample {
  double call_s;     // the whole call, as its caller waits for it
  double cpu_s;      // the caller's thread's CPU time for the whole call
  double elapsed_s;  // the run's own timed window
  double peak_mb;
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Takes v by value, so the caller's order is kept. For an even count it returns the upper middle
// value: {1,2,3,4} gives 3. Every list here holds at least one sample per repeat, so it is never
// empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Like median, this needs at least one sample, because it starts from front().
double shortest_run(const std::vector<Sample>& s) {
  double best = s.front().elapsed_s;
  for (const auto& x : s) best = std::min(best, x.elapsed_s);
  return best;
}

// Each field's median is taken on its own, so the result can combine figures from different runs.
Sample medians(const std::vector<Sample>& s) {
  std::vector<double> call, cpu, elapsed, peak;
  for (const auto& x : s) {
    call.push_back(x.call_s);
    cpu.push_back(x.cpu_s);
    elapsed.push_back(x.elapsed_s);
    peak.push_back(x.peak_mb);
  }
  return {median(call), median(cpu), median(elapsed), median(peak)};
}

// A failed run is reported on stderr, but its sample is still kept and counted in the medians.
Sample engine_once(const rooms::Room& room, const std::string& code) {
  const auto t0 = Clock::now();
  const double c0 = thread_cpu_seconds();
  rooms::RunResult r = rooms::run_room(room, code);
  const double cpu = thread_cpu_seconds() - c0;
  const double call = std::chrono::duration<double>(Clock::now() - t0).count();
  if (r.error) std::fprintf(stderr, "engine run failed: %s\n", r.error->c_str());
  return {call, cpu, r.elapsed, r.peak_memory_mb};
}

// The GIL is taken before the clocks start, so waiting for it is not timed. The harness tuple is
// (elapsed, peak MB, output, error).
Sample in_process_once(const py::object& harness, const std::string& code) {
  py::gil_scoped_acquire gil;
  const auto t0 = Clock::now();
  const double c0 = thread_cpu_seconds();
  py::tuple r = harness(code);
  const double cpu = thread_cpu_seconds() - c0;
  const double call = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!r[3].is_none())
    std::fprintf(stderr, "reference run failed: %s\n", r[3].cast<std::string>().c_str());
  return {call, cpu, r[0].cast<double>(), r[1].cast<double>()};
}

// python3.14 running the harness, fed one program at a time through a pipe.
class Python314 {
 public:
  // to_child carries programs to the child's stdin, and from_child carries its answers from its
  // stdout. The child inherits stderr, so the tracebacks that kReferenceServer writes show up on
  // this terminal.
  Python314() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) fail("cannot make pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    // The harness comes first, so that the server loop can call reference_run.
    const std::string command = std::string(kReferenceHarness) + std::string(kReferenceServer);
    const char* argv[] = {TESSARK_PYTHON, "-I", "-X", "utf8", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid_, TESSARK_PYTHON, &actions, nullptr, const_cast<char* const*>(argv),
                    environ) != 0)
      fail("cannot start " TESSARK_PYTHON);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends. If the child dies, fscanf then reads end of file and
    // fail() runs, instead of waiting forever.
    close(to_child[0]);
    close(from_child[1]);
    to_ = fdopen(to_child[1], "w");
    from_ = fdopen(from_child[0], "r");
  }

  // The exchange is a byte count on its own line, then that many bytes; the child reads
  // int(header) bytes and decodes them. The flush is needed before blocking on the answer. An
  // answer such as "0.012 0.011 0.010 1.5 0" must give all five fields. Here call_s and cpu_s are
  // timed inside the child, so pipe transit is left out.
  Sample run(const std::string& code) {
    std::fprintf(to_, "%zu\n", code.size());
    std::fwrite(code.data(), 1, code.size(), to_);
    std::fflush(to_);
    Sample s{};
    int error = 0;
    if (std::fscanf(from_, "%lf %lf %lf %lf %d", &s.call_s, &s.cpu_s, &s.elapsed_s, &s.peak_mb,
                    &error) != 5)
      fail("python3.14 gave no result");
    if (error) std::fprintf(stderr, "python3.14 run failed (its error is above)\n");
    return s;
  }

  // Closing to_ ends the child's readline loop. Only after that can waitpid return, so the order
  // matters.
  ~Python314() {
    std::fclose(to_);
    std::fclose(from_);
    waitpid(pid_, nullptr, 0);
  }

 private:
  // _Exit skips destructors and atexit handlers, and it does not flush stdio, hence the fflush
  // first.
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "engine_bench: %s\n", what);
    std::fflush(nullptr);
    std::_Exit(1);
  }

  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// Replaces only the first occurrence of from. A starter without it ends the run with status 2,
// rather than letting another program be timed.
std::string edited(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) {
    std::fprintf(stderr, "engine_bench: a starter program no longer holds:\n%s\n",
                 std::string(from).c_str());
    std::fflush(nullptr);
    std::_Exit(2);
  }
  return text.replace(at, from.size(), to);
}

// When small is set, figures are shown in milliseconds: 0.0042 s becomes "4.200ms".
std::string figure(double seconds, bool small) {
  return small ? std::format("{:.3f}ms", seconds * 1e3) : std::format("{:.3f}s", seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // Only argv[1] is checked; any further arguments are ignored.
  const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
  // The embedded interpreter must be running before any py:: call below.
  rooms::start_interpreter();
  const rooms::Room& door = rooms::ROOMS[0];
  const rooms::Room& vault = rooms::ROOMS[3];
  // The room used for the programs that come from no catalogue room.
  const rooms::Room plain{.id = "bench", .measure = rooms::MeasureKind::time, .threshold = 1e9};
  // Keeps door.code up to the line feed before its last line; searching from size()-2 skips a
  // trailing line feed. For "a\nb\nrun(x)\n", rfind finds index 3 and keeps "a\nb\n". The hint and
  // a call then replace the dropped last line.
  const std::string door_fix =
      door.code.substr(0, door.code.rfind('\n', door.code.size() - 2) + 1) + door.hint2 +
      "\n\nrun_engine(EscapeDoor())\n\n";
  // As the window sends them: the editor's text and one line feed.
  const std::string vault_starter = vault.code + "\n";
  // The fix swaps the list comprehension for a generator that yields the same squares.
  const std::string vault_fix =
      edited(vault_starter, "    return [x * x for x in range(5_000_000)]\n",
             "    for x in range(5_000_000):\n        yield x * x\n");

  // The harness is compiled once. ns stays alive as reference_run's globals, so sys, time and the
  // rest remain reachable between calls.
  py::object harness;
  {
    py::gil_scoped_acquire gil;
    py::dict ns;
    py::exec(py::str(kReferenceHarness.data(), kReferenceHarness.size()), ns);
    harness = ns["reference_run"];
  }
  // The child starts here, before any timing, so its startup never enters the figures.
  Python314 python314;

  struct Program {
    const char* name;
    const rooms::Room* room;
    std::string code;
    int repeats;
  };
  const int heavy = quick ? 1 : 3;
  const Program programs[] = {
      {"empty program", &plain, "", quick ? 21 : 201},
      {"door-room fix", &door, door_fix, quick ? 11 : 101},
      {"5,000,000-step generator sum", &plain,
       "def numbers():\n    for i in range(5_000_000):\n        yield i\n\nprint(sum(numbers()))\n",
       quick ? 1 : 5},
      {"memory vault fix", &vault, vault_fix, heavy},
      {"memory vault starter", &vault, vault_starter, heavy},
      {"10,000,000-step integer sum", &plain,
       "total = 0\nfor i in range(10_000_000):\n    total += i\nprint(total)\n", heavy},
  };

  // With an error_code, a failed read_symlink prints an empty path instead of throwing.
  std::error_code unknown;
  std::printf("engine: run_room in this process, %s\n",
              std::filesystem::read_symlink("/proc/self/exe", unknown).c_str());
  std::printf("in-process: the harness in this process; python3.14: the harness in %s\n",
              TESSARK_PYTHON);
  std::printf("run: the run's timed window (median); cpu: the caller's CPU time for the call\n\n");
  std::printf("%-30s %11s %11s %11s %8s %8s %8s %8s %8s\n", "program", "engine", "in-process",
              "python3.14", "run/in-p", "run/py", "in-p/py", "cpu/py", "peak/py");
  for (const auto& p : programs) {
    std::vector<Sample> engine, in_process, python;
    // Interleaved, each going first in turn, so drift in the machine's speed
    // and whatever one run leaves warm for the next fall on all alike.
    for (int i = 0; i < p.repeats; ++i) {
      // (i + k) % 3 rotates the order. At i=0 the order is engine, in-process, python3.14; at i=1
      // it is in-process, python3.14, engine. Each source goes first once every three repeats.
      for (int k = 0; k < 3; ++k) {
        switch ((i + k) % 3) {
          case 0:
            engine.push_back(engine_once(*p.room, p.code));
            break;
          case 1:
            in_process.push_back(in_process_once(harness, p.code));
            break;
          default:
            python.push_back(python314.run(p.code));
        }
      }
    }
    const Sample e = medians(engine), r = medians(in_process), y = medians(python);
    // The engine's median call time decides the scale for the whole row: under 0.1 s, figures are
    // in milliseconds and the overhead line is printed.
    const bool small = e.call_s < 0.1;
    // Each ratio is numerator over denominator, so above 1 means the first is slower or larger.
    // cpu/py compares this thread's CPU time with the child's own thread time.
    std::printf("%-30s %11s %11s %11s %8.3f %8.3f %8.3f %8.3f %8.4f\n", p.name,
                figure(e.elapsed_s, small).c_str(), figure(r.elapsed_s, small).c_str(),
                figure(y.elapsed_s, small).c_str(), e.elapsed_s / r.elapsed_s,
                e.elapsed_s / y.elapsed_s, r.elapsed_s / y.elapsed_s, e.cpu_s / y.cpu_s,
                e.peak_mb / y.peak_mb);
    // The per-call overhead is the difference of the median whole-call times, engine minus
    // in-process, in milliseconds.
    if (small)
      std::printf("%-30s engine overhead per call: %+.3f ms (peak %.4f MB vs %.4f MB)\n", "",
                  (e.call_s - r.call_s) * 1e3, e.peak_mb, r.peak_mb);
    else
      std::printf(
          "%-30s shortest run of %d: engine %.3fs, python3.14 %.3fs, ratio %.3f; peak %.4f MB "
          "vs %.4f MB\n",
          "", p.repeats, shortest_run(engine), shortest_run(python),
          shortest_run(engine) / shortest_run(python), e.peak_mb, y.peak_mb);
    // Flushing after each program shows its row while the later programs still run, even when
    // stdout is a pipe.
    std::fflush(stdout);
  }
  std::fflush(nullptr);
  // _Exit skips interpreter finalisation and python314's destructor. The child sees end of file on
  // its stdin once this process's descriptors close at exit.
  std::_Exit(0);
}
