// The judge runs a program as the game does, on a worker thread: whatever a
// program can tell about its thread, the judge and the engine on a worker
// agree on it, isolated or shared.

#include <string>
#include <thread>
#include <vector>

#include "judge_test_support.h"
#include "rooms.h"

using namespace judge_test;

namespace {

// The engine as the window calls it: on a thread of its own.
rooms::RunResult on_a_worker(const std::string& code) {
  // The interpreter starts on this thread, as the window's main thread starts it.
  (void)rooms::ROOMS.size();
  rooms::RunResult result;
  std::thread([&] { result = rooms::run_room(rooms::ROOMS[0], code); }).join();
  return result;
}

}  // namespace

TEST_F(Judge, AgreesWithTheEngineOnAWorkerAboutThreadsAndSignals) {
  struct Case {
    const char* name;
    std::string program;
    std::string says;  // a text the output or error holds in all three
  };
  const Case cases[] = {
      {"main thread",
       "import threading\nprint(threading.current_thread() is threading.main_thread())\n", "False"},
      {"thread kind", "import threading\nprint(type(threading.current_thread()).__name__)\n",
       "_DummyThread"},
      {"signal handler",
       "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\nprint('set')\n",
       "ValueError: signal only works in main thread"},
  };
  for (const Case& c : cases) {
    const rooms::RunResult engine = on_a_worker(c.program);
    const std::string shown = engine.error ? *engine.error : engine.output;
    EXPECT_NE(shown.find(c.says), std::string::npos) << c.name << ": " << shown;
    const std::string program = quoted(file("program.py", c.program));
    for (const char* mode : {"", "--shared"}) {
      std::vector<json> results =
          lines(run(std::string("--room 1 --json ") + mode + " " + program).out);
      ASSERT_EQ(results.size(), 1u) << c.name << mode;
      const json& judged = results[0];
      EXPECT_EQ(judged["output"], engine.output) << c.name << mode;
      EXPECT_EQ(judged["error"].is_null() ? "" : judged["error"].get<std::string>(),
                engine.error.value_or(""))
          << c.name << mode;
      EXPECT_EQ(judged["failure_reason"], engine.failure_reason) << c.name << mode;
    }
  }
}
