#pragma once
// The run engine: runs one player's program for a room and judges it.

#include <pybind11/pybind11.h>

#include <string>

#include "base.h"

namespace rooms {

// Sees each text a program writes during a run, as it is written: on the
// writing thread, with the interpreter lock held, before the run's capture
// keeps it. The judge's isolated child copies it out of the process, so that
// a program stopped by a limit still shows what it wrote. The listener must
// not call into the interpreter. None by default.
using OutputListener = void (*)(pybind11::handle text);
void set_output_listener(OutputListener listener);

// A limit as the interpreter writes a float: shortest form, "5.0" for 5.
std::string format_limit(double value);

}  // namespace rooms
