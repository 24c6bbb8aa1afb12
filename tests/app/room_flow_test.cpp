// Moving through the rooms: hints, RESET, NEXT and the closing screen.
#include <QCoreApplication>
#include <QEvent>

#include "test_support.h"

namespace app_test {
namespace {

using namespace app;

// Walks through the rooms in fresh windows. It covers the two-step hint and its button, a long
// hint wrapping inside its fixed-height line, RESET after a pass, NEXT loading the following room,
// and the closing screen after the last room. expect_hint_button checks the hint button's text,
// colour and enabled state together. pass builds a passing result; a window made with
// returning(pass()) receives it from its run in place of the engine's verdict.
void expect_hint_button(TessarkApp& window, const char* text, const char* color, bool enabled) {
  QCOMPARE(ui(window).btn_hint->text(), QString::fromUtf8(text));
  QCOMPARE(name_of(ui(window).btn_hint->foreground()), QString(color));
  QCOMPARE(ui(window).btn_hint->isEnabled(), enabled);
}

// A passing result for the room on screen, as the engine would hand it over.
rooms::RunResult pass() {
  // A made-up verdict: only the output, a small elapsed time and the passed flag are set.
  rooms::RunResult result;
  result.output = "OPEN\n";
  result.elapsed = 0.01;
  result.passed = true;
  return result;
}

}  // namespace

class RoomFlowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void hints_in_two_steps_and_reset() {
    auto window = make_window();
    const rooms::Room& room = rooms::ROOMS[0];
    QTest::mouseClick(ui(*window).btn_hint, Qt::LeftButton);
    QCOMPARE(window->hint_level(), 1);
    QCOMPARE(ui(*window).lbl_hint->source_text(), QStringLiteral("💡 ") + qs(room.hint1));
    expect_hint_button(*window, "I GIVE UP", ORANGE, true);

    QTest::mouseClick(ui(*window).btn_hint, Qt::LeftButton);
    QCOMPARE(window->hint_level(), 2);
    QCOMPARE(ui(*window).lbl_hint->source_text(), QStringLiteral("🔓 ") + qs(room.hint2));
    // After the second hint the button keeps its text but is dimmed and disabled.
    expect_hint_button(*window, "I GIVE UP", DIM, false);
    // A disabled button delivers no third press.
    QTest::mouseClick(ui(*window).btn_hint, Qt::LeftButton);
    QCOMPARE(window->hint_level(), 2);

    // RESET is reached by its object name, "btn_reset".
    QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("btn_reset")),
                      Qt::LeftButton);
    QCOMPARE(window->hint_level(), 0);
    QVERIFY(ui(*window).lbl_hint->source_text().isEmpty());
    // RESET returns the hint to level 0, so the next press shows the first hint again.
    expect_hint_button(*window, "HINT", FG2, true);
    QTest::mouseClick(ui(*window).btn_hint, Qt::LeftButton);
    QCOMPARE(ui(*window).lbl_hint->source_text(), QStringLiteral("💡 ") + qs(room.hint1));
  }

  void a_long_hint_wraps_inside_the_fixed_line() {
    auto window = make_window();
    // Sixty words, far wider than one line; each wrapped line must fit within 860 pixels in
    // font_label.
    const QString words = QStringLiteral("word ").repeated(60).trimmed();
    ui(*window).lbl_hint->set_text(words);
    const QStringList lines = ui(*window).lbl_hint->text().split(u'\n');
    QVERIFY(lines.size() > 1);
    const QFontMetrics metrics(window->font_label);
    for (const QString& line : lines) QVERIFY(metrics.horizontalAdvance(line) <= 860);
    // Rejoining the lines with spaces gives back the text, so wrapping only turned spaces into
    // breaks and lost no word.
    QCOMPARE(lines.join(u' '), words);
    // The frame keeps its 48 pixels however many lines the hint wraps to.
    QCOMPARE(window->findChild<QWidget*>(QStringLiteral("hint_frame"))->height(), 48);
  }

  void reset_after_a_pass_closes_the_door() {
    auto window = make_window(returning(pass()));
    QVERIFY(run_and_wait(*window));
    QVERIFY(ui(*window).btn_next->isVisible());
    // Changed text, so that RESET's restoring of the starter code can be seen.
    ui(*window).editor->setPlainText(QStringLiteral("print('changed')\n"));

    window->reset_code();
    QVERIFY(ui(*window).btn_next->isHidden());
    QCOMPARE(ui(*window).editor->program_text(), qs(rooms::ROOMS[0].code));
    QCOMPARE(ui(*window).lbl_metric->text(), QStringLiteral("--"));
    QCOMPARE(fg(ui(*window).lbl_metric), QString(DIM));
    QVERIFY(ui(*window).lbl_status->text().isEmpty());
    QVERIFY(ui(*window).console->toPlainText().isEmpty());
    // What RESET leaves alone.
    QCOMPARE(window->room_index(), 0u);
    QCOMPARE(ui(*window).lbl_title->text(), qs(rooms::ROOMS[0].title));
  }

  void next_room_loads_the_following_room_afresh() {
    auto window = make_window(returning(pass()));
    // Both hints are used before leaving, to show that the next room starts with none.
    window->show_hint();
    window->show_hint();
    QVERIFY(run_and_wait(*window));
    QTest::mouseClick(ui(*window).btn_next, Qt::LeftButton);

    const rooms::Room& second = rooms::ROOMS[1];
    QCOMPARE(window->room_index(), 1u);
    QCOMPARE(ui(*window).lbl_title->text(), qs(second.title));
    QCOMPARE(ui(*window).lbl_flavor->source_text(), qs(second.flavor));
    // The room strip shows a filled square for the solved first room, then the marker for the
    // current one.
    QVERIFY(ui(*window).lbl_rooms->text().startsWith(QStringLiteral("■ ▶")));
    QCOMPARE(ui(*window).editor->program_text(), qs(second.code));
    QCOMPARE(ui(*window).lbl_metric->text(), QStringLiteral("--"));
    QVERIFY(ui(*window).lbl_status->text().isEmpty());
    QVERIFY(ui(*window).console->toPlainText().isEmpty());
    QVERIFY(ui(*window).btn_next->isHidden());
    QVERIFY(ui(*window).lbl_hint->source_text().isEmpty());
    expect_hint_button(*window, "HINT", FG2, true);
    QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("▶  RUN"));
    QVERIFY(ui(*window).btn_run->isEnabled());
  }

  void escape_from_the_last_room_shows_the_closing_screen() {
    auto window = make_window(returning(pass()));
    const std::size_t last = rooms::ROOMS.size() - 1;
    while (window->room_index() < last) window->next_room();
    // The strip holds one square per earlier room, with the current room's marker last.
    QCOMPARE(ui(*window).lbl_rooms->text().count(QStringLiteral("■")), qsizetype(last));
    QVERIFY(ui(*window).lbl_rooms->text().endsWith(QStringLiteral("▶")));
    QVERIFY(run_and_wait(*window));
    QCOMPARE(ui(*window).btn_next->text(), QStringLiteral("ESCAPE →"));

    QTest::mouseClick(ui(*window).btn_next, Qt::LeftButton);
    // The widgets the closing screen removes are deleted later; flushing deferred deletes lets the
    // findChild checks see them gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window->escaped());
    QCOMPARE(window->room_index(), last);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tessark"));
    QVERIFY(!window->findChild<QWidget*>(QStringLiteral("editor")));
    QVERIFY(!window->findChild<QWidget*>(QStringLiteral("btn_row")));

    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>()) texts << label->text();
    // Exactly three labels remain, in this order: the door, the title and the message.
    QCOMPARE(texts, QStringList({QStringLiteral("🚪"), QStringLiteral("YOU ESCAPED"),
                                 QStringLiteral("You understand:\n"
                                                "subclassing  •  ABC  •  asyncio  •  yield  •  "
                                                "async generators\n\n"
                                                "The door was always open.\n"
                                                "You just needed to know how to open it.")}));
    auto* title = window->findChildren<QLabel*>().at(1);
    QCOMPARE(fg(title), QString(GREEN));
    QCOMPARE(title->font().pointSize(), 28);
    QVERIFY(title->font().bold());
    // Centred in the window, at its natural size.
    QWidget* frame = window->findChild<QWidget*>(QStringLiteral("escaped"));
    QTRY_VERIFY(frame->isVisible());
    QVERIFY(frame->width() < window->width());
    // Within one pixel of the window's centre, which allows for halving an odd size.
    QVERIFY(qAbs(frame->geometry().center().x() - window->width() / 2) <= 1);
    QVERIFY(qAbs(frame->geometry().center().y() - window->height() / 2) <= 1);
  }
};

int run_room_flow_tests(int argc, char** argv) {
  RoomFlowTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace app_test

#include "room_flow_test.moc"
