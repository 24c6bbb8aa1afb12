#include <Python.h>
#include <pybind11/pybind11.h>

#include <charconv>
#include <chrono>
#include <format>
#include <memory>
#include <optional>

#include "capture.h"
#include "compile_warnings.h"
#include "engine.h"
#include "interpreter.h"
#include "locked_names.h"
#include "rooms.h"
#include "run_guards.h"
#include "saved_settings.h"
#include "source_checks.h"
#include "stoppable_run.h"
#include "tracer.h"

namespace py = pybind11;

namespace rooms {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kFileName = "<tessark>";

// UTF-8 for the window and the judge; a lone surrogate the program wrote
// shows as its escape instead of breaking the text.
std::string to_utf8(py::handle text) {
  py::object bytes = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
  if (!bytes) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), PyBytes_GET_SIZE(bytes.ptr()));
}

// The message part of "Name: message"; a str() that raises gets the
// interpreter's own placeholder.
std::string message_of(py::handle exc) {
  py::object text = py::reinterpret_steal<py::object>(PyObject_Str(exc.ptr()));
  if (!text) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  try {
    return to_utf8(text);
  } catch (const py::error_already_set&) {
    return "<exception str() failed>";
  }
}

// The class's own name, without its module.
std::string type_name_of(py::handle exc) {
  py::object name = py::reinterpret_steal<py::object>(PyType_GetName(Py_TYPE(exc.ptr())));
  if (!name) {
    PyErr_Clear();
    return "Exception";
  }
  try {
    return to_utf8(name);
  } catch (const py::error_already_set&) {
    return "Exception";
  }
}

// The first traceback entry of the player's own code, outermost first; the
// entries further out belong to the engine.
py::object first_own_entry(const py::object& exc) {
  py::object entry = py::reinterpret_steal<py::object>(PyException_GetTraceback(exc.ptr()));
  while (entry && !entry.is_none()) {
    py::object file = entry.attr("tb_frame").attr("f_code").attr("co_filename");
    if (py::isinstance<py::str>(file) && file.cast<std::string>() == kFileName) return entry;
    entry = entry.attr("tb_next");
  }
  return py::none();
}

// The traceback from the first entry of the player's own code inward, or the
// interpreter's full report when none of the program ran (a syntax error).
std::string error_text(const py::object& exc) {
  const auto& t = tools();
  try {
    py::object entry = first_own_entry(exc);
    if (!entry.is_none()) {
      std::string text = "Traceback (most recent call last):\n";
      for (py::handle line : t.format_tb(entry)) text += to_utf8(line);
      return text + type_name_of(exc) + ": " + message_of(exc) + "\n";
    }
    std::string text;
    for (py::handle line : t.format_exception(exc)) text += to_utf8(line);
    return text;
  } catch (const std::exception&) {
    // The traceback machinery itself failed (a program can break it for later
    // runs); the exception is still reported, in its shortest form.
    return type_name_of(exc) + ": " + message_of(exc) + "\n";
  }
}

// The one wording of a run the engine could not complete.
std::string could_not_complete(std::string_view what) {
  return std::format("the run could not complete: {}", what);
}

// A fault in the engine's own steps, never the program's: reported as the
// run's error all the same, so that every run still gives one result. It
// ends its line as the program's error texts do.
std::string engine_failure_text(const char* what) {
  return could_not_complete(what) + "\n";
}

std::string join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

// Both standard streams captured and the tracer on, from construction until
// finish(); a run that fails in the engine's own steps is undone all the same.
class Measurement {
 public:
  explicit Measurement(const std::shared_ptr<CapturedOutput>& output)
      : saved_out_(py::reinterpret_borrow<py::object>(PySys_GetObject("stdout"))),
        saved_err_(py::reinterpret_borrow<py::object>(PySys_GetObject("stderr"))),
        output_(output) {
    py::object out = make_capture(output), err = make_capture(output);
    PySys_SetObject("stdout", out.ptr());
    PySys_SetObject("stderr", err.ptr());
    start_tracer();
    start_ = Clock::now();
  }
  ~Measurement() { finish(); }
  Measurement(const Measurement&) = delete;
  Measurement& operator=(const Measurement&) = delete;

  // Reads the clock and the traced peak, stops the tracer, puts the streams back.
  void finish() noexcept {
    if (finished_) return;
    finished_ = true;
    elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    try {
      reading = stop_tracer();
    } catch (...) {
      reading = {};
    }
    PySys_SetObject("stdout", saved_out_.ptr());
    PySys_SetObject("stderr", saved_err_.ptr());
    output_->close();
  }

  double elapsed = 0.0;
  TracerReading reading;

 private:
  py::object saved_out_, saved_err_;
  std::shared_ptr<CapturedOutput> output_;
  Clock::time_point start_;
  bool finished_ = false;
};

// Only the rules the room asks for, all from one parse; a rule it does not ask
// for is met. A parser failure other than a syntax error gives the error text.
SourceRules rules_of(const Room& room, const py::str& text) {
  SourceRules rules;
  const bool subclass = room.required_subclass && !room.required_subclass->empty();
  const bool calls = room.required_calls && !room.required_calls->empty();
  const bool yields = room.required_yields && !room.required_yields->empty();
  if (!subclass && !calls && !yields) return rules;
  SourceFacts facts;
  try {
    facts = source_facts(text);
  } catch (const ParserFailure& e) {
    rules.error = std::string(e.what()) + "\n";
  } catch (const py::error_already_set& e) {
    rules.error = error_text(e.value());
  } catch (const std::exception& e) {
    rules.error = engine_failure_text(e.what());
  }
  if (subclass) rules.subclass_ok = facts.subclassed.contains(*room.required_subclass);
  if (calls)
    for (const auto& name : *room.required_calls)
      if (!facts.called.contains(name)) rules.missing_calls.push_back(name);
  if (yields)
    for (const auto& name : *room.required_yields)
      if (!facts.yielding.contains(name)) rules.missing_yields.push_back(name);
  return rules;
}

// The parser's failure becomes the run's error unless the program gave one.
void apply_rules(SourceRules rules, std::optional<std::string>& error, RunFigures& figures) {
  if (rules.error && !error) error = std::move(rules.error);
  figures.subclass_ok = rules.subclass_ok;
  figures.missing_calls = std::move(rules.missing_calls);
  figures.missing_yields = std::move(rules.missing_yields);
}

py::str decoded(std::string_view code) {
  py::object source = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(code.data(), static_cast<Py_ssize_t>(code.size()), "replace"));
  if (!source) throw py::error_already_set();
  return source;
}

struct StoppedBeforeStart {};

// What running the program leaves for the figures. The caller keeps it until
// the result is made: the namespace is compared after the run, and the
// capture holds the output.
struct MeasuredRun {
  std::shared_ptr<CapturedOutput> output;
  std::optional<LockedNamespace> locked;  // only for a room with provided objects
  py::str expanded;                       // the tab-expanded text every later step reads
  std::optional<std::string> error;       // the program's error text, or the engine's
  bool stopped = false;
  std::string stop_reason;
  double elapsed = 0.0;
  TracerReading reading;
};

// The first phase: the program's run, measured. The streams are captured and
// the tracer started before the clock starts; before this returns the clock
// and the tracer are read and stopped, the streams put back and every setting
// the program changed restored. So nothing the engine does afterwards counts
// in the program's figures, and the engine's own Python code afterwards (the
// comparison, the parse) runs without the program's trace functions, limits
// or streams.
void run_measured(const Room& room, const py::str& source, StoppableRun& stoppable,
                  MeasuredRun& run) {
  const auto& t = tools();
  run.output = std::make_shared<CapturedOutput>(room.expected_output);
  run.expanded = source;
  SavedSettings settings;
  Measurement measured(run.output);
  try {
    // The timed span starts here: the tab expansion, the namespace and its
    // provided objects, compiling and running, and an error's text.
    run.expanded = source.attr("expandtabs")(4);
    py::object ns;
    if (room.locked_fns && !room.locked_fns->empty()) {
      run.locked.emplace(*room.locked_fns, t.builtins);
      ns = run.locked->globals();
    } else {
      ns = py::dict(py::arg("__builtins__") = t.builtins);
    }
    // A stop that came while the run waited for start-up: nothing runs.
    if (!stoppable.begin_program()) throw StoppedBeforeStart{};
    note_children_before_run();
    // The built-in compile, from a str, so a NUL in the text is the
    // interpreter's error rather than a silently shortened program; its
    // warnings follow the rules the interpreter started with.
    py::object compiled;
    {
      EngineWarnings rules(main_warning_rules(), EngineWarnings::Mode::shown);
      compiled = t.compile(run.expanded, kFileName, "exec", 0, true);
    }
    py::object done =
        py::reinterpret_steal<py::object>(PyEval_EvalCode(compiled.ptr(), ns.ptr(), ns.ptr()));
    if (!done) throw py::error_already_set();
  } catch (const py::error_already_set& e) {
    // Every exception the program lets out gets an error text, not only
    // ordinary ones: sys.exit() or a KeyboardInterrupt must never end the game.
    run.error = error_text(e.value());
  } catch (const StoppedBeforeStart&) {
  } catch (const std::exception& e) {
    run.error = engine_failure_text(e.what());
  }
  stoppable.end_program();
  end_children_of_run();
  // A stopped run shows what it wrote, not the exception that stopped it nor
  // whatever the program made of that exception.
  run.stopped = stoppable.stopped();
  run.stop_reason = stoppable.stop_reason();
  if (run.stopped) run.error.reset();
  measured.finish();
  settings.restore();
  run.elapsed = measured.elapsed;
  run.reading = measured.reading;
}

// The second phase: the result and the figures the verdict is decided from.
// The changed names are read first, before the source rules' parse runs more
// Python code: a finaliser the program left behind could still rebind a
// locked name then, and the warning is about what the program bound while it
// ran. With `judged` false the source rules are left to the caller.
RunResult result_of(const Room& room, MeasuredRun& run, bool judged, RunFigures& figures) {
  figures.stopped = run.stopped;
  figures.stop_reason = std::move(run.stop_reason);
  std::vector<std::string> changed;
  if (run.locked) {
    try {
      changed = run.locked->changed_names();
    } catch (const py::error_already_set&) {
      // Nothing to compare with: no warning.
    }
  }
  RunResult r;
  r.error = std::move(run.error);
  r.elapsed = run.elapsed;
  r.peak_memory_mb = static_cast<double>(run.reading.peak_bytes) / 1048576.0;
  r.output = run.output->text();
  if (judged) apply_rules(rules_of(room, run.expanded), r.error, figures);
  r.tamper_warning = tamper_warning_text(changed);
  figures.raised = r.error.has_value();
  figures.tracer_tampering = run.reading.tampering;
  figures.output_ok = run.output->expected_seen();
  figures.elapsed = r.elapsed;
  figures.peak_memory_mb = r.peak_memory_mb;
  return r;
}

// The third phase, for a judged run: the verdict, from the figures alone.
void give_verdict(const Room& room, const RunFigures& figures, RunResult& r) {
  const Verdict verdict = decide_verdict(room, figures);
  r.passed = verdict.passed;
  r.failure_reason = verdict.failure_reason;
}

// Run measured, then figures, then verdict; each phase hands the next what it
// needs. With `judged` false the caller decides the source rules and the
// verdict from the figures.
RunResult run_steps(const Room& room, std::string_view code, bool judged, RunFigures& figures,
                    StoppableRun& stoppable) {
  MeasuredRun run;
  run_measured(room, decoded(code), stoppable, run);
  RunResult r = result_of(room, run, judged, figures);
  if (judged) give_verdict(room, figures, r);
  return r;
}

RunResult failed_run(std::string error) {
  RunResult r;
  r.error = std::move(error);
  r.failure_reason = "runtime error";
  return r;
}

// The run, or its failure in the engine's own steps as the run's error.
RunResult guarded_run(const Room& room, std::string_view code, bool judged, RunFigures& figures) {
  StoppableRun stoppable;
  wait_for_preload();
  py::gil_scoped_acquire gil;
  // The engine's own steps failing (out of memory while keeping an output,
  // say) still give one result, reported like the program's errors.
  try {
    return run_steps(room, code, judged, figures, stoppable);
  } catch (const py::error_already_set& e) {
    figures.raised = true;
    return failed_run(error_text(e.value()));
  } catch (const std::exception& e) {
    figures.raised = true;
    return failed_run(engine_failure_text(e.what()));
  } catch (...) {
    figures.raised = true;
    return failed_run(engine_failure_text("unknown failure"));
  }
}

}  // namespace

RunResult broken_run(std::string_view what) {
  return failed_run(could_not_complete(what));
}

void set_output_listener(OutputListener listener) {
  set_write_listener(listener);
}

Verdict decide_verdict(const Room& room, const RunFigures& f) {
  if (f.stopped) return {false, f.stop_reason.empty() ? "stopped" : f.stop_reason};
  if (f.raised) return {false, "runtime error"};
  if (!f.subclass_ok) return {false, "must subclass: " + *room.required_subclass};
  if (!f.missing_calls.empty()) return {false, "must call: " + join(f.missing_calls, ", ")};
  if (!f.missing_yields.empty()) return {false, join(f.missing_yields, ", ") + " must use yield"};
  if (!f.tracer_tampering.empty()) return {false, f.tracer_tampering};
  const bool time_ok = f.elapsed < room.threshold;
  const auto slow = [&] {
    return std::format("too slow ({:.2f}s, need < {}s)", f.elapsed, format_limit(room.threshold));
  };
  const auto too_much = [&](double limit) {
    return std::format("too much memory ({:.1f} MB, need < {} MB)", f.peak_memory_mb,
                       format_limit(limit));
  };
  switch (room.measure) {
    case MeasureKind::time:
      if (!f.output_ok) return {false, "wrong output"};
      if (!time_ok) return {false, slow()};
      return {true, ""};
    case MeasureKind::memory:
      if (!f.output_ok) return {false, "wrong output"};
      if (!(f.peak_memory_mb < room.threshold)) return {false, too_much(room.threshold)};
      return {true, ""};
    case MeasureKind::both: {
      const bool memory_ok = f.peak_memory_mb < room.memory_threshold;
      if (!f.output_ok) return {false, "wrong output"};
      if (!time_ok && !memory_ok)
        return {false, std::format("too slow ({:.2f}s) and too much memory ({:.1f} MB)", f.elapsed,
                                   f.peak_memory_mb)};
      if (!time_ok) return {false, slow()};
      if (!memory_ok) return {false, too_much(room.memory_threshold)};
      return {true, ""};
    }
  }
  return {false, "wrong output"};
}

std::string format_limit(double value) {
  // The interpreter's repr: the shortest digits that read back, in fixed form
  // with ".0" for whole values, in exponent form below 1e-4 and from 1e16 on.
  char text[64];
  const auto sci = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  std::string scientific(text, sci.ptr);
  const auto e = scientific.find('e');
  if (e == std::string::npos) return scientific;  // inf, nan
  const int exponent = std::stoi(scientific.substr(e + 1));
  if (exponent < -4 || exponent >= 16) return scientific;
  const auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string out(text, fixed.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

RunResult run_room(const Room& room, std::string_view code) {
  RunFigures figures;
  return guarded_run(room, code, true, figures);
}

RunResult run_room_unjudged(const Room& room, std::string_view code, RunFigures& figures) {
  return guarded_run(room, code, false, figures);
}

SourceRules check_source_rules(const Room& room, std::string_view code) {
  wait_for_preload();
  py::gil_scoped_acquire gil;
  try {
    return rules_of(room, decoded(code).attr("expandtabs")(4));
  } catch (const py::error_already_set& e) {
    SourceRules rules;
    rules.error = error_text(e.value());
    return rules;
  }
}

}  // namespace rooms
