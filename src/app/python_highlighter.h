#pragma once
// Python in the game's colours: the KDE syntax engine with its own Python
// definition, coloured only by our theme (themes/tessark.theme).

#include <KSyntaxHighlighting/SyntaxHighlighter>
#include <KSyntaxHighlighting/Theme>
#include <QList>
#include <QTextCharFormat>

class QTextDocument;

namespace app {

class PythonHighlighter : public KSyntaxHighlighting::SyntaxHighlighter {
 public:
  explicit PythonHighlighter(QTextDocument* document);

 protected:
  // Only the theme's style colours, never a colour the definition brings
  // along: every colour on screen is one whose contrast we checked.
  void applyFormat(int offset, int length, const KSyntaxHighlighting::Format& format) override;

 private:
  QList<QTextCharFormat> formats_;  // by text style
};

// The game's theme, from the one repository of definitions the process
// loads, on first use.
KSyntaxHighlighting::Theme tessark_theme();

}  // namespace app
