#include "wrapped_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStringList>

namespace app {

QString wrap_to_width(const QString& text, const QFont& font, int width) {
  const QFontMetrics metrics(font);
  QStringList out;
  for (QString line : text.split(u'\n')) {
    while (metrics.horizontalAdvance(line) > width) {
      // The longest prefix that fits, one character at least.
      qsizetype fit = 1;
      qsizetype too_long = line.size();
      while (too_long - fit > 1) {
        const qsizetype mid = (fit + too_long) / 2;
        (metrics.horizontalAdvance(line.left(mid)) <= width ? fit : too_long) = mid;
      }
      if (fit < line.size() && line.at(fit - 1).isHighSurrogate()) --fit;
      if (fit == 0) fit = 2;
      const qsizetype blank = line.lastIndexOf(u' ', fit);
      if (blank > 0 && !line.left(blank).trimmed().isEmpty()) {
        out << line.left(blank);
        line = line.mid(blank + 1);
      } else {
        out << line.left(fit);
        line = line.mid(fit);
      }
    }
    out << line;
  }
  return out.join(u'\n');
}

WrappedLabel::WrappedLabel(int wrap_width, QWidget* parent)
    : QLabel(parent), wrap_width_(wrap_width) {
  setTextFormat(Qt::PlainText);
  // Too long a line is clipped, as the fixed wrap width wants, instead of
  // widening the window.
  setMinimumWidth(1);
}

void WrappedLabel::set_text(const QString& text) {
  source_ = text;
  // A screen reader reads the text as written, not broken where it wraps.
  setAccessibleName(source_);
  rewrap();
}

void WrappedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) rewrap();
}

void WrappedLabel::rewrap() {
  setText(wrap_to_width(source_, font(), wrap_width_));
}

}  // namespace app
