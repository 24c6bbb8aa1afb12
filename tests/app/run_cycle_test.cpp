// From RUN to the verdict, through the real engine with the door rooms, and
// the display of results, warnings and late arrivals.
#include <QCoreApplication>
#include <QEvent>
#include <QRegularExpression>
#include <optional>

#include "test_support.h"

namespace app_test {
namespace {

using namespace app;

// Drives RUN to its verdict, through the real engine in the door rooms or with a result given by
// returning. It checks what the window shows: status, metric, console, hint line, NEXT and RUN.
// Other tests cover the run ticker, the warning flash, NEXT or the closing screen during a run,
// and a result that arrives after its window is gone. QueuedCalls and the slow programs let a test
// act while a worker still runs, then wait for its result. This pattern matches a finished run's
// metric such as "0.12s"; kSeconds1 matches the ticker's "0.3s".
const QRegularExpression kSeconds2(QStringLiteral("^\\d+\\.\\d\\ds$"));
const QRegularExpression kSeconds1(QStringLiteral("^\\d+\\.\\ds$"));

// Reaches a room with next_room alone, with no pass needed.
void go_to_room(TessarkApp& window, int index) {
  while (window.room_index() < std::size_t(index)) window.next_room();
}

// Counts its runs in a module that outlives them, and takes a while.
const QString kCountingProgram = QStringLiteral(
    "import sys, time\n"
    "sys.tessark_runs = getattr(sys, 'tessark_runs', 0) + 1\n"
    "print(sys.tessark_runs)\n"
    "time.sleep(0.4)\n");

// Sleeps 0.3 s so that the test can act while its run is still going.
const QString kSlowProgram = QStringLiteral("import time\ntime.sleep(0.3)\n");

// Counts the queued calls that reach the application object: how a worker's
// result arrives.
class QueuedCalls : public QObject {
 public:
  // Installed on the application for as long as the object lives, so each instance counts only
  // during its own test.
  QueuedCalls() { QCoreApplication::instance()->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    // Only MetaCall events sent to the application object are counted; returning false lets every
    // event through unchanged.
    if (target == QCoreApplication::instance() && event->type() == QEvent::MetaCall) ++count;
    return false;
  }
};

// A verdict handed straight to _on_done below, to open the door without a run.
rooms::RunResult pass() {
  rooms::RunResult result;
  result.output = "OPEN\n";
  result.passed = true;
  return result;
}

}  // namespace

class RunCycleTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void verdicts_from_the_engine_data() {
    QTest::addColumn<int>("room");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("console_end");
    QTest::addColumn<QString>("console_color");
    QTest::addColumn<bool>("next_shown");
    // Expected colours as strings, for comparison with fg and name_of.
    const QString red(RED), green(GREEN);
    QTest::newRow("starter raises")
        << 0 << qs(rooms::ROOMS[0].code) << "✗ ERROR" << red
        << "NotImplementedError: Subclass must implement open()" << red << false;
    QTest::newRow("abstract door") << 1 << qs(rooms::ROOMS[1].code) << "✗ ERROR" << red
                                   << "TypeError: Can't instantiate abstract class Door without an "
                                      "implementation for abstract method 'open'"
                                   << red << false;
    // Output printed before an error is left out; the console ends with the error text.
    QTest::newRow("error hides what was printed")
        << 0 << "print('printed first')\nraise ValueError('boom')\n"
        << "✗ ERROR" << red << "ValueError: boom" << red << false;
    // The output still reaches the console in green, although the verdict is red.
    QTest::newRow("wrong output") << 0 << override_program("open") << "✗ wrong output" << red
                                  << "open" << green << false;
    // No output leaves the console empty, and the verdict names the missing subclass.
    QTest::newRow("no subclass, no output") << 0 << "pass\n"
                                            << "✗ must subclass: Door" << red << ""
                                            << "" << false;
    QTest::newRow("pass") << 0 << override_program("OPEN") << "✓ DOOR UNLOCKED" << green << "OPEN"
                          << green << true;
  }
  void verdicts_from_the_engine() {
    QFETCH(int, room);
    QFETCH(QString, program);
    QFETCH(QString, status);
    QFETCH(QString, color);
    QFETCH(QString, console_end);
    QFETCH(QString, console_color);
    QFETCH(bool, next_shown);
    auto window = make_window();
    go_to_room(*window, room);
    set_program(*window, program);
    QVERIFY(run_and_wait(*window));

    QCOMPARE(ui(*window).lbl_status->text(), status);
    QCOMPARE(fg(ui(*window).lbl_status), color);
    // A finished run shows two decimals, in the status colour; the text is printed if it fails to
    // match.
    QVERIFY2(kSeconds2.match(ui(*window).lbl_metric->text()).hasMatch(),
             qPrintable(ui(*window).lbl_metric->text()));
    QCOMPARE(fg(ui(*window).lbl_metric), color);
    const QString console = ui(*window).console->toPlainText();
    // An empty expected end means the console must be empty.
    QVERIFY2(console_end.isEmpty() ? console.isEmpty() : console.endsWith(console_end),
             qPrintable(console));
    // Checked in every row, though only the third program prints this.
    QVERIFY(!console.contains(QStringLiteral("printed first")));
    if (!console.isEmpty()) {
      QTextCursor last(ui(*window).console->document());
      // The format at the document's end is the format of the last characters shown.
      last.movePosition(QTextCursor::End);
      QCOMPARE(name_of(last.charFormat().foreground().color()), console_color);
    }
    QCOMPARE(ui(*window).btn_next->isVisible(), next_shown);
    if (next_shown) QCOMPARE(ui(*window).btn_next->text(), QStringLiteral("NEXT ROOM →"));
    QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("▶  RUN"));
    QVERIFY(ui(*window).btn_run->isEnabled());
    // RUN returns to its idle look after each verdict.
    QCOMPARE(name_of(ui(*window).btn_run->background()), QString(WHITE));
  }

  void an_open_door_stays_open_through_later_failures() {
    auto window = make_window();
    set_program(*window, override_program("OPEN"));
    QVERIFY(run_and_wait(*window));
    QVERIFY(ui(*window).btn_next->isVisible());
    // The button's position after the first pass, to show that the failing run leaves it in place.
    const QPoint place = ui(*window).btn_next->pos();
    set_program(*window, override_program("open"));
    QVERIFY(run_and_wait(*window));
    QCOMPARE(ui(*window).lbl_status->text(), QStringLiteral("✗ wrong output"));
    QVERIFY(ui(*window).btn_next->isVisible());
    QCOMPARE(ui(*window).btn_next->text(), QStringLiteral("NEXT ROOM →"));
    QCOMPARE(ui(*window).btn_next->pos(), place);
    // At the right end of the row, RUN at the left.
    QWidget* row = ui(*window).btn_next->parentWidget();
    // geometry().right() is x + width - 1, so this is a 20-pixel right margin, matching RUN's 20
    // on the left.
    QCOMPARE(ui(*window).btn_next->geometry().right(), row->width() - 20 - 1);
    QCOMPARE(ui(*window).btn_run->x(), 20);
  }

  void run_is_refused_while_running() {
    auto window = make_window();
    // kCountingProgram sleeps 0.4 s, which leaves time to inspect the running state.
    set_program(*window, kCountingProgram);
    QTest::mouseClick(ui(*window).btn_run, Qt::LeftButton);
    QVERIFY(window->running());
    QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("RUNNING..."));
    QVERIFY(!ui(*window).btn_run->isEnabled());
    QCOMPARE(name_of(ui(*window).btn_run->background()), QString(DIM));
    QCOMPARE(name_of(ui(*window).btn_run->foreground()), QString(BG));
    // The ticker's figure starts at 0.0s, dimmed.
    QCOMPARE(ui(*window).lbl_metric->text(), QStringLiteral("0.0s"));
    QCOMPARE(fg(ui(*window).lbl_metric), QString(DIM));

    // Neither a click on the disabled button nor a direct call starts a second run.
    QTest::mouseClick(ui(*window).btn_run, Qt::LeftButton);
    // Both second attempts must be ignored while the first run goes on.
    window->run_code();

    // The ticker re-arms every 100 ms with a single pending step.
    QList<QTimer*> ticks = pending(*window, "tick");
    QCOMPARE(ticks.size(), 1);
    QCOMPARE(ticks.front()->interval(), 100);
    QVERIFY(fire(ticks.front()));
    QCOMPARE(pending(*window, "tick").size(), 1);
    QVERIFY(kSeconds1.match(ui(*window).lbl_metric->text()).hasMatch());

    // RESET during the run: the run goes on, the ticker writes over "--".
    window->reset_code();
    QCOMPARE(ui(*window).lbl_metric->text(), QStringLiteral("--"));
    QVERIFY(window->running());
    QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("RUNNING..."));
    QVERIFY(fire(pending(*window, "tick").front()));
    QVERIFY(kSeconds1.match(ui(*window).lbl_metric->text()).hasMatch());

    QVERIFY(QTest::qWaitFor([&] { return !window->running(); }, 10000));
    QVERIFY(pending(*window, "tick").isEmpty());
    QVERIFY(ui(*window).btn_run->isEnabled());
    // The counter lives in sys, which outlasts runs in this one-process suite, so it may already
    // be above 1.
    const int first = ui(*window).console->toPlainText().toInt();
    QVERIFY(first >= 1);

    set_program(*window, kCountingProgram);
    QVERIFY(run_and_wait(*window));
    // One more run adds exactly one, so module state carries over between runs.
    QCOMPARE(ui(*window).console->toPlainText().toInt(), first + 1);
  }

  void results_on_screen_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("metric");
    QTest::addColumn<QString>("console");
    QTest::addColumn<QString>("hint");
    // 0.123 is shown as "0.12s": two decimals and no space before the unit.
    QTest::newRow("two decimals, no space") << "x"
                                            << "" << 0.123 << false << "wrong output"
                                            << ""
                                            << "0.12s"
                                            << "x"
                                            << "";
    // Output of only whitespace leaves the console empty.
    QTest::newRow("blank output shows nothing") << " \n\t\n"
                                                << "" << 1.0 << false << "wrong output"
                                                << ""
                                                << "1.00s"
                                                << ""
                                                << "";
    // With an error, the console shows the error text without its trailing newline rather than the
    // output. The warning still goes to the hint line.
    QTest::newRow("error: only its text, and the warning") << "printed"
                                                           << "Traceback\nValueError: v\n"
                                                           << 0.5 << false << "runtime error"
                                                           << "changed"
                                                           << "0.50s"
                                                           << "Traceback\nValueError: v"
                                                           << "changed";
    QTest::newRow("failure shows the warning") << ""
                                               << "" << 0.5 << false << "wrong output"
                                               << "changed"
                                               << "0.50s"
                                               << ""
                                               << "changed";
    // A pass leaves the hint line empty even though a warning was set.
    QTest::newRow("a pass shows no warning") << "OPEN"
                                             << "" << 0.5 << true << ""
                                             << "changed"
                                             << "0.50s"
                                             << "OPEN"
                                             << "";
  }
  void results_on_screen() {
    QFETCH(QString, output);
    QFETCH(QString, error);
    QFETCH(double, elapsed);
    QFETCH(bool, passed);
    QFETCH(QString, reason);
    QFETCH(QString, warning);
    QFETCH(QString, metric);
    QFETCH(QString, console);
    QFETCH(QString, hint);
    rooms::RunResult result;
    result.output = output.toStdString();
    // An empty error cell leaves result.error unset, so the result has no error.
    if (!error.isEmpty()) result.error = error.toStdString();
    result.elapsed = elapsed;
    result.passed = passed;
    result.failure_reason = reason.toStdString();
    result.tamper_warning = warning.toStdString();
    auto window = make_window(returning(result));
    QVERIFY(run_and_wait(*window));
    QCOMPARE(ui(*window).lbl_metric->text(), metric);
    QCOMPARE(ui(*window).console->toPlainText(), console);
    QCOMPARE(ui(*window).lbl_hint->source_text(), hint);
    // The hint line is yellow when empty and flash red when a warning was shown.
    QCOMPARE(fg(ui(*window).lbl_hint), hint.isEmpty() ? QString(YELLOW) : QString(FLASH_RED));
    QVERIFY(!window->running());
  }

  void a_huge_output_shows_its_beginning_and_end() {
    rooms::RunResult result;
    // Multi-byte characters throughout, so that a cut inside one would show.
    result.output = "first line\n" + std::string(150'000, 'x');
    for (int i = 0; i < 50'000; ++i) result.output += "é";
    result.output += "\nlast line\n";
    result.failure_reason = "wrong output";
    auto window = make_window(returning(result));
    QVERIFY(run_and_wait(*window));
    const QString shown = ui(*window).console->toPlainText();
    QVERIFY(shown.startsWith(QStringLiteral("first line\nxxx")));
    QVERIFY(shown.endsWith(QStringLiteral("éé\nlast line")));
    QVERIFY(!shown.contains(QChar::ReplacementCharacter));
    // Well below the full length, so the middle was cut.
    QVERIFY(shown.size() < 210'000);
    const QRegularExpression note(QStringLiteral("\\n\\n\\[… (\\d+) more characters …\\]\\n\\n"));
    const QRegularExpressionMatch hidden = note.match(shown);
    QVERIFY(hidden.hasMatch());
    const qsizetype total = QString::fromStdString(result.output).trimmed().size();
    // The shown length, minus the note, plus the count in the note equals the full trimmed length,
    // so the cut removes exactly what it reports.
    QCOMPARE(shown.size() - hidden.capturedLength() + hidden.captured(1).toLongLong(), total);
  }

  void warning_flashes_then_stays_orange() {
    auto window = make_window();
    // A direct call without a run, so the flash can be watched alone.
    window->_show_tamper(QStringLiteral("changed: fetch_page_1"));
    QCOMPARE(ui(*window).lbl_hint->source_text(), QStringLiteral("changed: fetch_page_1"));
    QCOMPARE(window->hint_level(), 0);
    QStringList colors{fg(ui(*window).lbl_hint)};
    // Six steps, each a single 150 ms timer; the first colour is read before any step fires.
    for (int step = 1; step <= 6; ++step) {
      const QList<QTimer*> next = pending(*window, "flash");
      QCOMPARE(next.size(), 1);
      QCOMPARE(next.front()->interval(), 150);
      QVERIFY(fire(next.front()));
      colors << fg(ui(*window).lbl_hint);
    }
    QVERIFY(pending(*window, "flash").isEmpty());
    const QString red(FLASH_RED), orange(ORANGE);
    // Red and orange alternate from the start and end orange: seven colours in all.
    QCOMPARE(colors, QStringList({red, orange, red, orange, red, orange, orange}));

    // Nothing turns the line yellow again: not a hint, RESET or another room.
    window->show_hint();
    QVERIFY(ui(*window).lbl_hint->source_text().startsWith(QStringLiteral("💡 ")));
    window->reset_code();
    QVERIFY(ui(*window).lbl_hint->source_text().isEmpty());
    window->next_room();
    window->show_hint();
    QCOMPARE(fg(ui(*window).lbl_hint), orange);
  }

  void overlapping_warnings_end_orange_with_the_second() {
    auto window = make_window();
    window->_show_tamper(QStringLiteral("first"));
    QVERIFY(fire(pending(*window, "flash").front()));
    window->_show_tamper(QStringLiteral("second"));
    // The first warning's remaining steps and the second's are queued side by side.
    QCOMPARE(pending(*window, "flash").size(), 2);
    int steps = 0;
    while (!pending(*window, "flash").isEmpty() && steps < 20) {
      QVERIFY(fire(pending(*window, "flash").front()));
      ++steps;
    }
    // Five steps remain from the first warning and six come from the second; the loop's cap of 20
    // stops it if steps kept re-arming.
    QCOMPARE(steps, 5 + 6);
    QCOMPARE(ui(*window).lbl_hint->source_text(), QStringLiteral("second"));
    QCOMPARE(fg(ui(*window).lbl_hint), QString(ORANGE));
  }

  void next_room_during_a_run() {
    auto window = make_window();
    // A pass given directly, so NEXT shows without waiting for a run.
    window->_on_done(rooms::ROOMS[0], pass());
    set_program(*window, kSlowProgram);
    QTest::mouseClick(ui(*window).btn_run, Qt::LeftButton);
    QVERIFY(window->running());
    // NEXT while the slow run is still going.
    QTest::mouseClick(ui(*window).btn_next, Qt::LeftButton);

    // The new room: RUN shows the refusal it would meet, and no ticker
    // writes over its figure.
    QCOMPARE(window->room_index(), 1u);
    QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("RUNNING..."));
    QVERIFY(!ui(*window).btn_run->isEnabled());
    QCOMPARE(ui(*window).lbl_metric->text(), QStringLiteral("--"));
    QVERIFY(pending(*window, "tick").isEmpty());
    // Refused: the editor still holds the second room's starter code.
    window->run_code();
    QCOMPARE(ui(*window).editor->program_text(), qs(rooms::ROOMS[1].code));

    // The old result only ends the running state.
    QVERIFY(QTest::qWaitFor([&] { return !window->running(); }, 10000));
    QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("▶  RUN"));
    QVERIFY(ui(*window).btn_run->isEnabled());
    QCOMPARE(name_of(ui(*window).btn_run->background()), QString(WHITE));
    QCOMPARE(ui(*window).lbl_metric->text(), QStringLiteral("--"));
    QCOMPARE(fg(ui(*window).lbl_metric), QString(DIM));
    QVERIFY(ui(*window).lbl_status->text().isEmpty());
    QVERIFY(ui(*window).console->toPlainText().isEmpty());
    QVERIFY(ui(*window).btn_next->isHidden());

    // The second room's starter then runs normally and fails, as in the "abstract door" row.
    QVERIFY(run_and_wait(*window));
    QCOMPARE(ui(*window).lbl_status->text(), QStringLiteral("✗ ERROR"));
  }

  void late_steps_after_the_closing_screen_change_nothing() {
    // Counts queued calls from before the run starts.
    QueuedCalls calls;
    auto window = make_window();
    set_program(*window, kSlowProgram);
    QTest::mouseClick(ui(*window).btn_run, Qt::LeftButton);
    window->_show_tamper(QStringLiteral("changed"));
    // The closing screen appears while the run and the flash are still pending.
    window->_show_escaped();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto screen = [&] {
      QStringList texts;
      // Each label's text and colour, so that a change to either would show.
      for (QLabel* label : window->findChildren<QLabel*>()) texts << label->text() + fg(label);
      return texts;
    };
    const QStringList closing = screen();
    QCOMPARE(closing.size(), 3);

    // Late steps the old screen could still receive: flash timers, a tick, a flash step, a new
    // warning and a result.
    for (QTimer* step : pending(*window, "flash")) QVERIFY(fire(step));
    window->_tick();
    window->flash(0);
    window->_show_tamper(QStringLiteral("again"));
    window->_on_done(rooms::ROOMS[0], pass());
    // The real result of the run started before the closing screen.
    QVERIFY(QTest::qWaitFor([&] { return calls.count > 0; }, 10000));
    // Delivers the queued result the wait above detected.
    QCoreApplication::processEvents();
    QCOMPARE(screen(), closing);
    QVERIFY(pending(*window, "tick").isEmpty());
  }

  void a_result_for_a_window_that_is_gone_is_dropped() {
    QueuedCalls calls;
    auto window = make_window();
    set_program(*window, kSlowProgram);
    QTest::mouseClick(ui(*window).btn_run, Qt::LeftButton);
    // Destroys the window while its worker still runs.
    window.reset();
    // Waits for the worker's queued call, then lets it be delivered with no window left to receive
    // it.
    QVERIFY(QTest::qWaitFor([&] { return calls.count > 0; }, 10000));
    QCoreApplication::processEvents();

    auto next = make_window();
    set_program(*next, override_program("OPEN"));
    // A new window still runs and passes afterwards.
    QVERIFY(run_and_wait(*next));
    QCOMPARE(ui(*next).lbl_status->text(), QStringLiteral("✓ DOOR UNLOCKED"));
  }
};

int run_run_cycle_tests(int argc, char** argv) {
  // qExec's result is added to the failure count in main.
  RunCycleTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace app_test

#include "run_cycle_test.moc"
