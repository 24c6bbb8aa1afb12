#pragma once
// The run engine: runs one player's program for a room and judges it.

#include <string>

#include "base.h"

namespace rooms {

// A limit as the interpreter writes a float: shortest form, "5.0" for 5.
std::string format_limit(double value);

}  // namespace rooms
