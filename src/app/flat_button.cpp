#include "flat_button.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

namespace app {

namespace {
// Flat buttons keep the border a raised one would have, so their size does not
// depend on their relief.
constexpr int kBorder = 2;
}  // namespace

FlatButton::FlatButton(const QString& text, const QColor& fg, const QColor& bg, int pad_x,
                       int pad_y, QWidget* parent)
    : QAbstractButton(parent), fg_(fg), bg_(bg), pad_x_(pad_x), pad_y_(pad_y) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  // A click must not take the keyboard away from the editor.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FlatButton::set_colors(const QColor& fg, const QColor& bg) {
  fg_ = fg;
  bg_ = bg;
  update();
}

void FlatButton::set_foreground(const QColor& fg) {
  set_colors(fg, bg_);
}

QSize FlatButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + 2 * (pad_x_ + kBorder),
          metrics.height() + 2 * (pad_y_ + kBorder)};
}

void FlatButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), bg_);
  painter.setPen(fg_);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
  if (hasFocus()) {
    // Keyboard focus only (clicks never focus): a thin ring in the text colour.
    painter.setPen(QPen(fg_, 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
  }
}

void FlatButton::keyPressEvent(QKeyEvent* event) {
  // Return presses a focused button, as Space does.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    animateClick();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace app
