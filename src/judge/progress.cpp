/*
 * Draws one status line on standard error that each call rewrites: `started` records the file now
 * running, and `graded` counts a finish and a pass. Both redraw through `show`, which clears the
 * line instead once every program is done.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <format>
#include <iostream>

#include "cut_text.h"
#include "reports.h"

namespace judge {
namespace {

std::size_t terminal_columns() {
  winsize size{};
  // Uses 80 columns when standard error is no terminal or reports a width of zero.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

Progress::Progress(std::size_t total)
    : active_(total > 1 && ::isatty(STDERR_FILENO)), total_(total) {}

void Progress::started(const std::string& file) {
  current_ = file;
  show();
}

void Progress::graded(bool passed) {
  ++done_;
  passed_ += passed;
  if (done_ == total_) current_.clear();
  show();
}

void Progress::hide() {
  if (!active_ || !shown_) return;
  std::cerr << "\r\x1b[K" << std::flush;
  shown_ = false;
}

void Progress::show() {
  if (!active_) return;
  if (done_ == total_) {
    hide();
    return;
  }
  std::string line = std::format("{}/{} done, {} passed", done_, total_, passed_);
  if (!current_.empty()) line += " · " + escape_controls(current_);
  // The carriage return and ESC [K clear the old line, so each redraw replaces the last one; the
  // text is asked for at one column fewer than the width.
  std::cerr << "\r\x1b[K" << rooms::first_characters(line, terminal_columns() - 1) << std::flush;
  shown_ = true;
}

}  // namespace judge
