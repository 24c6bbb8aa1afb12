#include "syntax_tree.h"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compile_warnings.h"

namespace py = pybind11;

namespace rooms {
namespace {

// "Name: message" for the exception being raised, which is cleared.
std::string failure_text() {
  PyObject* raised = PyErr_GetRaisedException();
  if (!raised) return "RuntimeError: the program could not be read";
  std::string text = "Error";
  if (PyObject* name = PyType_GetName(Py_TYPE(raised))) {
    if (const char* utf8 = PyUnicode_AsUTF8(name)) text = utf8;
    Py_DECREF(name);
  }
  text += ": ";
  if (PyObject* message = PyObject_Str(raised)) {
    if (const char* utf8 = PyUnicode_AsUTF8(message)) text += utf8;
    Py_DECREF(message);
  }
  PyErr_Clear();
  Py_DECREF(raised);
  return text;
}

// An owned reference; null when the call that made it failed. No pybind11
// calls here: they would throw its exceptions inside the private interpreter.
py::object owned(PyObject* made) {
  return py::reinterpret_steal<py::object>(made);
}

[[noreturn]] void fail() {
  throw std::runtime_error(failure_text());
}

// One interpreter's node classes as they were when first read.
struct NodeClasses {
  PyTypeObject *class_def, *name, *call, *attribute, *function_def, *async_function_def, *yield,
      *yield_from;
  // Every node class with the names of its fields, as its _fields gave them.
  std::unordered_map<PyTypeObject*, std::vector<PyObject*>> fields;
  std::vector<std::pair<PyTypeObject*, unsigned int>> versions;
  PyObject *bases, *id, *func, *attr, *name_field;
  std::vector<py::object> held;  // what the pointers above point to
  WarningRules warnings;

  // Read from the current interpreter's _ast module.
  static NodeClasses made_now();
  // True when no node class, nor any class it inherits from, has changed.
  bool unchanged() const;

 private:
  PyObject* keep(py::object object) {
    if (!object) fail();
    held.push_back(std::move(object));
    return held.back().ptr();
  }
};

NodeClasses NodeClasses::made_now() {
  NodeClasses c;
  PyObject* ast = c.keep(owned(PyImport_ImportModule("_ast")));
  const auto type_of = [&](const char* name) {
    PyObject* type = c.keep(owned(PyObject_GetAttrString(ast, name)));
    if (!PyType_Check(type)) throw std::runtime_error(std::string("_ast.") + name);
    return reinterpret_cast<PyTypeObject*>(type);
  };
  c.class_def = type_of("ClassDef");
  c.name = type_of("Name");
  c.call = type_of("Call");
  c.attribute = type_of("Attribute");
  c.function_def = type_of("FunctionDef");
  c.async_function_def = type_of("AsyncFunctionDef");
  c.yield = type_of("Yield");
  c.yield_from = type_of("YieldFrom");
  PyObject* base = reinterpret_cast<PyObject*>(type_of("AST"));
  PyObject* names = c.keep(owned(PyObject_Dir(ast)));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
    PyObject* value = c.keep(owned(PyObject_GetAttr(ast, PyList_GET_ITEM(names, i))));
    if (!PyType_Check(value) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(value),
                                                  reinterpret_cast<PyTypeObject*>(base)))
      continue;
    auto* type = reinterpret_cast<PyTypeObject*>(value);
    PyObject* field_names = c.keep(owned(PyObject_GetAttrString(value, "_fields")));
    if (!PyTuple_Check(field_names)) throw std::runtime_error("_ast classes without _fields");
    std::vector<PyObject*>& kept = c.fields[type];
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(field_names); ++k)
      kept.push_back(PyTuple_GET_ITEM(field_names, k));
    if (!PyUnstable_Type_AssignVersionTag(type))
      throw std::runtime_error("_ast classes unversioned");
    c.versions.emplace_back(type, type->tp_version_tag);
  }
  c.bases = c.keep(owned(PyUnicode_InternFromString("bases")));
  c.id = c.keep(owned(PyUnicode_InternFromString("id")));
  c.func = c.keep(owned(PyUnicode_InternFromString("func")));
  c.attr = c.keep(owned(PyUnicode_InternFromString("attr")));
  c.name_field = c.keep(owned(PyUnicode_InternFromString("name")));
  c.warnings = WarningRules::made_now();
  return c;
}

bool NodeClasses::unchanged() const {
  for (const auto& [type, version] : versions)
    if (type->tp_version_tag != version) return false;
  return true;
}

// A field's value as the parser set it on the node, or null; borrowed, the
// node holds it.
PyObject* field_of(PyObject* attributes, PyObject* field) {
  PyObject* value = nullptr;
  if (PyDict_GetItemRef(attributes, field, &value) < 0) {
    PyErr_Clear();
    return nullptr;
  }
  Py_XDECREF(value);
  return value;
}

PyObject* field_of_node(PyObject* node, PyObject* field) {
  PyObject* attributes = PyObject_GenericGetDict(node, nullptr);
  if (!attributes) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject* value = field_of(attributes, field);
  Py_DECREF(attributes);
  return value;
}

void add_text(std::set<std::string>& names, PyObject* text) {
  Py_ssize_t size = 0;
  const char* data =
      text && PyUnicode_CheckExact(text) ? PyUnicode_AsUTF8AndSize(text, &size) : nullptr;
  if (data)
    names.emplace(data, static_cast<std::size_t>(size));
  else
    PyErr_Clear();
}

// Parses and reads with the current interpreter, whose node classes are `c`.
SourceFacts read_with(const NodeClasses& c, std::string_view code) {
  SourceFacts facts;
  // The interpreter refuses a text with a NUL as a syntax error; the C
  // parser would read only up to it.
  if (code.find('\0') != std::string_view::npos) return facts;
  const std::string text(code);
  py::object file_name = py::reinterpret_steal<py::object>(PyUnicode_FromString("<tessark>"));
  PyCompilerFlags flags{};
  flags.cf_flags = PyCF_ONLY_AST | PyCF_IGNORE_COOKIE;
  flags.cf_feature_version = PY_MINOR_VERSION;
  py::object tree;
  {
    // Warnings (an invalid escape) were written once already, when the run compiled.
    EngineWarnings quiet(c.warnings, EngineWarnings::Mode::ignored);
    tree = py::reinterpret_steal<py::object>(
        Py_CompileStringObject(text.c_str(), file_name.ptr(), Py_file_input, &flags, -1));
  }
  if (!tree) {
    if (PyErr_ExceptionMatches(PyExc_SyntaxError)) {
      PyErr_Clear();
      return facts;
    }
    throw ParserFailure(failure_text());
  }

  // Every node once, parents before children, without recursion: trees nest
  // as deep as the parser allows. No program code runs while they are read.
  struct Visit {
    PyObject* node;
    std::size_t parent;
    bool yields = false;
  };
  std::vector<Visit> order{{tree.ptr(), 0}};
  std::vector<std::size_t> functions;
  const auto visit_later = [&](PyObject* value, std::size_t parent) {
    const auto kind = c.fields.find(Py_TYPE(value));
    if (kind != c.fields.end() && !kind->second.empty()) order.push_back({value, parent});
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    PyObject* node = order[i].node;
    PyTypeObject* type = Py_TYPE(node);
    const auto kind = c.fields.find(type);
    if (kind == c.fields.end()) continue;
    PyObject* attributes = PyObject_GenericGetDict(node, nullptr);
    if (!attributes) {
      PyErr_Clear();
      continue;
    }
    for (PyObject* field : kind->second) {
      PyObject* value = field_of(attributes, field);
      if (!value) continue;
      if (PyList_CheckExact(value)) {
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(value); ++k)
          visit_later(PyList_GET_ITEM(value, k), i);
      } else {
        visit_later(value, i);
      }
    }
    if (type == c.class_def) {
      PyObject* bases = field_of(attributes, c.bases);
      if (bases && PyList_CheckExact(bases))
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(bases); ++k) {
          PyObject* base = PyList_GET_ITEM(bases, k);
          if (Py_TYPE(base) == c.name) add_text(facts.subclassed, field_of_node(base, c.id));
        }
    } else if (type == c.call) {
      PyObject* callee = field_of(attributes, c.func);
      if (callee && Py_TYPE(callee) == c.name)
        add_text(facts.called, field_of_node(callee, c.id));
      else if (callee && Py_TYPE(callee) == c.attribute)
        add_text(facts.called, field_of_node(callee, c.attr));
    } else if (type == c.function_def || type == c.async_function_def) {
      functions.push_back(i);
    } else if (type == c.yield || type == c.yield_from) {
      order[i].yields = true;
    }
    Py_DECREF(attributes);
  }
  // A yield counts for every definition above it.
  for (std::size_t i = order.size(); i-- > 1;)
    if (order[i].yields) order[order[i].parent].yields = true;
  for (std::size_t i : functions)
    if (order[i].yields) add_text(facts.yielding, field_of_node(order[i].node, c.name_field));
  return facts;
}

const NodeClasses* main_classes = nullptr;  // set once at start-up, held under the GIL

// A thread state of its own in a fresh interpreter, for as long as it lives;
// the interpreter ends with it. Its node classes are new, and no program can
// reach the interpreter: the interpreter lock is held from start to end.
class PrivateInterpreter {
 public:
  PrivateInterpreter() : outer_(PyThreadState_Get()) {
    PyInterpreterConfig config = {
        .use_main_obmalloc = 1,
        .allow_fork = 0,
        .allow_exec = 0,
        .allow_threads = 0,
        .allow_daemon_threads = 0,
        .check_multi_interp_extensions = 0,
        .gil = PyInterpreterConfig_SHARED_GIL,
    };
    const PyStatus status = Py_NewInterpreterFromConfig(&inner_, &config);
    if (PyStatus_Exception(status) || !inner_) {
      PyThreadState_Swap(outer_);
      throw ParserFailure(std::string("RuntimeError: no interpreter to read the program with: ") +
                          (status.err_msg ? status.err_msg : "unknown error"));
    }
  }
  ~PrivateInterpreter() {
    Py_EndInterpreter(inner_);
    PyThreadState_Swap(outer_);
  }
  PrivateInterpreter(const PrivateInterpreter&) = delete;
  PrivateInterpreter& operator=(const PrivateInterpreter&) = delete;

 private:
  PyThreadState* outer_;
  PyThreadState* inner_ = nullptr;
};

}  // namespace

void prepare_syntax_tree() {
  if (!main_classes) main_classes = new NodeClasses(NodeClasses::made_now());  // never released
}

bool node_classes_unchanged() {
  prepare_syntax_tree();
  return main_classes->unchanged();
}

SourceFacts read_source(std::string_view code) {
  prepare_syntax_tree();
  if (main_classes->unchanged()) return read_with(*main_classes, code);
  // A program changed the shared node classes. The private interpreter costs
  // some milliseconds, after the clock and the tracer have been read.
  PrivateInterpreter fresh;
  NodeClasses classes;
  try {
    classes = NodeClasses::made_now();
  } catch (const std::runtime_error& e) {
    throw ParserFailure(e.what());
  }
  return read_with(classes, code);
}

}  // namespace rooms
