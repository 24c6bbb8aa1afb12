/*
 * Builds the game's single window as one column: header, story, metric row, editor, output
 * caption, console, buttons and hint line. The fonts are made before the widgets that use them,
 * and the first room is loaded last. Helpers here write to the console while keeping it read-only
 * for the player, set the status together with its spoken name, schedule one-shot steps on timers
 * that delete themselves, and replace the whole window with the closing screen. When that screen
 * takes over, every member widget pointer is set to null.
 */
#include "tessark_app.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "code_editor.h"
#include "flat_button.h"
#include "output_console.h"
#include "speech.h"
#include "theme.h"
#include "wrapped_label.h"

namespace app {

namespace {

// Widths handed to WrappedLabel for the story and the hint; kHintHeight is the hint frame's fixed
// height in pixels, and kConsoleLines is how many lines high the console is.
constexpr int kStoryWrap = 820;
constexpr int kHintWrap = 860;
constexpr int kHintHeight = 48;
constexpr int kConsoleLines = 5;

QLabel* make_label(QWidget* parent, const QString& text, const QColor& fg, const QColor& bg,
                   const QFont& font) {
  auto* label = new QLabel(text, parent);
  // Plain text, so a "<" in a room's label is shown as it is and never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  set_colors(label, fg, bg);
  return label;
}

QFrame* make_frame(QWidget* parent, const char* name, const QColor& bg) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QLatin1StringView(name));
  set_bg(frame, bg);
  return frame;
}

// A layout that only adds space around one item, for padding outside a frame.
QVBoxLayout* padded(QWidget* item, int left, int top, int right, int bottom) {
  // The layout is returned without a parent; the addLayout call that receives it takes ownership.
  auto* box = new QVBoxLayout;
  box->setContentsMargins(left, top, right, bottom);
  box->setSpacing(0);
  box->addWidget(item);
  return box;
}

template <class Box>
Box* bare_box(QWidget* frame, int h, int v) {
  // The box is installed on frame as it is made; h is both side margins and v is both top and
  // bottom margins.
  auto* box = new Box(frame);
  box->setContentsMargins(h, v, h, v);
  box->setSpacing(0);
  return box;
}

QString scroll_bar_style() {
  // The track takes BG3, the editor's own background, and the handle takes BG2; the arrow buttons
  // are given no size, and the handle never shrinks below 24 pixels.
  return QStringLiteral(
             "QScrollBar { background: %1; border: none; }"
             "QScrollBar:vertical { width: 12px; }"
             "QScrollBar:horizontal { height: 12px; }"
             "QScrollBar::handle { background: %2; min-width: 24px; min-height: 24px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
      .arg(QLatin1StringView(BG3), QLatin1StringView(BG2));
}

}  // namespace

TessarkApp::TessarkApp(Runner runner) : QWidget(nullptr), runner_(std::move(runner)) {
  setWindowTitle(QStringLiteral("Tessark"));
  set_bg(this, BG);
  resize(900, 740);
  setMinimumSize(700, 600);
  // _build_ui hands these font members to its widgets, so they must exist first; _load_room comes
  // after so that it finds every widget in place.
  _build_fonts();
  _build_ui();
  _load_room();
}

void TessarkApp::_build_fonts() {
  font_mono = mono_font(12);
  font_mono_sm = mono_font(11);
  font_title = mono_font(17, true);
  font_label = mono_font(10);
  font_timer = mono_font(30, true);
  font_btn = mono_font(11, true);
}

void TessarkApp::_build_ui() {
  // Top to bottom: header, story, metric row, editor (all spare height),
  // OUTPUT caption, console, buttons, hint line.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  QFrame* top = make_frame(this, "top", BG);
  auto* top_box = bare_box<QVBoxLayout>(top, 20, 14);
  top_box->addWidget(make_label(top, QStringLiteral("TESSARK"), DIM, BG, font_label));
  lbl_title = make_label(top, {}, WHITE, BG, font_title);
  top_box->addWidget(lbl_title);
  top_box->addSpacing(2);
  lbl_rooms = make_label(top, {}, DIM, BG, font_label);
  top_box->addWidget(lbl_rooms);
  root->addWidget(top);

  QFrame* flavor_outer = make_frame(this, "flavor_outer", BG2);
  auto* flavor_box = bare_box<QHBoxLayout>(flavor_outer, 0, 0);
  QFrame* bar = make_frame(flavor_outer, "flavor_bar", RED);
  // A 3-pixel red strip down the story box's left edge.
  bar->setFixedWidth(3);
  flavor_box->addWidget(bar);
  lbl_flavor = new WrappedLabel(kStoryWrap, flavor_outer);
  lbl_flavor->setFont(font_label);
  set_colors(lbl_flavor, FG2, BG2);
  lbl_flavor->setContentsMargins(14, 10, 14, 10);
  // The story is one block, its lines flush left, the block centred in the box.
  flavor_box->addStretch();
  flavor_box->addWidget(lbl_flavor);
  flavor_box->addStretch();
  root->addLayout(padded(flavor_outer, 20, 0, 20, 8));

  QFrame* metric_row = make_frame(this, "metric_row", BG);
  auto* metric_box = bare_box<QHBoxLayout>(metric_row, 0, 0);
  // After bare_box has set the margins to zero, only the sides get 20 pixels here.
  metric_box->setContentsMargins(20, 0, 20, 0);
  lbl_metric = make_label(metric_row, QStringLiteral("--"), DIM, BG, font_timer);
  metric_box->addWidget(lbl_metric);
  metric_box->addSpacing(16);
  lbl_threshold = make_label(metric_row, {}, DIM, BG, font_label);
  metric_box->addWidget(lbl_threshold);
  metric_box->addSpacing(16 + 8);
  lbl_status = make_label(metric_row, {}, GREEN, BG, font_btn);
  metric_box->addWidget(lbl_status);
  metric_box->addSpacing(8);
  metric_box->addStretch();
  root->addLayout(padded(metric_row, 0, 0, 0, 6));

  QFrame* editor_outer = make_frame(this, "editor_outer", BORDER);
  auto* editor_outer_box = bare_box<QVBoxLayout>(editor_outer, 1, 1);
  QFrame* editor_inner = make_frame(editor_outer, "editor_inner", BG3);
  editor_outer_box->addWidget(editor_inner);
  auto* editor_inner_box = bare_box<QVBoxLayout>(editor_inner, 0, 0);
  editor = new CodeEditor(editor_inner);
  editor->setObjectName(QStringLiteral("editor"));
  editor->setAccessibleName(QStringLiteral("Code editor"));
  editor->setFont(font_mono);
  editor->setFrameShape(QFrame::NoFrame);
  editor->document()->setDocumentMargin(0);
  editor->highlight_after_first_paint();
  editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Two centimetres in pixels: 2 / 2.54 inches times the logical DPI, so at 96 DPI a tab character
  // spans about 75.6 pixels.
  editor->setTabStopDistance(2.0 / 2.54 * editor->logicalDpiX());
  {
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Window, BG3);
    palette.setColor(QPalette::Base, BG3);
    palette.setColor(QPalette::Text, FG);
    palette.setColor(QPalette::Highlight, SELECTION_BG);
    palette.setColor(QPalette::HighlightedText, WHITE);
    editor->setPalette(palette);
    // Without auto-fill, the Window colour set above would not be painted behind the editor.
    editor->setAutoFillBackground(true);
  }
  editor->set_caret_color(GREEN);
  editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  editor->verticalScrollBar()->setObjectName(QStringLiteral("scroll_y"));
  editor->horizontalScrollBar()->setObjectName(QStringLiteral("scroll_x"));
  editor->verticalScrollBar()->setStyleSheet(scroll_bar_style());
  editor->horizontalScrollBar()->setStyleSheet(scroll_bar_style());
  // A minimum of one pixel lets the layout shrink the editor as far as it needs when the window is
  // short.
  editor->setMinimumHeight(1);
  editor_inner_box->addWidget(editor);
  // Stretch 1 is given to this item and no other, so all spare height goes to the editor.
  root->addLayout(padded(editor_outer, 20, 0, 20, 8), 1);

  QLabel* caption = make_label(this, QStringLiteral("OUTPUT"), DIM, BG, font_label);
  caption->setObjectName(QStringLiteral("output_caption"));
  caption->setContentsMargins(20, 0, 20, 0);
  root->addWidget(caption, 0, Qt::AlignLeft);

  QFrame* console_outer = make_frame(this, "console_outer", BORDER);
  auto* console_box = bare_box<QVBoxLayout>(console_outer, 1, 1);
  output_ = new OutputConsole(font_mono_sm, kConsoleLines, console_outer);
  // Both members name the same widget: console for the QPlainTextEdit calls and output_ for the
  // OutputConsole ones, and both are set to null together later.
  console = output_;
  console->setObjectName(QStringLiteral("console"));
  console->setAccessibleName(QStringLiteral("Output"));
  set_colors(console, GREEN, CONSOLE_BG);
  console_box->addWidget(console);
  root->addLayout(padded(console_outer, 20, 2, 20, 8));

  QFrame* btn_row = make_frame(this, "btn_row", BG);
  auto* btn_box = bare_box<QHBoxLayout>(btn_row, 20, 10);
  btn_run = new FlatButton(QStringLiteral("▶  RUN"), BG, WHITE, 18, 7, btn_row);
  auto* btn_reset = new FlatButton(QStringLiteral("RESET"), FG2, BG2, 12, 7, btn_row);
  btn_hint = new FlatButton(QStringLiteral("HINT"), FG2, BG2, 12, 7, btn_row);
  btn_next = new FlatButton(QStringLiteral("NEXT ROOM →"), BG, GREEN, 18, 7, btn_row);
  btn_run->setObjectName(QStringLiteral("btn_run"));
  btn_reset->setObjectName(QStringLiteral("btn_reset"));
  btn_hint->setObjectName(QStringLiteral("btn_hint"));
  btn_next->setObjectName(QStringLiteral("btn_next"));
  for (FlatButton* button : {btn_run, btn_reset, btn_hint, btn_next}) button->setFont(font_btn);
  // Each connection is tied to this window as its context, so a click can never reach a destroyed
  // window.
  connect(btn_run, &QAbstractButton::clicked, this, [this] { run_code(); });
  connect(btn_reset, &QAbstractButton::clicked, this, [this] { reset_code(); });
  connect(btn_hint, &QAbstractButton::clicked, this, [this] { show_hint(); });
  connect(btn_next, &QAbstractButton::clicked, this, [this] { next_room(); });
  btn_box->addWidget(btn_run);
  btn_box->addSpacing(8);
  btn_box->addWidget(btn_reset);
  btn_box->addSpacing(8);
  btn_box->addWidget(btn_hint);
  btn_box->addStretch();
  btn_box->addWidget(btn_next);
  // It starts hidden, and the stretch before it keeps RUN, RESET and HINT at the left.
  btn_next->hide();
  root->addWidget(btn_row);

  QFrame* hint_frame = make_frame(this, "hint_frame", BG);
  hint_frame->setFixedHeight(kHintHeight);
  auto* hint_box = bare_box<QVBoxLayout>(hint_frame, 20, 4);
  lbl_hint = new WrappedLabel(kHintWrap, hint_frame);
  lbl_hint->setFont(font_label);
  set_colors(lbl_hint, YELLOW, BG);
  lbl_hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Whatever the hint holds, the line keeps its height; the rest is cut off.
  lbl_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  hint_box->addWidget(lbl_hint);
  root->addWidget(hint_frame);

  // Names for every piece, so tests and accessibility tools can find them.
  lbl_title->setObjectName(QStringLiteral("lbl_title"));
  lbl_rooms->setObjectName(QStringLiteral("lbl_rooms"));
  lbl_flavor->setObjectName(QStringLiteral("lbl_flavor"));
  lbl_metric->setObjectName(QStringLiteral("lbl_metric"));
  lbl_threshold->setObjectName(QStringLiteral("lbl_threshold"));
  lbl_status->setObjectName(QStringLiteral("lbl_status"));
  lbl_hint->setObjectName(QStringLiteral("lbl_hint"));

  // Called only after every widget above is made and named.
  _build_access();
  _build_stop();
}

void TessarkApp::_set_metric(const QString& text, const QColor& color) {
  lbl_metric->setText(text);
  set_fg(lbl_metric, color);
}

void TessarkApp::_clear_console() {
  // The console is read-only for the player, so clearing it needs a moment of write access;
  // allow_reading then restores selecting and links, which that toggle loses.
  console->setReadOnly(false);
  console->clear();
  console->setReadOnly(true);
  output_->allow_reading();
}

void TessarkApp::_write_console(const QString& text, const QColor& color) {
  console->setReadOnly(false);
  QTextCharFormat format;
  format.setForeground(color);
  // A cursor on the document, not the widget's own, so the insertion leaves the player's caret and
  // selection where they are.
  QTextCursor end(console->document());
  end.movePosition(QTextCursor::End);
  // Recorded before the insert, so link_lines scans only the new text for error lines.
  const int start = end.position();
  // The text is trimmed and appended right after the earlier text, with no separator added here.
  end.insertText(text.trimmed(), format);
  console->setReadOnly(true);
  output_->allow_reading();
  output_->link_lines(start);
  output_->read_from_start();
}

void TessarkApp::_write_console(const QString& text) {
  _write_console(text, GREEN);
}

void TessarkApp::set_hint_line(const QString& text) {
  lbl_hint->set_text(text);
}

void TessarkApp::set_status(const QString& text, const QColor& color) {
  lbl_status->setText(text);
  set_fg(lbl_status, color);
  // The mark is for the eye; a synthesiser would name the shape.
  lbl_status->setAccessibleName(speech::verdict(text));
}

void TessarkApp::clear_status() {
  // Text and name are cleared, but the colour is left as the last set_status made it.
  lbl_status->setText({});
  lbl_status->setAccessibleName({});
}

QTimer* TessarkApp::after(int ms, const char* name, std::function<void()> step) {
  // A child of the window, so a timer that has not fired yet goes when the window goes; the name
  // lets it be found with findChild.
  auto* timer = new QTimer(this);
  timer->setObjectName(QLatin1StringView(name));
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  connect(timer, &QTimer::timeout, this, [timer, step = std::move(step)] {
    // Deletion waits for the event loop, so the step may still use the timer, but a caller holding
    // the returned pointer must drop it once it has fired.
    timer->deleteLater();
    step();
  });
  timer->start(ms);
  return timer;
}

void TessarkApp::_show_escaped() {
  // A second call does nothing, since the widgets it would tear down are already gone.
  if (escaped_) return;
  escaped_ = true;
  _stop_tick();
  // The widgets go later, not now: this may run inside a click of one of them.
  delete layout();
  // Only direct widget children are removed, and their descendants go with them; the timers made
  // by after are not widgets, so they stay.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->hide();
    child->deleteLater();
  }
  // Every member pointer is set to null so that later code cannot reach a widget that is about to
  // be deleted; btn_reset was only ever a local.
  lbl_title = lbl_rooms = lbl_metric = lbl_threshold = lbl_status = nullptr;
  lbl_flavor = lbl_hint = nullptr;
  btn_run = btn_hint = btn_next = btn_stop = nullptr;
  stop_slot_ = nullptr;
  console = nullptr;
  output_ = nullptr;
  editor = nullptr;

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  QFrame* frame = make_frame(this, "escaped", BG);
  box->addWidget(frame, 0, Qt::AlignCenter);
  auto* lines = new QVBoxLayout(frame);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);

  // The door uses the application's font at 52 points instead of one of the monospace fonts.
  QFont door_font = QApplication::font();
  door_font.setPointSize(52);
  auto* door = new QLabel(QStringLiteral("🚪"), frame);
  door->setTextFormat(Qt::PlainText);
  door->setFont(door_font);
  set_bg(door, BG);
  lines->addWidget(door, 0, Qt::AlignHCenter);
  lines->addSpacing(10);
  lines->addWidget(make_label(frame, QStringLiteral("YOU ESCAPED"), GREEN, BG, mono_font(28, true)),
                   0, Qt::AlignHCenter);
  lines->addSpacing(20);
  QLabel* closing = make_label(frame,
                               QStringLiteral("You understand:\n"
                                              "subclassing  •  ABC  •  asyncio  •  yield  •  "
                                              "async generators\n"
                                              "\n"
                                              "The door was always open.\n"
                                              "You just needed to know how to open it."),
                               FG2, BG, mono_font(12));
  closing->setAlignment(Qt::AlignHCenter);
  lines->addWidget(closing, 0, Qt::AlignHCenter);
  lines->addSpacing(20);
  door->setObjectName(QStringLiteral("escaped_door"));
  closing->setObjectName(QStringLiteral("escaped_text"));
  // The window may already be showing, and a child added to a visible widget stays hidden until it
  // is shown itself.
  frame->show();
  introduce_soon();
}

}  // namespace app
