// TessarkApp: playing with the keyboard alone, zooming the text, and what
// assistive tools are told about the screen and the runs.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "tessark_app.h"
#include "display.h"
// clang-format on

#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QTextBlock>
#include <QWheelEvent>
#include <algorithm>

#include "announce.h"
#include "code_editor.h"
#include "error_location.h"
#include "flat_button.h"
#include "output_console.h"
#include "wrapped_label.h"

namespace app {

namespace {

constexpr int kMinPoints = 8;
constexpr int kMaxPoints = 32;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// A room's limit as people write it: 2.5, 5, 0.25.
QString limit(double value) {
  return QString::number(value, 'g', 6);
}

QString metric_description(const rooms::Room& room) {
  switch (room.measure) {
    case rooms::MeasureKind::time:
      return QStringLiteral("time of the last run; goal under %1 seconds")
          .arg(limit(room.threshold));
    case rooms::MeasureKind::memory:
      return QStringLiteral("peak memory of the last run; goal under %1 MB")
          .arg(limit(room.threshold));
    case rooms::MeasureKind::both:
      return QStringLiteral("peak memory of the last run; goal under %1 MB and %2 seconds")
          .arg(limit(room.memory_threshold), limit(room.threshold));
  }
  return {};
}

// The line that names the exception; a huge message is cut, to be heard.
QString last_line(const QString& text) {
  constexpr qsizetype kMost = 200;
  const QString trimmed = text.trimmed();
  QString line = trimmed.mid(trimmed.lastIndexOf(u'\n') + 1).trimmed();
  if (line.size() > kMost) line = line.left(kMost - 1) + u'…';
  return line;
}

}  // namespace

void TessarkApp::_build_access() {
  QWidget* btn_reset = findChild<QWidget*>(QStringLiteral("btn_reset"));

  // Tab goes through the screen from top to bottom; the console sits between
  // the editor and the buttons, for the links in an error.
  setTabOrder(editor, console);
  setTabOrder(console, btn_run);
  setTabOrder(btn_run, btn_reset);
  setTabOrder(btn_reset, btn_hint);
  setTabOrder(btn_hint, btn_next);
  console->setFocusPolicy(Qt::StrongFocus);

  const auto keys = [this](QList<QKeySequence> sequences, auto action) {
    auto* shortcut = new QShortcut(this);
    shortcut->setKeys(sequences);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  // Exactly as pressing RUN: refused while a run is going. Under X11 the
  // function keys, whose keymap type also has a Ctrl+Alt level (the console
  // switch), can come with Alt reported though no Alt key is down; F5
  // alone then never matches, so Alt+F5 runs too.
  keys({QKeySequence(Qt::Key_F5), QKeySequence(Qt::ALT | Qt::Key_F5),
        QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
       [this] { run_code(); });
  // Ctrl++ is typed with Shift on most layouts, and some report it so.
  keys({QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus)},
       [this] { zoom_by(1); });
  keys({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { zoom_by(-1); });
  keys({QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { zoom_reset(); });
  keys({QKeySequence(Qt::Key_F1)}, [this] { read_room_again(); });
  // Ctrl and the wheel zoom too, over the editor or the console alike.
  editor->viewport()->installEventFilter(this);
  output_->viewport()->installEventFilter(this);
  connect(output_, &OutputConsole::line_activated, this, [this](int line) {
    if (editor) editor->go_to_line(line);
  });

  // Every key in one place, for the eye; F1 says them too.
  btn_run->setToolTip(
      QStringLiteral("Run the program (F5 or Ctrl+Return)\n"
                     "F1: read the room again\n"
                     "Ctrl+M: Tab indents, or moves the focus\n"
                     "Ctrl+=, Ctrl+-, Ctrl+0: bigger, smaller, usual size"));
  btn_run->setAccessibleDescription(QStringLiteral("Runs the program; F5 or Ctrl+Return too"));
  btn_reset->setAccessibleDescription(QStringLiteral("Puts the room's starting program back"));
  btn_next->setAccessibleDescription(QStringLiteral("Goes through the unlocked door"));
  lbl_title->setAccessibleDescription(QStringLiteral("room"));
  lbl_flavor->setAccessibleDescription(QStringLiteral("the room's story"));
  lbl_threshold->setAccessibleDescription(
      QStringLiteral("how the starting program does, and the room's goal"));
  lbl_status->setAccessibleDescription(QStringLiteral("verdict of the last run"));
  lbl_hint->setAccessibleDescription(QStringLiteral("hint line"));
  console->setAccessibleDescription(
      QStringLiteral("The last run's output or error; its line links go to the editor."));
}

void TessarkApp::describe_room() {
  lbl_metric->setAccessibleDescription(metric_description(current_room()));
  lbl_rooms->setAccessibleDescription(
      QStringLiteral("progress: room %1 of %2").arg(room_index_ + 1).arg(rooms::ROOMS.size()));
}

bool TessarkApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers() & Qt::ControlModifier) {
      // Not the text widget's own zoom, which would move one of the two.
      if (const int steps = wheel->angleDelta().y() / 120) zoom_by(steps);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TessarkApp::zoom_by(int steps) {
  if (escaped_) return;
  // Both fonts stay within the bounds, keeping their difference.
  const int smaller = std::min(font_mono.pointSize(), font_mono_sm.pointSize());
  const int larger = std::max(font_mono.pointSize(), font_mono_sm.pointSize());
  const int zoom = std::clamp(zoom_ + steps, kMinPoints - smaller, kMaxPoints - larger);
  if (zoom == zoom_) return;
  zoom_ = zoom;
  QFont editor_font = font_mono;
  editor_font.setPointSize(font_mono.pointSize() + zoom_);
  editor->setFont(editor_font);
  QFont console_font = font_mono_sm;
  console_font.setPointSize(font_mono_sm.pointSize() + zoom_);
  output_->set_text_font(console_font);
  if (running_) report_state();
}

void TessarkApp::zoom_reset() {
  zoom_by(-zoom_);
}

void TessarkApp::show_error_line(const QString& error) {
  const auto location = error_location(error);
  if (!location) return;
  const int line = std::min(location->line, editor->blockCount());
  const QString text = editor->document()->findBlockByNumber(line - 1).text();
  editor->mark_error(location->line, caret_column(*location, text));
}

void TessarkApp::announce_result(const rooms::Room& room, const rooms::RunResult& result,
                                 const QString& error) {
  QString message =
      qs(rooms::verdict_text(result)) + QStringLiteral(", ") + qs(rooms::metric_text(room, result));
  if (!error.isEmpty()) {
    message += QStringLiteral(". ") + last_line(error);
    if (const auto location = error_location(error)) {
      message += QStringLiteral(", line %1").arg(location->line);
    }
  }
  announce(this, message);
}

}  // namespace app
