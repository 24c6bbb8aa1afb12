// TessarkApp: what a screen reader hears of the room, its hints and the
// closing screen. A sighted player takes the room in at a glance; a blind one
// hears it introduced, and F1 reads it again at any time.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "tessark_app.h"
#include "display.h"
#include "speech.h"
// clang-format on

#include <QLabel>
#include <QTimer>

#include "announce.h"
#include "flat_button.h"

namespace app {

namespace {

// Long enough for the screen reader to have spoken the widget the change
// focused, which would cut off an introduction made before it; short enough
// to follow the press at once.
constexpr int kIntroduceMs = 400;

}  // namespace

QString TessarkApp::room_speech() const {
  if (escaped_) return speech::closing();
  return speech::room_introduction(current_room(), room_index_, rooms::ROOMS.size());
}

void TessarkApp::introduce_soon() {
  // The window says where the player is even to a reader that missed the
  // introduction; the window title on screen stays the game's name.
  setAccessibleName(escaped_ ? QStringLiteral("Tessark: you escaped")
                             : QStringLiteral("Tessark: %1, %2")
                                   .arg(speech::progress(room_index_, rooms::ROOMS.size()),
                                        QString::fromStdString(current_room().title)));
  if (!introduce_timer_) {
    introduce_timer_ = new QTimer(this);
    introduce_timer_->setObjectName(QStringLiteral("introduce"));
    introduce_timer_->setSingleShot(true);
    connect(introduce_timer_, &QTimer::timeout, this, [this] { introduce(); });
  }
  introduce_timer_->start(kIntroduceMs);
}

void TessarkApp::introduce() {
  announce(this, room_speech());
}

void TessarkApp::read_room_again() {
  if (introduce_timer_) introduce_timer_->stop();
  QString text = room_speech();
  if (!escaped_ && !lbl_status->text().isEmpty()) {
    text += QStringLiteral(" Last run: %1, %2.")
                .arg(speech::verdict(lbl_status->text()), lbl_metric->text());
  }
  announce(this, text + u' ' + speech::keys());
}

void TessarkApp::speak_hint() {
  describe_hint_button();
  const rooms::Room& room = current_room();
  if (hint_level_ == 1) announce(btn_hint, speech::first_hint(room.hint1));
  if (hint_level_ == 2) announce(this, speech::second_hint(room.hint2));
}

void TessarkApp::describe_hint_button() {
  btn_hint->setAccessibleDescription(
      hint_level_ == 0   ? QStringLiteral("Shows a hint; pressed again, the way out")
      : hint_level_ == 1 ? QStringLiteral("Shows the way out in place of the hint")
                         : QStringLiteral("Used up until RESET or the next room; out of the Tab "
                                          "order"));
}

}  // namespace app
