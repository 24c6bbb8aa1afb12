// Engine overhead: the same programs through run_room and through a
// plain-Python harness doing the same steps (capture both streams, start the
// tracer, compile, exec, read the peak) in the same process. Prints medians
// and the engine/reference ratios of elapsed time and traced peak.

#include <pybind11/embed.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "interpreter.h"
#include "rooms.h"

namespace py = pybind11;
using Clock = std::chrono::steady_clock;

namespace {

// The reference: what a careful Python programmer would write for one run.
const char* kReferenceHarness = R"py(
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

struct Sample {
  double call_s;     // the whole call, as its caller waits for it
  double elapsed_s;  // the run's own timed window
  double peak_mb;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Medians {
  double call, elapsed, peak;
};

Medians medians(const std::vector<Sample>& s) {
  std::vector<double> call, elapsed, peak;
  for (const auto& x : s) {
    call.push_back(x.call_s);
    elapsed.push_back(x.elapsed_s);
    peak.push_back(x.peak_mb);
  }
  return {median(call), median(elapsed), median(peak)};
}

Sample engine_once(const rooms::Room& room, const std::string& code) {
  const auto t0 = Clock::now();
  rooms::RunResult r = rooms::run_room(room, code);
  const double call = std::chrono::duration<double>(Clock::now() - t0).count();
  if (r.error) std::fprintf(stderr, "engine run failed: %s\n", r.error->c_str());
  return {call, r.elapsed, r.peak_memory_mb};
}

Sample reference_once(const py::object& harness, const std::string& code) {
  py::gil_scoped_acquire gil;
  const auto t0 = Clock::now();
  py::tuple r = harness(code);
  const double call = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!r[3].is_none())
    std::fprintf(stderr, "reference run failed: %s\n", r[3].cast<std::string>().c_str());
  return {call, r[0].cast<double>(), r[1].cast<double>()};
}

}  // namespace

int main() {
  rooms::start_interpreter();
  const rooms::Room& door = rooms::ROOMS[0];
  const rooms::Room plain{.id = "bench", .measure = rooms::MeasureKind::time, .threshold = 1e9};
  std::string door_fix = door.code.substr(0, door.code.rfind('\n', door.code.size() - 2) + 1) +
                         door.hint2 + "\n\nrun_engine(EscapeDoor())\n\n";

  py::object harness;
  {
    py::gil_scoped_acquire gil;
    py::dict ns;
    py::exec(kReferenceHarness, ns);
    harness = ns["reference_run"];
  }

  struct Program {
    const char* name;
    const rooms::Room* room;
    std::string code;
    int repeats;
  };
  const Program programs[] = {
      {"empty program", &plain, "", 201},
      {"door-room fix", &door, door_fix, 101},
      {"5,000,000-step generator sum", &plain,
       "def numbers():\n    for i in range(5_000_000):\n        yield i\n\nprint(sum(numbers()))\n",
       9},
  };

  std::printf("%-30s %12s %12s %12s %12s %12s %12s\n", "program", "engine call", "ref call",
              "engine run", "ref run", "run ratio", "peak ratio");
  for (const auto& p : programs) {
    std::vector<Sample> engine, reference;
    // Interleaved, each going first in turn, so drift in the machine's speed
    // and whatever one run leaves warm for the next fall on both alike.
    for (int i = 0; i < p.repeats; ++i) {
      if (i % 2) reference.push_back(reference_once(harness, p.code));
      engine.push_back(engine_once(*p.room, p.code));
      if (!(i % 2)) reference.push_back(reference_once(harness, p.code));
    }
    const Medians e = medians(engine), r = medians(reference);
    const bool small = e.call < 0.1;
    const double scale = small ? 1e3 : 1.0;
    const char* unit = small ? "ms" : "s";
    std::printf("%-30s %10.3f%-2s %10.3f%-2s %10.3f%-2s %10.3f%-2s %12.3f %12.3f\n", p.name,
                e.call * scale, unit, r.call * scale, unit, e.elapsed * scale, unit,
                r.elapsed * scale, unit, e.elapsed / r.elapsed, e.peak / r.peak);
    if (small)
      std::printf("%-30s engine overhead per call: %+.3f ms (peak %.4f MB vs %.4f MB)\n", "",
                  (e.call - r.call) * 1e3, e.peak, r.peak);
    else
      std::printf("%-30s whole-call ratio: %.3f (peak %.4f MB vs %.4f MB)\n", "", e.call / r.call,
                  e.peak, r.peak);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
