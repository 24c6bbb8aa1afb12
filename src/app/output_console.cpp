#include "output_console.h"

#include <QFontMetrics>

namespace app {

namespace {
constexpr int kPadX = 10;
constexpr int kPadY = 8;
}  // namespace

OutputConsole::OutputConsole(const QFont& font, int lines, QWidget* parent)
    : QPlainTextEdit(parent) {
  setFont(font);
  setFrameShape(QFrame::NoFrame);
  setViewportMargins(kPadX, kPadY, kPadX, kPadY);
  document()->setDocumentMargin(0);
  setUndoRedoEnabled(false);
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFixedHeight(lines * QFontMetrics(font).lineSpacing() + 2 * kPadY);
}

}  // namespace app
