// TessarkApp: putting a room on screen and moving through the catalogue.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "tessark_app.h"
// clang-format on

#include <QLabel>
#include <QStringList>

#include "code_editor.h"
#include "flat_button.h"
#include "theme.h"
#include "wrapped_label.h"

namespace app {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// One mark per room: done, here, ahead.
QString pips(std::size_t count, std::size_t here) {
  QStringList marks;
  for (std::size_t i = 0; i < count; ++i) {
    marks << (i < here    ? QStringLiteral("■")
              : i == here ? QStringLiteral("▶")
                          : QStringLiteral("□"));
  }
  return marks.join(u' ');
}

}  // namespace

void TessarkApp::_load_room() {
  if (escaped_) return;
  const rooms::Room& room = current_room();
  reset_hints();
  clear_status();
  lbl_title->setText(qs(room.title));
  set_fg(lbl_title, WHITE);
  lbl_flavor->set_text(qs(room.flavor));
  lbl_threshold->setText(QStringLiteral("baseline: ") + qs(room.broken_label) +
                         QStringLiteral("   goal: ") + qs(room.fixed_label));
  set_fg(lbl_threshold, DIM);
  _set_metric(QStringLiteral("--"), DIM);
  lbl_rooms->setText(pips(rooms::ROOMS.size(), room_index_));
  describe_room();
  editor->setReadOnly(false);
  editor->clear_error_mark();
  editor->replace_text(qs(room.code));
  _clear_console();
  btn_next->hide();
  if (running_) {
    // A run of the room before is still going. Its ticker would write over
    // this room's figure, and RUN would be refused: both show it.
    _stop_tick();
    set_run_button_running(true);
  } else {
    set_run_button_running(false);
  }
  introduce_soon();
}

void TessarkApp::reset_code() {
  if (escaped_) return;
  editor->clear_error_mark();
  editor->replace_text(qs(current_room().code));
  _set_metric(QStringLiteral("--"), DIM);
  clear_status();
  reset_hints();
  _clear_console();
  btn_next->hide();
}

void TessarkApp::show_hint() {
  if (escaped_ || hint_level_ >= 2) return;
  const rooms::Room& room = current_room();
  ++hint_level_;
  if (hint_level_ == 1) {
    set_hint_line(QStringLiteral("💡 ") + qs(room.hint1));
    btn_hint->setText(QStringLiteral("I GIVE UP"));
    btn_hint->set_foreground(ORANGE);
  } else {
    set_hint_line(QStringLiteral("🔓 ") + qs(room.hint2));
    btn_hint->setEnabled(false);
    btn_hint->set_foreground(DIM);
  }
  speak_hint();
  if (running_) report_state();
}

void TessarkApp::next_room() {
  if (escaped_) return;
  if (room_index_ + 1 < rooms::ROOMS.size()) {
    ++room_index_;
    _load_room();
    if (running_) report_state();
  } else {
    _show_escaped();
  }
}

void TessarkApp::reset_hints() {
  hint_level_ = 0;
  set_hint_line({});
  btn_hint->setText(QStringLiteral("HINT"));
  btn_hint->set_foreground(FG2);
  btn_hint->setEnabled(true);
  describe_hint_button();
}

void TessarkApp::set_run_button_running(bool is_running) {
  btn_run->setEnabled(!is_running);
  btn_run->setText(is_running ? QStringLiteral("RUNNING...") : QStringLiteral("▶  RUN"));
  btn_run->set_colors(BG, is_running ? DIM : WHITE);
  show_stop(is_running);
}

}  // namespace app
