#pragma once
// A plain-text label that breaks its lines at a fixed width in pixels, not at
// its own width: the story and the hint line wrap the same in any window size,
// and what does not fit is cut off rather than rewrapped. Its accessible name
// is the text without the wrapping.

#include <QLabel>

namespace app {

class WrappedLabel : public QLabel {
  Q_OBJECT

 public:
  WrappedLabel(int wrap_width, QWidget* parent = nullptr);

  // The text as given; text() holds it with the wrapping line breaks added.
  void set_text(const QString& text);
  QString source_text() const { return source_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rewrap();

  int wrap_width_;
  QString source_;
};

// Breaks every line of text that is wider than width pixels in font: at the
// last blank that fits, or inside a word that alone is too wide.
QString wrap_to_width(const QString& text, const QFont& font, int width);

}  // namespace app
