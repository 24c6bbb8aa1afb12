#pragma once
// The isolated child: one program's run in a process forked from the judge's
// warm interpreter, its result handed back through a pipe.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "kept_output.h"
#include "programs.h"
#include "rooms.h"
#include "sandbox.h"
#include "warm_pages.h"

namespace judge {

struct ChildSetup {
  int result_fd = -1;  // the write end of the result pipe
  int output_fd = -1;  // the write end of the pipe for descriptors 1 and 2
  const Sandbox* sandbox = nullptr;
  KeptOutput* kept = nullptr;       // this child's shared output region
  std::vector<int> judge_fds;       // descriptors of the judge's that the program must not have
  std::vector<KeptOutput*> others;  // other children's regions, to unmap
  Limits limits;
  pid_t judge_pid = 0;
  std::vector<PageRun> warm_pages;  // shared pages to copy before the run
  // Every program's text, this child's at `index`: the others are wiped.
  const std::vector<Program>* programs = nullptr;
  std::size_t index = 0;
};

// Runs in the child right after the fork: bounds the process, runs the
// program on a worker thread, writes the result and ends the process.
[[noreturn]] void run_child(const rooms::Room& room, std::string_view code,
                            const ChildSetup& setup);

// What a child hands back: its result, and the shared pages it wrote.
struct ChildReport {
  rooms::RunResult result;
  std::vector<PageRun> pages_written;
};

// The child's report as it travels through the pipe, and back.
std::string encode_report(const ChildReport& report);
bool decode_report(const std::string& text, ChildReport& report);

}  // namespace judge
