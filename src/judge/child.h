#pragma once
// The isolated child: one program's run in a process forked from the judge's
// warm interpreter, its figures handed back through a pipe, sealed, for the
// judge to decide the verdict from.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "child_report.h"
#include "command_line.h"
#include "kept_output.h"
#include "programs.h"
#include "report_seal.h"
#include "rooms.h"
#include "sandbox.h"
#include "warm_pages.h"

namespace judge {

struct ChildSetup {
  int result_fd = -1;  // the write end of the result pipe
  int output_fd = -1;  // the write end of the pipe for descriptors 1 and 2
  int status_fd = -1;  // where the reaper passes the program's wait status on
  const Sandbox* sandbox = nullptr;
  ReportSeal seal{ReportSeal::Key{}};  // this child's own
  KeptOutput* kept = nullptr;          // this child's shared output region
  std::vector<int> judge_fds;          // descriptors of the judge's that the program must not have
  std::vector<KeptOutput*> others;     // other children's regions, to unmap
  Limits limits;
  std::vector<PageRun> warm_pages;  // shared pages to copy before the run
  // Every program's text, this child's at `index`: the others are wiped.
  const std::vector<Program>* programs = nullptr;
  std::size_t index = 0;
};

// Runs in the child right after the fork: bounds the process, guards its
// memory, runs the program on a worker thread, writes the sealed report and
// ends the process.
[[noreturn]] void run_child(const rooms::Room& room, std::string_view code,
                            const ChildSetup& setup);

}  // namespace judge
