#pragma once
// Spreading a class over machines: each shard grades its own part of the
// sorted list of files, and the shards' JSON lines are joined afterwards into
// one report in file order.

#include <cstddef>
#include <string>
#include <vector>

#include "command_line.h"
#include "grading.h"
#include "programs.h"

namespace judge {

// The programs sorted by file, each with its index in that list; only those
// of `shard` kept (file i from 0 belongs to shard i mod N + 1), so that the
// shards of one list are disjoint and together make the whole of it.
struct ShardPart {
  std::vector<Program> programs;
  std::vector<std::size_t> indexes;
  std::size_t total = 0;
};
ShardPart shard_part(std::vector<Program> programs, const Shard& shard);

// The shards' JSON lines, read back. Checks that they belong together: one
// room, every index of the class once; anything else is a usage error that
// says which file and line, or which indexes are missing.
struct Joined {
  std::size_t room = 0;            // into ROOMS
  std::vector<Graded> graded;      // in file order
  std::vector<std::string> lines;  // as read, in file order
};
Joined join_shards(const std::vector<std::string>& inputs);

}  // namespace judge
