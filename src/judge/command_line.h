#pragma once
// The judge's command line: which room, which programs, how they run and
// where the reports go.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace judge {

inline constexpr int kUsageError = 2;

// The largest limits taken: a day, and a terabyte.
inline constexpr double kMaxTimeout = 86400.0;
inline constexpr double kMaxMemoryLimit = 1048576.0;

// What bounds each program in isolated mode; zero means no bound.
struct Limits {
  double timeout_seconds = 60.0;
  double memory_limit_mb = 1024.0;
};

// The K-th of N parts of a class, from 1.
struct Shard {
  std::size_t k = 1, n = 1;
};
inline constexpr std::size_t kMaxShards = 10000;

struct Options {
  bool list_rooms = false;
  std::size_t room = 0;  // index into ROOMS
  bool as_json = false;
  bool shared = false;
  Limits limits;
  unsigned jobs = 1;
  std::optional<std::string> junit_path, csv_path;
  // Each rule's result: in every JSON line, one JUnit test case per rule, a
  // CSV column, and a count per rule after the text.
  bool rules = false;
  bool tap = false;
  std::optional<std::string> gradescope_path, prairielearn_path, exercism_path;
  std::optional<Shard> shard;
  bool join = false;                // the inputs are the JSON lines of shards
  std::vector<std::string> inputs;  // files, folders and "-", as given
};

// Every report a run writes to a file, with the option that names it.
struct ReportPath {
  const char* option;
  std::string path;
};
std::vector<ReportPath> report_paths(const Options& options);

// On --help prints the help and ends the judge; on a mistake ends it with one
// line on standard error and status 2.
Options parse_command_line(int argc, char** argv);

// Ends the judge without finalising the interpreter: a background import or a
// thread a program left may still hold it.
[[noreturn]] void finish(int status);

[[noreturn]] void usage_error(const std::string& message);

}  // namespace judge
