#pragma once
// The programs to grade, read and checked before the first one runs.

#include <string>
#include <vector>

namespace judge {

struct Program {
  std::string
      file;  // as given, or the folder joined with the path under it; "-" for standard input
  std::string text;  // exactly as read, less a leading byte-order mark
};

// Files in the order given; a folder gives every *.py file under it, in
// sorted order. A file that cannot be read or is not UTF-8 text, or a folder
// with no program in it, is a usage error, reported before anything runs.
std::vector<Program> read_programs(const std::vector<std::string>& inputs);

}  // namespace judge
