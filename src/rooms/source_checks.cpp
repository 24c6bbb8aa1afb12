#include "source_checks.h"

#include <optional>
#include <vector>

#include "interpreter.h"

namespace py = pybind11;

namespace rooms {
namespace {

// The module's syntax tree, or nothing when the text has a syntax error
// (indentation and tab errors are syntax errors too).
std::optional<py::object> parse(const py::str& code) {
  const auto& t = tools();
  try {
    return t.compile(code, "<tessark>", "exec", t.only_ast_flag);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_SyntaxError)) return std::nullopt;
    throw;
  }
}

bool is(py::handle node, const py::object& kind) {
  return Py_TYPE(node.ptr()) == reinterpret_cast<PyTypeObject*>(kind.ptr());
}

// Every node beneath and including root, like ast.walk, but without recursion
// (trees may nest as deep as the parser allows) and without the ast module's
// Python code, which a program could have changed.
std::vector<py::object> walk(const py::object& root) {
  const auto& t = tools();
  std::vector<py::object> nodes, pending{root};
  while (!pending.empty()) {
    py::object node = std::move(pending.back());
    pending.pop_back();
    for (py::handle field : py::reinterpret_borrow<py::tuple>(node.attr("_fields"))) {
      if (!py::hasattr(node, field)) continue;
      py::object value = node.attr(field);
      if (py::isinstance(value, t.ast_AST)) {
        pending.push_back(value);
      } else if (py::isinstance<py::list>(value)) {
        for (py::handle item : value)
          if (py::isinstance(item, t.ast_AST))
            pending.push_back(py::reinterpret_borrow<py::object>(item));
      }
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

bool str_equals(py::handle text, std::string_view expected) {
  return py::isinstance<py::str>(text) && py::cast<std::string>(text) == expected;
}

}  // namespace

bool _has_subclass_of(const py::str& code, std::string_view base_name) {
  const auto& t = tools();
  auto tree = parse(code);
  if (!tree) return false;
  for (const auto& node : walk(*tree)) {
    if (!is(node, t.ast_ClassDef)) continue;
    for (py::handle base : node.attr("bases"))
      if (is(base, t.ast_Name) && str_equals(base.attr("id"), base_name)) return true;
  }
  return false;
}

std::set<std::string> _get_called_names(const py::str& code) {
  const auto& t = tools();
  std::set<std::string> names;
  auto tree = parse(code);
  if (!tree) return names;
  for (const auto& node : walk(*tree)) {
    if (!is(node, t.ast_Call)) continue;
    py::object callee = node.attr("func");
    if (is(callee, t.ast_Name))
      names.insert(py::cast<std::string>(callee.attr("id")));
    else if (is(callee, t.ast_Attribute))
      names.insert(py::cast<std::string>(callee.attr("attr")));
  }
  return names;
}

bool _fn_contains_yield(const py::str& code, std::string_view fn_name) {
  const auto& t = tools();
  auto tree = parse(code);
  if (!tree) return false;
  for (const auto& node : walk(*tree)) {
    if (!(is(node, t.ast_FunctionDef) || is(node, t.ast_AsyncFunctionDef))) continue;
    if (!str_equals(node.attr("name"), fn_name)) continue;
    for (const auto& inner : walk(node))
      if (is(inner, t.ast_Yield) || is(inner, t.ast_YieldFrom)) return true;
  }
  return false;
}

}  // namespace rooms
