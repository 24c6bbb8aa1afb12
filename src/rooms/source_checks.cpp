/*
 * Thin checks over read_source: each turns the program text to UTF-8, parses it once, and answers
 * from one field of the resulting SourceFacts.
 */
#include "source_checks.h"

#include <Python.h>

namespace py = pybind11;

namespace rooms {

SourceFacts source_facts(const py::str& code) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(code.ptr(), &size);
  if (!utf8) {
    // A lone surrogate: no parser reads such a text.
    PyErr_Clear();
    // Empty facts make every check answer false or an empty set.
    return {};
  }
  return read_source({utf8, static_cast<std::size_t>(size)});
}

bool _has_subclass_of(const py::str& code, std::string_view base_name) {
  return source_facts(code).subclassed.contains(std::string(base_name));
}

std::set<std::string> _get_called_names(const py::str& code) {
  return source_facts(code).called;
}

bool _fn_contains_yield(const py::str& code, std::string_view fn_name) {
  return source_facts(code).yielding.contains(std::string(fn_name));
}

}  // namespace rooms
