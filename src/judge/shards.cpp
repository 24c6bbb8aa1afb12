/*
 * Splits a sorted list of programs among shards and joins the shards' JSON report lines back into
 * one result. shard_part sorts by file and keeps each position i where i mod N equals K−1,
 * recording that position. join_shards parses each non-empty line with graded_of and takes the
 * room and file count from the first line. It rejects any later line that disagrees with them,
 * repeats an index or lies past the count. A map keyed by index then gives the graded results and
 * the raw lines in file order.
 */
#include "shards.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "rooms.h"

namespace judge {
namespace {

using json = nlohmann::json;

rooms::RuleCheck::Status status_of(const std::string& name) {
  if (name == "passed") return rooms::RuleCheck::Status::passed;
  if (name == "failed") return rooms::RuleCheck::Status::failed;
  if (name == "skipped") return rooms::RuleCheck::Status::skipped;
  throw std::invalid_argument("a rule's status is passed, failed or skipped");
}

// One line as a shard wrote it; throws on anything else.
Graded graded_of(const json& j, std::size_t& files, std::string& room) {
  Graded g;
  g.file = j.at("file").get<std::string>();
  g.result.output = j.at("output").get<std::string>();
  // A null error leaves result.error empty; a missing key or a value of the wrong type throws from
  // nlohmann::json, which join_shards turns into its one usage error.
  if (!j.at("error").is_null()) g.result.error = j.at("error").get<std::string>();
  g.result.elapsed = j.at("elapsed").get<double>();
  // peak_memory_mb may be null; peak_known records that so figure_text can show "— MB" for a
  // memory room instead of a figure.
  g.peak_known = !j.at("peak_memory_mb").is_null();
  if (g.peak_known) g.result.peak_memory_mb = j.at("peak_memory_mb").get<double>();
  g.result.passed = j.at("passed").get<bool>();
  g.result.failure_reason = j.at("failure_reason").get<std::string>();
  g.result.tamper_warning = j.at("tamper_warning").get<std::string>();
  g.isolation = j.at("isolation").get<std::string>();
  // room and files go out through the parameters rather than into Graded, so that join_shards can
  // check every line against the first.
  room = j.at("room").get<std::string>();
  g.index = j.at("index").get<std::size_t>();
  files = j.at("files").get<std::size_t>();
  for (const json& rule : j.at("rules"))
    g.rules.push_back({rule.at("name").get<std::string>(),
                       status_of(rule.at("status").get<std::string>()),
                       rule.at("message").get<std::string>()});
  return g;
}

// The position found in ROOMS is what Joined::room holds.
std::size_t room_titled(const std::string& title, const std::string& where) {
  for (std::size_t i = 0; i < rooms::ROOMS.size(); ++i)
    if (rooms::ROOMS[i].title == title) return i;
  usage_error(where + " is for a room called \"" + title + "\", which is not one of the game's");
}

}  // namespace

ShardPart shard_part(std::vector<Program> programs, const Shard& shard) {
  // Stable, so equal file names keep their given order and every shard given the same list sees
  // the same order.
  std::ranges::stable_sort(programs, {}, &Program::file);
  ShardPart part{.total = programs.size()};
  for (std::size_t i = 0; i < programs.size(); ++i)
    if (i % shard.n == shard.k - 1) {
      part.programs.push_back(std::move(programs[i]));
      // The position in the whole sorted list, not in this part.
      part.indexes.push_back(i);
    }
  return part;
}

Joined join_shards(const std::vector<std::string>& inputs) {
  Joined joined;
  std::optional<std::string> room;
  std::optional<std::size_t> files;
  // Keyed by index, so a repeated index is found and iteration runs in file order whatever order
  // the inputs or their lines came in.
  std::map<std::size_t, std::pair<Graded, std::string>> by_index;
  for (const std::string& input : inputs) {
    std::ifstream file;
    if (input != "-") {
      file.open(input);
      if (!file) usage_error("cannot read " + input);
    }
    std::istream& in = input == "-" ? std::cin : file;
    const std::string name = input == "-" ? "standard input" : input;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      // number still counts blank lines, so messages name the line as it stands in the file.
      if (line.empty()) continue;
      const std::string where = name + " line " + std::to_string(number);
      Graded g;
      std::size_t line_files = 0;
      std::string line_room;
      try {
        g = graded_of(json::parse(line), line_files, line_room);
      } catch (const std::exception&) {
        usage_error(where +
                    " is not a line of a shard's report (give each shard --json --shard K/N)");
      }
      // The first line sets the room and the file count that every later line must match.
      if (!room) {
        room = line_room;
        files = line_files;
        joined.room = room_titled(line_room, where);
      }
      if (line_room != *room)
        usage_error(where + " is for the room \"" + line_room + "\", the lines before it for \"" +
                    *room + "\"");
      // Refusing an index at or past the count keeps by_index no larger than files, which the
      // completeness check below relies on.
      if (line_files != *files || g.index >= *files)
        usage_error(where + " is for a list of " + std::to_string(line_files) +
                    " files, the lines before it for " + std::to_string(*files));
      const std::size_t index = g.index;
      if (by_index.contains(index))
        usage_error(where + " grades the file at index " + std::to_string(index) +
                    " a second time (" + g.file + ")");
      by_index.emplace(index, std::pair{std::move(g), line});
    }
    // bad() means a read error; reaching end of file only ends the getline loop.
    if (in.bad()) usage_error("cannot read " + name);
  }
  if (!room) usage_error("the shards' reports hold no results");
  // With every index below files and none repeated, a size equal to files means all of 0 to files
  // − 1 are present. Only the first ten missing indexes are named: with 12 missing, the list ends
  // in ", …" and the count says 12.
  if (by_index.size() != *files) {
    std::string missing;
    std::size_t count = 0;
    for (std::size_t i = 0; i < *files; ++i)
      if (!by_index.contains(i) && ++count <= 10)
        missing += (missing.empty() ? "" : ", ") + std::to_string(i);
    if (count > 10) missing += ", …";
    usage_error("the shards miss " + std::to_string(count) + " of " + std::to_string(*files) +
                " files, at index " + missing + ": is a shard's report left out?");
  }
  // Ascending index order keeps graded and lines aligned with each other and with file order.
  for (auto& [index, entry] : by_index) {
    joined.graded.push_back(std::move(entry.first));
    joined.lines.push_back(std::move(entry.second));
  }
  return joined;
}

}  // namespace judge
