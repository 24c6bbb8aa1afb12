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

std::string csv_table(const rooms::Room& room, const std::vector<Graded>& graded, bool rules) {
  std::string table = "file,passed,reason,figure,elapsed,peak_mb,isolation";
  table += rules ? ",rules_failed\r\n" : "\r\n";
  for (const Graded& g : graded) {
    const rooms::RunResult& r = g.result;
    table +=
        std::format("{},{},{},{},{},{},{}", field(g.file), r.passed ? "true" : "false",
                    field(r.failure_reason), field(figure_text(room, g)), r.elapsed,
                    g.peak_known ? std::format("{}", r.peak_memory_mb) : "", field(g.isolation));
    if (rules) {
      // The names of the rules failed, joined by "; ".
      std::string failed;
      for (const rooms::RuleCheck& check : g.rules)
        if (check.status == rooms::RuleCheck::Status::failed)
          failed += (failed.empty() ? "" : "; ") + check.name;
      table += "," + field(failed);
    }
    table += "\r\n";
  }
  return table;
}

}  // namespace judge
