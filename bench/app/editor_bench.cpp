// The editor with a big program: pasting 5,000 lines of Python, then typing
// at their end, in two editors side by side in one run, one with Python
// colours and one without; the difference is what highlighting costs.
//   editor_bench [KEYSTROKES]
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "rooms.h"
// clang-format on

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "code_editor.h"
#include "theme.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 5000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The rooms' own programs, over and over: the Python a player pastes.
QString big_program() {
  QStringList lines;
  while (lines.size() < kLines) {
    for (const rooms::Room& room : rooms::ROOMS) {
      lines << QString::fromStdString(room.code).split(u'\n');
      lines << QString::fromStdString(room.hint2).split(u'\n');
    }
  }
  return lines.mid(0, kLines).join(u'\n');
}

// An editor as the game makes it, in a window of its own.
app::CodeEditor* make_editor(bool highlighting) {
  auto* editor = new app::CodeEditor;
  editor->setFont(app::mono_font(12));
  editor->document()->setDocumentMargin(0);
  editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  app::set_colors(editor, app::FG, app::BG3);
  editor->set_highlighting(highlighting);
  editor->resize(860, 400);
  editor->show();
  return editor;
}

// Until everything the change asked for is laid out and painted.
void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// From Ctrl+V to the pasted text on screen: the insertion, what colours
// fit in its turn of the event loop, and the paint.
double paste(app::CodeEditor* editor, const QString& program) {
  QApplication::clipboard()->setText(program);
  editor->setFocus();
  const auto start = Clock::now();
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  QCoreApplication::sendPostedEvents();
  return ms_since(start);
}

struct Figures {
  double median, p95, max;
};

Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[std::min(values.size() - 1, std::size_t(q * values.size()))];
  };
  return {at(0.5), at(0.95), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  (void)rooms::ROOMS.size();
  QApplication application(argc, argv);
  const int keystrokes = argc > 1 ? std::atoi(argv[1]) : 400;
  const QString program = big_program();

  app::CodeEditor* plain = make_editor(false);
  app::CodeEditor* coloured = make_editor(true);
  if (!QTest::qWaitForWindowExposed(plain) || !QTest::qWaitForWindowExposed(coloured)) {
    std::fprintf(stderr, "editor_bench: the editors were never shown\n");
    return 1;
  }
  const double paste_plain = paste(plain, program);
  settle();
  const double paste_coloured = paste(coloured, program);
  // The colours arrive a slice per turn of the event loop, after the paste.
  const auto colouring = Clock::now();
  std::vector<double> turns;
  while (coloured->colouring()) {
    const auto turn = Clock::now();
    QCoreApplication::processEvents();
    turns.push_back(ms_since(turn));
  }
  const double coloured_after = ms_since(colouring);
  if (plain->blockCount() != kLines || coloured->blockCount() != kLines) {
    std::fprintf(stderr, "editor_bench: the paste did not land (%d, %d lines)\n",
                 plain->blockCount(), coloured->blockCount());
    return 1;
  }

  // Colouring the whole program at once, as a highlighter new to it does.
  std::vector<double> full;
  for (int i = 0; i < 5; ++i) {
    coloured->set_highlighting(false);
    const auto start = Clock::now();
    coloured->set_highlighting(true);
    do settle();
    while (coloured->colouring());
    full.push_back(ms_since(start));
  }

  // A line of code, typed again and again at the end, each key in both
  // editors in turn so that a slow spell of the machine hits both alike.
  const QString line = QStringLiteral("total += len(f'{x}') * 2  # more");
  std::vector<double> with, without;
  for (int i = 0; i < keystrokes; ++i) {
    const QChar c = i % (line.size() + 1) == line.size() ? u'\n' : line[i % (line.size() + 1)];
    for (app::CodeEditor* editor : {plain, coloured}) {
      editor->setFocus();
      const auto start = Clock::now();
      if (c == u'\n') {
        QTest::keyClick(editor, Qt::Key_Return);
      } else {
        QTest::keyClicks(editor, QString(c));
      }
      settle();
      (editor == plain ? without : with).push_back(ms_since(start));
    }
  }
  const Figures on = figures(with), off = figures(without);
  std::printf("editor with a pasted %d-line program\n", kLines);
  std::printf("  the paste lands, painted:  highlighting off %6.1f ms   on %6.1f ms\n", paste_plain,
              paste_coloured);
  std::printf(
      "  then all lines coloured %.1f ms later, in %zu turns of the event loop "
      "(longest %.1f ms)\n",
      coloured_after, turns.size(), turns.empty() ? 0.0 : figures(turns).max);
  std::printf("  colouring all %d lines afresh: median %.1f ms\n", kLines, figures(full).median);
  std::printf("  per keystroke at the end, %d keys (ms):\n", keystrokes);
  std::printf("    highlighting off:  median %6.3f  p95 %6.3f  max %6.3f\n", off.median, off.p95,
              off.max);
  std::printf("    highlighting on:   median %6.3f  p95 %6.3f  max %6.3f\n", on.median, on.p95,
              on.max);
  std::printf(
      "  extra per keystroke with highlighting: median %+.3f ms, p95 %+.3f ms "
      "(goal: <= 2 ms)\n",
      on.median - off.median, on.p95 - off.p95);
  std::fflush(nullptr);
  std::_Exit(0);
}
