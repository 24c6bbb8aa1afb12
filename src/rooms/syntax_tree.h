#pragma once
// A program's syntax tree, read for what the source checks ask, by means no
// program can change. Call with the interpreter lock held.

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rooms {

// What the three source checks need from one tree.
struct SourceFacts {
  std::set<std::string> subclassed;  // plain names among the bases of every class definition
  std::set<std::string> called;      // the callee's name or last attribute of every call
  std::set<std::string> yielding;    // names of the function definitions with a yield beneath them
};

// The parser gave up with something other than a syntax error (source nested
// too deeply, say); what() is the error's last line, "MemoryError: ...".
class ParserFailure : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses `code` (UTF-8) as a whole module with the interpreter's own parser
// and reads the facts; a syntax error of any kind gives empty facts.
//
// The tree's node classes belong to the interpreter's shared ast module,
// which a program can change (a property over a field, a new _fields, new
// bases). So nothing is read through the classes: each node's own attribute
// dict is read with the field names the classes had at start-up. The parser
// fills those dicts only through the classes, so the tree is parsed here only
// while every node class is exactly as it was at start-up (each class's
// version tag, which the interpreter renews on every change to a class or its
// bases, is unchanged); otherwise it is parsed in a private interpreter of the
// engine's own, made on first need, whose classes no program has touched.
SourceFacts read_source(std::string_view code);

// Takes the main interpreter's node classes as they are, before any program runs.
void prepare_syntax_tree();

// True while the main interpreter's node classes are as they were at start-up,
// so that programs are read in the main interpreter.
bool node_classes_unchanged();

}  // namespace rooms
