// Ticker regularity: the intervals between the elapsed-time ticker's steps
// while the real run cycle runs a program that keeps the interpreter busy,
// against one that sleeps (and so leaves the interpreter lock free).
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "rooms.h"
#include "tessark_app.h"
// clang-format on

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "code_editor.h"
#include "flat_button.h"

namespace {

using Clock = std::chrono::steady_clock;

// The memory vault's starter keeps the interpreter busy for seconds; its lazy
// fix less so. Both come from the catalogue, so they stay the game's own.
std::string memory_vault_program(bool lazy) {
  for (const rooms::Room& room : rooms::ROOMS) {
    if (room.title != "THE MEMORY VAULT") continue;
    std::string code = room.code;
    if (lazy) {
      const std::string eager = "    return [x * x for x in range(5_000_000)]\n";
      const auto at = code.find(eager);
      if (at != std::string::npos)
        code.replace(at, eager.size(), "    for x in range(5_000_000):\n        yield x * x\n");
    }
    return code;
  }
  std::fprintf(stderr, "ticker_bench: the catalogue has no memory vault\n");
  std::exit(1);
}

const char* const kSleeper = R"(import time
time.sleep(4)
)";

// Stamps every delivery of a ticker step, seen application-wide.
class TickStamps : public QObject {
 public:
  std::vector<Clock::time_point> stamps;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::Timer && target->objectName() == u"tick") {
      stamps.push_back(Clock::now());
    }
    return false;
  }
};

struct Figures {
  double run_seconds, p50, p99, max;
  std::size_t steps;
};

// The intervals between the ticker's steps during one run of the program, and
// how long the run took.
std::vector<double> intervals(const std::string& program, double& run_seconds) {
  app::TessarkApp window;
  window.show();
  window.findChild<app::CodeEditor*>(QStringLiteral("editor"))
      ->setPlainText(QString::fromStdString(program));
  TickStamps ticks;
  QCoreApplication::instance()->installEventFilter(&ticks);
  const auto start = Clock::now();
  window.run_code();
  // The event loop runs as in the game, waiting for events; a wait that
  // sleeps between looks at the queue (as QTest::qWaitFor does, 10 ms at a
  // time) would itself make the steps late.
  QEventLoop loop;
  QTimer done;
  QObject::connect(&done, &QTimer::timeout, &loop, [&] {
    if (!window.running()) loop.quit();
  });
  done.start(50);
  QTimer::singleShot(120'000, &loop, [&] {
    std::fprintf(stderr, "ticker_bench: the run did not end\n");
    std::exit(1);
  });
  loop.exec();
  run_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  QCoreApplication::instance()->removeEventFilter(&ticks);
  std::vector<double> gaps;
  for (std::size_t i = 1; i < ticks.stamps.size(); ++i) {
    gaps.push_back(
        std::chrono::duration<double, std::milli>(ticks.stamps[i] - ticks.stamps[i - 1]).count());
  }
  return gaps;
}

// A run gives some fifty intervals, too few for a 99th percentile that is not
// simply the worst one; several runs are pooled.
Figures measure(const std::string& program, int rounds) {
  std::vector<double> gaps;
  double run_seconds = 0;
  for (int round = 0; round < rounds; ++round) {
    double seconds = 0;
    const std::vector<double> more = intervals(program, seconds);
    gaps.insert(gaps.end(), more.begin(), more.end());
    run_seconds += seconds / rounds;
  }
  if (gaps.empty()) return {run_seconds, 0, 0, 0, 0};
  std::sort(gaps.begin(), gaps.end());
  auto at = [&](double q) { return gaps[std::min(gaps.size() - 1, std::size_t(q * gaps.size()))]; };
  return {run_seconds, at(0.5), at(0.99), gaps.back(), gaps.size()};
}

// The steps' timing is the scheduler's as much as ours: a busy machine shows.
std::string load_average() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (!file) return "unknown";
  double one = 0, five = 0, fifteen = 0;
  const int read = std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(file);
  if (read != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

void report(const char* name, const Figures& f) {
  std::printf(
      "  %-28s mean run %5.2f s, %3zu intervals: p50 %6.1f ms  p99 %6.1f ms  max %6.1f ms\n", name,
      f.run_seconds, f.steps, f.p50, f.p99, f.max);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  (void)rooms::ROOMS.size();
  int no_arguments = 1;
  QApplication application(no_arguments, argv);
  const Figures sleeper = measure(kSleeper, rounds);
  const Figures starter = measure(memory_vault_program(false), rounds);
  const Figures lazy = measure(memory_vault_program(true), rounds);
  std::printf(
      "ticker intervals during a run, %d runs of each pooled"
      " (goal with a busy interpreter: p99 <= 103 ms)\n",
      rounds);
  std::printf("  machine load (1, 5, 15 min): %s\n", load_average().c_str());
  report("sleeping program (ref)", sleeper);
  report("memory vault starter", starter);
  report("memory vault, lazy", lazy);
  std::printf("  p99 ratio busy / sleeping: starter %.2f, lazy %.2f\n", starter.p99 / sleeper.p99,
              lazy.p99 / sleeper.p99);
  std::fflush(nullptr);
  std::_Exit(0);
}
