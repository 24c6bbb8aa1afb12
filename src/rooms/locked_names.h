#pragma once
// Provided objects that a run's program can use but not replace: every lookup
// of a locked name finds the provided object, and the program's own bindings
// of that name are recorded for the tamper check. Call with the interpreter lock held.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "base.h"

namespace rooms {

// A run namespace holding the built-ins and the room's provided objects.
class LockedNamespace {
 public:
  // `builtins` is the built-ins dict the program sees.
  LockedNamespace(const LockedFns& locked, const pybind11::object& builtins);
  ~LockedNamespace();
  LockedNamespace(const LockedNamespace&) = delete;
  LockedNamespace& operator=(const LockedNamespace&) = delete;

  // The namespace to run the program in (a dict).
  const pybind11::object& globals() const { return globals_; }

  // The names whose last binding by the program carries compiled code unlike
  // the provided object's, in the mapping's order.
  std::vector<std::string> changed_names() const;

 private:
  const LockedFns& locked_;
  pybind11::object globals_;
};

// Makes the namespace type and its dict watcher, once, before any program runs.
void prepare_locked_names();

// "🚨 DO NOT MODIFY: ..." for the reported names; empty when there are none.
std::string tamper_warning_text(const std::vector<std::string>& names);

}  // namespace rooms
