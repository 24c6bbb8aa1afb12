#pragma once
// One line on standard error while a class is graded: how many programs are
// done, how many passed, and the one now running. Only on a terminal, and
// only for more than one program.

#include <cstddef>
#include <string>

namespace judge {

class Progress {
 public:
  explicit Progress(std::size_t total);

  void started(const std::string& file);
  void graded(bool passed);
  // Takes the line away, before anything else is written to the terminal.
  void hide();
  void show();

 private:
  bool active_;
  std::size_t total_, done_ = 0, passed_ = 0;
  std::string current_;
  bool shown_ = false;
};

}  // namespace judge
