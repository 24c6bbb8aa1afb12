#include "worker.h"

#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace judge {

rooms::RunResult broken_run(const char* what) {
  rooms::RunResult result;
  result.error = std::string("the run could not complete: ") + what;
  result.failure_reason = "runtime error";
  return result;
}

rooms::RunResult run_on_worker(const rooms::Room& room, std::string_view code) {
  rooms::RunResult result;
  const pid_t process = ::getpid();
  try {
    std::thread worker([&] {
      try {
        result = rooms::run_room(room, code);
      } catch (const std::exception& e) {
        result = broken_run(e.what());
      }
      // A program that forked goes on in its copy only up to here: the copy
      // has no one to hand a result to, and must not run the judge's exit.
      if (::getpid() != process) ::_exit(0);
    });
    worker.join();
  } catch (const std::system_error& e) {
    result = broken_run(e.what());
  }
  return result;
}

}  // namespace judge
