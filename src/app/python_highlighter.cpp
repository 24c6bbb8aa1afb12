#include "python_highlighter.h"

#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <QMetaEnum>
#include <QTextBlock>
#include <QTimer>

namespace app {

namespace {

namespace ksh = KSyntaxHighlighting;

// Per turn of the event loop, well within a frame, so that typing and
// painting go on while a big paste is coloured.
constexpr qint64 kTurnMs = 8;
// The state of a line left for a later turn; no other code sets one.
constexpr int kLater = 1;

ksh::Repository& repository() {
  // Loading the definitions' index costs some milliseconds, so it happens
  // once; never released, like everything else that lives until exit.
  static ksh::Repository* const loaded = [] {
    auto* repository = new ksh::Repository;
    repository->addCustomSearchPath(QStringLiteral(":/tessark"));
    return repository;
  }();
  return *loaded;
}

}  // namespace

ksh::Theme tessark_theme() {
  return repository().theme(QStringLiteral("Tessark"));
}

PythonHighlighter::PythonHighlighter(QTextDocument* document) : ksh::SyntaxHighlighter(document) {
  const ksh::Theme theme = tessark_theme();
  const QMetaEnum styles = QMetaEnum::fromType<ksh::Theme::TextStyle>();
  formats_.resize(styles.keyCount());
  for (int i = 0; i < styles.keyCount(); ++i) {
    const auto style = ksh::Theme::TextStyle(styles.value(i));
    if (style == ksh::Theme::Normal) continue;  // the editor's own text colour
    const QRgb color = theme.textColor(style);
    if (qAlpha(color) == 0) continue;  // a style the theme leaves out stays plain
    QTextCharFormat& format = formats_[style];
    format.setForeground(QColor::fromRgba(color));
    if (theme.isBold(style)) format.setFontWeight(QFont::Bold);
    if (theme.isItalic(style)) format.setFontItalic(true);
    if (theme.isUnderline(style)) format.setFontUnderline(true);
  }
  setTheme(theme);
  setDefinition(repository().definitionForName(QStringLiteral("Python")));
}

void PythonHighlighter::highlightBlock(const QString& text) {
  if (!turn_.isValid()) {
    turn_.start();
    QTimer::singleShot(0, this, &PythonHighlighter::next_turn);
  }
  if (turn_.elapsed() >= kTurnMs) {
    // Changing the state tells the toolkit to go on to the next line, which
    // is then left for later too, cheaply.
    setCurrentBlockState(kLater);
    if (later_.isNull() || currentBlock().position() < later_.position()) {
      later_ = QTextCursor(currentBlock());
    }
    return;
  }
  // Back from "later", which makes the toolkit go on to the next line: a
  // slice goes on for as long as its turn lasts.
  setCurrentBlockState(-1);
  ksh::SyntaxHighlighter::highlightBlock(text);
}

void PythonHighlighter::next_turn() {
  turn_.invalidate();
  if (later_.isNull()) return;
  QTextBlock block = later_.block();
  later_ = QTextCursor();
  while (block.isValid() && block.userState() != kLater) block = block.next();
  if (block.isValid()) rehighlightBlock(block);
}

void PythonHighlighter::applyFormat(int offset, int length, const ksh::Format& format) {
  const int style = format.textStyle();
  if (length == 0 || style <= 0 || style >= formats_.size()) return;
  if (formats_[style].hasProperty(QTextFormat::ForegroundBrush))
    setFormat(offset, length, formats_[style]);
}

}  // namespace app
