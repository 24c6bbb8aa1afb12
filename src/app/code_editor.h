#pragma once
// The player's program editor: Python colours, line numbers in a gutter, the
// line an error named, the indentation keys a learner expects, and an
// insertion cursor with a colour of its own, apart from the text's.

#include <QColor>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <optional>

namespace app {

class LineGutter;

class CodeEditor : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit CodeEditor(QWidget* parent = nullptr);
  ~CodeEditor() override;

  void set_caret_color(const QColor& color);

  // Four spaces at the insertion cursor; a selection stays as it was.
  void _insert_spaces();

  // Replaces the whole text as one undoable edit, cursor and view at the top.
  void replace_text(const QString& text);

  // The text exactly as typed, lines ending in line feeds.
  QString program_text() const;

  // Python colours on or off; off, or without the colours module, the
  // text is plain FG.
  void set_highlighting(bool on);
  bool highlighting() const { return highlighter_ != nullptr; }
  // Colours from the turn of the event loop after the editor's first paint:
  // loading the syntax engine takes time the first paint need not wait for.
  void highlight_after_first_paint() { highlight_soon_ = true; }
  // Lines of a big change still wait for their colours.
  bool colouring() const;

  // Tints line (1-based) and marks it in the gutter; a syntax error's column
  // (an index into the line) is shown as well. The mark goes when that line
  // is edited, or when clear_error_mark is called.
  void mark_error(int line, std::optional<int> column = std::nullopt);
  void clear_error_mark();
  int error_line() const;  // 0 when no line is marked
  std::optional<int> error_column() const { return error_column_; }

  // The cursor to the start of line (to the error's column on the marked
  // line), and the keyboard to the editor.
  void go_to_line(int line);

  // Tab either indents or, switched with Ctrl+M, moves the focus.
  void set_tab_moves_focus(bool moves);
  bool tab_moves_focus() const { return tabChangesFocus(); }

  int gutter_width() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  friend class LineGutter;
  void paint_gutter(QPaintEvent* event);
  void place_gutter();
  void update_margins();

  void new_line_keeping_indent();
  bool back_to_indent_stop();
  void dedent_lines();

  void show_error_mark();
  void drop_mark_if_line_edited();
  void describe();

  void restart_blink();
  void update_caret();

  // The depth of the line the cursor reaches or an indentation key changes,
  // told to a screen reader when it differs.
  void follow_line_depth();
  void tell_depth_change(const QTextBlock& line, int before);

  QWidget* gutter_;  // a LineGutter
  QSyntaxHighlighter* highlighter_ = nullptr;
  bool highlight_soon_ = false;

  // The marked line, followed through edits elsewhere by a cursor at its start.
  std::optional<QTextCursor> error_mark_;
  QString error_line_text_;
  std::optional<int> error_column_;

  QColor caret_color_;
  QTimer blink_;
  bool caret_on_ = true;
  QRect painted_caret_;

  QTextCursor heard_line_;  // at the start of the line whose depth was last told
  bool hush_ = false;       // a whole new text, not a move of the player's
};

}  // namespace app
