#pragma once
// The one embedded interpreter that serves every run of the process.

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

namespace rooms {

// Starts the interpreter once (later calls do nothing) and leaves the
// interpreter lock released: every run takes it on its own thread.
void start_interpreter();

// Starts the interpreter and then runs `then`, both on a thread of their own,
// so that the caller can go on at once. wait_for_preload waits for all of it.
void start_interpreter_in_background(std::function<void()> then);

// Imports modules on a background thread, untraced, so that the first run
// that needs them does not pay for the import inside its timed window.
void preload_modules(std::vector<std::string> modules);

// wait_for_preload, on the engine's public face, waits for all of the above.

// Interpreter objects the engine calls, taken once before any player's program
// runs: a program that rebinds names in builtins or traceback (changes that
// outlive its run) cannot reach the engine's own steps.
struct InterpreterTools {
  pybind11::object builtins;  // the built-ins module's own dict
  pybind11::object compile;
  pybind11::object format_tb, format_exception;
};

// Call with the interpreter lock held.
const InterpreterTools& tools();

}  // namespace rooms
