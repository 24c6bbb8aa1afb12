// What a screen reader hears besides the widgets' names: each room introduced,
// F1, the hints, the verdict's plain name, the depth of the editor's line and
// the console's links. The accessibility test over the real bus (a11y_test.py)
// hears the same from outside.
#include "speech.h"

#include <QAccessible>
#include <QAccessibleAnnouncementEvent>
#include <QScrollBar>
#include <QTextBlock>

#include "output_console.h"
#include "test_support.h"

namespace app_test {
namespace {

using namespace app;

// Every announcement the accessibility layer emits, in order. It is a global because the update
// handler is a plain function. init() and the helpers clear it before each thing listened for.
QStringList heard;

// Installed as the update handler in initTestCase, it keeps only Announcement events and ignores
// focus, name and other updates.
void listen(QAccessibleEvent* event) {
  if (event->type() == QAccessible::Announcement) {
    auto* announcement = static_cast<QAccessibleAnnouncementEvent*>(event);
    // Everything here is polite: none of it should cut the reader off.
    if (announcement->politeness() == QAccessible::AnnouncementPoliteness::Polite) {
      heard << announcement->message();
    } else {
      // The prefix makes an assertive announcement fail any comparison with the expected plain
      // text, and shows why.
      heard << QStringLiteral("ASSERTIVE ") + announcement->message();
    }
  }
}

// The Name a screen reader is given, which may differ from what the widget shows: the status
// label's name drops its mark.
QString accessible_name(QObject* object) {
  return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
}

// The room's introduction, once its moment has come.
QStringList introduced(TessarkApp& window) {
  // Clears what was heard first, so only the introduction's own words come back. The sentinel is a
  // single line, so a caller's size check of one still passes and the following startsWith check
  // fails with the sentinel as its message.
  heard.clear();
  const QList<QTimer*> timers = pending(window, "introduce");
  // Exactly one introduction may be waiting. Firing it with zero delay lets the room speak now
  // instead of after its interval.
  if (timers.size() != 1 || !fire(timers[0])) return {QStringLiteral("no introduction pending")};
  return heard;
}

// A window whose introduction is out of the way, said or not.
std::unique_ptr<TessarkApp> quiet_window() {
  // The window is made active, since shortcuts such as F1 and Escape are only taken by the active
  // window.
  auto window = make_window();
  activate(*window);
  // Stopping the timer, rather than firing it, keeps the introduction from landing in the middle
  // of what a test listens for.
  for (QTimer* timer : pending(*window, "introduce")) timer->stop();
  heard.clear();
  return window;
}

// Moves the editor's cursor to the start of line (1-based), as a click would.
void put_cursor(CodeEditor* editor, int line) {
  QTextCursor cursor(editor->document()->findBlockByNumber(line - 1));
  editor->setTextCursor(cursor);
}

}  // namespace

class SpeechTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // The handler goes in before accessibility is switched on, so no event is missed.
    // cleanupTestCase undoes both in reverse order.
    QAccessible::installUpdateHandler(listen);
    QAccessible::setActive(true);
  }
  void cleanupTestCase() {
    QAccessible::setActive(false);
    QAccessible::installUpdateHandler(nullptr);
  }
  // QtTest calls init before every test function, so each starts with nothing heard.
  void init() { heard.clear(); }

  // The marks read aloud: a leading "~" becomes "about" and "<" becomes "under". A trailing "s"
  // after a number becomes "seconds", while "MB" stays as written.
  void labels_are_said_in_words_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("said");
    QTest::newRow("a word") << "crashes"
                            << "crashes";
    QTest::newRow("about seconds") << "~6.0s"
                                   << "about 6.0 seconds";
    QTest::newRow("under seconds") << "< 2.5s"
                                   << "under 2.5 seconds";
    QTest::newRow("about megabytes") << "~150 MB"
                                     << "about 150 MB";
    QTest::newRow("under megabytes") << "< 1 MB"
                                     << "under 1 MB";
  }
  void labels_are_said_in_words() {
    QFETCH(QString, shown);
    QFETCH(QString, said);
    QCOMPARE(speech::label(shown.toStdString()), said);
  }

  void each_room_introduces_itself_and_names_the_window() {
    auto window = make_window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Tessark"));
    // Walks every room in order, then the closing screen, checking the spoken introduction and the
    // window's accessible name at each step.
    for (std::size_t i = 0; i < rooms::ROOMS.size(); ++i) {
      const rooms::Room& room = rooms::ROOMS[i];
      // Rooms are counted from 1 for the listener, so index 0 is "Room 1 of N".
      const QString where = QStringLiteral("Room %1 of %2").arg(i + 1).arg(rooms::ROOMS.size());
      const QStringList said = introduced(*window);
      QCOMPARE(said.size(), 1);
      const QString& intro = said[0];
      QVERIFY2(
          intro.startsWith(where + QStringLiteral(": ") + qs(room.title) + QStringLiteral(". ")),
          qPrintable(intro));
      // The story as one line, its screen's line breaks gone.
      QVERIFY2(intro.contains(qs(room.flavor).simplified()), qPrintable(intro));
      // The introduction ends with both labels in words. A baseline of "~6.0s" would be said as
      // "about 6.0 seconds".
      QVERIFY2(intro.endsWith(
                   QStringLiteral(" Baseline: %1, goal: %2.")
                       .arg(speech::label(room.broken_label), speech::label(room.fixed_label))),
               qPrintable(intro));
      // The window's accessible name carries the position and title, while its title bar stays
      // plain "Tessark", as checked before and after the loop.
      QCOMPARE(accessible_name(window.get()),
               QStringLiteral("Tessark: ") + where + QStringLiteral(", ") + qs(room.title));
      // Past the last room this leads to the escaped screen, which has its own introduction.
      window->next_room();
    }
    QVERIFY(window->escaped());
    const QStringList said = introduced(*window);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].startsWith(QStringLiteral("You escaped. You understand: subclassing")),
             qPrintable(said[0]));
    QCOMPARE(accessible_name(window.get()), QStringLiteral("Tessark: you escaped"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Tessark"));
  }

  // Two changes before any introduction falls due leave a single one waiting, for the room now
  // shown: index 2, said as "Room 3".
  void a_room_changed_twice_quickly_is_introduced_once() {
    auto window = make_window();
    window->next_room();
    window->next_room();
    const QStringList said = introduced(*window);
    QCOMPARE(said.size(), 1);
    QVERIFY(said[0].startsWith(QStringLiteral("Room 3 of ")));
  }

  void f1_reads_the_room_the_last_verdict_and_the_keys() {
    auto window = quiet_window();
    ui(*window).editor->setFocus();
    QVERIFY(ui(*window).btn_run->toolTip().contains(QStringLiteral("F1")));
    QTest::keyClick(ui(*window).editor, Qt::Key_F1);
    QCOMPARE(heard.size(), 1);
    QVERIFY2(heard[0].startsWith(QStringLiteral("Room 1 of ")), qPrintable(heard[0]));
    // The spoken key list must name each of these keys.
    for (const char* key : {"F1", "F5", "Ctrl+M", "Shift+Tab", "Ctrl+0"}) {
      QVERIFY2(heard[0].contains(QLatin1StringView(key)), key);
    }
    QVERIFY(!heard[0].contains(QStringLiteral("Last run")));
    // Read now, the introduction still to come would only repeat it.
    QVERIFY(pending(*window, "introduce").isEmpty());

    // A made-up passing result goes straight to _on_done without the engine. An elapsed of 0.5 is
    // spoken with two decimals, as "0.50s".
    rooms::RunResult passed;
    passed.passed = true;
    passed.elapsed = 0.5;
    window->_on_done(rooms::ROOMS[0], passed);
    heard.clear();
    QTest::keyClick(ui(*window).editor, Qt::Key_F1);
    QCOMPARE(heard.size(), 1);
    QVERIFY2(heard[0].contains(QStringLiteral(" Last run: Door unlocked, 0.50s. Keys: ")),
             qPrintable(heard[0]));
  }

  void hints_are_spoken_and_the_spent_button_says_it_left_the_tab_order() {
    auto window = make_window();
    const rooms::Room& room = rooms::ROOMS[0];
    const QString first_description = ui(*window).btn_hint->accessibleDescription();
    // The first hint is spoken with its screen line breaks folded into single spaces.
    window->show_hint();
    QCOMPARE(heard, QStringList{QStringLiteral("Hint: ") + qs(room.hint1).simplified()});
    heard.clear();
    // The second hint is the last. Its announcement also warns that the button leaves the Tab
    // order, and the button's description changes to say so.
    window->show_hint();
    QCOMPARE(heard.size(), 1);
    QVERIFY2(heard[0].startsWith(QStringLiteral("The way out, in the hint line: ") +
                                 qs(room.hint2).simplified()),
             qPrintable(heard[0]));
    QVERIFY2(heard[0].contains(QStringLiteral("leaves the Tab order")), qPrintable(heard[0]));
    QVERIFY(ui(*window).btn_hint->accessibleDescription().contains(QStringLiteral("Tab order")));
    heard.clear();
    window->show_hint();  // spent: nothing more to say
    QVERIFY(heard.isEmpty());
    // Resetting the code brings the hint button back to its first description.
    window->reset_code();
    QCOMPARE(ui(*window).btn_hint->accessibleDescription(), first_description);
  }

  void the_verdict_is_named_without_its_mark_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("name");
    // An error takes precedence over a failure reason. A failure without an error is named
    // "Failed: " followed by its reason.
    QTest::newRow("pass") << "" << true << "Door unlocked";
    QTest::newRow("error") << "ValueError: v" << false << "Error";
    QTest::newRow("failure") << "" << false << "Failed: wrong output";
  }
  void the_verdict_is_named_without_its_mark() {
    QFETCH(QString, error);
    QFETCH(bool, passed);
    QFETCH(QString, name);
    auto window = make_window();
    rooms::RunResult result;
    // An empty error row leaves the result's error at its default, so only the failure reason
    // applies.
    if (!error.isEmpty()) result.error = error.toStdString();
    result.passed = passed;
    result.failure_reason = "wrong output";
    window->_on_done(rooms::ROOMS[0], result);
    QVERIFY(
        ui(*window).lbl_status->text().startsWith(passed ? u'✓' : u'✗'));  // the screen keeps it
    QCOMPARE(accessible_name(ui(*window).lbl_status), name);
    window->reset_code();
    // After a reset the status has no accessible name at all.
    QCOMPARE(accessible_name(ui(*window).lbl_status), QString());
  }

  void the_editor_describes_itself_in_one_short_sentence() {
    auto window = make_window();
    for (bool moves : {false, true}) {
      ui(*window).editor->set_tab_moves_focus(moves);
      const QString description = ui(*window).editor->accessibleDescription();
      // In both Tab modes the description must stay under 60 characters, with exactly one full
      // stop, at its end.
      QVERIFY2(
          description.size() < 60 && description.count(u'.') == 1 && description.endsWith(u'.'),
          qPrintable(description));
    }
  }

  void the_depth_of_the_line_is_heard_when_it_changes() {
    auto window = quiet_window();
    CodeEditor* editor = ui(*window).editor;
    editor->setFocus();
    // The line depths are 0, 4, 8, 8, one tab, 0. Setting the text this way must announce nothing.
    editor->replace_text(
        QStringLiteral("def f():\n    if x:\n        y = 1\n        z = 2\n\ttab = 3\nf()"));
    QVERIFY(heard.isEmpty());  // a new text is no move of the player's

    // Moving: only to a line of another depth, once.
    const QList<std::pair<int, QStringList>> moves = {
        {2, {QStringLiteral("indent 4")}},
        {3, {QStringLiteral("indent 8")}},
        {4, {}},
        {5, {QStringLiteral("indent 4")}},  // a tab reaches the next stop of four
        {6, {QStringLiteral("indent 0")}},
        {1, {}}};
    for (const auto& [line, expected] : moves) {
      heard.clear();
      put_cursor(editor, line);
      QCOMPARE(heard, expected);
    }
    heard.clear();
    QTest::keyClick(editor, Qt::Key_Down);
    QCOMPARE(heard, QStringList{QStringLiteral("indent 4")});

    // The indentation keys: Enter, Tab, Shift+Tab, Backspace.
    QTextCursor end_of_if(editor->document()->findBlockByNumber(1));
    end_of_if.movePosition(QTextCursor::EndOfBlock);
    editor->setTextCursor(end_of_if);
    const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_Return, Qt::NoModifier},
        {Qt::Key_Tab, Qt::ShiftModifier},
        {Qt::Key_Tab, Qt::NoModifier},
        {Qt::Key_Backspace, Qt::NoModifier},
        {Qt::Key_Backspace, Qt::NoModifier}};
    const QStringList after = {QStringLiteral("indent 8"), QStringLiteral("indent 4"),
                               QStringLiteral("indent 8"), QStringLiteral("indent 4"),
                               QStringLiteral("indent 0")};
    for (qsizetype i = 0; i < keys.size(); ++i) {
      heard.clear();
      QTest::keyClick(editor, keys[i].first, keys[i].second);
      QCOMPARE(heard, QStringList{after[i]});
    }
    // A line typed from its start, then Return after its colon.
    QTest::keyClick(editor, Qt::Key_Return);
    heard.clear();
    QTest::keyClicks(editor, QStringLiteral("if y:"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Return after the colon of "if y:" opens the new line one stop deeper, at 4.
    QCOMPARE(heard, QStringList{QStringLiteral("indent 4")});
    // Backspace returns the line to depth 0. What it announces is cleared before the next check.
    QTest::keyClick(editor, Qt::Key_Backspace);
    // Enter that keeps the depth, and typing, say nothing.
    heard.clear();
    // Spaces typed by hand change the depth without any announcement. Return then keeps depth 4,
    // so it stays silent too.
    QTest::keyClicks(editor, QStringLiteral("    w = 0"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("v"));
    QCOMPARE(heard, QStringList{});

    // Away from the editor, its cursor moves unheard.
    ui(*window).btn_run->setFocus();
    // With focus on RUN, even a move to a line of another depth is not announced.
    put_cursor(editor, 3);
    QCOMPARE(heard, QStringList{});
  }

  void the_console_is_read_from_its_start_and_its_links_say_where_they_lead() {
    auto window = quiet_window();
    // Enough lines that the console's five show only the end.
    show_run(*window, QStringLiteral("def a():\n    b()\n\ndef b():\n    c()\n\n"
                                     "def c():\n    raise ValueError('v')\n\na()"));
    auto* console = window->findChild<OutputConsole*>(QStringLiteral("console"));
    QVERIFY(console->document()->blockCount() > 5);
    // The cursor and scroll bar both stay at the top, though the text has more lines than the
    // console's five show.
    QCOMPARE(console->textCursor().position(), 0);
    QCOMPARE(console->verticalScrollBar()->value(), 0);  // the screen shows the start, as ever
    heard.clear();

    console->setFocus();
    // Focus lands on the first line, which is not a link, so nothing is said.
    QCOMPARE(heard, QStringList{});  // "Traceback …" leads nowhere
    QTest::keyClick(console, Qt::Key_Tab);
    QCOMPARE(heard, QStringList{QStringLiteral("link to line 10, Return goes there")});
    heard.clear();
    QTest::keyClick(console, Qt::Key_Tab);
    QCOMPARE(heard, QStringList{QStringLiteral("link to line 2, Return goes there")});
    heard.clear();
    // Up goes back one line, to the line-10 link, which is announced again.
    QTest::keyClick(console, Qt::Key_Up);  // back by line, the link is told again
    QCOMPARE(heard, QStringList{QStringLiteral("link to line 10, Return goes there")});
    heard.clear();
    // Ctrl+Home returns to the unlinked first line in silence.
    QTest::keyClick(console, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(heard, QStringList{});
  }
};

int run_speech_tests(int argc, char** argv) {
  SpeechTest test;
  // Returns what qExec reports, which is nonzero when any test fails.
  return QTest::qExec(&test, argc, argv);
}

}  // namespace app_test

#include "speech_test.moc"
