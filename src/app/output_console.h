#pragma once
// The read-only output console: a fixed number of lines high, wrapping at
// word boundaries, without scroll bars. The lines of the player's program
// that an error names are links back to the editor.

#include <QPlainTextEdit>

namespace app {

class OutputConsole : public QPlainTextEdit {
  Q_OBJECT

 public:
  OutputConsole(const QFont& font, int lines, QWidget* parent = nullptr);

  // A new font; the console stays as many lines high.
  void set_text_font(const QFont& font);

  // What the player may do with the text: select it, and follow its links.
  // Making the console writable and read-only again loses this.
  void allow_reading();

  // Makes every "File "<tessark>", line N" from position on a link to line N.
  void link_lines(int position);

  // The line the link at a point of the viewport leads to, or 0.
  int line_at(const QPoint& point) const;

  // The keyboard's cursor to the first line, for a screen reader to read the
  // text from its start; the view stays where it is.
  void read_from_start();

  // The line the first link on the cursor's line leads to, or 0.
  int link_on_cursor_line() const;

 Q_SIGNALS:
  void line_activated(int line);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void tell_link();

  int lines_;
  QPoint pressed_at_;
  int told_block_ = -1;  // the line whose link was last told, while focused
};

}  // namespace app
