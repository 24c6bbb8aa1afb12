#pragma once
// The face of the Python colours module (tessark_highlighting): plain C
// names, looked up after the module is loaded.

#include <QtGui/qrgb.h>

#include <QtGlobal>

class QSyntaxHighlighter;
class QTextDocument;

extern "C" {

// A highlighter on document in the game's theme; the document owns it.
Q_DECL_EXPORT QSyntaxHighlighter* tessark_python_highlighter(QTextDocument* document);

// Lines of a big change still wait for their colours.
Q_DECL_EXPORT bool tessark_highlighter_busy(const QSyntaxHighlighter* highlighter);

// The theme's text colour for a text style of the syntax engine, or 0 when
// the theme has none.
Q_DECL_EXPORT QRgb tessark_theme_color(int text_style);
}
