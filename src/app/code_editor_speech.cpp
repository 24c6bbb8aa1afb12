// CodeEditor: the indentation of the line the player is on, heard. Python's
// structure is in the leading spaces, which a screen reader does not read by
// default; one short "indent 8" says it when it changes.
#include "announce.h"
#include "code_editor.h"
#include "speech.h"

namespace app {

void CodeEditor::follow_line_depth() {
  const QTextBlock line = textCursor().block();
  const QTextBlock before = heard_line_.block();
  if (!heard_line_.isNull() && line == before) return;
  const bool first = heard_line_.isNull();
  // A cursor at the line's start follows it through edits above it, and
  // stays at its start as the line is typed.
  heard_line_ = QTextCursor(line);
  heard_line_.setKeepPositionOnInsert(true);
  if (first || hush_ || !hasFocus()) return;
  const int depth = speech::indent_depth(line.text());
  if (depth != speech::indent_depth(before.text())) announce(this, speech::indent(depth));
}

void CodeEditor::tell_depth_change(const QTextBlock& line, int before) {
  // A key that moved to another line has been heard through the move.
  if (textCursor().block() != line) return;
  const int depth = speech::indent_depth(line.text());
  if (depth != before) announce(this, speech::indent(depth));
}

}  // namespace app
