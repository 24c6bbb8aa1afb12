// Programs that run inside Debian's python3.14 executable (src/host): the
// player's program gets that interpreter, its extension modules and its
// built-in modules, configured as the embedded interpreter was.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include "interpreter.h"
#include "rooms.h"

extern char** environ;

using rooms::run_room;
using rooms::RunResult;

namespace {

const rooms::Room& any_room() {
  static const rooms::Room room{
      .id = "h", .title = "H", .measure = rooms::MeasureKind::time, .threshold = 60.0};
  return room;
}

std::string run_ok(const std::string& program) {
  RunResult r = run_room(any_room(), program);
  EXPECT_FALSE(r.error) << *r.error;
  return r.output;
}

}  // namespace

TEST(InsidePython314, ThePlayersProgramRunsInTheExecutableItself) {
  EXPECT_EQ(run_ok(R"py(import os, sys
print(sys.executable)
print(os.path.realpath("/proc/self/exe"))
)py"),
            std::string(TESSARK_PYTHON) + "\n" + TESSARK_PYTHON + "\n");
  // A second interpreter from the shared library would be a second world of
  // modules and a slower one: it must not be in the process at all.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) EXPECT_EQ(line.find("libpython"), std::string::npos) << line;
}

TEST(InsidePython314, ExtensionModulesFromLibDynloadImportAndWork) {
  struct Case {
    const char* module;
    const char* program;
    const char* output;
  };
  const Case cases[] = {
      {"_decimal", R"py(import decimal
print(decimal.Decimal(1) / 7, decimal.Decimal is _decimal.Decimal)
)py",
       "0.1428571428571428571428571429 True\n"},
      {"_asyncio", R"py(import asyncio
async def answer():
    await asyncio.sleep(0)
    return 6 * 7
print(asyncio.run(answer()), asyncio.Task is _asyncio.Task)
)py",
       "42 True\n"},
      {"_ssl", R"py(import ssl
context = ssl.create_default_context()
print(context.verify_mode == ssl.CERT_REQUIRED, ssl.OPENSSL_VERSION.startswith("OpenSSL"))
)py",
       "True True\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const std::string program = std::string("import ") + c.module +
                                "\nprint(\"/lib-dynload/\" in " + c.module + ".__file__)\n" +
                                c.program;
    EXPECT_EQ(run_ok(program), std::string("True\n") + c.output);
  }
}

TEST(InsidePython314, BuiltInHashModulesServeHashlibQuietly) {
  // The built-in blake2, sha3 and md5 modules: hashlib reports any it lacks
  // on standard error, which would land in the run's output.
  EXPECT_EQ(run_ok(R"py(import hashlib
print(hashlib.blake2b(b"tessark", digest_size=8).hexdigest())
print(hashlib.sha3_256(b"tessark").hexdigest()[:16])
print(hashlib.md5(b"tessark").hexdigest()[:8])
)py"),
            "e7a34c5088690712\nf8eac68211c785df\n9a399e0b\n");
}

TEST(InsidePython314, StartsAsTheEmbeddedInterpreterWasConfigured) {
  struct Case {
    const char* expression;
    const char* value;
  };
  const Case cases[] = {
      {"sys.flags.isolated", "1"},
      {"sys.flags.ignore_environment", "1"},
      {"sys.flags.no_user_site", "1"},
      {"sys.flags.utf8_mode", "1"},
      {"sys.flags.no_site", "0"},
      {"sys.argv", "['']"},
      // Nothing of the start-up is left in __main__.
      {"sorted(n for n in vars(__main__) if not n.startswith('__'))", "[]"},
      {"'_tessark_program' in sys.modules", "False"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(run_ok(std::string("import __main__, sys\nprint(") + c.expression + ")\n"),
              std::string(c.value) + "\n");
  }
}

// Run only as the child of the next test: what the program sees of the
// signals that the interpreter's own handlers would change.
TEST(InsidePython314, DISABLED_ShowSignalDispositions) {
  std::cout << "dispositions: " << run_ok(R"py(import signal
print(*(getattr(h, "name", repr(h)) for h in map(signal.getsignal, (
    signal.SIGINT, signal.SIGPIPE, signal.SIGXFSZ))))
)py");
}

TEST(InsidePython314, SignalsStayAsTheProgramWasStartedWithThem) {
  // Ctrl+C and a closed pipe end the program, as in an embedding program that
  // installs no handlers, unless it was started with them ignored.
  const int numbers[] = {SIGINT, SIGPIPE, SIGXFSZ};
  for (const auto& [start, seen] : {std::pair{SIG_DFL, "SIG_DFL SIG_DFL SIG_DFL"},
                                    std::pair{SIG_IGN, "SIG_IGN SIG_IGN SIG_IGN"}}) {
    SCOPED_TRACE(seen);
    struct sigaction was[3], now{};
    now.sa_handler = start;
    for (int i = 0; i < 3; ++i) sigaction(numbers[i], &now, &was[i]);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {TESSARK_HOST_TESTS, "--gtest_also_run_disabled_tests",
                          "--gtest_filter=InsidePython314.DISABLED_ShowSignalDispositions",
                          nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, TESSARK_HOST_TESTS, &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 3; ++i) sigaction(numbers[i], &was[i], nullptr);
    close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(out[0]);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_NE(output.find(std::string("dispositions: ") + seen + "\n"), std::string::npos)
        << output;
  }
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  rooms::start_interpreter();
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(status);
}
