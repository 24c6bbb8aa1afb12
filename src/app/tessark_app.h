#pragma once
// The game's one window: the screen of a room, moving from room to room, and
// running the player's program off the UI thread.

// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "rooms.h"
// clang-format on

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QTimer;
namespace host {
class WindowState;
}

namespace app {

class CodeEditor;
class FlatButton;
class OutputConsole;
class StateChannel;
class WrappedLabel;

class TessarkApp : public QWidget {
  Q_OBJECT

 public:
  // Runs a player's program for a room, on the worker thread: the engine's
  // run_room, or a test's stand-in that hands back a result of its choosing.
  using Runner = std::function<rooms::RunResult(const rooms::Room&, std::string_view)>;

  explicit TessarkApp(Runner runner = rooms::run_room);

  // The game's state as others may read it; the window alone changes it.
  std::size_t room_index() const { return room_index_; }
  int hint_level() const { return hint_level_; }
  bool running() const { return running_; }
  bool escaped() const { return escaped_; }  // the closing screen has replaced the widgets

  QFont font_mono, font_mono_sm, font_title, font_label, font_timer, font_btn;

  // Room flow.
  void _load_room();
  void reset_code();
  void show_hint();
  void next_room();

  // Run cycle.
  void _tick();
  void run_code();
  void _on_done(const rooms::Room& room, const rooms::RunResult& result);
  void _show_tamper(const QString& message);
  // STOP and Esc: asks the engine to stop the run in progress.
  void stop_code();
  void flash(int n);

  // Helpers.
  void _clear_console();
  void _write_console(const QString& text, const QColor& color);
  void _write_console(const QString& text);

  void _show_escaped();

  // Under the game's launcher: where the learner is goes to it, and after a
  // restart is put back (tessark_app_restore.cpp).
  void set_state_channel(StateChannel* channel);
  void restore_state(const host::WindowState& state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Game state; the UI thread alone reads and writes it.
  std::size_t room_index_ = 0;
  int hint_level_ = 0;
  bool running_ = false;
  std::optional<double> _start_time;  // monotonic clock, seconds
  bool escaped_ = false;

  // Found by tests and assistive tools by their object names, which are these.
  // Null once the closing screen is up.
  QLabel* lbl_title = nullptr;
  QLabel* lbl_rooms = nullptr;
  WrappedLabel* lbl_flavor = nullptr;
  QLabel* lbl_metric = nullptr;
  QLabel* lbl_threshold = nullptr;
  QLabel* lbl_status = nullptr;
  WrappedLabel* lbl_hint = nullptr;  // its source text is the hint line
  FlatButton* btn_run = nullptr;
  FlatButton* btn_hint = nullptr;
  FlatButton* btn_next = nullptr;
  FlatButton* btn_stop = nullptr;  // beside RUN, during a run only
  QPlainTextEdit* console = nullptr;
  CodeEditor* editor = nullptr;

  const rooms::Room& current_room() const { return rooms::ROOMS[room_index_]; }

  void _build_fonts();
  void _build_ui();
  void _start_tick();
  void _stop_tick();
  void _set_metric(const QString& text, const QColor& color);
  // Runs on the worker thread; hands the result to the window it was made for.
  static void _exec_thread(QPointer<TessarkApp> window, Runner runner, const rooms::Room& room,
                           std::string code);

  // Keyboard play, zoom, and what assistive tools are told.
  void _build_access();
  void zoom_by(int steps);
  void zoom_reset();
  void describe_room();
  void show_error_line(const QString& error);
  void announce_result(const rooms::Room& room, const rooms::RunResult& result,
                       const QString& error);

  // What a screen reader hears of the room, the hints and the closing screen,
  // besides what it reads of the widgets.
  void introduce_soon();
  void introduce();
  void read_room_again();
  QString room_speech() const;
  void speak_hint();
  void describe_hint_button();

  void set_hint_line(const QString& text);
  void set_status(const QString& text, const QColor& color);
  void clear_status();
  void set_run_button_running(bool is_running);

  // Stopping a run.
  void _build_stop();
  void show_stop(bool shown);
  void ask_engine_to_stop();
  void stop_done();
  void reset_hints();
  // A one-shot step on the UI thread, as a child timer that tests can find.
  QTimer* after(int ms, const char* name, std::function<void()> step);

  Runner runner_;
  QTimer* tick_timer_ = nullptr;     // the ticker's one timer, made at the first run; active
                                     // while a step is pending
  OutputConsole* output_ = nullptr;  // console, with its links
  int zoom_ = 0;                     // points added to the editor's and console's fonts
  QWidget* stop_slot_ = nullptr;     // STOP with its gap; hidden at rest
  bool stopping_ = false;            // STOP pressed; the run has not ended yet
  int stop_presses_ = 0;             // tells a late check of an earlier stop from this one

  QTimer* introduce_timer_ = nullptr;  // the pending introduction of a room

  void report_state();
  void restart_to_stop();
  StateChannel* state_channel_ = nullptr;
};

}  // namespace app
