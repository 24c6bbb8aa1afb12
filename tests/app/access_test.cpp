// What assistive tools are told, seen from inside the process: names,
// descriptions and announcements. The accessibility test over the real bus
// (a11y_test.py) hears the same from outside.
#include <QAccessible>
#include <QAccessibleAnnouncementEvent>

#include "test_support.h"

namespace app_test {
namespace {

using namespace app;

// One announcement as the handler received it: its text and its politeness, so a test can check
// both the order of messages and which of them interrupt.
struct Heard {
  QString message;
  QAccessible::AnnouncementPoliteness politeness;
};
// Filled by listen in the order events arrive and emptied by init() before each test function; it
// is global because installUpdateHandler takes a plain function pointer, which cannot capture.
QList<Heard> heard;

// Only Announcement events are kept, and that type check is what the static_cast relies on; every
// other accessibility update passes unrecorded.
void listen(QAccessibleEvent* event) {
  if (event->type() == QAccessible::Announcement) {
    auto* announcement = static_cast<QAccessibleAnnouncementEvent*>(event);
    heard.append({announcement->message(), announcement->politeness()});
  }
}

// The name is read through the accessible interface, as an assistive tool reads it, rather than
// from the widget's text.
QString accessible_name(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

}  // namespace

class AccessTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QAccessible::installUpdateHandler(listen);
    QAccessible::setActive(true);
  }
  void cleanupTestCase() {
    QAccessible::setActive(false);
    QAccessible::installUpdateHandler(nullptr);
  }
  void init() { heard.clear(); }

  // On screen the hint holds a line break where it wraps, yet its name is the whole hint with its
  // bulb prefix in one piece; after reset_code both are empty.
  void labels_are_named_by_their_text_and_never_broken_where_they_wrap() {
    auto window = make_window();
    window->show_hint();
    const QString hint = QStringLiteral("💡 ") + qs(rooms::ROOMS[0].hint1);
    QVERIFY2(ui(*window).lbl_hint->text().contains(u'\n'), "the first hint wraps on screen");
    QCOMPARE(accessible_name(ui(*window).lbl_hint), hint);
    QCOMPARE(accessible_name(ui(*window).lbl_flavor), qs(rooms::ROOMS[0].flavor));
    for (QLabel* label : {ui(*window).lbl_title, ui(*window).lbl_rooms, ui(*window).lbl_metric,
                          ui(*window).lbl_threshold}) {
      QCOMPARE(accessible_name(label), label->text());
    }
    window->reset_code();
    QCOMPARE(accessible_name(ui(*window).lbl_hint), QString());
  }

  // Rooms count from 0; rooms 0 and 2 have time goals of their own and room 3 measures peak
  // memory.
  void the_metric_says_what_it_measures_and_the_goal_data() {
    QTest::addColumn<int>("room");
    QTest::addColumn<QString>("description");
    QTest::newRow("a door room") << 0 << "time of the last run; goal under 5 seconds";
    QTest::newRow("the waiting room") << 2 << "time of the last run; goal under 2.5 seconds";
    QTest::newRow("the memory vault") << 3 << "peak memory of the last run; goal under 1 MB";
  }
  void the_metric_says_what_it_measures_and_the_goal() {
    QFETCH(int, room);
    QFETCH(QString, description);
    auto window = make_window();
    while (window->room_index() < std::size_t(room)) window->next_room();
    // Progress counts from one, so the row for room 3 expects "room 4 of" the number of rooms.
    QCOMPARE(ui(*window).lbl_metric->accessibleDescription(), description);
    QCOMPARE(ui(*window).lbl_rooms->accessibleDescription(),
             QStringLiteral("progress: room %1 of %2").arg(room + 1).arg(rooms::ROOMS.size()));
  }

  void a_runs_end_is_announced_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("messages");
    // An elapsed 0.123 is heard as 0.12s; in the pass row the warning is set but only the unlock
    // is expected.
    QTest::newRow("pass") << "" << true << "changed"
                          << QStringList{QStringLiteral("✓ DOOR UNLOCKED, 0.12s")};
    QTest::newRow("failure and warning")
        << "" << false << "changed"
        << QStringList{QStringLiteral("✗ wrong output, 0.12s"), QStringLiteral("changed")};
    QTest::newRow("error with its line")
        << "Traceback (most recent call last):\n  File \"<tessark>\", line 4, in <module>\n"
           "ValueError: v\n"
        << false << "" << QStringList{QStringLiteral("✗ ERROR, 0.12s. ValueError: v, line 4")};
    // The expected message keeps the first 199 characters of this last traceback line, then an
    // ellipsis, then the line number from the File line.
    const QString huge = QStringLiteral("ValueError: ") + QString(150'000, u'x');
    QTest::newRow("a huge error is heard cut")
        << "Traceback (most recent call last):\n  File \"<tessark>\", line 2, in <module>\n" +
               huge + "\n"
        << false << ""
        << QStringList{QStringLiteral("✗ ERROR, 0.12s. ") + huge.left(199) +
                       QStringLiteral("…, line 2")};
  }
  void a_runs_end_is_announced() {
    QFETCH(QString, error);
    QFETCH(bool, passed);
    QFETCH(QString, warning);
    QFETCH(QStringList, messages);
    auto window = make_window();
    rooms::RunResult result;
    if (!error.isEmpty()) result.error = error.toStdString();
    result.elapsed = 0.123;
    result.passed = passed;
    result.failure_reason = "wrong output";
    result.tamper_warning = warning.toStdString();
    window->_on_done(rooms::ROOMS[0], result);
    QStringList said;
    for (const Heard& h : heard) said << h.message;
    QCOMPARE(said, messages);
    // The tamper warning must be assertive and every other message polite.
    for (const Heard& h : heard) {
      QCOMPARE(h.politeness, h.message == warning ? QAccessible::AnnouncementPoliteness::Assertive
                                                  : QAccessible::AnnouncementPoliteness::Polite);
    }
  }
};

int run_access_tests(int argc, char** argv) {
  // Returns what qExec returns, zero when every test passed.
  AccessTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace app_test

#include "access_test.moc"
