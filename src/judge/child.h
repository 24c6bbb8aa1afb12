#pragma once
// The isolated child: one program's run in a process forked from the judge's
// warm interpreter, its result handed back through a pipe.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "kept_output.h"
#include "rooms.h"

namespace judge {

struct ChildSetup {
  int result_fd = -1;               // the write end of the result pipe
  KeptOutput* kept = nullptr;       // this child's shared output region
  std::vector<int> judge_fds;       // descriptors of the judge's that the program must not have
  std::vector<KeptOutput*> others;  // other children's regions, to unmap
  Limits limits;
  pid_t judge_pid = 0;
};

// Runs in the child right after the fork: bounds the process, runs the
// program on a worker thread, writes the result and ends the process.
[[noreturn]] void run_child(const rooms::Room& room, std::string_view code,
                            const ChildSetup& setup);

// The child's result as it travels through the pipe, and back.
std::string encode_result(const rooms::RunResult& result);
bool decode_result(const std::string& text, rooms::RunResult& result);

}  // namespace judge
