#include "runner.h"

#include <Python.h>
#include <pybind11/embed.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <format>
#include <optional>
#include <set>

#include "interpreter.h"
#include "locked_names.h"
#include "rooms.h"
#include "source_checks.h"

namespace py = pybind11;

namespace rooms {
namespace {

std::atomic<OutputListener> output_listener = nullptr;

// A stream that keeps what the program writes, in order, and offers nothing
// else of a stream: asking it for an encoding or a file number is an error.
class Capture {
 public:
  explicit Capture(py::list lines) : lines_(std::move(lines)) {}
  void write(py::handle text) {
    if (!PyUnicode_Check(text.ptr()))
      throw py::type_error(std::string("write() argument must be str, not ") +
                           Py_TYPE(text.ptr())->tp_name);
    if (const OutputListener listener = output_listener.load(std::memory_order_relaxed))
      listener(text);
    lines_.append(text);
  }
  void flush() {}

 private:
  py::list lines_;
};

}  // namespace
}  // namespace rooms

PYBIND11_EMBEDDED_MODULE(_tessark_capture, m) {
  py::class_<rooms::Capture>(m, "Capture")
      .def(py::init<py::list>())
      .def("write", &rooms::Capture::write)
      .def("flush", &rooms::Capture::flush);
}

namespace rooms {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kFileName = "<tessark>";

py::object make_capture(const py::list& lines) {
  // Never released: the interpreter outlives every static destructor.
  static const auto* capture_class =
      new py::object(py::module_::import("_tessark_capture").attr("Capture"));
  return (*capture_class)(lines);
}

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
  return to_utf8(text);
}

// The class's own name, without its module.
std::string type_name_of(py::handle exc) {
  py::object name = py::reinterpret_steal<py::object>(PyType_GetName(Py_TYPE(exc.ptr())));
  if (!name) {
    PyErr_Clear();
    return "Exception";
  }
  return to_utf8(name);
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
  } catch (py::error_already_set&) {
    // The traceback machinery itself failed (a program can break it for later
    // runs); the exception is still reported, in its shortest form.
    return type_name_of(exc) + ": " + message_of(exc) + "\n";
  }
}

bool check_with_report(std::optional<std::string>& error, auto check) {
  // A parser failure other than a syntax error (a text nested too deep) is
  // reported like any error of the program rather than lost.
  try {
    return check();
  } catch (py::error_already_set& e) {
    if (!error) error = error_text(e.value());
    return false;
  }
}

std::string join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

struct RuleChecks {
  bool subclass_ok = true;
  std::vector<std::string> missing_calls, missing_yields;
};

void judge(const Room& room, RunResult& r, const RuleChecks& rules) {
  r.passed = false;
  if (r.error) {
    r.failure_reason = "runtime error";
    return;
  }
  if (!rules.subclass_ok) {
    r.failure_reason = "must subclass: " + *room.required_subclass;
    return;
  }
  if (!rules.missing_calls.empty()) {
    r.failure_reason = "must call: " + join(rules.missing_calls, ", ");
    return;
  }
  if (!rules.missing_yields.empty()) {
    r.failure_reason = join(rules.missing_yields, ", ") + " must use yield";
    return;
  }
  const bool output_ok =
      room.expected_output.empty() || r.output.find(room.expected_output) != std::string::npos;
  const bool time_ok = r.elapsed < room.threshold;
  const auto slow = [&] {
    return std::format("too slow ({:.2f}s, need < {}s)", r.elapsed, format_limit(room.threshold));
  };
  switch (room.measure) {
    case MeasureKind::time:
      r.passed = output_ok && time_ok;
      if (!r.passed) r.failure_reason = !output_ok ? "wrong output" : slow();
      break;
    case MeasureKind::memory:
      r.passed = output_ok && r.peak_memory_mb < room.threshold;
      if (!r.passed)
        r.failure_reason = !output_ok ? "wrong output"
                                      : std::format("too much memory ({:.1f} MB, need < {} MB)",
                                                    r.peak_memory_mb, format_limit(room.threshold));
      break;
    case MeasureKind::both: {
      const bool memory_ok = r.peak_memory_mb < room.memory_threshold;
      r.passed = output_ok && time_ok && memory_ok;
      if (r.passed) break;
      if (!output_ok)
        r.failure_reason = "wrong output";
      else if (!time_ok && !memory_ok)
        r.failure_reason = std::format("too slow ({:.2f}s) and too much memory ({:.1f} MB)",
                                       r.elapsed, r.peak_memory_mb);
      else if (!time_ok)
        r.failure_reason = slow();
      else
        r.failure_reason = std::format("too much memory ({:.1f} MB, need < {} MB)",
                                       r.peak_memory_mb, format_limit(room.memory_threshold));
      break;
    }
  }
}

// Swaps a standard stream for the length of a scope.
class StreamSwap {
 public:
  StreamSwap(const char* name, const py::object& replacement)
      : name_(name), saved_(py::reinterpret_borrow<py::object>(PySys_GetObject(name))) {
    PySys_SetObject(name_, replacement.ptr());
  }
  ~StreamSwap() { PySys_SetObject(name_, saved_.ptr()); }
  StreamSwap(const StreamSwap&) = delete;
  StreamSwap& operator=(const StreamSwap&) = delete;

 private:
  const char* name_;
  py::object saved_;
};

// Both standard streams captured and the tracer on, from construction until
// finish(); a run that fails in the engine's own steps is undone all the same.
class Measurement {
 public:
  explicit Measurement(const py::list& output_lines)
      : saved_out_(py::reinterpret_borrow<py::object>(PySys_GetObject("stdout"))),
        saved_err_(py::reinterpret_borrow<py::object>(PySys_GetObject("stderr"))) {
    PySys_SetObject("stdout", make_capture(output_lines).ptr());
    PySys_SetObject("stderr", make_capture(output_lines).ptr());
    tools().tracemalloc_start();
    start_ = Clock::now();
  }
  ~Measurement() {
    if (finished_) return;
    try {
      finish();
    } catch (py::error_already_set&) {
    }
  }
  Measurement(const Measurement&) = delete;
  Measurement& operator=(const Measurement&) = delete;

  // Reads the clock and the traced peak, stops the tracer, puts the streams back.
  void finish() {
    finished_ = true;
    const auto stop = Clock::now();
    elapsed = std::chrono::duration<double>(stop - start_).count();
    try {
      py::tuple traced = tools().tracemalloc_get_traced_memory();
      peak_bytes = traced[1].cast<unsigned long long>();
    } catch (...) {
      stop_and_restore();
      throw;
    }
    stop_and_restore();
  }

  double elapsed = 0.0;
  unsigned long long peak_bytes = 0;

 private:
  py::object saved_out_, saved_err_;
  Clock::time_point start_;
  bool finished_ = false;

  void stop_and_restore() {
    tools().tracemalloc_stop();
    PySys_SetObject("stdout", saved_out_.ptr());
    PySys_SetObject("stderr", saved_err_.ptr());
  }
};

// Only the rules the room asks for; a rule it does not ask for is met.
RuleChecks check_rules(const Room& room, const py::str& text, std::optional<std::string>& error) {
  RuleChecks c;
  // Parsing again may warn (an invalid escape, say); those warnings were
  // already written once, into the run's output.
  py::list discarded;
  StreamSwap quiet("stderr", make_capture(discarded));
  if (room.required_subclass && !room.required_subclass->empty())
    c.subclass_ok =
        check_with_report(error, [&] { return _has_subclass_of(text, *room.required_subclass); });
  if (room.required_calls && !room.required_calls->empty()) {
    std::set<std::string> called;
    check_with_report(error, [&] {
      called = _get_called_names(text);
      return true;
    });
    for (const auto& name : *room.required_calls)
      if (!called.contains(name)) c.missing_calls.push_back(name);
  }
  if (room.required_yields)
    for (const auto& name : *room.required_yields)
      if (!check_with_report(error, [&] { return _fn_contains_yield(text, name); }))
        c.missing_yields.push_back(name);
  return c;
}

RunResult run_steps(const Room& room, std::string_view code) {
  const auto& t = tools();
  RunResult r;
  py::object source = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(code.data(), static_cast<Py_ssize_t>(code.size()), "replace"));
  if (!source) throw py::error_already_set();
  py::list output_lines;  // 1
  std::optional<LockedNamespace> locked;
  py::str expanded = source;

  Measurement measured(output_lines);  // 2, 3, 5, 6
  try {
    expanded = source.attr("expandtabs")(4);  // 7
    py::object ns;
    if (room.locked_fns && !room.locked_fns->empty()) {  // 8, 9
      locked.emplace(*room.locked_fns);
      ns = locked->globals();
    } else {
      ns = py::dict(py::arg("__builtins__") = t.builtins);
    }
    // 10: the built-in compile, from a str, so a NUL in the text is the
    // interpreter's error rather than a silently shortened program.
    py::object compiled = t.compile(expanded, kFileName, "exec", 0, true);
    py::object done =
        py::reinterpret_steal<py::object>(PyEval_EvalCode(compiled.ptr(), ns.ptr(), ns.ptr()));
    if (!done) throw py::error_already_set();
  } catch (py::error_already_set& e) {
    // 11: every exception the program lets out gets an error text, not only
    // ordinary ones: sys.exit() or a KeyboardInterrupt must never end the game.
    r.error = error_text(e.value());
  }
  measured.finish();  // 12
  r.elapsed = measured.elapsed;

  std::vector<std::string> changed;
  if (locked) changed = locked->changed_names();                            // 13
  r.peak_memory_mb = static_cast<double>(measured.peak_bytes) / 1048576.0;  // 14
  r.output = to_utf8(py::str("").attr("join")(output_lines));               // 15
  RuleChecks rules = check_rules(room, expanded, r.error);                  // 16
  r.tamper_warning = tamper_warning_text(changed);                          // 17
  judge(room, r, rules);                                                    // 18
  return r;
}

}  // namespace

void set_output_listener(OutputListener listener) {
  output_listener.store(listener, std::memory_order_relaxed);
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
  wait_for_preload();
  py::gil_scoped_acquire gil;
  try {
    return run_steps(room, code);
  } catch (py::error_already_set& e) {
    // The engine's own steps failed (out of memory while joining a huge
    // output, say): still one result, reported like the program's errors.
    RunResult r;
    r.error = error_text(e.value());
    r.failure_reason = "runtime error";
    return r;
  }
}

}  // namespace rooms
