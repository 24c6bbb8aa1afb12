#include "compile_warnings.h"

#include <stdexcept>

namespace py = pybind11;

namespace rooms {
namespace {

py::object owned(PyObject* made) {
  if (!made) {
    PyErr_Clear();
    throw std::runtime_error("cannot set up the engine's warning rules");
  }
  return py::reinterpret_steal<py::object>(made);
}

// A plain module object holding only what the warnings machinery reads.
py::object private_module(const py::object& filters) {
  py::object module = owned(PyModule_New("warnings"));
  py::object onceregistry = owned(PyDict_New());
  py::object defaultaction = owned(PyUnicode_FromString("default"));
  if (PyObject_SetAttrString(module.ptr(), "filters", filters.ptr()) < 0 ||
      PyObject_SetAttrString(module.ptr(), "onceregistry", onceregistry.ptr()) < 0 ||
      PyObject_SetAttrString(module.ptr(), "defaultaction", defaultaction.ptr()) < 0)
    owned(nullptr);
  return module;
}

const WarningRules* main_rules = nullptr;  // set once at start-up, held under the GIL

}  // namespace

WarningRules WarningRules::made_now() {
  WarningRules rules;
  py::object warnings = owned(PyImport_ImportModule("warnings"));
  // A copy of the filters as the interpreter set them up; the program's list
  // is the one it may change.
  py::object filters = owned(PyObject_GetAttrString(warnings.ptr(), "filters"));
  py::object start_up = owned(PySequence_List(filters.ptr()));
  py::object ignore_everything =
      owned(Py_BuildValue("[(sOOOi)]", "ignore", Py_None, PyExc_Warning, Py_None, 0));
  rules.shown_ = private_module(start_up);
  rules.ignored_ = private_module(ignore_everything);
  rules.context_ = owned(PyContext_New());
  rules.key_ = owned(PyUnicode_InternFromString("warnings"));
  return rules;
}

EngineWarnings::EngineWarnings(const WarningRules& rules, Mode mode)
    : key_(rules.key_.ptr()), context_(rules.context_.ptr()) {
  PyObject* modules = PyImport_GetModuleDict();
  if (PyDict_GetItemRef(modules, key_, &saved_module_) < 0) owned(nullptr);
  PyObject* mine = (mode == Mode::shown ? rules.shown_ : rules.ignored_).ptr();
  if (PyDict_SetItem(modules, key_, mine) < 0) {
    Py_CLEAR(saved_module_);
    owned(nullptr);
  }
  // An empty context holds no context-local filters, and entering it
  // allocates nothing that the run's memory figure would count.
  entered_ = PyContext_Enter(context_) == 0;
  if (!entered_) PyErr_Clear();
}

EngineWarnings::~EngineWarnings() {
  PyObject* raised = PyErr_GetRaisedException();
  if (entered_ && PyContext_Exit(context_) < 0) PyErr_Clear();
  PyObject* modules = PyImport_GetModuleDict();
  if (saved_module_) {
    if (PyDict_SetItem(modules, key_, saved_module_) < 0) PyErr_Clear();
    Py_DECREF(saved_module_);
  } else if (PyDict_DelItem(modules, key_) < 0) {
    PyErr_Clear();
  }
  PyErr_SetRaisedException(raised);
}

void prepare_warning_rules() {
  if (!main_rules) main_rules = new WarningRules(WarningRules::made_now());  // never released
}

const WarningRules& main_warning_rules() {
  prepare_warning_rules();
  return *main_rules;
}

}  // namespace rooms
