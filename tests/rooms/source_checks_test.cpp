// The three syntax-tree checks, on the cases where a naive reading goes wrong.

#include "source_checks.h"

#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <set>
#include <string>

#include "rooms.h"
#include "syntax_tree.h"

namespace py = pybind11;
using rooms::_fn_contains_yield;
using rooms::_get_called_names;
using rooms::_has_subclass_of;

namespace {

// Holds a source text and whether the check under test should report true for it.
struct Case {
  const char* code;
  bool expected;
};

}  // namespace

// Only a base written as the plain name Door counts, at any depth. Attribute bases, subscripts, a
// metaclass keyword, defining Door itself, a different case, a comment and unparsable text all
// give false rather than an error.
TEST(SubclassCheck, OnlyPlainNamedBasesCount) {
  const Case cases[] = {
      {"class A(Door): pass\n", true},
      {"class A(Base, Door, metaclass=M): pass\n", true},
      {"def f():\n    if x:\n        class A(Door): pass\n", true},
      {"class Outer:\n    class Inner(Door): pass\n", true},
      {"class A(m.Door): pass\n", false},
      {"class A(Generic[Door]): pass\n", false},
      {"class A(metaclass=Door): pass\n", false},
      {"class Door: pass\n", false},
      {"class A(door): pass\n", false},
      {"# class A(Door): pass\n", false},
      {"class A(Door) pass\n", false},  // syntax error
  };
  // The checks take Python strings, so the GIL is held while the cases run.
  py::gil_scoped_acquire gil;
  for (const auto& c : cases)
    EXPECT_EQ(_has_subclass_of(py::str(c.code), "Door"), c.expected) << c.code;
}

// A call counts the callee's plain name, or the last part of an attribute. In f()() the outer
// callee is a call, so only f counts. Subscripted or lambda callees, bare decorators, and text in
// comments or strings add nothing. Defaults, annotations, f-strings, comprehensions and bodies
// never run do count, and unparsable text gives an empty set.
TEST(CalledNames, PlainAndLastAttributePartWhereverTheCallStands) {
  struct Names {
    const char* code;
    std::set<std::string> names;
  };
  const Names cases[] = {
      {"asyncio.gather(x)\n", {"gather"}},
      {"a.b.c()\n", {"c"}},
      {"f()()\n", {"f"}},
      {"fs[0]()\n", {}},
      {"(lambda: 1)()\n", {}},
      {"super().open()\n", {"super", "open"}},
      {"x = f'{g()}'\n", {"g"}},
      {"@deco\ndef h(): pass\n", {}},
      {"@deco()\ndef h(a=dflt(), b: ann() = 1): pass\n", {"deco", "dflt", "ann"}},
      {"def never():\n    hidden()\n", {"hidden"}},
      {"y = [k() for _ in r]\nz = lambda: inner()\n", {"k", "inner"}},
      {"Door()\n", {"Door"}},
      {"# called()\ns = 'called()'\n", {}},
      {"f(\n", {}},  // syntax error
  };
  py::gil_scoped_acquire gil;
  for (const auto& c : cases) EXPECT_EQ(_get_called_names(py::str(c.code)), c.names) << c.code;
}

// A def or async def named exactly gen counts when a yield or yield from lies anywhere beneath it.
// That includes a nested function's yield and one in a default value, and gen may itself be
// nested. A lambda, a generator expression, another name or case, and unparsable text give false.
TEST(YieldCheck, AnyDefinitionOfTheNameWithAYieldBeneathIt) {
  const Case cases[] = {
      {"def gen():\n    yield 1\n", true},
      {"def gen():\n    yield from range(3)\n", true},
      {"def gen():\n    return (x for x in range(3))\n", false},
      {"def gen():\n    def inner():\n        yield 1\n    return 0\n", true},
      {"class S:\n    async def gen(self):\n        yield 1\n", true},
      {"def outer():\n    def gen():\n        yield 1\n", true},
      {"gen = lambda: (yield)\n", false},
      {"def gen(): return 1\ndef gen():\n    yield 2\n", true},
      {"def gen(a=(yield)): pass\n", true},
      {"def other():\n    yield 1\ndef gen(): pass\n", false},
      {"def Gen():\n    yield 1\n", false},
      {"def gen():\n    yield 1\n  x\n", false},  // syntax error
  };
  py::gil_scoped_acquire gil;
  for (const auto& c : cases)
    EXPECT_EQ(_fn_contains_yield(py::str(c.code), "gen"), c.expected) << c.code;
}

TEST(SourceChecks, ReadTheTextAfterTabExpansionOnly) {
  // Blanks and a tab that line up only once tabs are expanded to four columns.
  py::gil_scoped_acquire gil;
  // Python treats the tab as inconsistent with the four blanks, so the unexpanded text does not
  // parse and the check gives false. Once expandtabs(4) lines the tab up with the blanks, the
  // yield is found.
  py::str mixed("def gen():\n    if x: pass\n\tyield 1\n");
  EXPECT_FALSE(_fn_contains_yield(mixed, "gen"));
  EXPECT_TRUE(_fn_contains_yield(mixed.attr("expandtabs")(4), "gen"));
}

// A program that only uses the ast module leaves its classes as they were, so
// later programs are still read in the main interpreter, without the cost of
// a private one.
TEST(SourceChecks, ProgramsUsingTheAstModuleLeaveItsClassesAlone) {
  // A room with no rules, so the run only executes the program that uses the ast module.
  const rooms::Room room{.id = "a", .measure = rooms::MeasureKind::time, .threshold = 5.0};
  const rooms::RunResult r = rooms::run_room(room, R"py(import ast
tree = ast.parse("class A(B):\n    def f(self):\n        yield g(x.y)\n")
names = [type(node).__name__ for node in ast.walk(tree)]
print(ast.dump(tree)[:20], ast.unparse(tree).count("yield"), len(names))
class Visitor(ast.NodeVisitor):
    def visit_Name(self, node):
        print(node.id, node._fields, node.lineno)
Visitor().visit(tree)
print(ast.Name.__annotations__ if hasattr(ast.Name, "__annotations__") else "")
print(ast.literal_eval("[1, 2]"), ast.Name(id="x").id, ast.copy_location(ast.Name("y"), tree.body[0]).lineno)
)py");
  ASSERT_FALSE(r.error) << *r.error;
  // ast.dump of the parsed tree begins "Module(body=[ClassD", showing the program's ast calls
  // worked.
  EXPECT_NE(r.output.find("Module(body=[ClassD"), std::string::npos) << r.output;
  py::gil_scoped_acquire gil;
  // Checked after the run, with the GIL held, because the check reads the ast module's classes.
  EXPECT_TRUE(rooms::node_classes_unchanged());
}
