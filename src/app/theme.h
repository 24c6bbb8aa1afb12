#pragma once
// The window's colour theme and the one family every game font uses.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace app {

inline constexpr char BG[] = "#0a0a0a";
inline constexpr char BG2[] = "#111111";
inline constexpr char BG3[] = "#0d0d0d";
inline constexpr char BORDER[] = "#222222";
inline constexpr char GREEN[] = "#00ff41";
inline constexpr char RED[] = "#ff3333";
inline constexpr char YELLOW[] = "#ffcc00";
inline constexpr char ORANGE[] = "#ff8800";
inline constexpr char DIM[] = "#444444";
inline constexpr char FG[] = "#cccccc";
inline constexpr char FG2[] = "#888888";
inline constexpr char WHITE[] = "#ffffff";

// Colours that appear in one place only.
inline constexpr char CONSOLE_BG[] = "#050505";
inline constexpr char SELECTION_BG[] = "#1a3a1a";
inline constexpr char FLASH_RED[] = "#ff0000";
// The background of the line an error names: red, dark enough that every
// colour of the editor's text still reads on it.
inline constexpr char ERROR_LINE_BG[] = "#3d1414";

// "Courier New" in points; where it is missing, any monospaced family will do.
inline QFont mono_font(int points, bool bold = false) {
  QFont font(QStringLiteral("Courier New"), points, bold ? QFont::Bold : QFont::Normal);
  font.setStyleHint(QFont::Monospace);
  return font;
}

// Colours go through the palette, where the style reads them and tests can too.
inline void set_fg(QWidget* widget, const QColor& fg) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, fg);
  palette.setColor(QPalette::Text, fg);
  widget->setPalette(palette);
}

inline void set_bg(QWidget* widget, const QColor& bg) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, bg);
  palette.setColor(QPalette::Base, bg);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

inline void set_colors(QWidget* widget, const QColor& fg, const QColor& bg) {
  set_fg(widget, fg);
  set_bg(widget, bg);
}

}  // namespace app
