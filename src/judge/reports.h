#pragma once
// How graded programs are written out: the window's screen as text, one JSON
// object per line, and the JUnit and CSV reports for other tools.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "grading.h"
#include "rooms.h"

namespace judge {

// What the window's console shows: the error text or else the output,
// trimmed, then the tamper warning if the window shows it (not on a pass).
std::string console_text(const Graded& graded);

// The window's big figure; for a process that ended before the engine read
// the traced peak, a dash stands in for the MB.
std::string figure_text(const rooms::Room& room, const Graded& graded);

// Control characters written as escapes (\r, \x1b, ...), line feeds and tabs
// left as they are: a program's text cannot move a terminal's cursor over the
// verdict, nor break an XML document.
std::string escape_controls(std::string_view text);

// One program as the window shows it: verdict line, figure, console. With a
// header when there are several programs; escaped when going to a terminal.
std::string screen_text(const rooms::Room& room, const Graded& graded, bool with_header,
                        bool escaped);
std::string summary_line(std::size_t passed, std::size_t failed);

// One program as one line of JSON: its file and the seven fields of a result,
// and the isolation; with `rules`, also the room's title, the file's index in
// the whole list, the number of files in it and each rule's result.
std::string json_line(const rooms::Room& room, const Graded& graded, bool rules,
                      std::size_t files = 0);

// Each of the room's rules for a graded program. A run the judge could not
// take in at all says so in its first rule and leaves the others unjudged.
std::vector<rooms::RuleCheck> rule_checks(const rooms::Room& room, const Graded& graded);

// For each rule, how many of the files failed it (a class's pass rates).
std::string class_summary(const std::vector<Graded>& graded);

// A program that did not even parse: no rule of it was really tried.
bool is_syntax_error(const Graded& graded);

// The catalogue as one JSON array, indented.
std::string catalogue_json();

// The whole grading as a JUnit XML document: one test case per program, or
// with `rules` one per rule, named after the rule, with the file as its class.
std::string junit_xml(const rooms::Room& room, const std::vector<Graded>& graded, bool rules);

// One row per program: file, passed, reason, figure, elapsed, peak MB,
// isolation; with `rules` also the names of the rules failed.
std::string csv_table(const rooms::Room& room, const std::vector<Graded>& graded, bool rules);

// The course platforms' results.json, one test per rule per file, one point
// each. `seconds` is the whole run's wall clock.
std::string gradescope_json(const std::vector<Graded>& graded, double seconds);
std::string prairielearn_json(const std::vector<Graded>& graded);
std::string exercism_json(const Graded& graded);  // version 3, for one program

// TAP 14: the version and plan, then a test point per file with its rules as
// a subtest, and the failure reason as a diagnostic.
std::string tap_header(std::size_t files);
std::string tap_point(const Graded& graded, std::size_t number);

}  // namespace judge
