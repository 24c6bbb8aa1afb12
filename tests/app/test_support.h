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
#include <string_view>
#include <utility>

#include "code_editor.h"
#include "flat_button.h"
#include "theme.h"
#include "wrapped_label.h"

namespace app_test {

using app::TessarkApp;

inline std::unique_ptr<TessarkApp> make_window(TessarkApp::Runner runner = rooms::run_room) {
  auto window = std::make_unique<TessarkApp>(std::move(runner));
  window->show();
  return window;
}

// A stand-in for the engine: every run hands back `result`, through the
// window's own run cycle.
inline TessarkApp::Runner returning(rooms::RunResult result) {
  return [result = std::move(result)](const rooms::Room&, std::string_view) { return result; };
}

// The window's widgets, found by the object names they carry, as assistive
// tools find them; null where there is none (after the closing screen).
struct Ui {
  QLabel* lbl_title;
  QLabel* lbl_rooms;
  app::WrappedLabel* lbl_flavor;
  QLabel* lbl_metric;
  QLabel* lbl_threshold;
  QLabel* lbl_status;
  app::WrappedLabel* lbl_hint;
  app::FlatButton* btn_run;
  app::FlatButton* btn_hint;
  app::FlatButton* btn_next;
  app::FlatButton* btn_stop;
  QPlainTextEdit* console;
  app::CodeEditor* editor;
};

template <typename T>
T* child(const TessarkApp& window, const char* name) {
  return window.findChild<T*>(QLatin1StringView(name));
}

inline Ui ui(const TessarkApp& window) {
  return {
      .lbl_title = child<QLabel>(window, "lbl_title"),
      .lbl_rooms = child<QLabel>(window, "lbl_rooms"),
      .lbl_flavor = child<app::WrappedLabel>(window, "lbl_flavor"),
      .lbl_metric = child<QLabel>(window, "lbl_metric"),
      .lbl_threshold = child<QLabel>(window, "lbl_threshold"),
      .lbl_status = child<QLabel>(window, "lbl_status"),
      .lbl_hint = child<app::WrappedLabel>(window, "lbl_hint"),
      .btn_run = child<app::FlatButton>(window, "btn_run"),
      .btn_hint = child<app::FlatButton>(window, "btn_hint"),
      .btn_next = child<app::FlatButton>(window, "btn_next"),
      .btn_stop = child<app::FlatButton>(window, "btn_stop"),
      .console = child<QPlainTextEdit>(window, "console"),
      .editor = child<app::CodeEditor>(window, "editor"),
  };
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
  ui(window).editor->setPlainText(text);
}

// Presses RUN and waits for the result the worker posts back.
inline bool run_and_wait(TessarkApp& window, int timeout_ms = 10000) {
  QTest::mouseClick(ui(window).btn_run, Qt::LeftButton);
  if (!window.running()) return false;
  return QTest::qWaitFor([&] { return !window.running(); }, timeout_ms);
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
  window._on_done(rooms::ROOMS[0], rooms::run_room(rooms::ROOMS[0], program.toStdString() + '\n'));
}

// Shortcuts are only taken by the active window.
inline void activate(TessarkApp& window) {
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
}

}  // namespace app_test
