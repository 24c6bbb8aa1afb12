// judge_bench: what isolation costs. Grades the same 60 programs (five
// rooms' starters and fixes, six times each) with tessark-judge three ways
// in one run: --shared (one interpreter, as the game), isolated at -j 1 and
// isolated at -j 2, and prints wall times and their ratios.
//
//   judge_bench [ROUNDS]    each way is timed ROUNDS times (default 3), median kept
//
// Then the sandbox's own cost, layer by layer, in this process: a bare fork
// of the warm interpreter, a fork straight into the namespaces, the whole
// sandbox set up around an empty program, and the system call filter's
// compiling (once per judge) and loading (once per child).

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine.h"
#include "file_view.h"
#include "interpreter.h"
#include "rooms.h"
#include "sandbox.h"
#include "starter_edits.h"
#include "syscall_filter.h"
#include "warm_fork.h"
#include "warm_pages.h"

namespace fs = std::filesystem;

namespace {

using bench::edited;
using bench::finish;

constexpr int kRepeats = 6;

std::string every(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct RoomPrograms {
  std::size_t position;  // from 1
  std::string starter, fix;
};

// Each room's starter and its second-hint fix; the waiting room's provided
// fetchers wait two seconds whatever a program does, so it is left out, and
// the slow ones are made short.
std::vector<RoomPrograms> programs() {
  const auto& R = rooms::ROOMS;
  const std::string door = "run_engine(Door())  # replace Door() with your subclass\n";
  std::vector<RoomPrograms> all;
  all.push_back(
      {1, R[0].code, edited(R[0].code, door, R[0].hint2 + "\n\nrun_engine(EscapeDoor())\n")});
  all.push_back({2, R[1].code, edited(R[1].code, door, R[1].hint2 + "\n")});
  {
    const std::string starter = every(R[3].code, "5_000_000", "50_000");
    all.push_back({4, starter,
                   edited(starter, "    return [x * x for x in range(50_000)]\n",
                          "    for x in range(50_000):\n        yield x * x\n")});
  }
  {
    std::string fix = edited(R[4].code, "        all_responses = []\n", "");
    fix = edited(fix,
                 "            all_responses.append(response)        # hoards every response "
                 "before yielding\n",
                 "            yield response\n");
    fix = edited(fix, "        for response in all_responses:\n            yield response\n", "");
    all.push_back({5, R[4].code, fix});
  }
  {
    const std::string starter = edited(R[5].code, "call_later(0.4,", "call_later(0.01,");
    all.push_back({6, starter,
                   edited(starter, "    for _ in range(5):\n        yield worker(queue, results)\n",
                          "    workers = [worker(queue, results) for _ in range(5)]\n"
                          "    yield gatherResults(workers)\n")});
  }
  return all;
}

double cpu_of_children() {
  rusage used{};
  ::getrusage(RUSAGE_CHILDREN, &used);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}

// What this machine charges for the bare fork and exit of a process holding
// a started interpreter and the engine's preloads, as the judge does.
double fork_floor_ms(int forks) {
  (void)rooms::ROOMS.size();
  rooms::wait_for_preload();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < forks; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return 1000.0 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
         forks;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return 1000.0 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Mean milliseconds of `times` children made by `make` (as fork: 0 in the
// child, which runs `in_child` and ends) and reaped.
double ms_per_child(int times, const std::function<pid_t()>& make,
                    const std::function<void()>& in_child) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) {
    const pid_t pid = make();
    if (pid == 0) {
      in_child();
      ::_exit(0);
    }
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return ms_since(start) / times;
}

// The sandbox layer by layer, each measured here and now.
void print_layers(int times) {
  const judge::Sandbox sandbox = judge::Sandbox::prepare({});
  const int all = CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS;
  const int namespaces = sandbox.level() == judge::Sandbox::Level::user_namespace
                             ? all | CLONE_NEWUSER
                         : sandbox.level() == judge::Sandbox::Level::root_namespaces ? all
                                                                                     : 0;
  const double plain = ms_per_child(
      times, [] { return ::fork(); }, [] {});
  const double bare = ms_per_child(
      times, [] { return judge::fork_warm(); }, [] {});
  const double cloned = ms_per_child(
      times, [&] { return judge::fork_warm(namespaces); }, [] {});
  // The file view alone, where the namespaces need no user mapping first.
  double view = -1;
  if (sandbox.level() == judge::Sandbox::Level::root_namespaces) {
    int view_pipe[2];
    if (::pipe(view_pipe) != 0) return;
    (void)ms_per_child(
        times, [&] { return judge::fork_warm(namespaces); },
        [&] {
          const auto t = std::chrono::steady_clock::now();
          const std::string failed = judge::FileView::make({"/home"}, {});
          const double ms = failed.empty() ? ms_since(t) : -1000;
          (void)!::write(view_pipe[1], &ms, sizeof ms);
        });
    view = 0;
    for (int i = 0; i < times; ++i) {
      double ms = 0;
      if (::read(view_pipe[0], &ms, sizeof ms) == sizeof ms) view += ms / times;
    }
  }
  const double whole = ms_per_child(
      times, [&] { return sandbox.fork_child(); },
      [&] {
        sandbox.enter(
            {.kept_fds = {}, .output_fd = STDERR_FILENO, .status_fd = -1, .memory_limit_mb = 1024});
      });
  // The heap made ready on the program's own thread, as each child does.
  double heap = 0;
  if (int heap_pipe[2]; ::pipe(heap_pipe) == 0) {
    (void)ms_per_child(
        times, [] { return judge::fork_warm(); },
        [&] {
          double ms = 0;
          std::thread([&] {
            const auto t = std::chrono::steady_clock::now();
            judge::warm_heap(judge::kWarmHeapBytes);
            ms = ms_since(t);
          }).join();
          (void)!::write(heap_pipe[1], &ms, sizeof ms);
        });
    for (int i = 0; i < times; ++i) {
      double ms = 0;
      if (::read(heap_pipe[0], &ms, sizeof ms) == sizeof ms) heap += ms / times;
    }
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) (void)judge::SyscallFilter::compile(::getpid(), ::getpgrp());
  const double compile = ms_since(start) / times;
  const judge::SyscallFilter filter = judge::SyscallFilter::compile(::getpid(), ::getpgrp());
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  double load = 0;
  (void)ms_per_child(
      times, [] { return ::fork(); },
      [&] {
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        const auto t = std::chrono::steady_clock::now();
        (void)filter.install();
        const double ms = ms_since(t);
        (void)!::write(pipe_fds[1], &ms, sizeof ms);
      });
  for (int i = 0; i < times; ++i) {
    double ms = 0;
    if (::read(pipe_fds[0], &ms, sizeof ms) == sizeof ms) load += ms / times;
  }
  std::cout << std::format(
      "\nthe sandbox ({}), layer by layer, mean of {} children:\n"
      "  fork (the C library's), exit, reap:                {:6.2f} ms\n"
      "  the same with the interpreter's fork hooks:        {:6.2f} ms  (+{:.2f})\n"
      "  the same, forked straight into the namespaces:     {:6.2f} ms  (+{:.2f})\n"
      "  the file view, in such a child:                    {:6.2f} ms\n"
      "  the whole sandbox around an empty program:         {:6.2f} ms  (+{:.2f} over the "
      "hooks' fork)\n"
      "  the system call filter: compiled once per judge    {:6.2f} ms, loaded per child {:.3f} "
      "ms\n"
      "  the program thread's heap made ready ({} MB):        {:6.2f} ms\n",
      sandbox.description(), times, plain, bare, bare - plain, cloned, cloned - bare, view, whole,
      whole - bare, compile, load, judge::kWarmHeapBytes >> 20, heap);
}

struct Timing {
  double wall = 0.0;     // seconds, all rooms
  double cpu = 0.0;      // seconds of processor time, the judge and its children
  double windows = 0.0;  // sum of the programs' own timed windows
  int programs = 0, passed = 0;
};

Timing grade(const std::string& judge,
             const std::vector<std::pair<std::size_t, std::string>>& rooms,
             const std::string& mode) {
  Timing t;
  for (const auto& [position, files] : rooms) {
    const std::string command =
        std::format("'{}' --room {} --json {} {}", judge, position, mode, files);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_before = cpu_of_children();
    FILE* out = popen(command.c_str(), "r");
    if (!out) finish(2);
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
      text.append(buffer, n);
    pclose(out);
    t.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu += cpu_of_children() - cpu_before;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const auto r = nlohmann::json::parse(line);
      t.windows += r["elapsed"].get<double>();
      t.passed += r["passed"].get<bool>();
      ++t.programs;
    }
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string judge = TESSARK_JUDGE;
  const fs::path dir = fs::temp_directory_path() / std::format("judge_bench-{}", ::getpid());
  fs::create_directories(dir);

  std::vector<std::pair<std::size_t, std::string>> rooms;
  int count = 0;
  for (const RoomPrograms& room : programs()) {
    std::string files;
    for (int i = 0; i < kRepeats; ++i)
      for (const auto& [name, text] :
           {std::pair{"starter", &room.starter}, std::pair{"fix", &room.fix}}) {
        const fs::path path = dir / std::format("room{}-{}-{}.py", room.position, name, i);
        std::ofstream(path, std::ios::binary) << *text;
        files += " '" + path.string() + "'";
        ++count;
      }
    rooms.emplace_back(room.position, files);
  }

  struct Way {
    const char* name;
    std::string mode;
    std::vector<Timing> runs;
  };
  std::vector<Way> ways{{"shared (--shared)", "--shared", {}},
                        {"isolated, -j 1", "-j 1", {}},
                        {"isolated, -j 2", "-j 2", {}}};
  // Interleaved, so that a change in the machine's load falls on every way alike.
  for (int round = 0; round < rounds; ++round)
    for (Way& way : ways) way.runs.push_back(grade(judge, rooms, way.mode));

  const auto median = [](std::vector<Timing> runs) {
    std::ranges::sort(runs, {}, &Timing::wall);
    return runs[runs.size() / 2];
  };
  std::cout << std::format(
      "judge_bench: {} programs (five rooms' starters and fixes, {} times each; the waiting "
      "room left out,\nthe memory vault at 50,000 numbers, the final lock at 10 ms a fetch), "
      "one judge per room; median of {} rounds\n\n",
      count, kRepeats, rounds);
  std::cout << std::format("{:<18} {:>8} {:>13} {:>8} {:>13} {:>21} {:>7}\n", "way", "wall s",
                           "wall ms each", "cpu s", "cpu ms each", "timed windows, sum s",
                           "passed");
  std::vector<Timing> medians;
  for (const Way& way : ways) {
    const Timing t = median(way.runs);
    medians.push_back(t);
    std::cout << std::format("{:<18} {:>8.3f} {:>13.2f} {:>8.3f} {:>13.2f} {:>21.3f} {:>4}/{}\n",
                             way.name, t.wall, 1000.0 * t.wall / t.programs, t.cpu,
                             1000.0 * t.cpu / t.programs, t.windows, t.passed, t.programs);
  }
  const Timing& shared = medians[0];
  const Timing& one = medians[1];
  const Timing& two = medians[2];
  std::cout << std::format(
      "\nisolation cost a program (isolated -j 1 minus shared): {:.2f} ms wall, {:.2f} ms cpu "
      "(goal <= 5 ms)\n"
      "  for scale: a bare fork and exit of a process like the judge's costs {:.2f} ms here\n"
      "total time, isolated -j 1 / shared: x{:.3f} (goal <= 1.15)\n"
      "timed windows, isolated -j 1 / shared: x{:.3f} (the figures the rooms judge)\n"
      "total time, -j 2 / -j 1: x{:.3f}\n",
      1000.0 * (one.wall - shared.wall) / one.programs,
      1000.0 * (one.cpu - shared.cpu) / one.programs, fork_floor_ms(40), one.wall / shared.wall,
      one.windows / shared.windows, two.wall / one.wall);
  print_layers(40);
  fs::remove_all(dir);
  finish(0);
}
