#pragma once
// How a result reads on screen; the window and the headless judge show the same.

#include <format>
#include <string>

#include "base.h"

namespace rooms {

// The big figure: seconds for a time room, MB for memory (and for both).
inline std::string metric_text(const Room& room, const RunResult& result) {
  if (room.measure == MeasureKind::time) return std::format("{:.2f}s", result.elapsed);
  return std::format("{:.1f} MB", result.peak_memory_mb);
}

// The verdict line.
inline std::string verdict_text(const RunResult& result) {
  if (result.error && !result.error->empty()) return "✗ ERROR";
  if (result.passed) return "✓ DOOR UNLOCKED";
  return "✗ " + result.failure_reason;
}

// The warning is shown only for a run that raised or did not pass.
inline bool shows_tamper_warning(const RunResult& result) {
  return !result.tamper_warning.empty() && !result.passed;
}

}  // namespace rooms
