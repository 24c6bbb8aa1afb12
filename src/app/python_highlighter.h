#pragma once
// Python in the game's colours: the KDE syntax engine with its own Python
// definition, coloured only by our theme (themes/tessark.theme). A big
// change is coloured a slice at a time, so that a pasted program lands at
// once and takes its colours over the next few turns of the event loop.

#include <KSyntaxHighlighting/SyntaxHighlighter>
#include <KSyntaxHighlighting/Theme>
#include <QElapsedTimer>
#include <QList>
#include <QTextCharFormat>
#include <QTextCursor>

class QTextDocument;

namespace app {

class PythonHighlighter : public KSyntaxHighlighting::SyntaxHighlighter {
 public:
  explicit PythonHighlighter(QTextDocument* document);

  // Some lines still wait for their colours.
  bool busy() const { return !later_.isNull(); }

 protected:
  void highlightBlock(const QString& text) override;
  // Only the theme's style colours, never a colour the definition brings
  // along: every colour on screen is one whose contrast we checked.
  void applyFormat(int offset, int length, const KSyntaxHighlighting::Format& format) override;

 private:
  void next_turn();

  QList<QTextCharFormat> formats_;  // by text style
  QElapsedTimer turn_;              // this turn's share of the work, from its first line
  QTextCursor later_;               // the first line left for a later turn
};

// The game's theme, from the one repository of definitions the process
// loads, on first use.
KSyntaxHighlighting::Theme tessark_theme();

}  // namespace app
