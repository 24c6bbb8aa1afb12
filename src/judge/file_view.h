#pragma once
// The file system as a graded program sees it: everything read-only, the
// teacher's folders masked by empty ones, a private writable /tmp, and a
// /proc that shows only the program's own PID namespace.

#include <string>
#include <vector>

namespace judge {

class FileView {
 public:
  // In a fresh mount namespace, by a process with the privilege to mount
  // there (PID 1 of the program's PID namespace). `hidden` folders are
  // masked, except the `needed` ones under them (the interpreter's library).
  // An error text, or empty on success.
  static std::string make(const std::vector<std::string>& hidden,
                          const std::vector<std::string>& needed);

  // The private /tmp's size.
  static constexpr const char* kTmpSize = "size=64m";
};

}  // namespace judge
