#pragma once
// The catalogue's rooms by position, and each starter program changed as the
// room's second hint says: what a player who follows the hints runs.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rooms.h"

namespace rooms::testing {

// Positions in ROOMS.
constexpr std::size_t kOverride = 0, kContract = 1, kWaitingRoom = 2, kMemoryVault = 3,
                      kSpidersWeb = 4, kFinalLock = 5;

inline const std::string& starter(std::size_t position) {
  return ROOMS[position].code;
}

// The text with `from` replaced by `to`; `from` must occur exactly once, so an
// edit that no longer fits the starter program fails loudly.
inline std::string edited(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    ADD_FAILURE() << "expected exactly one occurrence of:\n" << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The code lines of a hint that shows code (every line after the first,
// written two blanks in), re-indented to `indent` for the program.
inline std::string hint_code(std::size_t position, std::string_view indent) {
  auto lines = lines_of(ROOMS[position].hint2);
  std::string code;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("  ")) << lines[i];
    code += std::string(indent) + lines[i].substr(2) + "\n";
  }
  return code;
}

inline std::string without_last_line(const std::string& code) {
  return code.substr(0, code.rfind('\n', code.size() - 2) + 1);
}

inline std::string override_fix() {
  return without_last_line(starter(kOverride)) + ROOMS[kOverride].hint2 +
         "\n\nrun_engine(EscapeDoor())\n";
}

inline std::string contract_fix() {
  return without_last_line(starter(kContract)) + ROOMS[kContract].hint2 + "\n";
}

inline constexpr std::string_view kHoardingLine =
    "            all_responses.append(response)        # hoards every response before yielding\n";

inline std::string waiting_room_fix() {
  return edited(starter(kWaitingRoom),
                "    a = await fetch_page_1()\n"
                "    b = await fetch_page_2()\n"
                "    c = await fetch_page_3()\n",
                hint_code(kWaitingRoom, "    "));
}

inline std::string memory_vault_fix() {
  return edited(starter(kMemoryVault), "    return [x * x for x in range(5_000_000)]\n",
                "    for x in range(5_000_000):\n        yield x * x\n");
}

inline std::string spiders_web_fix() {
  std::string code = edited(starter(kSpidersWeb), "        all_responses = []\n", "");
  code = edited(code, kHoardingLine, "            yield response\n");
  return edited(code, "        for response in all_responses:\n            yield response\n", "");
}

inline std::string final_lock_fix() {
  return edited(starter(kFinalLock),
                "    for _ in range(5):\n        yield worker(queue, results)\n",
                hint_code(kFinalLock, "    "));
}

}  // namespace rooms::testing
