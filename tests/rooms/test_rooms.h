/*
 * Builds test Room values, each with a one-letter id and title and one measure kind, leaving other
 * fields at their defaults.
 */
#pragma once
// Small rooms made for tests: one rule at a time, everything else permissive.

#include <string>
#include <vector>

#include "rooms.h"

namespace rooms::testing {

// Only this builder defaults its threshold, so time_room() needs no arguments.
inline Room time_room(double threshold = 5.0, std::string expected = "") {
  return Room{.id = "t",
              .title = "T",
              .measure = MeasureKind::time,
              .threshold = threshold,
              .expected_output = std::move(expected)};
}

// The limit goes into threshold; memory_threshold keeps its default.
inline Room memory_room(double threshold, std::string expected = "") {
  return Room{.id = "m",
              .title = "M",
              .measure = MeasureKind::memory,
              .threshold = threshold,
              .expected_output = std::move(expected)};
}

// Designated initializers must follow Room's declaration order, so memory_threshold sits between
// threshold and expected_output.
inline Room both_room(double threshold, double memory_threshold, std::string expected = "") {
  return Room{.id = "b",
              .title = "B",
              .measure = MeasureKind::both,
              .threshold = threshold,
              .memory_threshold = memory_threshold,
              .expected_output = std::move(expected)};
}

}  // namespace rooms::testing
