#pragma once
// Reads a program's syntax tree, without running it, for the constructs a room
// demands. Each check parses the text itself with the interpreter's own parser;
// a text with a syntax error gives the empty answer. A parser failure of any
// other kind (source nested too deep for the parser) throws ParserFailure.
// Call with the interpreter lock held.

#include <pybind11/pybind11.h>

#include <set>
#include <string>
#include <string_view>

#include "syntax_tree.h"

namespace rooms {

// True when some class anywhere lists the plain name base_name among its bases.
bool _has_subclass_of(const pybind11::str& code, std::string_view base_name);

// Every name called anywhere: a plain callee's name, an attribute callee's last part.
std::set<std::string> _get_called_names(const pybind11::str& code);

// True when some function named fn_name has a yield or yield from beneath it.
bool _fn_contains_yield(const pybind11::str& code, std::string_view fn_name);

// All three answers from one parse, for a run that asks for several.
SourceFacts source_facts(const pybind11::str& code);

}  // namespace rooms
