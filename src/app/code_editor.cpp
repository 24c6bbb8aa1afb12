#include "code_editor.h"

#include <QApplication>
#include <QPainter>
#include <QPolygonF>
#include <QTextBlock>

#include "highlighting.h"
#include "theme.h"

namespace app {

namespace {

constexpr int kCaretWidth = 2;
// The editor's padding: between the gutter and the text, and around them.
constexpr int kPadX = 12;
constexpr int kPadY = 10;
constexpr int kGutterLeft = 4;

}  // namespace

// The strip at the editor's left that shows line numbers; the editor paints it.
class LineGutter : public QWidget {
 public:
  explicit LineGutter(CodeEditor* editor) : QWidget(editor), editor_(editor) {
    setObjectName(QStringLiteral("line_gutter"));
  }

 protected:
  void paintEvent(QPaintEvent* event) override { editor_->paint_gutter(event); }

 private:
  CodeEditor* editor_;
};

CodeEditor::CodeEditor(QWidget* parent)
    : QPlainTextEdit(parent), gutter_(new LineGutter(this)), caret_color_(Qt::white) {
  // The toolkit draws its caret in the text colour; this one is drawn here.
  setCursorWidth(0);
  const int flash = QApplication::cursorFlashTime();
  blink_.setInterval(flash > 0 ? flash / 2 : 500);
  connect(&blink_, &QTimer::timeout, this, [this] {
    caret_on_ = !caret_on_;
    update_caret();
  });
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    restart_blink();
    gutter_->update();  // the current line's number is brighter
    follow_line_depth();
  });
  connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditor::update_margins);
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    if (dy != 0 || rect.contains(viewport()->rect())) {
      gutter_->update();
    } else {
      gutter_->update(0, viewport()->y() - gutter_->y() + rect.y(), gutter_->width(),
                      rect.height());
    }
  });
  connect(document(), &QTextDocument::contentsChanged, this, &CodeEditor::drop_mark_if_line_edited);
  update_margins();
  describe();
}

CodeEditor::~CodeEditor() = default;

void CodeEditor::set_caret_color(const QColor& color) {
  caret_color_ = color;
  update_caret();
}

void CodeEditor::replace_text(const QString& text) {
  QTextCursor all(document());
  all.beginEditBlock();
  all.select(QTextCursor::Document);
  all.insertText(text);
  all.endEditBlock();
  QTextCursor start(document());
  hush_ = true;
  setTextCursor(start);
  hush_ = false;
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

void CodeEditor::set_highlighting(bool on) {
  if (on == highlighting()) return;
  if (on) {
    highlighter_ = highlighting::python(document());
  } else {
    delete highlighter_;
    highlighter_ = nullptr;
  }
}

bool CodeEditor::colouring() const {
  return highlighting::busy(highlighter_);
}

// The gutter ----------------------------------------------------------------

int CodeEditor::gutter_width() const {
  // Room for a two-digit number at least, so that a short program's text
  // does not shift when it reaches line 10.
  int digits = 2;
  for (int n = blockCount() / 100; n > 0; n /= 10) ++digits;
  const QFontMetrics metrics(font());
  const int digit = metrics.horizontalAdvance(u'9');
  return kGutterLeft + digit + digits * digit;
}

void CodeEditor::update_margins() {
  const int left = gutter_width() + kPadX;
  if (viewportMargins().left() != left) setViewportMargins(left, kPadY, kPadX, kPadY);
  place_gutter();
}

void CodeEditor::place_gutter() {
  // As tall as the text and its padding, clear of the horizontal scroll bar.
  const QRect area = contentsRect();
  gutter_->setGeometry(area.left(), area.top(), gutter_width(),
                       viewport()->geometry().bottom() + 1 + kPadY - area.top());
}

void CodeEditor::paint_gutter(QPaintEvent* event) {
  QPainter painter(gutter_);
  painter.fillRect(event->rect(), QColor(BG3));
  const int y_offset = viewport()->y() - gutter_->y();
  painter.setClipRect(QRect(0, y_offset, gutter_->width(), viewport()->height()));
  painter.setFont(font());
  const QFontMetrics metrics(font());
  const int digit = metrics.horizontalAdvance(u'9');
  const int current = textCursor().blockNumber();
  const int marked = error_line() - 1;

  QTextBlock block = firstVisibleBlock();
  qreal top = blockBoundingGeometry(block).translated(contentOffset()).top() + y_offset;
  while (block.isValid() && top <= event->rect().bottom()) {
    const qreal height = blockBoundingRect(block).height();
    if (block.isVisible() && top + height >= event->rect().top()) {
      const int number = block.blockNumber();
      const QRectF numbers(kGutterLeft + digit, top, gutter_->width() - kGutterLeft - digit,
                           metrics.height());
      painter.setPen(QColor(number == current ? FG2 : DIM));
      painter.drawText(numbers, Qt::AlignRight | Qt::AlignTop, QString::number(number + 1));
      if (number == marked) {
        // A shape, not a colour alone: a triangle pointing at the line.
        const qreal h = metrics.ascent() * 0.8;
        const qreal mid = top + metrics.ascent() - metrics.ascent() * 0.4;
        const QPolygonF triangle({QPointF(kGutterLeft, mid - h / 2),
                                  QPointF(kGutterLeft + digit - 1, mid),
                                  QPointF(kGutterLeft, mid + h / 2)});
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(RED));
        painter.drawPolygon(triangle);
        painter.setRenderHint(QPainter::Antialiasing, false);
      }
    }
    block = block.next();
    top += height;
  }
}

void CodeEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  place_gutter();
}

void CodeEditor::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) update_margins();
}

// Painting: the caret, and a syntax error found past a line's end --------

void CodeEditor::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  if (highlight_soon_) {
    highlight_soon_ = false;
    QTimer::singleShot(0, this, [this] { set_highlighting(true); });
  }
  QPainter painter(viewport());
  if (error_column_ && error_mark_ && *error_column_ >= error_mark_->block().length() - 1) {
    // A syntax error found at the end of the line: a block where the next
    // character would be.
    QTextCursor at(error_mark_->block());
    at.movePosition(QTextCursor::EndOfBlock);
    QRect place = cursorRect(at);
    place.setWidth(fontMetrics().horizontalAdvance(u' '));
    painter.fillRect(place, QColor(RED));
  }
  if (!hasFocus() || !caret_on_) {
    painted_caret_ = {};
    return;
  }
  QRect caret = cursorRect();
  caret.setWidth(kCaretWidth);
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