#include "interpreter.h"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "capture.h"
#include "compile_warnings.h"
#include "locked_names.h"
#include "syntax_tree.h"
#include "tracer.h"

namespace py = pybind11;

namespace rooms {
namespace {

std::once_flag started;

std::mutex preload_mutex;
std::condition_variable preload_done_cv;
int preloads_pending = 0;

void check(PyStatus status) {
  if (PyStatus_Exception(status)) {
    throw std::runtime_error(std::string("cannot start the Python interpreter: ") +
                             (status.err_msg ? status.err_msg : "unknown error"));
  }
}

void initialise() {
  // UTF-8 everywhere, and nothing read from the environment: the game has no
  // configuration, and a stray PYTHON* variable must not change a verdict.
  PyPreConfig pre;
  PyPreConfig_InitIsolatedConfig(&pre);
  pre.utf8_mode = 1;
  check(Py_PreInitialize(&pre));

  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.use_environment = 0;
  config.user_site_directory = 0;
  config.site_import = 1;              // the distribution's site-packages hold Twisted
  config.install_signal_handlers = 0;  // Ctrl+C ends the program as usual
  config.parse_argv = 0;
  PyStatus status = PyConfig_SetString(&config, &config.program_name, L"tessark");
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  check(status);
  // Taken now, before any program runs and while no other thread can ask for them.
  tools();
  prepare_capture_type();
  prepare_tracer();
  prepare_warning_rules();
  prepare_syntax_tree();
  prepare_locked_names();
  // The thread that started the interpreter gives the lock up for good.
  PyEval_SaveThread();
}

}  // namespace

void start_interpreter() {
  std::call_once(started, initialise);
}

const InterpreterTools& tools() {
  // Built on first use under the lock; never destroyed, like the interpreter.
  static const InterpreterTools* made = [] {
    auto* t = new InterpreterTools;
    py::module_ builtins = py::module_::import("builtins");
    t->builtins = builtins.attr("__dict__");
    t->compile = builtins.attr("compile");
    py::module_ traceback = py::module_::import("traceback");
    t->format_tb = traceback.attr("format_tb");
    t->format_exception = traceback.attr("format_exception");
    return t;
  }();
  return *made;
}

void preload_modules(std::vector<std::string> modules) {
  start_interpreter();
  {
    std::lock_guard lock(preload_mutex);
    ++preloads_pending;
  }
  std::thread([modules = std::move(modules)] {
    {
      py::gil_scoped_acquire gil;
      for (const auto& name : modules) {
        // A missing module is the run's business to report, not start-up's.
        py::object mod = py::reinterpret_steal<py::object>(PyImport_ImportModule(name.c_str()));
        if (!mod) PyErr_Clear();
      }
    }
    std::lock_guard lock(preload_mutex);
    --preloads_pending;
    preload_done_cv.notify_all();
  }).detach();
}

void wait_for_preload() {
  std::unique_lock lock(preload_mutex);
  preload_done_cv.wait(lock, [] { return preloads_pending == 0; });
}

}  // namespace rooms
