#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <format>
#include <iostream>

#include "reports.h"

namespace judge {
namespace {

std::size_t terminal_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// At most `columns` characters, cut at a whole character, so that the line
// never wraps and the carriage return finds its start again.
std::string fitted(const std::string& text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++characters > columns) return text.substr(0, i);
  }
  return text;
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
  std::cerr << "\r\x1b[K" << fitted(line, terminal_columns() - 1) << std::flush;
  shown_ = true;
}

}  // namespace judge
