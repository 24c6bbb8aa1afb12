#pragma once
// Python colours for the editor, from a module of their own that is loaded
// on first use: the KDE syntax engine in it brings some forty libraries
// (its network support among them) that the window's start-up need not
// wait for. Without the module the text stays plain.

#include <QColor>

class QSyntaxHighlighter;
class QTextDocument;

namespace app::highlighting {

// A highlighter on document, owned by it; null when the module is missing.
QSyntaxHighlighter* python(QTextDocument* document);

// Lines of a big change still wait for their colours.
bool busy(const QSyntaxHighlighter* highlighter);

// The theme's colour for a text style of the syntax engine; invalid when
// the module or the theme is missing.
QColor theme_color(int text_style);

}  // namespace app::highlighting
