// Start-up as the game does it: the window shows the first room while the
// engine starts, and a RUN pressed meanwhile waits for the engine, outside
// the run's timed window, with the ticker running.
#include <pybind11/pybind11.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "interpreter.h"
#include "test_support.h"

namespace app_test {
namespace {

double seconds_shown(const TessarkApp& window) {
  return ui(window).lbl_metric->text().chopped(1).toDouble();
}

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void run_pressed_during_start_up_waits_then_runs();
};

void StartupTest::run_pressed_during_start_up_waits_then_runs() {
  // Holding the interpreter lock stops start-up at its first step that needs
  // the interpreter, however fast the machine; the interpreter itself must be
  // running for the lock to be held.
  rooms::start_interpreter();
  std::optional<pybind11::gil_scoped_acquire> hold_start_up(std::in_place);
  rooms::start_in_background();

  // The first room is on screen as it always was, the engine not yet ready.
  auto window = make_window();
  const rooms::Room& first = rooms::ROOMS[0];
  QCOMPARE(ui(*window).lbl_title->text(), qs(first.title));
  QCOMPARE(ui(*window).lbl_flavor->source_text(), qs(first.flavor));
  QCOMPARE(ui(*window).editor->toPlainText(), qs(first.code));
  QCOMPARE(ui(*window).lbl_metric->text(), QStringLiteral("--"));
  QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("▶  RUN"));
  QVERIFY(!rooms::ROOMS[2].locked_fns);

  set_program(*window, override_program("OPEN"));
  QTest::mouseClick(ui(*window).btn_run, Qt::LeftButton);
  QTest::qWait(700);
  QVERIFY(window->running());
  QCOMPARE(ui(*window).btn_run->text(), QStringLiteral("RUNNING..."));
  QCOMPARE(fg(ui(*window).lbl_metric), QString(app::DIM));
  QVERIFY2(seconds_shown(*window) >= 0.5, qPrintable(ui(*window).lbl_metric->text()));
  QCOMPARE(ui(*window).lbl_status->text(), QString());

  hold_start_up.reset();
  QVERIFY(QTest::qWaitFor([&] { return !window->running(); }, 30000));
  QCOMPARE(ui(*window).lbl_status->text(), QStringLiteral("✓ DOOR UNLOCKED"));
  QCOMPARE(ui(*window).console->toPlainText(), QStringLiteral("OPEN"));
  // The figure is the engine's own: the wait is not in it.
  QVERIFY2(seconds_shown(*window) < 0.5, qPrintable(ui(*window).lbl_metric->text()));
  // And start-up gave the rooms that provide objects their objects.
  for (std::size_t position : {2u, 4u}) {
    QVERIFY(rooms::ROOMS[position].locked_fns);
    QVERIFY(!rooms::ROOMS[position].locked_fns->empty());
  }
}

}  // namespace app_test

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  app_test::StartupTest test;
  const int failed = QTest::qExec(&test, argc, argv);
  // As in the game: never finalise an interpreter a worker may still hold.
  std::fflush(nullptr);
  std::_Exit(failed == 0 ? 0 : 1);
}

#include "startup_test.moc"
