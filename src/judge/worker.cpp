#include "worker.h"

// The engine's headers come before Qt's: CPython's use the name "slots".
// clang-format off
#include <Python.h>
#include <pybind11/pybind11.h>
#include "engine.h"
// clang-format on

#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace judge {

rooms::RunResult run_on_worker(const rooms::Room& room, std::string_view code,
                               rooms::RunFigures* figures, const std::function<void()>& before) {
  rooms::RunResult result;
  const pid_t process = ::getpid();
  try {
    std::thread worker([&] {
      try {
        if (before) before();
        result =
            figures ? rooms::run_room_unjudged(room, code, *figures) : rooms::run_room(room, code);
      } catch (const std::exception& e) {
        result = broken_run(e.what());
        if (figures) figures->raised = true;
      }
      // A program that forked goes on in its copy only up to here: the copy
      // has no one to hand a result to, and must not run the judge's exit.
      if (::getpid() != process) ::_exit(0);
    });
    worker.join();
  } catch (const std::system_error& e) {
    result = broken_run(e.what());
    if (figures) figures->raised = true;
  }
  return result;
}

}  // namespace judge
