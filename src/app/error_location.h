#pragma once
// Where an error text points into the player's program. The engine's records
// carry no line numbers; the window reads them from the text the player sees,
// the interpreter's own "File "<tessark>", line N" entries.

#include <QList>
#include <QString>
#include <optional>

namespace app {

// One "File "<tessark>", line N" in a text: its span, and N.
struct LineReference {
  qsizetype start = 0;
  qsizetype length = 0;
  int line = 0;
};

// Every reference to a line of the player's program, in the order of the text.
QList<LineReference> line_references(const QString& text);

struct ErrorLocation {
  int line = 0;  // 1-based
  // A syntax error's column: where its caret points within shown_line.
  std::optional<int> caret;
  // The offending line as the error shows it, without its indentation.
  QString shown_line;
};

// The line an error names: the innermost entry of a traceback, or where a
// syntax error was found (with its column). None when the text names no line
// of the player's program.
std::optional<ErrorLocation> error_location(const QString& error_text);

// The caret's column as an index into editor_line, the line as the editor
// holds it now; none when the line no longer reads as the error showed it.
std::optional<int> caret_column(const ErrorLocation& location, const QString& editor_line);

}  // namespace app
