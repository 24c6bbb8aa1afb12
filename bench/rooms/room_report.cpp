// room_report: every room's starter program and its second-hint fix, run
// through the engine in one process, with their figures and verdicts; then
// the final lock's fix once more in a fresh process, where its first run
// would pay for importing Twisted unless that happened before the clock.
//
//   room_report                   the table
//   room_report --final-lock-fix  (internal) one run of the fix, one line out

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "rooms.h"
#include "starter_edits.h"

namespace {

using bench::edited;
using bench::finish;

constexpr std::string_view kFreshRunFlag = "--final-lock-fix";
constexpr std::size_t kFinalLock = 5;

// The lines of a hint after its first, each moved from two blanks to `indent`.
std::string hint_code(const rooms::Room& room, std::string_view indent) {
  std::string code;
  std::size_t start = room.hint2.find('\n');
  while (start != std::string::npos) {
    const std::size_t end = room.hint2.find('\n', start + 1);
    code += std::string(indent) + room.hint2.substr(start + 3, end - start - 3) + "\n";
    start = end;
  }
  return code;
}

// Each room's starter program changed as its second hint says.
std::string fix_for(std::size_t position) {
  const rooms::Room& room = rooms::ROOMS[position];
  switch (position) {
    case 0:
      return edited(room.code, "run_engine(Door())  # replace Door() with your subclass\n",
                    room.hint2 + "\n\nrun_engine(EscapeDoor())\n");
    case 1:
      return edited(room.code, "run_engine(Door())  # replace Door() with your subclass\n",
                    room.hint2 + "\n");
    case 2:
      return edited(room.code,
                    "    a = await fetch_page_1()\n    b = await fetch_page_2()\n"
                    "    c = await fetch_page_3()\n",
                    hint_code(room, "    "));
    case 3:
      return edited(room.code, "    return [x * x for x in range(5_000_000)]\n",
                    "    for x in range(5_000_000):\n        yield x * x\n");
    case 4: {
      std::string code = edited(room.code, "        all_responses = []\n", "");
      code = edited(code,
                    "            all_responses.append(response)        # hoards every response "
                    "before yielding\n",
                    "            yield response\n");
      return edited(code, "        for response in all_responses:\n            yield response\n",
                    "");
    }
    default:
      return edited(room.code, "    for _ in range(5):\n        yield worker(queue, results)\n",
                    hint_code(room, "    "));
  }
}

std::string verdict(const rooms::RunResult& r) {
  return r.passed ? "pass" : r.failure_reason;
}

std::size_t line_count(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (!text.empty() && !text.ends_with('\n'));
}

// Runs the fix in a new process of this program and reads back its one line.
std::string fresh_process_run() {
  std::error_code failed;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return "could not find this program: " + failed.message();
  const std::string command = std::format("'{}' {}", self.string(), kFreshRunFlag);
  FILE* child = popen(command.c_str(), "r");
  if (!child) return "could not start a fresh process";
  std::string line;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, child)) line += buffer;
  const int status = pclose(child);
  if (status != 0) line += std::format(" (exit status {})", status);
  while (line.ends_with('\n')) line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == kFreshRunFlag) {
    // The first run of the room in this process, as a player's first RUN.
    const rooms::RunResult r = rooms::run_room(rooms::ROOMS[kFinalLock], fix_for(kFinalLock));
    std::cout << std::format("{:.3f}s {}", r.elapsed, verdict(r)) << "\n";
    finish(r.passed ? 0 : 1);
  }
  if (argc != 1) {
    std::cerr << "usage: room_report\n";
    finish(2);
  }

  std::cout << std::format("{:<18} {:<8} {:>9} {:>9} {:>6}  {}\n", "room", "program", "elapsed",
                           "peak MB", "lines", "verdict");
  std::vector<std::string> ratios;
  double warm_final_fix = 0.0;
  for (std::size_t position = 0; position < rooms::ROOMS.size(); ++position) {
    const rooms::Room& room = rooms::ROOMS[position];
    const rooms::RunResult starter = rooms::run_room(room, room.code);
    const rooms::RunResult fix = rooms::run_room(room, fix_for(position));
    for (const auto& [name, r] : {std::pair{"starter", &starter}, std::pair{"fix", &fix}}) {
      std::cout << std::format("{:<18} {:<8} {:>8.3f}s {:>9.3f} {:>6}  {}{}\n", room.title, name,
                               r->elapsed, r->peak_memory_mb, line_count(r->output), verdict(*r),
                               r->tamper_warning.empty() ? "" : " [warning]");
    }
    ratios.push_back(std::format("{:<18} fix/starter: time x{:.3f}, peak x{:.4f}", room.title,
                                 fix.elapsed / starter.elapsed,
                                 fix.peak_memory_mb / starter.peak_memory_mb));
    if (position == kFinalLock) warm_final_fix = fix.elapsed;
  }
  std::cout << "\n";
  for (const auto& line : ratios) std::cout << line << "\n";

  const std::string fresh = fresh_process_run();
  std::cout << std::format(
      "\nTHE FINAL LOCK fix, first run in a fresh process: {}\n"
      "  (same fix in this process, Twisted long imported: {:.3f}s; the fresh run's ratio to it "
      "is {})\n",
      fresh, warm_final_fix, [&] {
        const double seconds = std::strtod(fresh.c_str(), nullptr);
        return seconds > 0 ? std::format("x{:.2f}", seconds / warm_final_fix) : "unknown";
      }());
  finish(0);
}
