/*
 * The C entry points that the loader resolves by name; each one forwards to PythonHighlighter or
 * to the game's theme.
 */
#include "highlighting_module.h"

#include "python_highlighter.h"

QSyntaxHighlighter* tessark_python_highlighter(QTextDocument* document) {
  return new app::PythonHighlighter(document);
}

bool tessark_highlighter_busy(const QSyntaxHighlighter* highlighter) {
  // The cast assumes the highlighter came from tessark_python_highlighter.
  return static_cast<const app::PythonHighlighter*>(highlighter)->busy();
}

QRgb tessark_theme_color(int text_style) {
  const KSyntaxHighlighting::Theme theme = app::tessark_theme();
  // 0 has zero alpha, which the loader reads as no colour.
  if (!theme.isValid()) return 0;
  return theme.textColor(KSyntaxHighlighting::Theme::TextStyle(text_style));
}
