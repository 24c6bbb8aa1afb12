#include "interpreter.h"

#include <Python.h>
#include <pthread.h>
#include <pybind11/pybind11.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "capture.h"
#include "compile_warnings.h"
#include "engine.h"
#include "locked_names.h"
#include "run_guards.h"
#include "saved_settings.h"
#include "stoppable_run.h"
#include "syntax_tree.h"
#include "tracer.h"

namespace py = pybind11;

namespace rooms {
namespace {

std::once_flag started;

// preloads_pending is held under preload_mutex.
std::mutex preload_mutex;
std::condition_variable preload_done_cv;
int preloads_pending = 0;

void check(PyStatus status) {
  if (PyStatus_Exception(status)) {
    throw std::runtime_error(std::string("cannot start the Python interpreter: ") +
                             (status.err_msg ? status.err_msg : "unknown error"));
  }
}

// Taken now, before any program runs and while no other thread can ask for them.
void prepare_engine() {
  tools();
  prepare_capture_type();
  prepare_tracer();
  prepare_warning_rules();
  prepare_syntax_tree();
  prepare_locked_names();
  prepare_stoppable_runs();
  prepare_run_guards();
  prepare_saved_settings();
}

void initialise() {
  if (Py_IsInitialized()) {
    // Running inside python3.14 (src/host): its command line set the same
    // configuration, and the thread that started it has given up the lock.
    py::gil_scoped_acquire gil;
    prepare_engine();
    return;
  }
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
  // Only programs that embed the interpreter come here (the tests and the
  // benchmarks, in the build tree); the game and the judge run inside
  // python3.14, whose launcher finds the bundle's library.
  PyStatus status = PyConfig_SetString(&config, &config.program_name, L"tessark");
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  check(status);
  prepare_engine();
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

namespace {

// Runs one step of start-up on a thread of its own; wait_for_preload waits
// for it. The count goes up before the thread starts, so a step that starts
// another keeps the count above zero until both are done.
void in_background(std::function<void()> step) {
  {
    std::lock_guard lock(preload_mutex);
    ++preloads_pending;
  }
  std::thread([step = std::move(step)] {
    // Named, so that a look at the process from outside (the start-up
    // benchmark) can tell when start-up is over.
    pthread_setname_np(pthread_self(), "tessark-start");
    step();
    std::lock_guard lock(preload_mutex);
    --preloads_pending;
    preload_done_cv.notify_all();
  }).detach();
}

}  // namespace

void start_interpreter_in_background(std::function<void()> then) {
  // The thread that starts the interpreter may end once it has: start-up
  // gives the interpreter lock up for good, and every run takes it on a
  // thread of its own.
  in_background([then = std::move(then)] {
    start_interpreter();
    then();
  });
}

void preload_modules(std::vector<std::string> modules) {
  start_interpreter();
  in_background([modules = std::move(modules)] {
    py::gil_scoped_acquire gil;
    for (const auto& name : modules) {
      // A missing module is the run's business to report, not start-up's.
      py::object mod = py::reinterpret_steal<py::object>(PyImport_ImportModule(name.c_str()));
      if (!mod) PyErr_Clear();
    }
  });
}

void wait_for_preload() {
  std::unique_lock lock(preload_mutex);
  preload_done_cv.wait(lock, [] { return preloads_pending == 0; });
}

}  // namespace rooms
