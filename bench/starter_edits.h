#pragma once
// What the benchmarks share: they make the programs they time by editing the
// catalogue's starters, and they end without finalising the interpreter.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace bench {

// No interpreter finalisation: a background import may still hold it.
[[noreturn]] inline void finish(int status) {
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// text with its first `from` replaced by `to`; a starter that no longer holds
// `from` ends the benchmark, which would otherwise time another program.
inline std::string edited(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) {
    std::cerr << program_invocation_short_name << ": a starter program no longer holds:\n"
              << from << "\n";
    finish(2);
  }
  return text.replace(at, from.size(), to);
}

}  // namespace bench
