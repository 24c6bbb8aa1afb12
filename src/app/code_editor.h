#pragma once
// The player's program editor: Tab types four spaces, and the insertion
// cursor has a colour of its own, apart from the text's.

#include <QColor>
#include <QPlainTextEdit>
#include <QTimer>

namespace app {

class CodeEditor : public QPlainTextEdit {
 public:
  explicit CodeEditor(QWidget* parent = nullptr);

  void set_caret_color(const QColor& color);

  // Four spaces at the insertion cursor; a selection stays as it was.
  void _insert_spaces();

  // Replaces the whole text as one undoable edit, cursor and view at the top.
  void replace_text(const QString& text);

  // The text exactly as typed, lines ending in line feeds.
  QString program_text() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void restart_blink();
  void update_caret();

  QColor caret_color_;
  QTimer blink_;
  bool caret_on_ = true;
  QRect painted_caret_;
};

}  // namespace app
