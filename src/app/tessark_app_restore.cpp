// TessarkApp: coming back where the learner was. The launcher keeps the state
// the window reports and, should a program end the game during a run, starts
// a window again with it; a stop that does not take asks for the same.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "tessark_app.h"
// clang-format on

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "announce.h"
#include "code_editor.h"
#include "flat_button.h"
#include "state_channel.h"
#include "supervisor.h"
#include "theme.h"

namespace app {

namespace {

// Enough of the window on some screen to take hold of it.
constexpr int kOnScreen = 100;

QString signal_name(int number) {
  const char* name = sigabbrev_np(number);
  return name ? QStringLiteral("SIG") + QLatin1StringView(name)
              : QStringLiteral("signal %1").arg(number);
}

QString restart_note(const host::RestartCause& cause) {
  using Kind = host::RestartCause::Kind;
  switch (cause.kind) {
    case Kind::signal:
      return QStringLiteral("The game restarted: your program ended it (killed by %1).")
          .arg(signal_name(cause.number));
    case Kind::exit:
      return QStringLiteral("The game restarted: your program ended it (exit status %1).")
          .arg(cause.number);
    case Kind::closed:
      return QStringLiteral(
          "The game restarted: your program closed the window's connections.");
    case Kind::stop:
      return QStringLiteral(
          "The game restarted to stop your program, which did not answer STOP.");
  }
  return {};
}

bool on_some_screen(const QRect& frame) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect shared = screen->availableGeometry().intersected(frame);
    if (shared.width() >= kOnScreen && shared.height() >= kOnScreen) return true;
  }
  return false;
}

}  // namespace

void TessarkApp::set_state_channel(StateChannel* channel) {
  state_channel_ = channel;
  if (!channel) return;
  // Up and showing its room: a window that ends before this was not started.
  QTimer::singleShot(0, this, [this] {
    if (!state_channel_) return;
    host::WindowState ready;
    ready.ready = true;
    state_channel_->send(ready);
  });
}

void TessarkApp::report_state() {
  if (!state_channel_) return;
  host::WindowState state;
  state.running = running_;
  // Past the closing screen there is no room to come back to, only whether
  // a run still goes.
  if (escaped_) {
    state_channel_->send(state);
    return;
  }
  state.room = int(room_index_) + 1;
  state.hint = hint_level_;
  state.zoom = zoom_;
  const QRect frame = geometry();
  state.geometry = host::Geometry{frame.x(), frame.y(), frame.width(), frame.height()};
  state.passed = !btn_next->isHidden();
  const QByteArray text = editor->program_text().toUtf8();
  if (std::size_t(text.size()) <= host::WindowState::kMaxText) {
    state.text = text.toStdString();
  }
  state_channel_->send(state);
}

void TessarkApp::restore_state(const host::WindowState& state) {
  if (escaped_) return;
  // The launcher bounds the room by the catalogue's six; checked again here.
  if (state.room && std::size_t(*state.room) <= rooms::ROOMS.size() &&
      std::size_t(*state.room) - 1 != room_index_) {
    room_index_ = std::size_t(*state.room) - 1;
    _load_room();
  }
  if (state.text) editor->replace_text(QString::fromStdString(*state.text));
  while (state.hint && hint_level_ < *state.hint) show_hint();
  if (state.zoom) zoom_by(*state.zoom - zoom_);
  if (state.geometry) {
    const auto& g = *state.geometry;
    const QRect frame(g.x, g.y, std::max(g.width, minimumWidth()),
                      std::max(g.height, minimumHeight()));
    if (on_some_screen(frame)) {
      setGeometry(frame);
    } else {
      resize(frame.size());
    }
  }
  if (state.passed.value_or(false)) {
    // The door this room's program opened stays open.
    const bool last = room_index_ + 1 == rooms::ROOMS.size();
    btn_next->setText(last ? QStringLiteral("ESCAPE →") : QStringLiteral("NEXT ROOM →"));
    btn_next->show();
  }
  if (state.cause) {
    const QString note = restart_note(*state.cause);
    _write_console(note, ORANGE);
    announce(this, note, true);
  }
}

void TessarkApp::restart_to_stop() {
  // Only the launcher can end this process and bring the window back.
  if (!state_channel_ || !running_) return;
  report_state();
  std::fflush(nullptr);
  std::_Exit(host::Supervisor::kRestartAfterStop);
}

}  // namespace app
