// TessarkApp: stopping a run, with the STOP button beside RUNNING... or Esc.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "tessark_app.h"
// clang-format on

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>

#include "announce.h"
#include "flat_button.h"
#include "theme.h"

namespace app {

namespace {
constexpr int kStopRetryMs = 20;
// A program busy in C code never meets the stop; after this long the
// learner is told so, rather than left waiting on STOPPING...
constexpr int kStopAnswerMs = 1000;
}  // namespace

void TessarkApp::_build_stop() {
  auto* btn_row = findChild<QFrame*>(QStringLiteral("btn_row"));
  auto* btn_box = static_cast<QHBoxLayout*>(btn_row->layout());
  // The button and the gap before it in one slot, hidden at rest, so the row
  // at rest is laid out as if it were not there.
  stop_slot_ = new QWidget(btn_row);
  stop_slot_->setObjectName(QStringLiteral("stop_slot"));
  auto* slot_box = new QHBoxLayout(stop_slot_);
  slot_box->setContentsMargins(8, 0, 0, 0);
  slot_box->setSpacing(0);
  btn_stop = new FlatButton(QStringLiteral("■  STOP"), FG2, BG2, 12, 7, stop_slot_);
  btn_stop->setObjectName(QStringLiteral("btn_stop"));
  btn_stop->setFont(font_btn);
  btn_stop->setAccessibleName(QStringLiteral("STOP"));
  btn_stop->setAccessibleDescription(QStringLiteral("Stops the running program; Esc too"));
  btn_stop->setToolTip(QStringLiteral("Stop the program (Esc)"));
  slot_box->addWidget(btn_stop);
  btn_box->insertWidget(btn_box->indexOf(btn_run) + 1, stop_slot_);
  stop_slot_->hide();
  connect(btn_stop, &QAbstractButton::clicked, this, [this] { stop_code(); });
  setTabOrder(btn_run, btn_stop);

  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, [this] { stop_code(); });
}

void TessarkApp::show_stop(bool shown) {
  if (!stop_slot_) return;
  stop_slot_->setVisible(shown);
}

void TessarkApp::stop_code() {
  if (escaped_ || !running_ || stopping_) return;
  stopping_ = true;
  // The engine ends the run; its result, "stopped", comes back as any other.
  ask_engine_to_stop();
  after(kStopAnswerMs, "stop_answer", [this, press = ++stop_presses_] {
    if (stopping_ && press == stop_presses_) restart_to_stop();
  });
  btn_stop->setEnabled(false);
  btn_stop->set_colors(BG, DIM);
  btn_stop->setText(QStringLiteral("STOPPING..."));
  announce(this, QStringLiteral("Stopping the program"));
}

void TessarkApp::ask_engine_to_stop() {
  // The worker may not have reached the engine yet: ask again shortly.
  if (!stopping_ || !running_ || rooms::stop_run()) return;
  after(kStopRetryMs, "stop_retry", [this] { ask_engine_to_stop(); });
}

void TessarkApp::stop_done() {
  stopping_ = false;
  if (!btn_stop) return;
  btn_stop->setEnabled(true);
  btn_stop->set_colors(FG2, BG2);
  btn_stop->setText(QStringLiteral("■  STOP"));
}

}  // namespace app
