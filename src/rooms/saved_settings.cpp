/*
 * Snapshots the process-wide settings a program can change, and puts them back after its run.
 * prepare_saved_settings runs the embedded script once, keeps its save function and adds an audit
 * hook that refuses sys.addaudithook. Each SavedSettings calls save when it is made; save reads
 * the current values and returns a restore closure, which restore or the destructor calls once and
 * then drops. The script also wraps sys.setswitchinterval, so setswitchinterval(5) sets 0.1.
 */
#include "saved_settings.h"

#include <Python.h>

#include <cstring>
#include <stdexcept>

#include "engine.h"

namespace py = pybind11;

namespace rooms {
namespace {

// Bound at start-up, so that a program that rebinds the sys functions cannot
// keep its settings from being put back.
constexpr const char* kSettings = R"py(
def make_save():
    import sys
    getrecursionlimit, setrecursionlimit = sys.getrecursionlimit, sys.setrecursionlimit
    getswitchinterval, setswitchinterval = sys.getswitchinterval, sys.setswitchinterval
    get_digits, set_digits = sys.get_int_max_str_digits, sys.set_int_max_str_digits
    monitoring = sys.monitoring
    get_tool, clear_tool, free_tool = (monitoring.get_tool, monitoring.clear_tool_id,
                                       monitoring.free_tool_id)
    trace_all, profile_all = sys._settraceallthreads, sys._setprofileallthreads
    modules = sys.modules
    tools = range(6)

    def save():
        asyncio = modules.get("asyncio")
        events = getattr(asyncio, "events", None)
        policy = getattr(events, "_event_loop_policy", None)
        saved = (getrecursionlimit(), getswitchinterval(), get_digits(),
                 [get_tool(tool) for tool in tools], events, policy)

        def restore():
            limit, interval, digits, used, events, policy = saved
            steps = [
                lambda: setrecursionlimit(limit),
                lambda: setswitchinterval(interval),
                lambda: set_digits(digits),
                lambda: trace_all(None),
                lambda: profile_all(None),
            ]
            threading = modules.get("threading")
            if threading is not None:
                # Threads started later would take the program's functions.
                steps.append(lambda: setattr(threading, "_trace_hook", None))
                steps.append(lambda: setattr(threading, "_profile_hook", None))
            for tool in tools:
                if used[tool] is None:
                    steps.append(lambda tool=tool: get_tool(tool) is not None and (
                        clear_tool(tool), free_tool(tool)))
            asyncio = modules.get("asyncio")
            now = getattr(asyncio, "events", None)
            if now is not None:
                steps.append(lambda: setattr(now, "_event_loop_policy",
                                             policy if now is events else None))
            for step in steps:
                try:
                    step()
                except BaseException:
                    pass
        return restore
    return save
save = make_save()

def cap_switch_interval():
    # A thread waits this long before it may ask for the interpreter lock:
    # far longer, and a program's busy thread would starve its own run and
    # the stop with it, before anything could put the interval back.
    import sys
    set_interval = sys.setswitchinterval
    longest = 0.1

    def setswitchinterval(interval, /):
        if isinstance(interval, (int, float)) and interval > longest:
            interval = longest
        return set_interval(interval)

    setswitchinterval.__module__ = "sys"
    setswitchinterval.__doc__ = set_interval.__doc__
    sys.setswitchinterval = setswitchinterval
cap_switch_interval()
)py";

// Holds its own reference to the script's save function, since the globals dictionary it came from
// is released at start-up; the closure keeps the sys functions it bound.
PyObject* save_settings = nullptr;  // made once at start-up, held under the GIL
// Set while the engine adds a hook of its own; held under the GIL.
bool adding_engine_hook = false;

// Returns 0, letting the event pass, for every event but sys.addaudithook, and for that one too
// while add_engine_audit_hook has set the flag.
int refuse_audit_hooks(const char* event, PyObject*, void*) {
  if (std::strcmp(event, "sys.addaudithook") != 0 || adding_engine_hook) return 0;
  // A RuntimeError makes the interpreter leave the new hook out, quietly.
  PyErr_SetString(PyExc_RuntimeError, "the game's programs cannot add audit hooks");
  return -1;
}

}  // namespace

void prepare_saved_settings() {
  PyObject* globals = PyDict_New();
  if (!globals) throw py::error_already_set();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  // Running the script defines save and applies the switch-interval cap to sys at once.
  PyObject* done = PyRun_String(kSettings, Py_file_input, globals, globals);
  if (!done) {
    Py_DECREF(globals);
    throw py::error_already_set();
  }
  Py_DECREF(done);
  // PyDict_GetItemString gives a borrowed reference, so it is taken as an owned one before globals
  // is released.
  save_settings = PyDict_GetItemString(globals, "save");
  Py_XINCREF(save_settings);
  Py_DECREF(globals);
  if (!save_settings) throw std::runtime_error("cannot prepare the saved settings");
  // If the hook cannot be added, its error is cleared and start-up goes on without it.
  if (PySys_AddAuditHook(refuse_audit_hooks, nullptr) < 0) PyErr_Clear();
}

int add_engine_audit_hook(int (*hook)(const char*, PyObject*, void*), void* data) {
  // PySys_AddAuditHook raises sys.addaudithook through the hooks already added, so
  // refuse_audit_hooks must see the flag during this call.
  adding_engine_hook = true;
  const int added = PySys_AddAuditHook(hook, data);
  adding_engine_hook = false;
  return added;
}

SavedSettings::SavedSettings() {
  // save reads the values at this moment and returns the closure that puts them back;
  // prepare_saved_settings must have run first.
  restore_ = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(save_settings));
  if (!restore_) throw py::error_already_set();
}

void SavedSettings::restore() noexcept {
  // A second call finds restore_ empty and does nothing, so restore followed by the destructor
  // runs the closure once.
  if (!restore_) return;
  PyObject* done = PyObject_CallNoArgs(restore_.ptr());
  Py_XDECREF(done);
  // Any error from the closure is dropped, so no exception is left pending when this noexcept
  // method returns.
  PyErr_Clear();
  restore_ = py::object();
}

}  // namespace rooms
