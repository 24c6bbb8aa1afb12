#pragma once
// One program's run on a worker thread of its own, as the game runs it, so
// that a program sees the same threads in the judge as in the window.

#include <functional>
#include <string_view>

#include "engine.h"

namespace judge {

// Waits for the worker and returns its result; never throws. The calling
// thread must not hold the interpreter lock. With `figures`, the run leaves
// the source rules and the verdict to the caller and fills in the figures.
// `before` runs first on the worker thread, outside the run's measurement.
rooms::RunResult run_on_worker(const rooms::Room& room, std::string_view code,
                               rooms::RunFigures* figures = nullptr,
                               const std::function<void()>& before = {});

// The result of a run that could not take place or complete; says why.
using rooms::broken_run;

}  // namespace judge
