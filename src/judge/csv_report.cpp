#include <format>

#include "reports.h"

namespace judge {
namespace {

// A field as RFC 4180 has it: quoted, with quotes doubled, when it holds a
// comma, a quote or a line break.
std::string field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::string csv_table(const rooms::Room& room, const std::vector<Graded>& graded) {
  std::string table = "file,passed,reason,figure,elapsed,peak_mb,isolation\r\n";
  for (const Graded& g : graded) {
    const rooms::RunResult& r = g.result;
    table +=
        std::format("{},{},{},{},{},{},{}\r\n", field(g.file), r.passed ? "true" : "false",
                    field(r.failure_reason), field(figure_text(room, g)), r.elapsed,
                    g.peak_known ? std::format("{}", r.peak_memory_mb) : "", field(g.isolation));
  }
  return table;
}

}  // namespace judge
