// tessark-judge: the game's verdicts from a shell, for teachers grading a
// class, players who prefer their own editor, and tests.
//
//   tessark-judge --rooms                                 the catalogue as JSON
//   tessark-judge --room ROOM [--json] FILE|FOLDER|- ...  grade each program

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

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
  for (const auto& report : {options.junit_path, options.csv_path})
    if (report) paths.push_back(*report);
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

// Writes each program's result as soon as those before it are written, so
// the output keeps the order of the files whatever order they finish in.
class Results {
 public:
  Results(const rooms::Room& room, const Options& options, const std::vector<Program>& programs,
          bool on_terminal)
      : room_(room),
        options_(options),
        programs_(programs),
        on_terminal_(on_terminal),
        slots_(programs.size()),
        progress_(programs.size()) {}

  void started(std::size_t index) { progress_.started(programs_[index].file); }

  void graded(std::size_t index, Graded graded) {
    passed_ += graded.result.passed;
    progress_.graded(graded.result.passed);
    slots_[index] = std::move(graded);
    progress_.hide();
    for (; written_ < slots_.size() && slots_[written_]; ++written_) write(*slots_[written_]);
    std::cout.flush();
    progress_.show();
  }

  bool all_passed() const { return passed_ == slots_.size(); }

  void finish_output() {
    if (!options_.as_json) std::cout << "\n" << summary_line(passed_, slots_.size() - passed_);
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
  const std::vector<Program>& programs_;
  bool on_terminal_;
  std::vector<std::optional<Graded>> slots_;
  Progress progress_;
  std::size_t written_ = 0, passed_ = 0;

  void write(const Graded& graded) {
    if (options_.as_json) {
      std::cout << json_line(graded) << "\n";
      return;
    }
    if (written_ > 0) std::cout << "\n";
    std::cout << screen_text(room_, graded, slots_.size() > 1, on_terminal_);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int results_fd = keep_stdout_for_results();
  const Options options = parse_command_line(argc, argv);
  if (options.list_rooms) {
    std::cout << catalogue_json() << "\n";
    finish(0);
  }

  // Every file is read and checked, and every report's path, before the
  // first run, so a mistake leaves no partial output behind.
  const std::vector<Program> programs = read_programs(options.inputs);
  check_report_paths(options.junit_path, options.csv_path, options.inputs, programs);
  const rooms::Room& room = rooms::ROOMS[options.room];
  std::optional<Sandbox> sandbox;
  if (!options.shared) {
    warn_about_load(options.jobs);
    prepare_isolated_runs(room);
    sandbox = Sandbox::prepare(hidden_folders(options));
  }

  Results results(room, options, programs, results_fd >= 0 && ::isatty(results_fd));
  const GradingEvents events{
      .started = [&](std::size_t index) { results.started(index); },
      .graded = [&](std::size_t index, Graded graded) { results.graded(index, std::move(graded)); },
  };
  if (options.shared) {
    grade_shared(room, programs, events);
  } else {
    std::vector<int> judge_fds;
    if (results_fd >= 0) judge_fds.push_back(results_fd);
    grade_isolated(room, programs, options.limits, options.jobs, judge_fds, *sandbox, events);
  }
  results.finish_output();

  if (options.junit_path || options.csv_path) {
    const std::vector<Graded> graded = results.all();
    if (options.junit_path) write_report_file(*options.junit_path, junit_xml(room, graded));
    if (options.csv_path) write_report_file(*options.csv_path, csv_table(room, graded));
  }
  finish(results.all_passed() ? 0 : 1);
}
