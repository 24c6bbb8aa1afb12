#pragma once
// The engine's public face: the catalogue, the two records and the run entry.
// Include this before any Qt header (CPython's headers use the name "slots").

#include <cstddef>
#include <string_view>
#include <vector>

#include "base.h"

namespace rooms {

// Runs a player's program for a room and judges it. Takes the interpreter lock
// on the calling thread; every call returns exactly one result.
RunResult run_room(const Room& room, std::string_view code);

// The rooms in order of play. Built once, on first use, after the embedded
// interpreter has started; the records live until the process ends.
class Catalogue {
 public:
  const Room& operator[](std::size_t index) const { return list()[index]; }
  std::size_t size() const { return list().size(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }

 private:
  static const std::vector<Room>& list();
};

inline constexpr Catalogue ROOMS{};

}  // namespace rooms
