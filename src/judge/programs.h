#pragma once
// The programs to grade, read and checked before the first one runs.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace judge {

struct Program {
  std::string
      file;  // as given, or the folder joined with the path under it; "-" for standard input
  std::string text;  // exactly as read, less a leading byte-order mark
  dev_t device = 0;  // the file read, to tell it from a report's path; 0 for "-"
  ino_t inode = 0;
};

// No program is anywhere near this long; a longer input is a mistake.
inline constexpr std::size_t kMaxProgramBytes = 10u << 20;

// Files in the order given; a folder gives every *.py file under it, in
// sorted order. A file that cannot be read, is not a regular file (a device,
// a FIFO, a dangling link), is longer than kMaxProgramBytes or is not UTF-8
// text, or a folder with no program in it, is a usage error, reported before
// anything runs.
std::vector<Program> read_programs(const std::vector<std::string>& inputs);

}  // namespace judge
