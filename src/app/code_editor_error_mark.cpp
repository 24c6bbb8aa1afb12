// CodeEditor: the line an error names, and going to a line the console links to.
#include <QTextBlock>
#include <algorithm>

#include "code_editor.h"
#include "theme.h"

namespace app {

void CodeEditor::mark_error(int line, std::optional<int> column) {
  clear_error_mark();
  if (line < 1) return;
  // A line past the end (an unfinished last statement) is the last line.
  const QTextBlock block = document()->findBlockByNumber(std::min(line, blockCount()) - 1);
  error_mark_ = QTextCursor(block);
  error_line_text_ = block.text();
  if (column && *column >= 0 && *column < block.length()) error_column_ = column;
  show_error_mark();
}

void CodeEditor::clear_error_mark() {
  if (!error_mark_) return;
  error_mark_.reset();
  error_line_text_.clear();
  error_column_.reset();
  show_error_mark();
}

int CodeEditor::error_line() const {
  return error_mark_ ? error_mark_->blockNumber() + 1 : 0;
}

void CodeEditor::drop_mark_if_line_edited() {
  // The cursor at the line's start follows the line through edits above
  // it and new lines after it; a change in the line itself ends the mark.
  if (error_mark_ &&
      (error_mark_->positionInBlock() != 0 || error_mark_->block().text() != error_line_text_)) {
    clear_error_mark();
  }
}

void CodeEditor::show_error_mark() {
  QList<QTextEdit::ExtraSelection> selections;
  if (error_mark_) {
    QTextEdit::ExtraSelection line;
    line.cursor = *error_mark_;
    line.format.setBackground(QColor(ERROR_LINE_BG));
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    selections << line;
    const QTextBlock block = error_mark_->block();
    if (error_column_ && *error_column_ < block.length() - 1) {
      QTextEdit::ExtraSelection at;
      at.cursor = QTextCursor(block);
      at.cursor.setPosition(block.position() + *error_column_);
      at.cursor.setPosition(block.position() + *error_column_ + 1, QTextCursor::KeepAnchor);
      at.format.setBackground(QColor(RED));
      at.format.setForeground(QColor(BG));
      selections << at;
    }
  }
  setExtraSelections(selections);
  gutter_->update();
  viewport()->update();
}

void CodeEditor::go_to_line(int line) {
  if (line < 1) return;
  const QTextBlock block = document()->findBlockByNumber(std::min(line, blockCount()) - 1);
  QTextCursor cursor(block);
  if (error_column_ && error_mark_ && error_mark_->block() == block) {
    cursor.setPosition(block.position() + *error_column_);
  }
  setTextCursor(cursor);
  centerCursor();
  setFocus(Qt::OtherFocusReason);
}

}  // namespace app
