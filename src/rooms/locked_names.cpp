#include "locked_names.h"

#include <Python.h>

#include <unordered_map>

#include "interpreter.h"

namespace py = pybind11;

namespace rooms {
namespace {

// What a run namespace keeps beside its own entries. Held here rather than in
// the dict object so that the namespace can stay a plain dict subclass.
struct NamespaceState {
  py::dict locked;       // name -> provided object
  py::dict bound;        // name -> the program's last binding of it
  bool dirty = false;    // a direct write may have replaced a provided object
  bool healing = false;  // our own writes, which the watcher must not record
  bool closed = false;   // the run is over: record nothing more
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

// Puts the provided objects back where a direct write (a `global` statement in
// a function, dict methods on globals()) replaced or removed them, so that code
// that reads the dict without going through the lookups below still finds them.
void heal(PyObject* ns, NamespaceState& st) {
  if (!st.dirty) return;
  st.dirty = false;
  st.healing = true;
  PyObject* exc = PyErr_GetRaisedException();
  for (auto [name, provided] : st.locked) {
    PyObject* current = nullptr;
    if (PyDict_GetItemRef(ns, name.ptr(), &current) < 0) PyErr_Clear();
    if (current != provided.ptr() && PyDict_SetItem(ns, name.ptr(), provided.ptr()) < 0)
      PyErr_Clear();
    Py_XDECREF(current);
  }
  PyErr_SetRaisedException(exc);
  st.healing = false;
}

void record(NamespaceState& st, PyObject* name, PyObject* value) {
  if (st.closed) return;
  if (value) {
    if (PyDict_SetItem(st.bound.ptr(), name, value) < 0) PyErr_Clear();
  } else if (PyDict_DelItem(st.bound.ptr(), name) < 0) {
    PyErr_Clear();  // unbinding a name the program never bound
  }
}

// A direct write is seen only before it happens, when the dict may not be
// changed; the provided objects go back at the program's next call or return,
// before any code that reads the dict directly (a class body) can start.
int heal_at_next_event(PyObject* ns, PyFrameObject*, int, PyObject*);

void heal_soon(PyObject* ns) {
  PyThreadState* ts = PyThreadState_Get();
  if (ts->c_profilefunc == heal_at_next_event) return;
  if (ts->c_profilefunc)
    return;  // the program profiles itself; lookups still find the provided objects
  PyEval_SetProfile(heal_at_next_event, ns);
}

int heal_at_next_event(PyObject* ns, PyFrameObject*, int, PyObject*) {
  PyEval_SetProfile(nullptr, nullptr);
  if (NamespaceState* st = state_of(ns)) heal(ns, *st);
  return 0;
}

// Every lookup of a locked name finds the provided object: module-level names
// and, since a namespace that is not an exact dict makes the interpreter take
// its general path, global names inside functions too.
PyObject* ns_subscript(PyObject* self, PyObject* key) {
  if (NamespaceState* st = state_of(self)) {
    heal(self, *st);
    PyObject* provided = nullptr;
    int found = PyDict_GetItemRef(st->locked.ptr(), key, &provided);
    if (found < 0) return nullptr;
    if (found) return provided;
  }
  return PyDict_Type.tp_as_mapping->mp_subscript(self, key);
}

// A binding of a locked name (definition, assignment, import, for target,
// globals()[...] = ..., del) is recorded and leaves the provided object in place.
int ns_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  if (NamespaceState* st = state_of(self)) {
    heal(self, *st);
    int locked = PyDict_Contains(st->locked.ptr(), key);
    if (locked < 0) return -1;
    if (locked) {
      record(*st, key, value);
      return 0;
    }
  }
  return PyDict_Type.tp_as_mapping->mp_ass_subscript(self, key, value);
}

// Writes that bypass the methods above (STORE_GLOBAL and dict methods store
// into the dict directly) are seen here, before they happen.
int ns_watcher(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* new_value) {
  auto it = states().find(dict);
  if (it == states().end()) return 0;
  NamespaceState& st = it->second;
  switch (event) {
    case PyDict_EVENT_ADDED:
    case PyDict_EVENT_MODIFIED:
    case PyDict_EVENT_DELETED: {
      if (st.healing) return 0;
      int locked = PyDict_Contains(st.locked.ptr(), key);
      if (locked < 0) PyErr_Clear();
      if (locked > 0) {
        record(st, key, event == PyDict_EVENT_DELETED ? nullptr : new_value);
        st.dirty = true;
        heal_soon(dict);
      }
      return 0;
    }
    case PyDict_EVENT_CLEARED:
    case PyDict_EVENT_CLONED:
      st.dirty = true;
      heal_soon(dict);
      return 0;
    case PyDict_EVENT_DEALLOCATED: {
      // Moved out first: dropping the references may free other namespaces,
      // which come back here.
      NamespaceState gone = std::move(st);
      states().erase(it);
      return 0;
    }
  }
  return 0;
}

struct NamespaceType {
  PyObject* type = nullptr;
  int watcher = -1;
};

const NamespaceType& namespace_type() {
  static NamespaceType made;  // filled under the interpreter lock, once
  if (!made.type) {
    static PyType_Slot slots[] = {
        {Py_mp_subscript, reinterpret_cast<void*>(ns_subscript)},
        {Py_mp_ass_subscript, reinterpret_cast<void*>(ns_ass_subscript)},
        {0, nullptr},
    };
    static PyType_Spec description = {"tessark.namespace", 0, 0, Py_TPFLAGS_DEFAULT, slots};
    made.type = PyType_FromSpecWithBases(&description, reinterpret_cast<PyObject*>(&PyDict_Type));
    if (!made.type) throw py::error_already_set();
    made.watcher = PyDict_AddWatcher(ns_watcher);
    if (made.watcher < 0) throw py::error_already_set();
  }
  return made;
}

// The compiled body of a function, of a method through its function, or nothing.
py::object code_of(py::handle obj) {
  PyObject* fn = obj.ptr();
  if (PyMethod_Check(fn)) fn = PyMethod_GET_FUNCTION(fn);
  if (!PyFunction_Check(fn)) return py::object();
  return py::reinterpret_borrow<py::object>(PyFunction_GET_CODE(fn));
}

py::bytes instruction_bytes(const py::object& code) {
  return py::reinterpret_steal<py::bytes>(
      PyCode_GetCode(reinterpret_cast<PyCodeObject*>(code.ptr())));
}

}  // namespace

LockedNamespace::LockedNamespace(const LockedFns& locked) : locked_(locked) {
  const NamespaceType& type = namespace_type();
  globals_ = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(type.type));
  if (!globals_) throw py::error_already_set();
  globals_[py::str("__builtins__")] = tools().builtins;
  NamespaceState st;
  for (const auto& [name, object] : locked) {
    py::str key(name);
    globals_[key] = object;
    st.locked[key] = object;
  }
  states().emplace(globals_.ptr(), std::move(st));
  if (PyDict_Watch(type.watcher, globals_.ptr()) < 0) throw py::error_already_set();
}

LockedNamespace::~LockedNamespace() {
  // The program's versions hold the namespace through their globals; dropping
  // them here lets the namespace go when the program is done with it.
  if (NamespaceState* st = state_of(globals_.ptr())) {
    st->closed = true;
    py::dict bound = std::move(st->bound);
    st->bound = py::dict();
  }
}

std::vector<std::string> LockedNamespace::changed_names() const {
  std::vector<std::string> names;
  const NamespaceState* st = state_of(globals_.ptr());
  if (!st) return names;
  for (const auto& [name, provided] : locked_) {
    PyObject* mine = PyDict_GetItemString(st->bound.ptr(), name.c_str());
    if (!mine) continue;
    py::object my_code = code_of(mine);
    if (!my_code) continue;  // classes, built-ins and plain values are never reported
    py::object their_code = code_of(provided);
    // A function bound over a provided class has nothing to compare with, but
    // its code was ignored all the same, so it is reported.
    if (!their_code || !instruction_bytes(my_code).equal(instruction_bytes(their_code)))
      names.push_back(name);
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
