// TessarkApp: from RUN to the verdict, with the program on a worker thread.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "tessark_app.h"
#include "cut_text.h"
#include "display.h"
// clang-format on

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "announce.h"
#include "code_editor.h"
#include "flat_button.h"
#include "theme.h"
#include "wrapped_label.h"

namespace app {

namespace {

constexpr int kTickMs = 100;
constexpr int kFlashMs = 150;
constexpr int kFlashSteps = 6;

double clock_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// A huge output or error shows its beginning and its end, which is where a
// program's first lines and an error's last line are.
QString console_text(const std::string& text) {
  return qs(rooms::ends_of(text, rooms::SHOWN_END_BYTES));
}

}  // namespace

void TessarkApp::run_code() {
  if (escaped_ || running_) return;
  running_ = true;
  set_run_button_running(true);
  clear_status();
  _clear_console();
  editor->clear_error_mark();
  const rooms::Room& room = current_room();
  std::string code = editor->program_text().toStdString() + '\n';
  _start_tick();
  // Where the learner is, should this program end the game.
  report_state();
  try {
    // Detached and never joined: closing the window must not wait for a
    // program that may never end.
    std::thread(&TessarkApp::_exec_thread, QPointer<TessarkApp>(this), runner_, std::cref(room),
                std::move(code))
        .detach();
  } catch (const std::system_error& e) {
    // Should the engine or the thread fail all the same, the window still
    // leaves its running state and says why.
    _on_done(room, rooms::broken_run(e.what()));
  }
}

void TessarkApp::_exec_thread(QPointer<TessarkApp> window, Runner runner, const rooms::Room& room,
                              std::string code) {
  rooms::RunResult result;
  try {
    result = runner(room, code);
  } catch (const std::exception& e) {
    result = rooms::broken_run(e.what());
  }
  // The one hand-over: a queued call on the UI thread, made through the
  // application object, which outlives every window. Only there is the
  // window looked at, so a result for a window that is gone is dropped.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [window = std::move(window), room = &room, result = std::move(result)] {
        if (window) window->_on_done(*room, result);
      },
      Qt::QueuedConnection);
}

void TessarkApp::_on_done(const rooms::Room& room, const rooms::RunResult& result) {
  running_ = false;
  stop_done();
  report_state();
  if (escaped_) return;
  _stop_tick();
  set_run_button_running(false);
  // Started in a room the player has since left: that run is over, and
  // nothing of it belongs on this room's screen.
  if (&room != &current_room()) return;

  const QString metric = qs(rooms::metric_text(room, result));
  const QString verdict = qs(rooms::verdict_text(result));
  const bool errored = result.error && !result.error->empty();
  // The error as the console shows it, a huge one cut to its beginning and
  // end, is also what names the line and what is announced.
  const QString error = errored ? console_text(*result.error) : QString();
  announce_result(room, result, error);
  if (errored) {
    _set_metric(metric, RED);
    set_status(verdict, RED);
    _write_console(error, RED);
    show_error_line(error);
    if (rooms::shows_tamper_warning(result)) _show_tamper(qs(result.tamper_warning));
    return;
  }
  if (rooms::shows_tamper_warning(result)) _show_tamper(qs(result.tamper_warning));
  if (!result.output.empty()) _write_console(console_text(result.output), GREEN);
  if (result.passed) {
    _set_metric(metric, GREEN);
    set_status(verdict, GREEN);
    const bool last = room_index_ + 1 == rooms::ROOMS.size();
    btn_next->setText(last ? QStringLiteral("ESCAPE →") : QStringLiteral("NEXT ROOM →"));
    btn_next->show();
  } else {
    _set_metric(metric, RED);
    set_status(verdict, RED);
  }
}

void TessarkApp::_start_tick() {
  _start_time = clock_seconds();
  _tick();
}

void TessarkApp::_tick() {
  if (escaped_ || !running_ || !_start_time) return;
  const double elapsed = clock_seconds() - *_start_time;
  // The steps keep to a beat every 100 ms from the press of RUN, on one
  // precise timer: the event loop delivers each step a little late, and the
  // next one is armed for the beat, not 100 ms after this late step, so the
  // lateness does not add up. A step far behind skips to the next beat.
  const double beat = kTickMs / 1000.0;
  double wait = (std::floor(elapsed / beat) + 1) * beat - elapsed;
  if (wait < beat / 2) wait += beat;
  if (!tick_timer_) {
    tick_timer_ = new QTimer(this);
    tick_timer_->setObjectName(QStringLiteral("tick"));
    tick_timer_->setSingleShot(true);
    tick_timer_->setTimerType(Qt::PreciseTimer);
    connect(tick_timer_, &QTimer::timeout, this, [this] { _tick(); });
  }
  tick_timer_->start(int(std::lround(wait * 1000)));
  _set_metric(QString::number(elapsed, 'f', 1) + u's', DIM);
}

void TessarkApp::_stop_tick() {
  if (tick_timer_) tick_timer_->stop();
  _start_time.reset();
}

void TessarkApp::_show_tamper(const QString& message) {
  if (escaped_) return;
  set_hint_line(message);
  set_fg(lbl_hint, FLASH_RED);
  announce(this, message, true);
  flash(0);
}

void TessarkApp::flash(int n) {
  // Bound to no run and no room, and never cancelled; once the widgets are
  // gone it has nothing left to colour.
  if (escaped_) return;
  if (n >= kFlashSteps) {
    set_fg(lbl_hint, ORANGE);
    return;
  }
  set_fg(lbl_hint, n % 2 == 0 ? FLASH_RED : ORANGE);
  after(kFlashMs, "flash", [this, n] { flash(n + 1); });
}

}  // namespace app
