// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "rooms.h"
#include "speech.h"
// clang-format on

#include <QRegularExpression>
#include <QStringList>

namespace app::speech {

namespace {

// Line breaks made for the screen's width are no pauses when heard.
QString one_line(const std::string& text) {
  // simplified trims both ends and turns every run of whitespace, newlines included, into one
  // space: "Dark\n   room" becomes "Dark room".
  return QString::fromStdString(text).simplified();
}

// A sentence ends in a full stop unless it already ends in a mark of its own.
QString sentence(const QString& text) {
  // Empty text stays empty instead of becoming a lone full stop; only the last character is
  // checked, so "Wait..." is left as it is.
  if (text.isEmpty() || QStringLiteral(".!?…:").contains(text.back())) return text;
  return text + u'.';
}

}  // namespace

QString progress(std::size_t index, std::size_t count) {
  // The index counts from zero: index 1 of count 6 gives "Room 2 of 6".
  return QStringLiteral("Room %1 of %2").arg(index + 1).arg(count);
}

QString label(const std::string& shown) {
  QString text = QString::fromStdString(shown).trimmed();
  // Only one leading mark is read, so "<2.5s" becomes "under 2.5 seconds".
  if (text.startsWith(u'~')) {
    text = QStringLiteral("about ") + text.mid(1).trimmed();
  } else if (text.startsWith(u'<')) {
    text = QStringLiteral("under ") + text.mid(1).trimmed();
  }
  // "2.5s" is a number of seconds; a synthesiser would say the letter.
  static const QRegularExpression seconds(QStringLiteral("(\\d)s$"));
  // The captured digit is put back, so only an "s" right after a digit at the end changes: "6.0s"
  // becomes "6.0 seconds", while "goals" stays.
  text.replace(seconds, QStringLiteral("\\1 seconds"));
  return text;
}

QString room_introduction(const rooms::Room& room, std::size_t index, std::size_t count) {
  // Title and story each get a sentence ending, so the parts are heard as separate sentences.
  return progress(index, count) + QStringLiteral(": ") +
         sentence(QString::fromStdString(room.title)) + u' ' + sentence(one_line(room.flavor)) +
         QStringLiteral(" Baseline: %1, goal: %2.")
             .arg(label(room.broken_label), label(room.fixed_label));
}

QString closing() {
  return QStringLiteral(
      "You escaped. You understand: subclassing, ABC, asyncio, yield, async generators. "
      "The door was always open. You just needed to know how to open it.");
}

QString keys() {
  return QStringLiteral(
      "Keys: F1 reads the room again. F5 or Ctrl+Return runs the program. In the editor, Tab "
      "indents by four spaces and Shift+Tab takes them back; Ctrl+M makes Tab move the focus "
      "instead. In the output, Tab goes from link to link and Return follows one. Ctrl+Plus, "
      "Ctrl+Minus and Ctrl+0 zoom the text.");
}

QString verdict(const QString& shown) {
  QString text = shown.trimmed();
  // Only one leading tick or cross is removed, and so is the space after it: "✓ DOOR UNLOCKED"
  // gives "Door unlocked".
  if (text.startsWith(u'✓') || text.startsWith(u'✗')) text = text.mid(1).trimmed();
  // A status holding only a mark, or nothing at all, gets an empty name rather than "Failed: ".
  if (text.isEmpty()) return {};
  if (text == QStringLiteral("ERROR")) return QStringLiteral("Error");
  if (text == QStringLiteral("DOOR UNLOCKED")) return QStringLiteral("Door unlocked");
  return QStringLiteral("Failed: ") + text;
}

int indent_depth(const QString& line) {
  constexpr int kTabStop = 4;
  int depth = 0;
  for (const QChar c : line) {
    if (c == u' ') {
      ++depth;
    } else if (c == u'\t') {
      // A tab moves to the next multiple of four and always moves at least one column: depth 5
      // becomes 8, and depth 4 also becomes 8.
      depth = (depth / kTabStop + 1) * kTabStop;
    } else {
      // Counting stops at the first other character, so a line of spaces alone counts every one of
      // them.
      break;
    }
  }
  return depth;
}

QString indent(int depth) {
  return QStringLiteral("indent %1").arg(depth);
}

QString first_hint(const std::string& hint) {
  return QStringLiteral("Hint: ") + sentence(one_line(hint));
}

QString second_hint(const std::string& hint) {
  return QStringLiteral("The way out, in the hint line: ") + sentence(one_line(hint)) +
         QStringLiteral(" The hint button is used up and leaves the Tab order.");
}

}  // namespace app::speech
