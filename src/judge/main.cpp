// tessark-judge: the game's verdicts from a shell, for teachers grading a
// class, players who prefer their own editor, and tests.
//
//   tessark-judge --rooms                                 the catalogue as JSON
//   tessark-judge --room ROOM [--json] FILE|FOLDER|- ...  grade each program
//   tessark-judge --join SHARD.jsonl ...                  join the shards' reports

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "grading.h"
#include "programs.h"
#include "progress.h"
#include "report_files.h"
#include "reports.h"
#include "shards.h"

namespace {

using namespace judge;

// The judge's results keep standard output to themselves: the interpreter's
// standard output is pointed at standard error, so that a thread a program
// left running cannot write into the results. Returns the results' descriptor.
int keep_stdout_for_results() {
  const int results = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (results < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return -1;
  // Never destroyed: the judge ends with _Exit.
  static auto* buffer = new __gnu_cxx::stdio_filebuf<char>(results, std::ios::out);
  std::cout.rdbuf(buffer);
  return results;
}

// What no program may see: the folders of the submissions and the reports,
// and the teacher's home.
std::vector<std::string> hidden_folders(const Options& options) {
  namespace fs = std::filesystem;
  std::vector<std::string> hidden{"/home", "/root", "/run/user"};
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR"})
    if (const char* value = std::getenv(name); value && *value) hidden.emplace_back(value);
  std::vector<std::string> paths;
  for (const auto& input : options.inputs)
    if (input != "-") paths.push_back(input);
  for (const auto& report : report_paths(options)) paths.push_back(report.path);
  for (const auto& path : paths) {
    std::error_code err;
    const fs::path real = fs::weakly_canonical(fs::absolute(path, err), err);
    if (err) continue;
    hidden.push_back(fs::is_directory(real, err) ? real.string() : real.parent_path().string());
  }
  return hidden;
}

void warn_about_load(unsigned jobs) {
  cpu_set_t cpus;
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return;
  const int cores = CPU_COUNT(&cpus);
  if (static_cast<int>(jobs) <= cores) return;
  std::cerr << "tessark-judge: warning: -j " << jobs << " runs more programs at once than the "
            << cores << " cores here; time limits are measured under load, and timings are "
            << "only comparable at -j 1\n";
}

using Clock = std::chrono::steady_clock;

// Every report asked for that goes to a file.
void write_reports(const rooms::Room& room, const std::vector<Graded>& graded,
                   const Options& options, double seconds) {
  if (options.junit_path)
    write_report_file(*options.junit_path, junit_xml(room, graded, options.rules));
  if (options.csv_path)
    write_report_file(*options.csv_path, csv_table(room, graded, options.rules));
  if (options.gradescope_path)
    write_report_file(*options.gradescope_path, gradescope_json(graded, seconds));
  if (options.prairielearn_path)
    write_report_file(*options.prairielearn_path, prairielearn_json(graded));
  if (options.exercism_path) write_report_file(*options.exercism_path, exercism_json(graded.at(0)));
}

bool all_passed(const std::vector<Graded>& graded) {
  return std::ranges::all_of(graded, [](const Graded& g) { return g.result.passed; });
}

// The shards' JSON lines as one report, in file order, and the file reports
// made from them.
[[noreturn]] void join(const Options& options) {
  check_report_paths(report_paths(options), options.inputs, {});
  const Joined joined = join_shards(options.inputs);
  for (const std::string& line : joined.lines) std::cout << line << "\n";
  std::cout.flush();
  double seconds = 0.0;
  for (const Graded& g : joined.graded) seconds += g.result.elapsed;
  write_reports(rooms::ROOMS[joined.room], joined.graded, options, seconds);
  finish(all_passed(joined.graded) ? 0 : 1);
}

// Writes each program's result as soon as those before it are written, so
// the output keeps the order of the files whatever order they finish in.
class Results {
 public:
  Results(const rooms::Room& room, const Options& options, const ShardPart& part, bool on_terminal)
      : room_(room),
        options_(options),
        part_(part),
        on_terminal_(on_terminal),
        slots_(part.programs.size()),
        progress_(part.programs.size()) {
    if (options_.tap) std::cout << tap_header(slots_.size()) << std::flush;
  }

  void started(std::size_t index) { progress_.started(part_.programs[index].file); }

  void graded(std::size_t index, Graded graded) {
    passed_ += graded.result.passed;
    progress_.graded(graded.result.passed);
    graded.index = part_.indexes[index];
    graded.rules = rule_checks(room_, graded);
    slots_[index] = std::move(graded);
    progress_.hide();
    for (; written_ < slots_.size() && slots_[written_]; ++written_) write(*slots_[written_]);
    std::cout.flush();
    progress_.show();
  }

  bool all_passed() const { return passed_ == slots_.size(); }

  void finish_output() {
    if (!options_.as_json && !options_.tap) {
      std::cout << "\n" << summary_line(passed_, slots_.size() - passed_);
      if (options_.rules) std::cout << "\n" << class_summary(all());
    }
    std::cout.flush();
  }

  std::vector<Graded> all() const {
    std::vector<Graded> graded;
    for (const auto& slot : slots_) graded.push_back(*slot);
    return graded;
  }

 private:
  const rooms::Room& room_;
  const Options& options_;
  const ShardPart& part_;
  bool on_terminal_;
  std::vector<std::optional<Graded>> slots_;
  Progress progress_;
  std::size_t written_ = 0, passed_ = 0;

  void write(const Graded& graded) {
    if (options_.tap) {
      std::cout << tap_point(graded, written_ + 1);
      return;
    }
    if (options_.as_json) {
      std::cout << json_line(room_, graded, options_.rules || options_.shard, part_.total) << "\n";
      return;
    }
    if (written_ > 0) std::cout << "\n";
    std::cout << screen_text(room_, graded, slots_.size() > 1, on_terminal_);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto start = Clock::now();
  const int results_fd = keep_stdout_for_results();
  const Options options = parse_command_line(argc, argv);
  if (options.list_rooms) {
    std::cout << catalogue_json() << "\n";
    finish(0);
  }
  if (options.join) join(options);

  // Every file is read and checked, and every report's path, before the
  // first run, so a mistake leaves no partial output behind.
  std::vector<Program> programs = read_programs(options.inputs);
  check_report_paths(report_paths(options), options.inputs, programs);
  ShardPart part;
  if (options.shard) {
    part = shard_part(std::move(programs), *options.shard);
  } else {
    part.total = programs.size();
    for (std::size_t i = 0; i < part.total; ++i) part.indexes.push_back(i);
    part.programs = std::move(programs);
  }
  if (options.exercism_path && part.programs.size() != 1)
    usage_error("--exercism reports on one program, and " + std::to_string(part.programs.size()) +
                " were given");
  const rooms::Room& room = rooms::ROOMS[options.room];
  std::optional<Sandbox> sandbox;
  if (!options.shared) {
    warn_about_load(options.jobs);
    prepare_isolated_runs(room);
    sandbox = Sandbox::prepare(hidden_folders(options));
  }

  Results results(room, options, part, results_fd >= 0 && ::isatty(results_fd));
  const GradingEvents events{
      .started = [&](std::size_t index) { results.started(index); },
      .graded = [&](std::size_t index, Graded graded) { results.graded(index, std::move(graded)); },
  };
  if (options.shared) {
    grade_shared(room, part.programs, events);
  } else {
    std::vector<int> judge_fds;
    if (results_fd >= 0) judge_fds.push_back(results_fd);
    grade_isolated(room, part.programs, options.limits, options.jobs, judge_fds, *sandbox, events);
  }
  results.finish_output();

  const std::chrono::duration<double> seconds = Clock::now() - start;
  write_reports(room, results.all(), options, seconds.count());
  finish(results.all_passed() ? 0 : 1);
}
