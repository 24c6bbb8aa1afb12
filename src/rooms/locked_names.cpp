#include "locked_names.h"

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace py = pybind11;

// Declared by the interpreter for its own extensions: queues a call that the
// next thread to check the interpreter's eval breaker makes (after most calls
// return, at every function's start, on loops' back edges), whatever profiler
// or tracer the program installed. The public Py_AddPendingCall does not
// serve: its calls are made only by the main thread, and a program runs on a
// worker thread while the main thread runs no Python code at all.
extern "C" int _PyEval_AddPendingCall(PyInterpreterState* interp, int (*func)(void*), void* arg,
                                      int flags);

// How the provided objects stay in place.
//
// Lookups through the namespace's own methods (module level, and global names
// inside functions, since a namespace that is not an exact dict makes the
// interpreter take its general path) answer with the provided object.
//
// A class body reads the dict itself, and a program can write into the dict
// directly (a `global` statement, dict.update(globals(), ...)); a dict watcher
// sees such a write only before it happens, and the interpreter offers no
// point right after it in every case. So each provided object sits in the
// dict under a key object of the engine's own: a str with the name's text and
// hash, which a lookup by name must compare with. Its comparison first puts
// the provided objects back (a comparison may run Python code; the dict is
// built for it), so a class body always reads the provided object. Deleting
// the entry releases the key; when only the dict held it, the key puts the
// provided object back under a new key as it goes. A queued call puts things
// back after the writing call returns as well, for a program that holds a key.
//
// The raw C API below, rather than pybind11's handles: the watcher runs in the
// middle of a change to the dict, where releasing a reference (so running a
// __del__) or calling any Python code would corrupt it. References are held
// by LaterRef, whose release goes to a graveyard instead, emptied where
// Python code may run. Which hook may run Python code:
//
//   hook                     called                                   Python code
//   ns_watcher               in the middle of a change to the dict    no: bookkeeping only
//   ~LaterRef, reset         anywhere, the watcher included           no: to the graveyard
//   locked_name_compare      in a lookup that compares keys           yes: mends, buries
//   locked_name_dealloc      once the entry it keyed is gone          yes: puts back
//   ns_subscript,            a lookup or a binding by name through    yes: mends, buries
//   ns_ass_subscript         the namespace's own methods
//   mend_all                 the pending call, at the eval breaker    yes: mends, buries

namespace rooms {
namespace {

// Every global of this file is read and written only with the interpreter
// lock held: held under the GIL.

std::vector<PyObject*> graveyard;  // references to release at the next safe point
bool mending = false;
bool mending_queued = false;

void release_later(PyObject* object);

// One owned reference, released through the graveyard: dropping it never runs
// Python code, so it may go anywhere, the watcher included.
class LaterRef {
 public:
  LaterRef() = default;
  explicit LaterRef(PyObject* owned) : object_(owned) {}
  LaterRef(LaterRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  LaterRef& operator=(LaterRef&& other) noexcept {
    reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~LaterRef() { release_later(object_); }

  PyObject* get() const { return object_; }
  // Takes `owned` in place of the reference held, which goes to the graveyard.
  void reset(PyObject* owned = nullptr) { release_later(std::exchange(object_, owned)); }

 private:
  PyObject* object_ = nullptr;
};

// One locked name of a run namespace.
struct LockedEntry {
  LaterRef name;            // exact str
  LaterRef provided;        // the object every lookup of the name finds
  PyObject* key = nullptr;  // the engine's key it sits under; the namespace alone holds it
  LaterRef bound;           // the program's last binding of the name, or none
};

// What a run namespace keeps beside its own entries.
struct NamespaceState {
  std::uint64_t id = 0;              // tells this namespace from a later one at the same address
  std::vector<LockedEntry> entries;  // in the mapping's order
  bool dirty = false;   // a direct write may have replaced or removed a provided object
  bool closed = false;  // the run is over: record nothing more
};

std::unordered_map<PyObject*, NamespaceState>& states() {
  static auto* map = new std::unordered_map<PyObject*, NamespaceState>;
  return *map;
}

NamespaceState* state_of(PyObject* ns) {
  auto it = states().find(ns);
  return it == states().end() ? nullptr : &it->second;
}

std::uint64_t last_id = 0;

void bury() {
  while (!graveyard.empty()) {
    std::vector<PyObject*> dead;
    dead.swap(graveyard);
    for (PyObject* object : dead) Py_DECREF(object);  // may run a __del__, which may add more
  }
}

int mend_all(void*);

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

// The position of a locked name, or -1. Compares the text only, so it runs no
// code of a str subclass's own; anything but a str is never a locked name.
int locked_index(const NamespaceState& st, PyObject* key) {
  if (!PyUnicode_Check(key)) return -1;
  for (std::size_t i = 0; i < st.entries.size(); ++i) {
    PyObject* name = st.entries[i].name.get();
    if (key == name || key == st.entries[i].key) return static_cast<int>(i);
    if (PyUnicode_GET_LENGTH(key) == PyUnicode_GET_LENGTH(name) &&
        PyUnicode_Compare(key, name) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

// A binding of a locked name: the program's version, replacing an earlier one.
void record(NamespaceState& st, int index, PyObject* value) {
  if (st.closed) return;
  st.entries[static_cast<std::size_t>(index)].bound.reset(Py_NewRef(value));
}

void mark_dirty(NamespaceState& st) {
  st.dirty = true;
  mend_soon();
}

// The engine's key type: a str that remembers which namespace and name it keys.
struct LockedName {
  PyUnicodeObject text;
  PyObject* ns;
  std::uint64_t id;
  std::size_t index;
};

// Made once, before any program runs.
PyTypeObject* locked_name_type = nullptr;
PyTypeObject* namespace_type = nullptr;
int watcher_id = -1;

// A new key for the index-th name of `ns`; the caller's reference.
PyObject* new_key(PyObject* ns, const NamespaceState& st, std::size_t index) {
  PyObject* args = PyTuple_Pack(1, st.entries[index].name.get());
  if (!args) return nullptr;
  PyObject* key =
      PyUnicode_Type.tp_new(locked_name_type, args, nullptr);  // its own tp_new is refused
  Py_DECREF(args);
  if (!key) return nullptr;
  auto* k = reinterpret_cast<LockedName*>(key);
  k->ns = ns;
  k->id = st.id;
  k->index = index;
  return key;
}

// Puts the index-th provided object in under a new key, which the namespace alone holds.
void put_back_under_new_key(PyObject* ns, NamespaceState& st, std::size_t index) {
  PyObject* key = new_key(ns, st, index);
  if (!key) {
    PyErr_Clear();
    return;
  }
  PyObject* provided = Py_NewRef(st.entries[index].provided.get());
  if (PyDict_SetItem(ns, key, provided) < 0) PyErr_Clear();
  Py_DECREF(provided);
  if (NamespaceState* now = state_of(ns); now && now->id == st.id) now->entries[index].key = key;
  Py_DECREF(key);
}

// Puts the provided objects back where a direct write replaced or removed
// them. Only where Python code may run: it releases the program's objects.
void mend(PyObject* ns) {
  if (mending) return;
  mending = true;
  Py_INCREF(ns);  // a __del__ run below must not free it under us
  PyObject* raised = PyErr_GetRaisedException();
  for (NamespaceState* st = state_of(ns); st && st->dirty; st = state_of(ns)) {
    st->dirty = false;
    const std::uint64_t id = st->id;
    for (std::size_t i = 0; i < st->entries.size(); ++i) {
      // The entry under the engine's key, and any entry of the same text under
      // a key of the program's (possible only once it removed the engine's key).
      PyObject* ours = nullptr;
      std::vector<PyObject*> theirs;
      Py_ssize_t pos = 0;
      PyObject *k, *v;
      while (PyDict_Next(ns, &pos, &k, &v)) {
        if (k == st->entries[i].key)
          ours = v;
        else if (PyUnicode_Check(k) && PyUnicode_Compare(k, st->entries[i].name.get()) == 0)
          theirs.push_back(Py_NewRef(k));
      }
      const bool provided_in_place = ours == st->entries[i].provided.get();
      for (PyObject* key : theirs) {
        if (PyDict_DelItem(ns, key) < 0) PyErr_Clear();
        Py_DECREF(key);
      }
      st = state_of(ns);
      if (!st || st->id != id) break;
      if (provided_in_place) continue;
      if (ours) {
        PyObject* key = Py_NewRef(st->entries[i].key);
        PyObject* provided = Py_NewRef(st->entries[i].provided.get());
        if (PyDict_SetItem(ns, key, provided) < 0) PyErr_Clear();
        Py_DECREF(provided);
        Py_DECREF(key);
      } else {
        put_back_under_new_key(ns, *st, i);
      }
      st = state_of(ns);
      if (!st || st->id != id) break;
    }
  }
  bury();
  PyErr_SetRaisedException(raised);
  Py_DECREF(ns);
  mending = false;
}

// The queued call: every namespace a direct write touched, then the graveyard.
int mend_all(void*) {
  mending_queued = false;
  std::vector<PyObject*> dirty;
  for (auto& [ns, st] : states())
    if (st.dirty) dirty.push_back(Py_NewRef(ns));
  for (PyObject* ns : dirty) {
    mend(ns);
    Py_DECREF(ns);
  }
  bury();
  return 0;
}

NamespaceState* state_of_key(PyObject* self) {
  auto* k = reinterpret_cast<LockedName*>(self);
  NamespaceState* st = state_of(k->ns);
  return st && st->id == k->id ? st : nullptr;
}

// Every lookup of a locked name by its text compares with the engine's key.
PyObject* locked_name_compare(PyObject* self, PyObject* other, int op) {
  if (NamespaceState* st = state_of_key(self); st && st->dirty)
    mend(reinterpret_cast<LockedName*>(self)->ns);
  else if (!graveyard.empty() && !mending)
    bury();
  return PyUnicode_Type.tp_richcompare(self, other, op);
}

void locked_name_dealloc(PyObject* self) {
  auto* k = reinterpret_cast<LockedName*>(self);
  // The entry it keyed is gone and nothing else held the key: right after a
  // deletion, where the dict allows code to run again.
  if (NamespaceState* st = state_of_key(self); st && st->entries[k->index].key == self)
    put_back_under_new_key(k->ns, *st, k->index);
  PyTypeObject* type = Py_TYPE(self);
  PyUnicode_Type.tp_dealloc(self);
  Py_DECREF(type);
}

// Every lookup of a locked name finds the provided object: module-level names
// and, through the interpreter's general path, global names inside functions.
PyObject* ns_subscript(PyObject* self, PyObject* key) {
  if (NamespaceState* st = state_of(self)) {
    if (st->dirty) mend(self);
    if (!graveyard.empty()) bury();
    if ((st = state_of(self))) {
      const int i = locked_index(*st, key);
      if (i >= 0) return Py_NewRef(st->entries[static_cast<std::size_t>(i)].provided.get());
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
    if ((st = state_of(self))) {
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

// Direct writes, seen before they happen, in the middle of the dict's change:
// bookkeeping only.
int ns_watcher(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* new_value) {
  auto it = states().find(dict);
  if (it == states().end()) return 0;
  NamespaceState& st = it->second;
  switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED: {
      const int i = locked_index(st, key);
      if (i >= 0) {
        if (new_value == st.entries[static_cast<std::size_t>(i)].provided.get())
          return 0;  // put back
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
        if (i >= 0 && v != st.entries[static_cast<std::size_t>(i)].provided.get()) record(st, i, v);
      }
      mark_dirty(st);
      return 0;
    }
    case PyDict_EVENT_CLEARED:
      mark_dirty(st);
      return 0;
    case PyDict_EVENT_DEALLOCATED:
      states().erase(it);  // its references go to the graveyard
      return 0;
  }
  return 0;
}

// The compiled body of a function, of a method through its function, or nothing.
py::object code_of(py::handle obj) {
  PyObject* fn = obj.ptr();
  if (PyMethod_Check(fn)) fn = PyMethod_GET_FUNCTION(fn);
  if (!PyFunction_Check(fn)) return py::object();
  return py::reinterpret_borrow<py::object>(PyFunction_GET_CODE(fn));
}

py::bytes instruction_bytes(const py::object& code) {
  auto bytes =
      py::reinterpret_steal<py::bytes>(PyCode_GetCode(reinterpret_cast<PyCodeObject*>(code.ptr())));
  if (!bytes) throw py::error_already_set();
  return bytes;
}

}  // namespace

void prepare_locked_names() {
  if (namespace_type) return;
  // Both types are immutable and made only here: a program can neither patch
  // their behaviour for later runs nor make objects of them.
  constexpr unsigned long kFlags =
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
  static PyType_Slot key_slots[] = {
      {Py_tp_richcompare, reinterpret_cast<void*>(locked_name_compare)},
      {Py_tp_hash, nullptr},  // str's own, filled in below
      {Py_tp_dealloc, reinterpret_cast<void*>(locked_name_dealloc)},
      {0, nullptr},
  };
  key_slots[1].pfunc = reinterpret_cast<void*>(PyUnicode_Type.tp_hash);
  static PyType_Spec key_description = {"tessark.lockedname", sizeof(LockedName), 0, kFlags,
                                        key_slots};
  PyObject* key_type =
      PyType_FromSpecWithBases(&key_description, reinterpret_cast<PyObject*>(&PyUnicode_Type));
  if (!key_type) throw py::error_already_set();

  static PyType_Slot slots[] = {
      {Py_mp_subscript, reinterpret_cast<void*>(ns_subscript)},
      {Py_mp_ass_subscript, reinterpret_cast<void*>(ns_ass_subscript)},
      {0, nullptr},
  };
  static PyType_Spec description = {"tessark.namespace", 0, 0, kFlags, slots};
  PyObject* type =
      PyType_FromSpecWithBases(&description, reinterpret_cast<PyObject*>(&PyDict_Type));
  if (!type) throw py::error_already_set();
  const int watcher = PyDict_AddWatcher(ns_watcher);
  if (watcher < 0) throw py::error_already_set();
  locked_name_type = reinterpret_cast<PyTypeObject*>(key_type);
  namespace_type = reinterpret_cast<PyTypeObject*>(type);
  watcher_id = watcher;
}

LockedNamespace::LockedNamespace(const LockedFns& locked, const py::object& builtins)
    : locked_(locked) {
  prepare_locked_names();
  bury();
  py::tuple no_arguments;
  globals_ = py::reinterpret_steal<py::object>(
      PyDict_Type.tp_new(namespace_type, no_arguments.ptr(), nullptr));
  if (!globals_) throw py::error_already_set();
  PyObject* ns = globals_.ptr();
  if (PyDict_SetItemString(ns, "__builtins__", builtins.ptr()) < 0) throw py::error_already_set();
  NamespaceState& st = states()[ns];
  st = NamespaceState{};
  st.id = ++last_id;
  for (const auto& [name, object] : locked)
    st.entries.push_back({.name = LaterRef(py::str(name).release().ptr()),
                          .provided = LaterRef(object.inc_ref().ptr())});
  // Watched before anything can fail, so that the state goes with the dict.
  if (PyDict_Watch(watcher_id, ns) < 0) throw py::error_already_set();
  for (std::size_t i = 0; i < st.entries.size(); ++i) {
    py::object key = py::reinterpret_steal<py::object>(new_key(ns, st, i));
    if (!key || PyDict_SetItem(ns, key.ptr(), st.entries[i].provided.get()) < 0)
      throw py::error_already_set();
    st.entries[i].key = key.ptr();  // the namespace holds it from now on
  }
}

LockedNamespace::~LockedNamespace() {
  // The program's versions hold the namespace through their globals; dropping
  // them here lets the namespace go when the program is done with it.
  if (NamespaceState* st = state_of(globals_.ptr())) {
    st->closed = true;
    for (LockedEntry& entry : st->entries) entry.bound.reset();
  }
  bury();
}

std::vector<std::string> LockedNamespace::changed_names() const {
  std::vector<std::string> names;
  const NamespaceState* st = state_of(globals_.ptr());
  if (!st) return names;
  for (std::size_t i = 0; i < locked_.size(); ++i) {
    PyObject* mine = st->entries[i].bound.get();
    if (!mine) continue;
    py::object my_code = code_of(mine);
    if (!my_code) continue;  // classes, built-ins and plain values are never reported
    py::object their_code = code_of(st->entries[i].provided.get());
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
