#include "stoppable_run.h"

#include <Python.h>
#include <pythread.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "rooms.h"

namespace rooms {
namespace {

using namespace std::chrono_literals;

// How often a stop is said again while the program goes on: it may catch the
// exception, or be between two waits when the first wake-up came.
constexpr auto kRepeat = 250ms;

// Shared by the run's worker, the window's thread that asks for a stop and the
// stopper thread: every field is held under `mutex`.
struct Runs {
  std::mutex mutex;
  std::condition_variable stop_asked_cv;
  std::uint64_t last = 0;       // the latest run_room call
  bool inside = false;          // that call has not returned yet
  std::uint64_t executing = 0;  // the run whose program is executing, 0 for none
  std::uint64_t stop_asked = 0;
  std::string stop_reason;
  unsigned long thread = 0;  // the worker of the executing run
  PyThreadState* thread_state = nullptr;

  bool executing_stopped() const { return executing != 0 && stop_asked == executing; }
};

Runs& runs() {
  static Runs* made = new Runs;  // never destroyed: a detached stopper may outlive main
  return *made;
}

// Made once at start-up and held under the GIL; a stopper thread reaches the
// run only through Runs, under its mutex.
PyObject* stop_type = nullptr;
PyObject* real_sleep = nullptr;
PyObject* wake_waits = nullptr;
std::string sleep_doc;

// Wakes the event loops the stopped thread's frames run, so that it executes
// a bytecode and meets the pending exception: asyncio's loop (Twisted's
// asyncio reactor goes with it) and Twisted's own reactors. Types are looked
// at, not attributes, so the program's objects run none of their own code.
constexpr const char* kWakeWaits = R"py(
def wake_waits(frame):
    import sys
    asyncio = sys.modules.get("asyncio")
    loop_type = asyncio.AbstractEventLoop if asyncio else None
    woken = set()
    while frame is not None:
        try:
            owner = frame.f_locals.get("self")
        except BaseException:
            owner = None
        kind = type(owner)
        if owner is not None and id(owner) not in woken:
            woken.add(id(owner))
            try:
                if loop_type is not None and issubclass(kind, loop_type):
                    owner.call_soon_threadsafe(len, ())
                elif kind.__module__.startswith("twisted.internet") and hasattr(kind, "wakeUp"):
                    owner.wakeUp()
            except BaseException:
                pass
        frame = frame.f_back
)py";

// The main thread sleeps as ever: signals wake it, and a program there may
// count on its own handlers (the judge runs programs there, the game never).
bool on_executing_worker(const Runs& r) {
  return r.executing != 0 && r.thread == PyThread_get_thread_ident() && ::gettid() != ::getpid();
}

// time.sleep, except that the program's own sleep on the worker ends at once
// when the run is stopped. A thread that is not the main one sleeps through
// signals, so nothing else could wake it.
PyObject* stoppable_sleep(PyObject*, PyObject* seconds) {
  Runs& r = runs();
  bool mine;
  {
    std::lock_guard lock(r.mutex);
    mine = on_executing_worker(r);
  }
  double wait = -1.0;
  if (mine && (PyFloat_CheckExact(seconds) || PyLong_CheckExact(seconds))) {
    wait = PyFloat_AsDouble(seconds);
    if (wait == -1.0 && PyErr_Occurred()) PyErr_Clear();
  }
  // Beyond about 292 years time.sleep refuses the value: its own error then,
  // as for a negative value, NaN or a type it does not take.
  if (!(wait >= 0.0 && wait < 9e9)) return PyObject_CallOneArg(real_sleep, seconds);

  bool stopped = false;
  Py_BEGIN_ALLOW_THREADS std::unique_lock lock(r.mutex);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(wait));
  stopped = r.stop_asked_cv.wait_until(lock, until, [&] { return r.executing_stopped(); });
  Py_END_ALLOW_THREADS if (stopped) {
    PyErr_SetNone(stop_type);
    return nullptr;
  }
  if (PyErr_CheckSignals() < 0) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef sleep_method = {"sleep", stoppable_sleep, METH_O, nullptr};

// Says the stop to the program, with the interpreter lock, until its run is over.
void keep_stopping(std::uint64_t id) {
  Runs& r = runs();
  for (;;) {
    bool executing;
    {
      std::lock_guard lock(r.mutex);
      if (r.last != id || !r.inside) return;
      executing = r.executing == id;
    }
    if (executing) {
      // A program busy in C holds the lock for as long as it likes; this
      // thread waits for it, and the window handles that case on its own.
      PyGILState_STATE gil = PyGILState_Ensure();
      unsigned long thread = 0;
      PyThreadState* state = nullptr;
      {
        // Changed only with the interpreter lock held, so it holds now.
        std::lock_guard lock(r.mutex);
        if (r.executing == id) {
          thread = r.thread;
          state = r.thread_state;
        }
      }
      if (state) {
        PyThreadState_SetAsyncExc(thread, stop_type);
        PyFrameObject* frame = PyThreadState_GetFrame(state);
        if (frame) {
          PyObject* done = PyObject_CallOneArg(wake_waits, reinterpret_cast<PyObject*>(frame));
          Py_XDECREF(done);
          Py_DECREF(frame);
        }
        PyErr_Clear();
      }
      PyGILState_Release(gil);
    }
    std::this_thread::sleep_for(kRepeat);
  }
}

}  // namespace

void prepare_stoppable_runs() {
  stop_type = PyErr_NewExceptionWithDoc("tessark.RunStopped", "The learner stopped the run.",
                                        PyExc_BaseException, nullptr);
  PyObject* time = PyImport_ImportModule("time");
  PyObject* globals = PyDict_New();
  if (!stop_type || !time || !globals) throw std::runtime_error("cannot prepare stoppable runs");
  real_sleep = PyObject_GetAttrString(time, "sleep");
  PyObject* doc = real_sleep ? PyObject_GetAttrString(real_sleep, "__doc__") : nullptr;
  if (doc && PyUnicode_Check(doc)) sleep_doc = PyUnicode_AsUTF8(doc);
  Py_XDECREF(doc);
  PyErr_Clear();
  sleep_method.ml_doc = sleep_doc.c_str();
  PyObject* module_name = PyUnicode_FromString("time");
  PyObject* sleep = PyCFunction_NewEx(&sleep_method, nullptr, module_name);
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* done = PyRun_String(kWakeWaits, Py_file_input, globals, globals);
  wake_waits = done ? PyDict_GetItemString(globals, "wake_waits") : nullptr;
  Py_XINCREF(wake_waits);
  if (!real_sleep || !sleep || !wake_waits || PyObject_SetAttrString(time, "sleep", sleep) < 0) {
    PyErr_Clear();
    throw std::runtime_error("cannot prepare stoppable runs");
  }
  Py_XDECREF(done);
  Py_DECREF(sleep);
  Py_DECREF(module_name);
  Py_DECREF(time);
}

StoppableRun::StoppableRun() {
  Runs& r = runs();
  std::lock_guard lock(r.mutex);
  id_ = ++r.last;
  r.inside = true;
}

StoppableRun::~StoppableRun() {
  if (executing_) end_program();
  Runs& r = runs();
  std::lock_guard lock(r.mutex);
  if (r.last == id_) r.inside = false;
}

bool StoppableRun::begin_program() {
  Runs& r = runs();
  std::lock_guard lock(r.mutex);
  if (r.stop_asked == id_) return false;
  r.executing = id_;
  r.thread = PyThread_get_thread_ident();
  r.thread_state = PyThreadState_Get();
  executing_ = true;
  return true;
}

void StoppableRun::end_program() {
  if (!executing_) return;
  Runs& r = runs();
  unsigned long thread;
  {
    std::lock_guard lock(r.mutex);
    thread = r.thread;
    r.executing = 0;
    r.thread_state = nullptr;
  }
  executing_ = false;
  // A stop said as the program ended must not go off in the engine's steps.
  PyThreadState_SetAsyncExc(thread, nullptr);
}

bool StoppableRun::stopped() const {
  Runs& r = runs();
  std::lock_guard lock(r.mutex);
  return r.stop_asked == id_;
}

std::string StoppableRun::stop_reason() const {
  Runs& r = runs();
  std::lock_guard lock(r.mutex);
  return r.stop_asked == id_ ? r.stop_reason : std::string();
}

bool stop_run() {
  return stop_run_because("stopped");
}

bool stop_run_because(std::string reason) {
  Runs& r = runs();
  std::uint64_t id;
  {
    std::lock_guard lock(r.mutex);
    if (!r.inside) return false;
    id = r.last;
    if (r.stop_asked == id) return true;
    r.stop_asked = id;
    r.stop_reason = std::move(reason);
  }
  r.stop_asked_cv.notify_all();
  try {
    std::thread(keep_stopping, id).detach();
  } catch (const std::system_error&) {
    // No thread to spare: a sleep still ends, and the window goes on waiting.
  }
  return true;
}

}  // namespace rooms
