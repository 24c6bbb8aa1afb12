#include "python_highlighter.h"

#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <QMetaEnum>

namespace app {

namespace {

namespace ksh = KSyntaxHighlighting;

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

void PythonHighlighter::applyFormat(int offset, int length, const ksh::Format& format) {
  const int style = format.textStyle();
  if (length == 0 || style <= 0 || style >= formats_.size()) return;
  if (formats_[style].hasProperty(QTextFormat::ForegroundBrush)) setFormat(offset, length, formats_[style]);
}

}  // namespace app
