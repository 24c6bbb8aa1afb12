/*
 * Reads the judge's command line into Options with CLI11, then applies the checks CLI11 cannot
 * express: both limits within range, the room found by position or title, the shard parsed, and
 * standard input named at most once. Every mistake goes through usage_error, which prints one line
 * and ends the judge with status 2 through finish. finish flushes and then calls std::_Exit, so no
 * destructors or atexit handlers run. room_index, shard_of and check_limit therefore never return
 * on bad input.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <iostream>
#include <string_view>

#include "rooms.h"

namespace judge {
namespace {

// ranges::equal also compares lengths, so a prefix of a title does not match; each char is cast to
// unsigned char because passing tolower a negative value is undefined.
bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A room by its position from 1, or by its title in any letter case.
std::size_t room_index(const std::string& given) {
  const std::size_t count = rooms::ROOMS.size();
  if (!given.empty() && std::ranges::all_of(given, [](char c) { return c >= '0' && c <= '9'; })) {
    // More than three digits is taken as 0 so that stoul cannot overflow, and is then refused:
    // "0001" fails even though its value is 1.
    const std::size_t position = given.size() > 3 ? 0 : std::stoul(given);
    // With five rooms, "0" and "6" are both refused, and "3" returns index 2.
    if (position < 1 || position > count)
      usage_error("no room " + given + " (rooms are 1 to " + std::to_string(count) + ")");
    return position - 1;
  }
  // The title list is built during the search, so it is complete only when no title matched, which
  // is the only case where it is printed, as "1 First, 2 Second".
  std::string titles;
  for (std::size_t i = 0; i < count; ++i) {
    if (same_letters(rooms::ROOMS[i].title, given)) return i;
    titles += (i ? ", " : "") + std::to_string(i + 1) + " " + rooms::ROOMS[i].title;
  }
  usage_error("no room called \"" + given + "\" (rooms: " + titles + ")");
}

// A limit the judge can count with: a number, not negative, not past the
// largest it takes (so that seconds in the clock's units and megabytes in
// bytes never overflow).
void check_limit(const char* option, double value, double largest, const char* unit) {
  // NaN fails isfinite; 0 passes and means no limit.
  if (std::isfinite(value) && value >= 0.0 && value <= largest) return;
  usage_error(std::format("{} takes 0 (no limit) up to {} {}", option, largest, unit));
}

// "K/N": whole numbers, 1 <= K <= N <= kMaxShards.
Shard shard_of(const std::string& given) {
  const auto bad = [&] {
    // usage_error never returns, so every call to bad ends the judge and the code after it can
    // rely on the input being well formed.
    usage_error(std::format("--shard takes K/N, with N from 1 to {} and K from 1 to N (not \"{}\")",
                            kMaxShards, given));
  };
  const auto slash = given.find('/');
  if (slash == std::string::npos) bad();
  const auto number = [&](std::string_view digits) -> std::size_t {
    // Up to five digits always fits stoul; a value such as 99999 gets through here and is refused
    // below against kMaxShards. "/3" and "3/" fail here on empty digits.
    if (digits.empty() || digits.size() > 5 ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
      bad();
    return std::stoul(std::string(digits));
  };
  // "2/3" gives k=2, n=3. In "1/2/3" the part after the first slash contains '/', so bad() refuses
  // it.
  const Shard shard{number(std::string_view(given).substr(0, slash)),
                    number(std::string_view(given).substr(slash + 1))};
  if (shard.n < 1 || shard.n > kMaxShards || shard.k < 1 || shard.k > shard.n) bad();
  return shard;
}

}  // namespace

std::vector<ReportPath> report_paths(const Options& o) {
  std::vector<ReportPath> paths;
  // The output follows this table's order, and only options that were given appear.
  const std::pair<const char*, const std::optional<std::string>*> all[] = {
      {"--junit", &o.junit_path},
      {"--csv", &o.csv_path},
      {"--gradescope", &o.gradescope_path},
      {"--prairielearn", &o.prairielearn_path},
      {"--exercism", &o.exercism_path}};
  for (const auto& [option, path] : all)
    if (*path) paths.push_back({option, **path});
  return paths;
}

void finish(int status) {
  // _Exit does not flush stdio or iostreams, so anything buffered has to be written out here
  // first.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

void usage_error(const std::string& message) {
  std::cerr << "tessark-judge: " << message << "\n";
  finish(kUsageError);
}

Options parse_command_line(int argc, char** argv) {
  CLI::App app{
      "Runs Tessark programs headlessly and prints the game's verdicts. Each program runs in a "
      "process of its own, forked from a judge that has its interpreter ready, and is stopped "
      "at the time and memory limits.",
      "tessark-judge"};
  app.usage(
      "tessark-judge --rooms\n"
      "       tessark-judge --room ROOM [OPTIONS] FILE|FOLDER|- ...\n"
      "       tessark-judge --join [OPTIONS] JSONL ...");
  app.footer(
      "A folder grades every *.py file under it, in sorted order. Exit status: 0 when every "
      "program passed, 1 when one did not (a program stopped at a limit included), 2 for a "
      "usage or input error.\n"
      "Timings are only comparable at -j 1: with more programs at once than free cores, the "
      "time-limited rooms are measured under load.");
  Options o;
  std::string room;
  auto* rooms_flag = app.add_flag("--rooms", o.list_rooms, "Print the catalogue as one JSON array");
  auto* room_option =
      app.add_option("--room", room, "The room, by its position from 1 or by its title")
          ->type_name("ROOM");
  auto* json = app.add_flag("--json", o.as_json, "One JSON object per file per line");
  auto* shared = app.add_flag("--shared", o.shared,
                              "Run every program in the judge's one interpreter, in order, as "
                              "the game does: no limits, and each program sees what the ones "
                              "before it left behind");
  app.add_option("--timeout", o.limits.timeout_seconds,
                 "Stop a program after this many seconds, up to " +
                     std::to_string(static_cast<int>(kMaxTimeout)) + " (0 for no limit)")
      ->type_name("SECONDS")
      ->default_val(60)
      ->excludes(shared);
  app.add_option("--memory-limit", o.limits.memory_limit_mb,
                 "Stop a program whose process needs more than this much data memory, the "
                 "interpreter's own included, up to " +
                     std::to_string(static_cast<int>(kMaxMemoryLimit)) + " (0 for no limit)")
      ->type_name("MB")
      ->default_val(1024)
      ->excludes(shared);
  app.add_option("-j,--jobs", o.jobs, "Run up to N programs at once")
      ->type_name("N")
      ->default_val(1)
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--junit", o.junit_path, "Also write a JUnit XML report to FILE")
      ->type_name("FILE");
  app.add_option("--csv", o.csv_path, "Also write a CSV report, one row per file, to FILE")
      ->type_name("FILE");
  app.add_flag("--rules", o.rules,
               "Each rule's result: a rules array in each JSON line, one JUnit test case per "
               "rule with the file as its classname, a rules_failed CSV column, and after the "
               "text, how many files failed each rule");
  auto* tap = app.add_flag("--tap", o.tap,
                           "TAP 14 on standard output instead of the text: a test point per "
                           "file, its rules as subtests");
  app.add_option("--gradescope", o.gradescope_path,
                 "Also write Gradescope's results.json to FILE: a test per rule per file")
      ->type_name("FILE");
  app.add_option("--prairielearn", o.prairielearn_path,
                 "Also write PrairieLearn's results.json to FILE: a test per rule per file")
      ->type_name("FILE");
  app.add_option("--exercism", o.exercism_path,
                 "Also write Exercism's results.json (version 3) to FILE for the one program "
                 "graded: a test per rule")
      ->type_name("FILE")
      ->needs(room_option);
  std::string shard;
  app.add_option("--shard", shard,
                 "Grade only the K-th of N parts of the sorted list of files (file i from 0 "
                 "goes to part i mod N + 1); each JSON line then carries its index and rules")
      ->type_name("K/N")
      ->needs(room_option);
  auto* join = app.add_flag("--join", o.join,
                            "The files are JSON lines of shards of one class: print them as "
                            "one JSON-lines report in file order, and write the reports asked "
                            "for from them");
  app.add_option("files", o.inputs,
                 "Program files, folders of them, - for standard input; with --join, JSON "
                 "lines");
  rooms_flag->excludes(room_option);
  rooms_flag->excludes(join);
  join->excludes(room_option);
  join->excludes(tap);
  json->excludes(tap);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    finish(0);
  } catch (const CLI::ParseError& e) {
    usage_error(e.what());
  }
  // Both limits are checked before the early returns, so a bad limit is refused even with --rooms
  // or --join.
  check_limit("--timeout", o.limits.timeout_seconds, kMaxTimeout, "seconds");
  check_limit("--memory-limit", o.limits.memory_limit_mb, kMaxMemoryLimit, "MB");
  if (o.list_rooms) return o;
  if (o.join) {
    if (o.inputs.empty()) usage_error("--join needs the JSON lines of one or more shards");
    if (std::ranges::count(o.inputs, "-") > 1) usage_error("standard input can be read once");
    return o;
  }
  if (room.empty()) usage_error("give --rooms, or --room ROOM with one or more files");
  // The shard is parsed before the room is looked up, so when both are bad the shard's message is
  // the one printed.
  if (!shard.empty()) o.shard = shard_of(shard);
  o.room = room_index(room);
  if (o.inputs.empty()) usage_error("--room needs one or more files");
  // An explicit -j 1 is accepted with --shared; only more than one job is refused.
  if (o.shared && o.jobs > 1) usage_error("--shared runs one program at a time; leave out -j");
  // Standard input can be consumed only once, so "-" may appear at most once among the inputs.
  if (std::ranges::count(o.inputs, "-") > 1) usage_error("standard input can be read once");
  return o;
}

}  // namespace judge
