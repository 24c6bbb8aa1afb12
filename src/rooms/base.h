#pragma once
// The two records that pass between the catalogue, the run engine and the window.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "provided_objects.h"

namespace rooms {

enum class MeasureKind { time, memory, both };

// One puzzle room. Built once by naming its fields and never changed; an
// empty list, mapping or text in an optional rule means the same as none.
// Its provided objects are the engine's, looked up through locked_fns.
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
  ProvidedObjects locked_fns;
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
