// STOP and Esc over the programs that used to hold a run forever: each run
// ends soon after, as a stopped failure with what it wrote, RUN comes back,
// and the room's fix then passes in the same process.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

#include "room_fixes.h"
#include "test_support.h"

namespace app_test {
namespace {

using namespace rooms::testing;

// A press must be answered well within this; the figures are in bench/app.
constexpr int kStopWithinMs = 2000;

struct Runaway {
  const char* name;
  std::size_t room;
  const char* program;
  const char* output;  // what the console must show afterwards; empty for nothing
};

const Runaway kRunaways[] = {
    {"busy loop", kOverride, "print('before the loop')\nwhile True:\n    pass\n",
     "before the loop"},
    {"asyncio event", kWaitingRoom,
     "import asyncio\n"
     "async def main():\n"
     "    await asyncio.Event().wait()\n"
     "asyncio.run(main())\n",
     ""},
    {"empty asyncio queue", kWaitingRoom,
     "import asyncio\n"
     "async def main():\n"
     "    await asyncio.Queue().get()\n"
     "asyncio.run(main())\n",
     ""},
    {"deferred that never fires", kFinalLock,
     "import asyncio\n"
     "from twisted.internet import defer\n"
     "async def main():\n"
     "    await defer.Deferred().asFuture(asyncio.get_running_loop())\n"
     "asyncio.run(main())\n",
     ""},
    {"long sleep", kOverride, "import time\ntime.sleep(10**6)\n", ""},
    {"catches the stop", kContract,
     "try:\n"
     "    while True:\n"
     "        pass\n"
     "except BaseException:\n"
     "    print('caught it')\n",
     "caught it"},
};

std::string fix_for(std::size_t room) {
  switch (room) {
    case kOverride:
      return override_fix();
    case kContract:
      return contract_fix();
    case kWaitingRoom:
      return waiting_room_fix();
    default:
      return final_lock_fix();
  }
}

void go_to_room(TessarkApp& window, std::size_t index) {
  while (window.room_index() < std::size_t(index)) window.next_room();
}

}  // namespace

class StopTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void stop_is_hidden_at_rest_and_beside_running_during_a_run();
  void runaway_programs_stop_data();
  void runaway_programs_stop();
  void esc_at_rest_does_nothing();
};

void StopTest::stop_is_hidden_at_rest_and_beside_running_during_a_run() {
  auto window = make_window();
  QVERIFY(ui(*window).btn_stop);
  QVERIFY(!ui(*window).btn_stop->isVisible());
  QVERIFY(ui(*window).btn_stop->accessibleName().startsWith(QStringLiteral("STOP")));

  set_program(*window, QStringLiteral("import time\ntime.sleep(10**6)\n"));
  QTest::mouseClick(ui(*window).btn_run, Qt::LeftButton);
  QVERIFY(window->running());
  QTRY_VERIFY(ui(*window).btn_stop->isVisible());
  // In the row's coordinates: right of RUN, 8 pixels apart, as RESET is.
  const QRect run = ui(*window).btn_run->geometry();
  const QRect stop(ui(*window).btn_stop->mapTo(ui(*window).btn_run->parentWidget(), QPoint(0, 0)),
                   ui(*window).btn_stop->size());
  QCOMPARE(stop.left() - run.right() - 1, 8);
  QCOMPARE(stop.center().y(), run.center().y());
  // Flat, in the colours of RESET and HINT.
  QCOMPARE(name_of(ui(*window).btn_stop->background()), QString(app::BG2));
  QCOMPARE(name_of(ui(*window).btn_stop->foreground()), QString(app::FG2));

  QTest::mouseClick(ui(*window).btn_stop, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!window->running(), kStopWithinMs);
  QVERIFY(!ui(*window).btn_stop->isVisible());
}

void StopTest::runaway_programs_stop_data() {
  QTest::addColumn<int>("which");
  QTest::addColumn<bool>("by_key");
  for (int i = 0; i < int(std::size(kRunaways)); ++i) {
    for (bool by_key : {false, true}) {
      const QByteArray name = QByteArray(kRunaways[i].name) + (by_key ? ", Esc" : ", STOP");
      QTest::newRow(name.constData()) << i << by_key;
    }
  }
}

void StopTest::runaway_programs_stop() {
  QFETCH(int, which);
  QFETCH(bool, by_key);
  const Runaway& runaway = kRunaways[which];
  auto window = make_window();
  activate(*window);
  go_to_room(*window, runaway.room);
  set_program(*window, QString::fromUtf8(runaway.program));
  QTest::mouseClick(ui(*window).btn_run, Qt::LeftButton);
  QVERIFY(window->running());
  // Long enough for the program to be deep in its wait, imports done.
  QTest::qWait(700);
  QVERIFY2(window->running(), "the program ended by itself");

  QElapsedTimer since_press;
  since_press.start();
  if (by_key) {
    QTest::keyClick(ui(*window).editor, Qt::Key_Escape);
  } else {
    QTest::mouseClick(ui(*window).btn_stop, Qt::LeftButton);
  }
  QVERIFY(QTest::qWaitFor([&] { return !window->running(); }, kStopWithinMs));
  QVERIFY(since_press.elapsed() < kStopWithinMs);

  QCOMPARE(ui(*window).lbl_status->text(), QStringLiteral("✗ stopped"));
  QCOMPARE(fg(ui(*window).lbl_status), QString(app::RED));
  QVERIFY(ui(*window).btn_run->isEnabled());
  QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("▶  RUN"));
  QVERIFY(!ui(*window).btn_stop->isVisible());
  QVERIFY(pending(*window, "tick").isEmpty());
  QCOMPARE(ui(*window).console->toPlainText(), QString::fromUtf8(runaway.output));

  // The interpreter is fit for the room's own fix.
  set_program(*window, qs(fix_for(runaway.room)));
  QVERIFY(run_and_wait(*window, 20000));
  QCOMPARE(ui(*window).lbl_status->text(), QStringLiteral("✓ DOOR UNLOCKED"));
}

void StopTest::esc_at_rest_does_nothing() {
  auto window = make_window();
  activate(*window);
  set_program(*window, qs(override_fix()));
  QTest::keyClick(ui(*window).editor, Qt::Key_Escape);
  QVERIFY(!window->running());
  QVERIFY(run_and_wait(*window));
  QCOMPARE(ui(*window).lbl_status->text(), QStringLiteral("✓ DOOR UNLOCKED"));
}

}  // namespace app_test

int main(int argc, char** argv) {
  (void)rooms::ROOMS.size();
  QApplication application(argc, argv);
  app_test::StopTest test;
  const int failed = QTest::qExec(&test, argc, argv);
  // As in the game: never finalise an interpreter a worker may still hold.
  std::fflush(nullptr);
  std::_Exit(failed == 0 ? 0 : 1);
}

#include "stop_test.moc"
