// CodeEditor: the keys a learner expects of a Python editor, and Tab's two
// modes.
#include <QKeyEvent>
#include <QTextBlock>

#include "announce.h"
#include "code_editor.h"
#include "speech.h"

namespace app {

namespace {

constexpr int kIndent = 4;

bool only(const QKeyEvent* event, Qt::KeyboardModifiers modifiers) {
  return (event->modifiers() & ~Qt::KeypadModifier) == modifiers;
}

qsizetype leading_blanks(const QString& text) {
  qsizetype n = 0;
  while (n < text.size() && (text[n] == u' ' || text[n] == u'\t')) ++n;
  return n;
}

}  // namespace

void CodeEditor::_insert_spaces() {
  const int anchor = textCursor().anchor();
  const int position = textCursor().position();
  QTextCursor at(document());
  at.setPosition(position);
  at.insertText(QString(kIndent, u' '));
  if (position > anchor) {
    // The spaces went in right after the selection, which must not grow to
    // take them in.
    QTextCursor kept(document());
    kept.setPosition(anchor);
    kept.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(kept);
  }
  ensureCursorVisible();
}

void CodeEditor::new_line_keeping_indent() {
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  const QString before = cursor.block().text().left(cursor.positionInBlock());
  QString added = u'\n' + before.left(leading_blanks(before));
  if (before.trimmed().endsWith(u':')) added += QString(kIndent, u' ');
  cursor.insertText(added);
  cursor.endEditBlock();
  setTextCursor(cursor);
  ensureCursorVisible();
}

bool CodeEditor::back_to_indent_stop() {
  QTextCursor cursor = textCursor();
  const int column = cursor.positionInBlock();
  if (cursor.hasSelection() || column == 0) return false;
  const QString before = cursor.block().text().left(column);
  if (before.count(u' ') != before.size()) return false;
  cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor,
                      (column - 1) % kIndent + 1);
  cursor.removeSelectedText();
  setTextCursor(cursor);
  return true;
}

void CodeEditor::dedent_lines() {
  const QTextCursor cursor = textCursor();
  const QTextBlock first = document()->findBlock(cursor.selectionStart());
  QTextBlock last = document()->findBlock(cursor.selectionEnd());
  // A selection that ends at the very start of a line does not take it in.
  if (last != first && cursor.selectionEnd() == last.position()) last = last.previous();
  QTextCursor edit(document());
  edit.beginEditBlock();
  for (QTextBlock block = first; block.isValid(); block = block.next()) {
    const QString text = block.text();
    int spaces = 0;
    while (spaces < kIndent && spaces < text.size() && text[spaces] == u' ') ++spaces;
    if (spaces > 0) {
      edit.setPosition(block.position());
      edit.setPosition(block.position() + spaces, QTextCursor::KeepAnchor);
      edit.removeSelectedText();
    }
    if (block == last) break;
  }
  edit.endEditBlock();
  ensureCursorVisible();
}

void CodeEditor::set_tab_moves_focus(bool moves) {
  if (moves == tabChangesFocus()) return;
  setTabChangesFocus(moves);
  describe();
  announce(this, moves ? QStringLiteral("Tab moves the focus") : QStringLiteral("Tab indents"));
}

void CodeEditor::describe() {
  // Heard on every visit, so one short sentence; F1 tells every key.
  setAccessibleDescription(tabChangesFocus()
                               ? QStringLiteral("Your program; Tab moves on, Ctrl+M to indent.")
                               : QStringLiteral("Your program; Tab indents, Ctrl+M to move on."));
}

void CodeEditor::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const QTextBlock line = textCursor().block();
  const int depth = speech::indent_depth(line.text());
  if (key == Qt::Key_M && only(event, Qt::ControlModifier)) {
    set_tab_moves_focus(!tabChangesFocus());
  } else if (key == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier)) {
    _insert_spaces();
    tell_depth_change(line, depth);
  } else if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && only(event, Qt::ShiftModifier))) {
    dedent_lines();
    tell_depth_change(line, depth);
  } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
             !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    // Shift+Return too: the toolkit's line separator is no line break to the
    // interpreter.
    new_line_keeping_indent();
  } else if (key == Qt::Key_Backspace && only(event, Qt::NoModifier) && back_to_indent_stop()) {
    // Back to the previous stop of four, in the line's indentation.
    tell_depth_change(line, depth);
  } else {
    QPlainTextEdit::keyPressEvent(event);
    // A Backspace that took the last blank of the indentation by hand.
    if (key == Qt::Key_Backspace) tell_depth_change(line, depth);
    return;
  }
  event->accept();
}

}  // namespace app
