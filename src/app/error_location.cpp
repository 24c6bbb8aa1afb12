#include "error_location.h"

#include <QRegularExpression>
#include <QStringList>

namespace app {

namespace {

// The interpreter's traceback prints each entry as a line of its own; a
// syntax error's entry has no ", in <function>" after the line number.
const QRegularExpression& entry_pattern() {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^\s*File "<tessark>", line (\d+)(.*)$)"));
  return pattern;
}

const QRegularExpression& reference_pattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(File "<tessark>", line (\d+))"));
  return pattern;
}

// The traceback indents the offending line and its caret line by four.
constexpr int kShownIndent = 4;

std::optional<int> positive_int(QStringView digits) {
  bool ok = false;
  const int value = digits.toInt(&ok);
  if (!ok || value < 1) return std::nullopt;
  return value;
}

// The caret's offset into the shown line: the first "^" of a line made of
// blanks and carets only.
std::optional<int> caret_of(const QString& caret_line) {
  const qsizetype at = caret_line.indexOf(u'^');
  if (at < kShownIndent) return std::nullopt;
  for (QChar c : caret_line) {
    if (c != u'^' && !c.isSpace()) return std::nullopt;
  }
  return int(at - kShownIndent);
}

// The line as the engine compiled it: tab stops every four columns.
QString expand_tabs(const QString& line) {
  QString out;
  for (QChar c : line) {
    if (c == u'\t') {
      out += QString(4 - out.size() % 4, u' ');
    } else {
      out += c;
    }
  }
  return out;
}

// The interpreter counts code points, the editor UTF-16 units.
qsizetype utf16_index(const QString& text, int code_points) {
  qsizetype i = 0;
  for (int n = 0; n < code_points && i < text.size(); ++n) {
    i += text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
  }
  return i;
}

}  // namespace

QList<LineReference> line_references(const QString& text) {
  QList<LineReference> references;
  for (const QRegularExpressionMatch& match : reference_pattern().globalMatch(text)) {
    if (const auto line = positive_int(match.capturedView(1))) {
      references.append({match.capturedStart(), match.capturedLength(), *line});
    }
  }
  return references;
}

std::optional<ErrorLocation> error_location(const QString& error_text) {
  const QStringList lines = error_text.split(u'\n');
  // The innermost entry is printed last, and so is the exception that ended
  // the run when one was raised while handling another.
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    const QRegularExpressionMatch match = entry_pattern().match(lines[i]);
    if (!match.hasMatch()) continue;
    const auto line = positive_int(match.capturedView(1));
    if (!line) continue;
    ErrorLocation location{.line = *line};
    const bool syntax_error = match.capturedView(2).trimmed().isEmpty();
    if (syntax_error && i + 2 < lines.size() &&
        lines[i + 1].startsWith(QString(kShownIndent, u' '))) {
      location.caret = caret_of(lines[i + 2]);
      if (location.caret) location.shown_line = lines[i + 1].mid(kShownIndent);
    }
    return location;
  }
  return std::nullopt;
}

std::optional<int> caret_column(const ErrorLocation& location, const QString& editor_line) {
  if (!location.caret) return std::nullopt;
  // What the interpreter showed: the compiled line without its indentation.
  const QString compiled = expand_tabs(editor_line);
  qsizetype indent = 0;
  while (indent < compiled.size() && (compiled[indent] == u' ' || compiled[indent] == u'\f')) {
    ++indent;
  }
  const QString shown = compiled.mid(indent);
  if (shown.trimmed() != location.shown_line.trimmed()) return std::nullopt;
  const qsizetype in_compiled = indent + utf16_index(shown, *location.caret);
  // Back from the compiled line to the editor's, whose tabs are one character.
  qsizetype column = 0;
  qsizetype i = 0;
  for (; i < editor_line.size() && column < in_compiled; ++i) {
    column = editor_line[i] == u'\t' ? (column / 4 + 1) * 4 : column + 1;
  }
  return int(i);
}

}  // namespace app
