/*
 * Builds the plain-text parts of a report. The console text is the program's error if it raised,
 * otherwise its output, trimmed, plus any tamper warning. screen_text stacks an optional file
 * header, the verdict, the figure and that console text. escape_controls turns C0, DEL and C1
 * control characters and the two UTF-8 non-characters into visible escapes, while keeping newlines
 * and tabs.
 */
#include <format>

#include "display.h"
#include "reports.h"

namespace judge {
namespace {

std::string trimmed(const std::string& text) {
  const char* blank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blank);
  if (first == std::string::npos) return {};
  // A non-blank character exists here, so the last index is found too: for "  ab " first is 2 and
  // last is 3, giving a length of 2.
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

}  // namespace

std::string console_text(const Graded& graded) {
  const rooms::RunResult& r = graded.result;
  std::string text = trimmed(r.error ? *r.error : r.output);
  if (rooms::shows_tamper_warning(r)) text += (text.empty() ? "" : "\n") + r.tamper_warning;
  return text;
}

std::string figure_text(const rooms::Room& room, const Graded& graded) {
  // Without a known peak a memory figure has nothing to show; a time figure does not need the
  // peak.
  if (room.measure != rooms::MeasureKind::time && !graded.peak_known) return "— MB";
  return rooms::metric_text(room, graded.result);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 to U+009F) are two bytes in UTF-8; some terminals obey them too.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    // U+FFFE and U+FFFF are not characters, and XML refuses them.
    const std::string_view three = text.substr(i, 3);
    // substr stops at the end of the text, so near the end the view is shorter than three bytes
    // and matches neither form.
    const bool non_character = three == "\xEF\xBF\xBE" || three == "\xEF\xBF\xBF";
    if (c1) {
      // ++i consumes the continuation byte, so the bytes C2 85 become the four characters \x85.
      out += std::format("\\x{:02x}", static_cast<unsigned char>(text[++i]));
    } else if (non_character) {
      out += three.back() == '\xBE' ? "\\ufffe" : "\\uffff";
      i += 2;
    } else if (byte == '\r') {
      out += "\\r";
    } else if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      out += std::format("\\x{:02x}", byte);
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string screen_text(const rooms::Room& room, const Graded& graded, bool with_header,
                        bool escaped) {
  std::string text;
  if (with_header) text += "== " + graded.file + "\n";
  text += rooms::verdict_text(graded.result) + "\n" + figure_text(room, graded) + "\n";
  const std::string console = console_text(graded);
  if (!console.empty()) text += console + "\n";
  // Escaping the whole block also covers the file name in the header.
  return escaped ? escape_controls(text) : text;
}

std::string summary_line(std::size_t passed, std::size_t failed) {
  return std::format("{} passed, {} failed\n", passed, failed);
}

}  // namespace judge
