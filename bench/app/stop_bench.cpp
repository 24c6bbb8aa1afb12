// Time from a press of STOP to RUN back, for each program that used to hold
// a run forever: median of five presses each, against a program that ends by
// itself (its time from RUN to the result), measured the same way.
// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include "rooms.h"
#include "tessark_app.h"
// clang-format on

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "code_editor.h"
#include "flat_button.h"

namespace {

struct Row {
  const char* name;
  std::size_t room;
  const char* program;
};

const Row kRows[] = {
    {"while True: pass", 0, "while True:\n    pass\n"},
    {"await asyncio.Event().wait()", 2,
     "import asyncio\nasync def main():\n    await asyncio.Event().wait()\nasyncio.run(main())\n"},
    {"await queue.get() (empty)", 2,
     "import asyncio\nasync def main():\n    await asyncio.Queue().get()\nasyncio.run(main())\n"},
    {"Twisted deferred never fired", 5,
     "import asyncio\nfrom twisted.internet import defer\nasync def main():\n"
     "    await defer.Deferred().asFuture(asyncio.get_running_loop())\nasyncio.run(main())\n"},
    {"time.sleep(10**6)", 0, "import time\ntime.sleep(10**6)\n"},
};

// The window's widgets by their object names.
template <typename T>
T* child(const app::TessarkApp& window, const char* name) {
  return window.findChild<T*>(QLatin1StringView(name));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds from `press` to RUN back.
double time_to_run_back(app::TessarkApp& window, const auto& press) {
  QElapsedTimer timer;
  timer.start();
  press();
  if (!QTest::qWaitFor([&] { return !window.running(); }, 10000)) return -1;
  return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  (void)rooms::ROOMS.size();
  QApplication application(argc, argv);
  const int presses = 5;
  // The reference: a program that ends at once, from RUN to its result.
  {
    app::TessarkApp window;
    window.show();
    child<app::CodeEditor>(window, "editor")->setPlainText(QStringLiteral("pass\n"));
    std::vector<double> times;
    for (int i = 0; i < presses; ++i)
      times.push_back(time_to_run_back(window, [&] { window.run_code(); }));
    std::printf("%-32s %8.1f ms (RUN to result, the reference)\n", "pass", median(times));
  }
  for (const Row& row : kRows) {
    // A window of its own, since a window moves through the rooms only forward.
    app::TessarkApp window;
    window.show();
    while (window.room_index() < row.room) window.next_room();
    child<app::CodeEditor>(window, "editor")->setPlainText(QString::fromUtf8(row.program));
    std::vector<double> stop, esc;
    for (int i = 0; i < presses; ++i) {
      for (auto* times : {&stop, &esc}) {
        window.run_code();
        QTest::qWait(500);
        times->push_back(time_to_run_back(window, [&] {
          if (times == &stop)
            QTest::mouseClick(child<app::FlatButton>(window, "btn_stop"), Qt::LeftButton);
          else
            window.stop_code();  // what the Esc shortcut calls
        }));
      }
    }
    std::printf("%-32s %8.1f ms STOP, %8.1f ms Esc (median of %d)\n", row.name, median(stop),
                median(esc), presses);
  }
  std::fflush(nullptr);
  std::_Exit(0);
}
