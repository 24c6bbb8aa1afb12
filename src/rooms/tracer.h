#pragma once
// The interpreter's allocation tracer around one run. A program cannot lower
// or hide its own memory figure: stopping the tracer, resetting its peak or
// clearing its traces while a run goes on is noticed, and the run fails with
// the reason. Call with the interpreter lock held.

#include <string>

namespace rooms {

// Takes the tracer's functions and puts the guard in front of the three that
// change its figures, once, before any program runs.
void prepare_tracer();

// Starts the tracer afresh: whatever a thread traced between runs, its peak
// included, is dropped first. From here on a program's stop, reset or clear is noticed.
void start_tracer();

struct TracerReading {
  unsigned long long peak_bytes = 0;
  std::string tampering;  // why the figure cannot be trusted; empty when it can
};

// Reads the peak and stops the tracer; the program's changes no longer count.
TracerReading stop_tracer();

}  // namespace rooms
