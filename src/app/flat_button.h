#pragma once
// A flat, solid-coloured push button whose colours change at run time.

#include <QAbstractButton>
#include <QColor>

namespace app {

class FlatButton : public QAbstractButton {
  Q_OBJECT

 public:
  // pad_x and pad_y: the space between the text and the button's edge.
  FlatButton(const QString& text, const QColor& fg, const QColor& bg, int pad_x, int pad_y,
             QWidget* parent = nullptr);

  void set_colors(const QColor& fg, const QColor& bg);
  void set_foreground(const QColor& fg);
  QColor foreground() const { return fg_; }
  QColor background() const { return bg_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QColor fg_;
  QColor bg_;
  int pad_x_;
  int pad_y_;
};

}  // namespace app
