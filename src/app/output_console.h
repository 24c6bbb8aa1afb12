#pragma once
// The read-only output console: a fixed number of lines high, wrapping at
// word boundaries, without scroll bars.

#include <QPlainTextEdit>

namespace app {

class OutputConsole : public QPlainTextEdit {
 public:
  OutputConsole(const QFont& font, int lines, QWidget* parent = nullptr);
};

}  // namespace app
