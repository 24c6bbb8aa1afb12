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

// One program as one line of JSON: its file and the seven fields of a result.
std::string json_line(const Graded& graded);

// The catalogue as one JSON array, indented.
std::string catalogue_json();

// The whole grading as a JUnit XML document: one test case per program.
std::string junit_xml(const rooms::Room& room, const std::vector<Graded>& graded);

// One row per program: file, passed, reason, figure, elapsed, peak MB.
std::string csv_table(const rooms::Room& room, const std::vector<Graded>& graded);

}  // namespace judge
