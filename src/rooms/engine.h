#pragma once
// The engine's second public face, for the programs that run it without the
// window (the headless judge, the launcher): a run whose verdict the caller
// decides, the figures it is decided from, and the hooks a process that
// guards runs its own way needs. rooms.h stays the window's face; this adds
// to it and includes nothing of the engine's insides.

#include <Python.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rooms.h"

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

// What a finished run brings to the verdict besides the room.
struct RunFigures {
  bool stopped = false;     // the learner, or the program's own signal, stopped the run
  std::string stop_reason;  // the failure reason then
  bool raised = false;      // compiling or running the program gave an error text
  bool subclass_ok = true;
  std::vector<std::string> missing_calls, missing_yields;  // in the room's order
  std::string tracer_tampering;                            // empty when the figures can be trusted
  bool output_ok = true;  // the expected output occurred (an empty one always does)
  double elapsed = 0.0;
  double peak_memory_mb = 0.0;
};

struct Verdict {
  bool passed = false;
  std::string failure_reason;
};

// The room's rules in order; the first that fails gives the reason. A program
// that stopped, reset or cleared the tracer fails after the source rules and
// before its figures are compared, since the figures no longer mean anything.
Verdict decide_verdict(const Room& room, const RunFigures& figures);

// The source rules' share of the figures, read from the text alone, as a run
// reads them; `error` is a parser failure other than a syntax error.
struct SourceRules {
  bool subclass_ok = true;
  std::vector<std::string> missing_calls, missing_yields;
  std::optional<std::string> error;
};
SourceRules check_source_rules(const Room& room, std::string_view code);

// A run for a caller that checks the source rules and decides the verdict
// itself (the judge, outside the program's process): the result with no
// verdict (`passed` false, no reason) and the figures the run measured.
RunResult run_room_unjudged(const Room& room, std::string_view code, RunFigures& figures);

// Blocks until the interpreter has started and the modules the catalogue
// preloads are imported. Call without the interpreter lock.
void wait_for_preload();

// Adds an audit hook of the engine's own, which the engine's refusal of
// sys.addaudithook lets through. With the interpreter lock held. Returns what
// PySys_AddAuditHook returns.
int add_engine_audit_hook(int (*hook)(const char*, PyObject*, void*), void* data);

}  // namespace rooms
