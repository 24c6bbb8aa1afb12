#pragma once
// The two records that pass between the catalogue, the run engine and the window.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace rooms {

enum class MeasureKind { time, memory, both };

// Provided interpreter objects by name, in the order warnings list them.
// Held as counted references for the life of the process.
using LockedFns = std::vector<std::pair<std::string, pybind11::object>>;

// One puzzle room. Built once by naming its fields and never changed; an
// empty list, mapping or text in an optional rule means the same as none.
struct Room {
  std::variant<std::string, int> id;
  std::string title;
  std::string flavor;
  std::string code;
  std::string hint1;
  std::string hint2;
  MeasureKind measure = MeasureKind::time;
  double threshold = 0.0;
  double memory_threshold = 0.0;
  std::string broken_label;
  std::string fixed_label;
  std::string expected_output;
  std::optional<std::vector<std::string>> required_calls;
  std::optional<std::vector<std::string>> required_yields;
  std::optional<LockedFns> locked_fns;
  std::optional<std::string> required_subclass;
};

// The outcome of one run.
struct RunResult {
  std::string output;
  std::optional<std::string> error;
  double elapsed = 0.0;
  double peak_memory_mb = 0.0;
  bool passed = false;
  std::string failure_reason;
  std::string tamper_warning;
};

}  // namespace rooms
