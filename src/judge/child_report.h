#pragma once
// What an isolated child hands back to the judge, and how it travels: as one
// JSON object, every field of which the judge checks before it uses it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base.h"
#include "warm_pages.h"

namespace judge {

// What a child hands back: its result without a verdict, the figures that
// only the run can know, and the shared pages it wrote.
struct ChildReport {
  rooms::RunResult result;  // `passed` and `failure_reason` are never sent
  bool output_ok = false;
  std::string tracer_tampering;
  std::vector<PageRun> pages_written;
};

// Bounds on what a report may hold; the child keeps within them.
inline constexpr std::size_t kMaxReportOutput = 1u << 20;
inline constexpr std::size_t kMaxReportError = 256u << 10;
inline constexpr std::size_t kMaxReportNote = 64u << 10;  // each warning text
inline constexpr std::size_t kMaxPageRuns = 16384;
inline constexpr double kMaxFigure = 1e9;  // seconds or MB

// The child's report as it travels through the pipe, and back. Decoding
// refuses any field that is missing, of the wrong kind or out of bounds.
std::string encode_report(const ChildReport& report);
bool decode_report(std::string_view text, ChildReport& report);

}  // namespace judge
