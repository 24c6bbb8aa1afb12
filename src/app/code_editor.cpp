#include "code_editor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

namespace app {

namespace {
constexpr int kCaretWidth = 2;
}  // namespace

CodeEditor::CodeEditor(QWidget* parent) : QPlainTextEdit(parent), caret_color_(Qt::white) {
  // The toolkit draws its caret in the text colour; this one is drawn here.
  setCursorWidth(0);
  setViewportMargins(12, 10, 12, 10);
  const int flash = QApplication::cursorFlashTime();
  blink_.setInterval(flash > 0 ? flash / 2 : 500);
  connect(&blink_, &QTimer::timeout, this, [this] {
    caret_on_ = !caret_on_;
    update_caret();
  });
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::restart_blink);
}

void CodeEditor::set_caret_color(const QColor& color) {
  caret_color_ = color;
  update_caret();
}

void CodeEditor::_insert_spaces() {
  const int anchor = textCursor().anchor();
  const int position = textCursor().position();
  QTextCursor at(document());
  at.setPosition(position);
  at.insertText(QStringLiteral("    "));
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

void CodeEditor::replace_text(const QString& text) {
  QTextCursor all(document());
  all.beginEditBlock();
  all.select(QTextCursor::Document);
  all.insertText(text);
  all.endEditBlock();
  QTextCursor start(document());
  setTextCursor(start);
  ensureCursorVisible();
}

QString CodeEditor::program_text() const {
  // toPlainText would turn no-break spaces into plain ones; a program may
  // hold them in its strings.
  QString text = document()->toRawText();
  for (QChar& c : text) {
    if (c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1)) c = u'\n';
  }
  return text;
}

void CodeEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Tab) {
    _insert_spaces();
    event->accept();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & Qt::ShiftModifier)) {
    // Shift+Return would insert a line separator, which is no line break to
    // the interpreter; every Return starts a new line.
    QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier,
                    event->text(), event->isAutoRepeat(), event->count());
    QPlainTextEdit::keyPressEvent(&plain);
    event->setAccepted(plain.isAccepted());
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void CodeEditor::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  if (!hasFocus() || !caret_on_) {
    painted_caret_ = {};
    return;
  }
  QRect caret = cursorRect();
  caret.setWidth(kCaretWidth);
  QPainter painter(viewport());
  painter.fillRect(caret, caret_color_);
  painted_caret_ = caret;
}

void CodeEditor::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  restart_blink();
}

void CodeEditor::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  blink_.stop();
  update_caret();
}

void CodeEditor::restart_blink() {
  caret_on_ = true;
  if (hasFocus()) blink_.start();
  update_caret();
}

void CodeEditor::update_caret() {
  // Both where the caret was drawn and where it is now.
  QRect now = cursorRect();
  now.setWidth(kCaretWidth);
  viewport()->update(painted_caret_.adjusted(-1, 0, 1, 0));
  viewport()->update(now.adjusted(-1, 0, 1, 0));
}

}  // namespace app
