#pragma once
// Drives the real tessark-judge binary: a scratch folder per test, runs with
// standard output and standard error to files or to a pseudo-terminal, and
// the programs the tests grade.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace judge_test {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
  int status;
  std::string out, err;
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One JSON object per line of the judge's output.
inline std::vector<json> lines(const std::string& out) {
  std::vector<json> objects;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) objects.push_back(json::parse(line));
  return objects;
}

inline std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

class Judge : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tessark-judge-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a file in the test's folder (subfolders made as needed); its path.
  std::string file(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // The judge with `args` (shell words), standard input from `input`.
  Outcome run(const std::string& args, const std::string& input = "") {
    const std::string in = file("stdin", input);
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const std::string command = std::string("'") + TESSARK_JUDGE + "' " + args + " <'" + in +
                                "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  }

  // The judge with one of its output streams on a pseudo-terminal (left raw,
  // so the text arrives as written) and the other to a file; `out` or `err`
  // of the outcome holds what the terminal received.
  Outcome run_on_terminal(const std::vector<std::string>& args, int terminal_fd) {
    int master = -1, slave = -1;
    termios raw{};
    ::cfmakeraw(&raw);
    winsize size{.ws_row = 24, .ws_col = 200, .ws_xpixel = 0, .ws_ypixel = 0};
    if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) ADD_FAILURE() << "no pty";
    const fs::path other = dir_ / "other-stream";
    std::vector<char*> argv{const_cast<char*>(TESSARK_JUDGE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int file = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nothing = ::open("/dev/null", O_RDONLY);
      ::dup2(nothing, STDIN_FILENO);
      ::dup2(terminal_fd == STDOUT_FILENO ? slave : file, STDOUT_FILENO);
      ::dup2(terminal_fd == STDERR_FILENO ? slave : file, STDERR_FILENO);
      ::close(master);
      ::execv(TESSARK_JUDGE, argv.data());
      ::_exit(127);
    }
    ::close(slave);
    std::string seen;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0)
        seen.append(buffer, static_cast<std::size_t>(got));
      else if (got < 0 && errno == EINTR)
        continue;
      else
        break;  // EIO once every holder of the terminal has closed it
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(other), slurp(other)};
    (terminal_fd == STDOUT_FILENO ? o.out : o.err) = seen;
    return o;
  }

  fs::path dir_;
};

// The override room's second hint applied: the door opens, printing OPEN.
inline const char* kOverrideFix = R"py(class Door:
    def open(self):
        raise NotImplementedError("Subclass must implement open()")

def run_engine(door):
    result = door.open()
    print(result)

class EscapeDoor(Door):
    def open(self):
        return 'OPEN'

run_engine(EscapeDoor())
)py";

// The spider's web with the second hint applied: it passes, quickly, under a
// memory limit and with no time limit.
inline const char* kSpiderFix = R"py(import asyncio

max_depth = 4
seed_urls = ["https://example.com/page-1", "https://example.com/page-2"]

class Spider:
    async def start(self):
        queue = [Request(url) for url in seed_urls]
        while queue:
            req = queue.pop(0)
            response = await fake_fetch(req)
            yield response
            if req.depth < max_depth:
                for link in response.links:
                    queue.append(Request(link, req.depth + 1))

async def run_engine(spider):
    async for response in spider.start():
        print(response.url)

asyncio.run(run_engine(Spider()))
)py";

}  // namespace judge_test
