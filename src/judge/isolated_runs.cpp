// Each program in a child forked from the judge's warm interpreter: the
// interpreter starts and imports once, every program starts from the same
// state, and nothing one program does reaches the next. The children's
// figures come back sealed through pipes of their own, and the judge decides
// each verdict from them and from its own reading of the program's text; it
// ends a child at its time limit, and ends its whole process group whenever
// it is done. Nothing a child does ends the grading: whatever goes wrong in
// handling one child is that child's failure.

#include <Python.h>
#include <fcntl.h>
#include <poll.h>
#include <pybind11/pybind11.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <format>
#include <iostream>

#include "child.h"
#include "child_process.h"
#include "engine.h"
#include "grading.h"
#include "report_seal.h"
#include "sandbox.h"
#include "worker.h"

namespace py = pybind11;

namespace judge {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
  std::size_t index = 0;
  // Its pipes' read ends close once drained to their end.
  std::unique_ptr<ChildProcess> child;
  Clock::time_point started;
  ReportSeal seal{ReportSeal::Key{}};
  rooms::SourceRules rules;  // read from the text before the fork
  std::string received;      // never longer than one sealed report
  bool flooded = false;      // the pipe held more than any report could
  std::string written;       // through descriptors 1 and 2, up to kWrittenLimit
  std::uint64_t written_dropped = 0;
};

constexpr const char* kInterfered = "the program interfered with the judge";

// Copying a page costs less than its fault, but not nothing: a child copies
// at most this many (8 MB of 4 KB pages).
constexpr std::size_t kWarmPagesLimit = 2048;
// Children running at once, at most.
constexpr std::size_t kMaxJobs = 1024;
// What a program writes to its descriptors 1 and 2 that the judge keeps.
constexpr std::size_t kWrittenLimit = 100'000;

// Whatever the output pipe holds now, kept up to the limit; the rest is
// read and counted, so that a flood cannot stall the program or the judge.
void take_written(Running& r) {
  char buffer[65536];
  while (r.child->output_fd() >= 0) {
    const ssize_t got = ::read(r.child->output_fd(), buffer, sizeof buffer);
    if (got > 0) {
      const auto size = static_cast<std::size_t>(got);
      const std::size_t kept = std::min(size, kWrittenLimit - r.written.size());
      r.written.append(buffer, kept);
      r.written_dropped += size - kept;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      if (got == 0) r.child->close_output();
      return;
    }
  }
}

// What the program wrote past the engine's capture, as the output shows it.
std::string written_text(const Running& r) {
  if (r.written_dropped == 0) return r.written;
  return r.written + std::format("\n[{} more bytes written to descriptors 1 and 2 not kept]\n",
                                 r.written_dropped);
}

// Whatever the pipe holds now, up to the longest report; the read end is
// non-blocking. A pipe that holds more is a flood: it is closed unread.
void take_available(Running& r) {
  char buffer[65536];
  while (r.child->result_fd() >= 0) {
    const ssize_t got = ::read(r.child->result_fd(), buffer, sizeof buffer);
    if (got > 0 && r.received.size() + static_cast<std::size_t>(got) > ReportSeal::kMaxFrame) {
      r.flooded = true;
      r.received.clear();
      r.received.shrink_to_fit();
      r.child->close_result();
    } else if (got > 0) {
      r.received.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      if (got == 0) r.child->close_result();
      return;
    }
  }
}

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

// The verdict, decided here from the source rules the judge read and the
// figures the child reported, in the engine's order of rules.
rooms::RunFigures decide(const rooms::Room& room, const rooms::SourceRules& rules,
                         const ChildReport& report, rooms::RunResult& result) {
  if (rules.error && !result.error) result.error = rules.error;
  const rooms::RunFigures figures{.raised = result.error.has_value(),
                                  .subclass_ok = rules.subclass_ok,
                                  .missing_calls = rules.missing_calls,
                                  .missing_yields = rules.missing_yields,
                                  .tracer_tampering = report.tracer_tampering,
                                  .output_ok = report.output_ok,
                                  .elapsed = result.elapsed,
                                  .peak_memory_mb = result.peak_memory_mb};
  const rooms::Verdict verdict = rooms::decide_verdict(room, figures);
  result.passed = verdict.passed;
  result.failure_reason = verdict.failure_reason;
  return figures;
}

// The judge's account of a run: the verdict from a sealed report, or why
// there is none (stopped at a limit, interfered with, its process died).
// `report` holds what the child reported, if it did.
Graded outcome(const rooms::Room& room, const Running& r, const std::string& file,
               const Limits& limits, bool timed_out, int status, double seconds,
               ChildReport& report) {
  Graded g{.file = file};
  rooms::RunResult& engine = report.result;
  const std::string written = written_text(r);
  if (!timed_out && WIFEXITED(status) && WEXITSTATUS(status) == Sandbox::kSetupFailed &&
      written.starts_with(Sandbox::kSetupFailedLine)) {
    std::string why = written.substr(std::strlen(Sandbox::kSetupFailedLine));
    why = why.substr(0, why.find('\n'));
    g.result.failure_reason = "the judge could not isolate the program: " + why;
    g.result.elapsed = seconds;
    g.peak_known = false;
    return g;
  }
  std::optional<std::string> payload;
  if (!timed_out && !r.flooded) payload = r.seal.find(r.received);
  const bool got = payload && decode_report(*payload, report);
  // Bytes with no sealed report among them came from the program, unless
  // they are the start of one whose writer was killed while writing it.
  const bool cut_short = WIFSIGNALED(status) && ReportSeal::cut_short(r.received);
  const bool interfered = !timed_out && !got && (r.flooded || (!r.received.empty() && !cut_short));
  const bool out_of_memory =
      !interfered && r.child->kept().memory_ran_out() && (!got || engine.error);
  if (got && !out_of_memory) {
    g.result = std::move(engine);
    g.figures = decide(room, r.rules, report, g.result);
    g.result.output += written;
    return g;
  }
  rooms::RunResult& result = g.result;
  if (got) {
    result.output = std::move(engine.output);
    result.elapsed = engine.elapsed;
    result.peak_memory_mb = engine.peak_memory_mb;
  } else {
    result.output = r.child->kept().text();
    result.elapsed = seconds;
    g.peak_known = false;
  }
  result.output += written;
  if (timed_out)
    result.failure_reason = std::format("timed out after {} s", limits.timeout_seconds);
  else if (interfered)
    result.failure_reason = kInterfered;
  else if (out_of_memory)
    result.failure_reason = std::format("ran out of memory (limit {} MB)", limits.memory_limit_mb);
  else if (WIFSIGNALED(status))
    result.failure_reason = "the program's process was killed by " + signal_name(WTERMSIG(status));
  else
    result.failure_reason =
        std::format("the program ended the process with status {}", WEXITSTATUS(status));
  // The source rules were read from the text, so they are judged all the same.
  g.figures = rooms::RunFigures{.stopped = true,
                                .stop_reason = result.failure_reason,
                                .subclass_ok = r.rules.subclass_ok,
                                .missing_calls = r.rules.missing_calls,
                                .missing_yields = r.rules.missing_yields,
                                .elapsed = result.elapsed,
                                .peak_memory_mb = result.peak_memory_mb};
  return g;
}

// A child whose handling failed in the judge (its report too strange to
// take in, memory short): that program fails, the grading goes on.
Graded unhandled(const std::string& file, const char* what) {
  Graded g{.file = file, .peak_known = false};
  g.result.error = std::string("the judge could not take in this program's run: ") + what;
  g.result.failure_reason = kInterfered;
  return g;
}

// The judge's page map, opened the first time, before any child exists and
// before the judge stops being dumpable.
const OwnPageMap& judge_page_map() {
  static const OwnPageMap map = OwnPageMap::open();
  return map;
}

class Pool {
 public:
  Pool(const rooms::Room& room, const std::vector<Program>& programs, const Limits& limits,
       unsigned jobs, const std::vector<int>& judge_fds, const Sandbox& sandbox,
       const GradingEvents& events)
      : room_(room),
        programs_(programs),
        limits_(limits),
        jobs_(std::min<std::size_t>(jobs, kMaxJobs)),
        judge_fds_(judge_fds),
        sandbox_(sandbox),
        events_(events) {}

  void run() {
    std::size_t next = 0;
    while (next < programs_.size() || !running_.empty()) {
      while (running_.size() < jobs_ && next < programs_.size()) {
        const std::string failed = start(next);
        // Out of processes for now: try again once a running child is done.
        if (!failed.empty() && !running_.empty()) break;
        if (!failed.empty()) {
          events_.started(next);
          events_.graded(
              next,
              {.file = programs_[next].file,
               .result = broken_run(("the judge could not start a process: " + failed).c_str())});
        }
        ++next;
      }
      if (!running_.empty()) wait_for_any();
    }
  }

 private:
  const rooms::Room& room_;
  const std::vector<Program>& programs_;
  const Limits& limits_;
  std::size_t jobs_;
  const std::vector<int>& judge_fds_;
  const Sandbox& sandbox_;
  const GradingEvents& events_;
  std::vector<Running> running_;
  std::vector<PageRun> warm_pages_;  // learnt from the children that reported
  const OwnPageMap& judge_map_ = judge_page_map();

  // Starts the child for one program; why not, when that fails.
  std::string start(std::size_t index) {
    std::optional<ReportSeal> seal = ReportSeal::make();
    if (!seal) return ::strerror(errno ? errno : EIO);
    // Read before the fork, so that nothing the program does can change it.
    rooms::SourceRules rules = rooms::check_source_rules(room_, programs_[index].text);
    ChildSetup setup{.sandbox = &sandbox_,
                     .seal = *seal,
                     .judge_fds = judge_fds_,
                     .limits = limits_,
                     .warm_pages = warm_pages_,
                     .programs = &programs_,
                     .index = index};
    for (const Running& other : running_) {
      for (int fd : {other.child->pidfd(), other.child->result_fd(), other.child->output_fd()})
        if (fd >= 0) setup.judge_fds.push_back(fd);
      setup.others.push_back(&other.child->kept());
    }
    auto child = ChildProcess::start(sandbox_, [&](const ChildProcess::Ends& ends) {
      // The other children's keys are no business of this one.
      for (Running& other : running_) other.seal.wipe();
      seal->wipe();
      setup.result_fd = ends.result_fd;
      setup.output_fd = ends.output_fd;
      setup.status_fd = ends.status_fd;
      setup.kept = ends.kept;
      run_child(room_, programs_[index].text, setup);
    });
    if (!child) return child.error();
    running_.push_back({.index = index,
                        .child = std::move(*child),
                        .started = Clock::now(),
                        .seal = *seal,
                        .rules = std::move(rules)});
    events_.started(index);
    return {};
  }

  Clock::time_point deadline(const Running& r) const {
    return r.started + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(limits_.timeout_seconds));
  }

  void wait_for_any() {
    std::vector<pollfd> watched;
    int timeout_ms = -1;
    const auto now = Clock::now();
    for (const Running& r : running_) {
      for (int fd : {r.child->result_fd(), r.child->output_fd(), r.child->pidfd()})
        if (fd >= 0) watched.push_back({fd, POLLIN, 0});
      // Without a process descriptor, look again every few milliseconds.
      if (r.child->pidfd() < 0) timeout_ms = timeout_ms < 0 ? 20 : std::min(timeout_ms, 20);
      if (limits_.timeout_seconds > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline(r) - now).count();
        const int ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
      }
    }
    if (::poll(watched.data(), watched.size(), timeout_ms) < 0 && errno != EINTR) return;
    const auto after = Clock::now();
    for (std::size_t i = 0; i < running_.size();) {
      Running& r = running_[i];
      take_available(r);
      take_written(r);
      const bool ended = r.child->has_ended();
      const bool timed_out = !ended && limits_.timeout_seconds > 0 && after >= deadline(r);
      if (ended || timed_out || r.flooded) {
        finish(r, timed_out);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }

  void finish(Running& r, bool timed_out) {
    const int status = r.child->end();
    const double seconds = std::chrono::duration<double>(Clock::now() - r.started).count();
    take_available(r);
    // The channel is this child's alone and closes with it: nothing left
    // running can write into the next child's.
    take_written(r);
    r.child->close_result();
    r.child->close_output();
    const std::string& file = programs_[r.index].file;
    Graded graded;
    try {
      ChildReport report;
      graded = outcome(room_, r, file, limits_, timed_out, status, seconds, report);
      if (!report.pages_written.empty())
        warm_pages_ =
            pages_worth_copying(judge_map_, warm_pages_, report.pages_written, kWarmPagesLimit);
    } catch (const std::exception& e) {
      graded = unhandled(file, e.what());
    }
    graded.isolation = sandbox_.description();
    r.received = {};
    events_.graded(r.index, std::move(graded));
  }
};

}  // namespace

void prepare_isolated_runs(const rooms::Room& room) {
  rooms::wait_for_preload();
  (void)run_on_worker(room, "");
  py::gil_scoped_acquire gil;
  py::module_::import("gc").attr("freeze")();
}

void grade_isolated(const rooms::Room& room, const std::vector<Program>& programs,
                    const Limits& limits, unsigned jobs, const std::vector<int>& judge_fds,
                    const Sandbox& sandbox, const GradingEvents& events) {
  ChildProcess::end_all_on_signals();
  (void)judge_page_map();
  // Not a process another of the same user may trace, read the memory of or
  // open the descriptors of through /proc: neither the judge nor, since they
  // inherit this, its children.
  ::prctl(PR_SET_DUMPABLE, 0);
  Pool(room, programs, limits, jobs, judge_fds, sandbox, events).run();
}

}  // namespace judge
