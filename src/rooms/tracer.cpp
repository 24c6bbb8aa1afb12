#include "tracer.h"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <stdexcept>

namespace py = pybind11;

namespace rooms {
namespace {

// The globals below are read and written by whichever thread runs a program;
// all are held under the GIL, which is what orders them.

// The tracer's own functions, taken at start-up: a program that rebinds names
// in tracemalloc or imports it afresh reaches the same C functions, never these objects.
struct Tracer {
  PyObject* start = nullptr;
  PyObject* stop = nullptr;
  PyObject* get_traced_memory = nullptr;
  PyObject* is_tracing = nullptr;
};
Tracer tracer;

// A run is going on: calls of the guarded functions are noted.
bool guarding = false;
const char* tampering = nullptr;  // the first change a program made

struct Guarded {
  const char* name;
  const char* reason;
  PyCFunction original = nullptr;
};

// Every function object of the tracer, however the program reached it,
// calls through its module's method table, so the guard sits there.
Guarded guarded[] = {
    {"stop", "the memory tracer was stopped by the program"},
    {"reset_peak", "the memory tracer's peak was reset by the program"},
    {"clear_traces", "the memory tracer's traces were cleared by the program"},
};

template <std::size_t I>
PyObject* guard(PyObject* module, PyObject* unused) {
  if (guarding && !tampering) tampering = guarded[I].reason;
  return guarded[I].original(module, unused);
}

constexpr PyCFunction guards[] = {guard<0>, guard<1>, guard<2>};

PyObject* function_of(PyObject* module, const char* name) {
  PyObject* f = PyObject_GetAttrString(module, name);
  if (!f) throw py::error_already_set();
  if (!PyCFunction_Check(f)) throw std::runtime_error(std::string("tracemalloc.") + name);
  return f;  // kept for the life of the process
}

// The engine's own calls; a failure (out of memory, say) leaves the figures as they are.
PyObject* call(PyObject* f) {
  PyObject* result = PyObject_CallNoArgs(f);
  if (!result) PyErr_Clear();
  return result;
}

}  // namespace

void prepare_tracer() {
  if (tracer.start) return;
  PyObject* module = PyImport_ImportModule("_tracemalloc");
  if (!module) throw py::error_already_set();
  tracer.start = function_of(module, "start");
  tracer.stop = function_of(module, "stop");
  tracer.get_traced_memory = function_of(module, "get_traced_memory");
  tracer.is_tracing = function_of(module, "is_tracing");
  for (std::size_t i = 0; i < std::size(guarded); ++i) {
    PyObject* f = function_of(module, guarded[i].name);
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
    if ((def->ml_flags & (METH_VARARGS | METH_KEYWORDS | METH_O | METH_FASTCALL)) != 0 ||
        !(def->ml_flags & METH_NOARGS))
      throw std::runtime_error(std::string("tracemalloc.") + guarded[i].name + " takes arguments");
    guarded[i].original = def->ml_meth;
    def->ml_meth = guards[i];
    Py_DECREF(f);
  }
  Py_DECREF(module);
}

void start_tracer() {
  guarding = false;
  // Stopping first clears the traces and the peak of anything traced since
  // the last run, by a thread that run left going.
  Py_XDECREF(call(tracer.stop));
  Py_XDECREF(call(tracer.start));
  tampering = nullptr;
  guarding = true;
}

TracerReading stop_tracer() {
  guarding = false;
  TracerReading reading;
  if (tampering) reading.tampering = tampering;
  if (PyObject* traced = call(tracer.get_traced_memory)) {
    if (PyTuple_Check(traced) && PyTuple_GET_SIZE(traced) == 2) {
      reading.peak_bytes = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(traced, 1));
      if (PyErr_Occurred()) {
        PyErr_Clear();
        reading.peak_bytes = 0;
      }
    }
    Py_DECREF(traced);
  }
  if (PyObject* on = call(tracer.is_tracing)) {
    if (on == Py_False && reading.tampering.empty()) reading.tampering = guarded[0].reason;
    Py_DECREF(on);
  }
  Py_XDECREF(call(tracer.stop));
  return reading;
}

}  // namespace rooms
