#pragma once
// Warnings that the engine's own compiling and parsing give follow rules no
// program can change: a program that turns warnings into errors, or silences
// them, changes its own run only, never how a later program compiles.
// Call with the interpreter lock held.

#include <Python.h>
#include <pybind11/pybind11.h>

namespace rooms {

// One interpreter's private warning rules, made while that interpreter is
// current and dropped there too. Made with the C API only, so that no
// pybind11 exception is raised inside another interpreter; a failure throws
// std::runtime_error.
class WarningRules {
 public:
  // The filters the interpreter started with, its default action, and no
  // Python hook to show a warning (the interpreter's own writer, in C, writes
  // it to standard error).
  static WarningRules made_now();

 private:
  friend class EngineWarnings;
  pybind11::object shown_;    // a private warnings module with the start-up filters
  pybind11::object ignored_;  // one whose only filter ignores every warning
  pybind11::object context_;  // an empty context, entered while compiling
  pybind11::object key_;      // "warnings", the module table's key
};

// For its lifetime, the interpreter's warnings machinery reads the private
// rules: the module it consults is swapped in the module table, and an empty
// context hides any context-local filters. Both are put back afterwards.
class EngineWarnings {
 public:
  enum class Mode { shown, ignored };
  EngineWarnings(const WarningRules& rules, Mode mode);
  ~EngineWarnings();
  EngineWarnings(const EngineWarnings&) = delete;
  EngineWarnings& operator=(const EngineWarnings&) = delete;

 private:
  PyObject* key_;
  PyObject* saved_module_ = nullptr;  // the program's warnings module, or none
  PyObject* context_;
  bool entered_ = false;
};

// The main interpreter's rules, taken before any program runs.
const WarningRules& main_warning_rules();
void prepare_warning_rules();

}  // namespace rooms
