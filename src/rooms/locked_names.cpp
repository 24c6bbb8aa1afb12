#include "locked_names.h"

#include <Python.h>

#include <cstddef>
#include <unordered_map>
#include <utility>

#include "interpreter.h"

namespace py = pybind11;

// Declared by the interpreter for its own extensions: queues a call that the
// next thread to check the interpreter's eval breaker makes, right after the
// call it is in returns, whatever profiler or tracer the program installed.
extern "C" int _PyEval_AddPendingCall(PyInterpreterState* interp, int (*func)(void*), void* arg,
                                      int flags);

namespace rooms {
namespace {

// The raw C API below, rather than pybind11's handles: the dict watcher runs
// in the middle of a change to the namespace, where releasing a reference (and
// so running a __del__) or calling any Python code would corrupt the dict.
// References the watcher would release go to the graveyard instead, emptied
// where Python code may run again.

// What a run namespace keeps beside its own entries; each pointer owns a reference.
struct NamespaceState {
  std::vector<PyObject*> names;     // the locked names, exact str, in the mapping's order
  std::vector<PyObject*> provided;  // the provided object for each name
  std::vector<PyObject*> bound;     // the program's last binding of each name, or null
  bool dirty = false;   // a direct write may have replaced or removed a provided object
  bool closed = false;  // the run is over: record nothing more
};

// Keyed by the namespace object; an entry goes when its namespace is freed.
std::unordered_map<PyObject*, NamespaceState>& states() {
  static auto* map = new std::unordered_map<PyObject*, NamespaceState>;
  return *map;
}

NamespaceState* state_of(PyObject* ns) {
  auto it = states().find(ns);
  return it == states().end() ? nullptr : &it->second;
}

std::vector<PyObject*> graveyard;  // references to release at the next safe point
bool mending_queued = false;

void bury() {
  while (!graveyard.empty()) {
    std::vector<PyObject*> dead;
    dead.swap(graveyard);
    for (PyObject* object : dead) Py_DECREF(object);  // may run a __del__, which may add more
  }
}

int mend_all(void*);

// Right after the current call returns (the interpreter checks its eval
// breaker after every call, at every function's start and on loops' back
// edges), before the next instruction of the code that made the call.
void mend_soon() {
  if (mending_queued) return;
  mending_queued = _PyEval_AddPendingCall(PyInterpreterState_Get(), mend_all, nullptr, 0) == 0;
}

void release_later(PyObject* object) {
  if (!object) return;
  try {
    graveyard.push_back(object);
  } catch (...) {
    return;  // out of memory: the reference is leaked, never released too early
  }
  mend_soon();
}

// The position of a locked name, or -1. Compares the text only, so it runs
// no code of a str subclass's own; anything but a str is never a locked name.
int locked_index(const NamespaceState& st, PyObject* key) {
  if (!PyUnicode_Check(key)) return -1;
  for (std::size_t i = 0; i < st.names.size(); ++i)
    if (key == st.names[i] || PyUnicode_Compare(key, st.names[i]) == 0) return static_cast<int>(i);
  return -1;
}

// A binding of a locked name: the program's version, replacing an earlier one.
void record(NamespaceState& st, int index, PyObject* value) {
  if (st.closed) return;
  Py_INCREF(value);
  PyObject* earlier = std::exchange(st.bound[static_cast<std::size_t>(index)], value);
  release_later(earlier);
}

// Puts the provided objects back where a direct write (a `global` statement in
// a function, dict methods on globals()) replaced or removed them, so that code
// that reads the dict without going through the lookups below (a class body)
// still finds them. Only where Python code may run: putting an entry back
// releases the program's object.
void mend(PyObject* ns) {
  Py_INCREF(ns);  // a __del__ run below must not free it under us
  PyObject* raised = PyErr_GetRaisedException();
  for (NamespaceState* st = state_of(ns); st && st->dirty; st = state_of(ns)) {
    st->dirty = false;
    for (std::size_t i = 0; i < st->names.size(); ++i) {
      PyObject* name = st->names[i];
      PyObject* provided = st->provided[i];
      Py_INCREF(name);
      Py_INCREF(provided);
      PyObject* current = nullptr;
      if (PyDict_GetItemRef(ns, name, &current) < 0) PyErr_Clear();
      if (current != provided && PyDict_SetItem(ns, name, provided) < 0) PyErr_Clear();
      Py_XDECREF(current);
      Py_DECREF(provided);
      Py_DECREF(name);
      st = state_of(ns);
      if (!st) break;
    }
  }
  bury();
  PyErr_SetRaisedException(raised);
  Py_DECREF(ns);
}

// The queued call: every namespace a direct write touched, then the graveyard.
int mend_all(void*) {
  mending_queued = false;
  std::vector<PyObject*> dirty;
  for (auto& [ns, st] : states())
    if (st.dirty) {
      Py_INCREF(ns);
      dirty.push_back(ns);
    }
  for (PyObject* ns : dirty) mend(ns);
  for (PyObject* ns : dirty) Py_DECREF(ns);
  bury();
  return 0;
}

void mark_dirty(NamespaceState& st) {
  st.dirty = true;
  mend_soon();
}

// Every lookup of a locked name finds the provided object: module-level names
// and, since a namespace that is not an exact dict makes the interpreter take
// its general path, global names inside functions too.
PyObject* ns_subscript(PyObject* self, PyObject* key) {
  if (NamespaceState* st = state_of(self)) {
    if (st->dirty) mend(self);
    if (!graveyard.empty()) bury();
    st = state_of(self);
    if (st) {
      const int i = locked_index(*st, key);
      if (i >= 0) return Py_NewRef(st->provided[static_cast<std::size_t>(i)]);
    }
  }
  return PyDict_Type.tp_as_mapping->mp_subscript(self, key);
}

// A binding of a locked name (definition, assignment, import, for target,
// globals()[...] = ...) is recorded and leaves the provided object in place.
// Deleting the name is no binding: the provided object stays, and so does the
// program's last version.
int ns_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  if (NamespaceState* st = state_of(self)) {
    if (st->dirty) mend(self);
    st = state_of(self);
    if (st) {
      const int i = locked_index(*st, key);
      if (i >= 0) {
        if (value) record(*st, i, value);
        if (!graveyard.empty()) bury();
        return 0;
      }
    }
  }
  return PyDict_Type.tp_as_mapping->mp_ass_subscript(self, key, value);
}

// Writes that bypass the methods above (STORE_GLOBAL and dict methods store
// into the dict directly) are seen here, before they happen, in the middle of
// the dict's change: only bookkeeping here, no Python code, no release.
int ns_watcher(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* new_value) {
  auto it = states().find(dict);
  if (it == states().end()) return 0;
  NamespaceState& st = it->second;
  switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED: {
      const int i = locked_index(st, key);
      if (i >= 0) {
        if (new_value == st.provided[static_cast<std::size_t>(i)]) return 0;  // mending
        record(st, i, new_value);
        mark_dirty(st);
      } else if (!PyUnicode_CheckExact(key)) {
        // A key of the program's own type may compare equal to a locked name.
        mark_dirty(st);
      }
      return 0;
    }
    case PyDict_EVENT_DELETED:
      if (locked_index(st, key) >= 0 || !PyUnicode_CheckExact(key)) mark_dirty(st);
      return 0;
    case PyDict_EVENT_CLONED: {
      // The namespace was empty and takes every entry of new_value.
      Py_ssize_t pos = 0;
      PyObject *k, *v;
      while (PyDict_Next(new_value, &pos, &k, &v)) {
        const int i = locked_index(st, k);
        if (i >= 0 && v != st.provided[static_cast<std::size_t>(i)]) record(st, i, v);
      }
      mark_dirty(st);
      return 0;
    }
    case PyDict_EVENT_CLEARED:
      mark_dirty(st);
      return 0;
    case PyDict_EVENT_DEALLOCATED: {
      NamespaceState gone = std::move(it->second);
      states().erase(it);
      for (auto* list : {&gone.names, &gone.provided, &gone.bound})
        for (PyObject* object : *list) release_later(object);
      return 0;
    }
  }
  return 0;
}

struct NamespaceType {
  PyTypeObject* type = nullptr;
  int watcher = -1;
};
NamespaceType namespace_type;

// The compiled body of a function, of a method through its function, or nothing.
py::object code_of(py::handle obj) {
  PyObject* fn = obj.ptr();
  if (PyMethod_Check(fn)) fn = PyMethod_GET_FUNCTION(fn);
  if (!PyFunction_Check(fn)) return py::object();
  return py::reinterpret_borrow<py::object>(PyFunction_GET_CODE(fn));
}

py::bytes instruction_bytes(const py::object& code) {
  auto bytes = py::reinterpret_steal<py::bytes>(
      PyCode_GetCode(reinterpret_cast<PyCodeObject*>(code.ptr())));
  if (!bytes) throw py::error_already_set();
  return bytes;
}

}  // namespace

void prepare_locked_names() {
  if (namespace_type.type) return;
  static PyType_Slot slots[] = {
      {Py_mp_subscript, reinterpret_cast<void*>(ns_subscript)},
      {Py_mp_ass_subscript, reinterpret_cast<void*>(ns_ass_subscript)},
      {0, nullptr},
  };
  // Immutable, and made only here: a program can neither patch its lookups
  // for later runs nor make a namespace of its own with them.
  static PyType_Spec description = {
      "tessark.namespace", 0, 0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  PyObject* type =
      PyType_FromSpecWithBases(&description, reinterpret_cast<PyObject*>(&PyDict_Type));
  if (!type) throw py::error_already_set();
  const int watcher = PyDict_AddWatcher(ns_watcher);
  if (watcher < 0) throw py::error_already_set();
  namespace_type = {reinterpret_cast<PyTypeObject*>(type), watcher};
}

LockedNamespace::LockedNamespace(const LockedFns& locked) : locked_(locked) {
  prepare_locked_names();
  bury();
  py::tuple no_arguments;
  globals_ = py::reinterpret_steal<py::object>(
      PyDict_Type.tp_new(namespace_type.type, no_arguments.ptr(), nullptr));
  if (!globals_) throw py::error_already_set();
  if (PyDict_SetItemString(globals_.ptr(), "__builtins__", tools().builtins.ptr()) < 0)
    throw py::error_already_set();
  NamespaceState st;
  for (const auto& [name, object] : locked) {
    py::str key(name);
    if (PyDict_SetItem(globals_.ptr(), key.ptr(), object.ptr()) < 0) throw py::error_already_set();
    st.names.push_back(key.release().ptr());
    st.provided.push_back(object.inc_ref().ptr());
    st.bound.push_back(nullptr);
  }
  states().emplace(globals_.ptr(), std::move(st));
  if (PyDict_Watch(namespace_type.watcher, globals_.ptr()) < 0) throw py::error_already_set();
}

LockedNamespace::~LockedNamespace() {
  // The program's versions hold the namespace through their globals; dropping
  // them here lets the namespace go when the program is done with it.
  if (NamespaceState* st = state_of(globals_.ptr())) {
    st->closed = true;
    for (PyObject*& version : st->bound) release_later(std::exchange(version, nullptr));
  }
  bury();
}

std::vector<std::string> LockedNamespace::changed_names() const {
  std::vector<std::string> names;
  const NamespaceState* st = state_of(globals_.ptr());
  if (!st) return names;
  for (std::size_t i = 0; i < locked_.size(); ++i) {
    PyObject* mine = st->bound[i];
    if (!mine) continue;
    py::object my_code = code_of(mine);
    if (!my_code) continue;  // classes, built-ins and plain values are never reported
    py::object their_code = code_of(st->provided[i]);
    // A function bound over a provided class has nothing to compare with, but
    // its code was ignored all the same, so it is reported.
    if (!their_code || !instruction_bytes(my_code).equal(instruction_bytes(their_code)))
      names.push_back(locked_[i].first);
  }
  return names;
}

std::string tamper_warning_text(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string text = "🚨 DO NOT MODIFY: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += names[i];
  }
  return text + " — your edits are ignored, the real versions ran";
}

}  // namespace rooms
