#pragma once
// Shared by the window's tests: a fresh window per test, colours as names,
// waiting for a run through the real engine, showing one's result at once,
// and firing a pending timer now.

// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "rooms.h"
#include "tessark_app.h"
// clang-format on

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>

#include "code_editor.h"
#include "flat_button.h"
#include "theme.h"
#include "wrapped_label.h"

namespace app_test {

using app::TessarkApp;

inline std::unique_ptr<TessarkApp> make_window() {
  auto window = std::make_unique<TessarkApp>();
  window->show();
  return window;
}

inline QString name_of(const QColor& color) {
  return color.name(QColor::HexRgb);
}
inline QString fg(const QWidget* widget) {
  return name_of(widget->palette().color(QPalette::WindowText));
}

inline QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The starter program without its last line, which hands the engine a Door.
inline std::string without_last_line(const std::string& code) {
  return code.substr(0, code.rfind('\n', code.size() - 2) + 1);
}

// The first door room's program with a subclass whose open() returns `value`.
inline QString override_program(const std::string& value, const std::string& extra = {}) {
  return qs(without_last_line(rooms::ROOMS[0].code) +
            "class EscapeDoor(Door):\n    def open(self):\n        return '" + value + "'\n\n" +
            extra + "run_engine(EscapeDoor())\n");
}

inline void set_program(TessarkApp& window, const QString& text) {
  window.editor->setPlainText(text);
}

// Presses RUN and waits for the result the worker posts back.
inline bool run_and_wait(TessarkApp& window, int timeout_ms = 10000) {
  QTest::mouseClick(window.btn_run, Qt::LeftButton);
  if (!window.running) return false;
  return QTest::qWaitFor([&] { return !window.running; }, timeout_ms);
}

// The window's pending one-shot steps of one kind ("tick" or "flash").
inline QList<QTimer*> pending(TessarkApp& window, const char* name) {
  QList<QTimer*> active;
  for (QTimer* timer : window.findChildren<QTimer*>(QLatin1StringView(name))) {
    if (timer->isActive()) active << timer;
  }
  return active;
}

// Makes a pending step fall due at once instead of after its interval.
inline bool fire(QTimer* timer) {
  QSignalSpy fired(timer, &QTimer::timeout);
  timer->start(0);
  return fired.wait(1000);
}

// Shows a real run of program in the window, as the worker would hand it over.
inline void show_run(TessarkApp& window, const QString& program) {
  set_program(window, program);
  window.running = true;
  window._on_done(rooms::ROOMS[0], rooms::run_room(rooms::ROOMS[0], program.toStdString() + '\n'));
}

// Shortcuts are only taken by the active window.
inline void activate(TessarkApp& window) {
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
}

}  // namespace app_test
