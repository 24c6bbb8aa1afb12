/*
 * A read-only, fixed-height console for a run's output. link_lines turns each line reference that
 * the error parser finds into an underlined anchor whose href is "line:N". A click on such an
 * anchor, or Return on it, emits line_activated(N), and Tab steps from anchor to anchor. While the
 * console has focus, tell_link announces once per line reached that the line holds a link.
 * told_block_ holds the last line told; focus-in and read_from_start reset it.
 */
#include "output_console.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "announce.h"
#include "error_location.h"

namespace app {

namespace {

constexpr int kPadX = 10;
constexpr int kPadY = 8;
const QString kLinkScheme = QStringLiteral("line:");

// 0 means no link everywhere: a non-anchor, another scheme, or digits toInt cannot read. For
// example, "line:12" gives 12.
int link_line(const QTextCharFormat& format) {
  const QString href = format.anchorHref();
  return format.isAnchor() && href.startsWith(kLinkScheme) ? href.mid(kLinkScheme.size()).toInt()
                                                           : 0;
}

}  // namespace

OutputConsole::OutputConsole(const QFont& font, int lines, QWidget* parent)
    : QPlainTextEdit(parent), lines_(lines) {
  setFrameShape(QFrame::NoFrame);
  setViewportMargins(kPadX, kPadY, kPadX, kPadY);
  document()->setDocumentMargin(0);
  setUndoRedoEnabled(false);
  setReadOnly(true);
  allow_reading();
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  set_text_font(font);
  viewport()->setMouseTracking(true);
  // Only when focused, so cursor moves made while the console is unfocused stay silent.
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    if (hasFocus()) tell_link();
  });
}

void OutputConsole::set_text_font(const QFont& font) {
  setFont(font);
  // lines_ rows plus padding above and below; for example, 5 lines at a spacing of 17 give 5 × 17
  // + 16 = 101 pixels.
  setFixedHeight(lines_ * QFontMetrics(font).lineSpacing() + 2 * kPadY);
}

void OutputConsole::allow_reading() {
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Scans only the text from position to the end, and the reference offsets are relative to
// position. selectedText writes each line break as a single U+2029, so its indices stay aligned
// with document positions.
void OutputConsole::link_lines(int position) {
  QTextCursor cursor(document());
  cursor.setPosition(position);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  const QString text = cursor.selectedText();
  for (const LineReference& reference : line_references(text)) {
    QTextCursor link(document());
    link.setPosition(position + int(reference.start));
    link.setPosition(position + int(reference.start + reference.length), QTextCursor::KeepAnchor);
    // Underlined, not coloured alone: the link keeps the text's colour.
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(kLinkScheme + QString::number(reference.line));
    format.setFontUnderline(true);
    // Merging adds the anchor and underline while keeping the text's existing colour and font.
    link.mergeCharFormat(format);
  }
}

int OutputConsole::line_at(const QPoint& point) const {
  QTextCursor cursor = cursorForPosition(point);
  // The format that applies to a character is the one after the position
  // the point falls nearest to; cursorForPosition rounds to the nearer edge.
  const QRect caret = cursorRect(cursor);
  // charFormat describes the character before the cursor. When the point lies right of the caret,
  // the character under it comes after the cursor, so the cursor steps past it.
  if (point.x() >= caret.x() && !cursor.atBlockEnd())
    cursor.movePosition(QTextCursor::NextCharacter);
  const QRect before = cursorRect(cursor);
  // A point above or below that character's line, such as empty space under the last line, gives
  // no link.
  if (point.y() < before.top() || point.y() > before.bottom()) return 0;
  return link_line(cursor.charFormat());
}

void OutputConsole::mousePressEvent(QMouseEvent* event) {
  pressed_at_ = event->position().toPoint();
  QPlainTextEdit::mousePressEvent(event);
}

void OutputConsole::mouseReleaseEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseReleaseEvent(event);
  const QPoint at = event->position().toPoint();
  // A click, not the end of a drag that selects text.
  if (event->button() == Qt::LeftButton && (at - pressed_at_).manhattanLength() < 4 &&
      !textCursor().hasSelection()) {
    if (const int line = line_at(at)) Q_EMIT line_activated(line);
  }
}

void OutputConsole::mouseMoveEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseMoveEvent(event);
  // A pointing hand over links and a text beam elsewhere.
  viewport()->setCursor(line_at(event->position().toPoint()) ? Qt::PointingHandCursor
                                                             : Qt::IBeamCursor);
}

void OutputConsole::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The link under the keyboard's cursor, or the one it selects.
    QTextCursor cursor = textCursor();
    // A link that Tab selected ends at the cursor, so the character before it carries the link.
    // Otherwise the character after the cursor is tried.
    int line = link_line(cursor.charFormat());
    if (!line && !cursor.hasSelection() && !cursor.atBlockEnd()) {
      cursor.movePosition(QTextCursor::NextCharacter);
      line = link_line(cursor.charFormat());
    }
    if (line) {
      Q_EMIT line_activated(line);
      event->accept();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

bool OutputConsole::focusNextPrevChild(bool next) {
  // Tab goes from link to link, as in a browser, then on to the next widget.
  if (hasFocus()) {
    const QTextCursor here = textCursor();
    // Forward, the scan starts in the block of the selection's end; backward, in the block of its
    // start. Within each block, the link fragments are checked in the direction of travel.
    QTextBlock block = document()->findBlock(next ? here.selectionEnd() : here.selectionStart());
    for (; block.isValid(); block = next ? block.next() : block.previous()) {
      QList<QTextLayout::FormatRange> links;
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (link_line(fragment.charFormat())) {
          links.append({fragment.position(), fragment.length(), fragment.charFormat()});
        }
      }
      if (!next) std::reverse(links.begin(), links.end());
      for (const QTextLayout::FormatRange& link : links) {
        // Only a link wholly beyond the current selection counts. With 10–30 selected, the link at
        // 10 fails 10 >= 30 and is skipped.
        const bool ahead = next ? link.start >= here.selectionEnd()
                                : link.start + link.length <= here.selectionStart();
        if (!ahead) continue;
        QTextCursor select(document());
        select.setPosition(link.start);
        select.setPosition(link.start + link.length, QTextCursor::KeepAnchor);
        setTextCursor(select);
        return true;
      }
    }
  }
  // No further link, or no focus: the focus moves to the next widget.
  return QPlainTextEdit::focusNextPrevChild(next);
}

void OutputConsole::read_from_start() {
  QScrollBar* bar = verticalScrollBar();
  const int shown = bar->value();
  // Moving the cursor to the start would scroll, so the scroll bar's value is restored. The reset
  // told_block_ lets the first line reached be told again.
  setTextCursor(QTextCursor(document()));
  bar->setValue(shown);
  told_block_ = -1;
}

int OutputConsole::link_on_cursor_line() const {
  const QTextBlock block = textCursor().block();
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    // The first link fragment on the cursor's line, or 0 when there is none.
    if (const int line = link_line(it.fragment().charFormat())) return line;
  }
  return 0;
}

void OutputConsole::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  told_block_ = -1;
  tell_link();
}

void OutputConsole::tell_link() {
  // Once per line reached: the reader reads the line's text itself, but not
  // that it leads anywhere.
  const int block = textCursor().blockNumber();
  // Moves within one line tell nothing more.
  if (block == told_block_) return;
  told_block_ = block;
  if (const int line = link_on_cursor_line()) {
    announce(this, QStringLiteral("link to line %1, Return goes there").arg(line));
  }
}

}  // namespace app
