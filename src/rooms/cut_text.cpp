/*
 * Treats every byte that is not a continuation byte as the start of one character, so counts and
 * cuts move only over continuation bytes and never split a character; ends_of puts these together
 * to keep a text's two ends around the count of what was left out.
 */
#include "cut_text.h"

#include <algorithm>
#include <format>

namespace rooms {
namespace {

// The bytes a character takes, read from its first byte.
std::size_t sequence_length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  // For example, lead byte 0xE2 gives 3; any byte below 0xC0, including a stray continuation byte,
  // counts as 1.
  return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

}  // namespace

std::size_t characters_in(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return !utf8_continuation(c); }));
}

std::size_t cut_before(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && utf8_continuation(text[at])) --at;
  return std::min(at, text.size());
}

std::size_t cut_after(std::string_view text, std::size_t at) {
  while (at < text.size() && utf8_continuation(text[at])) ++at;
  return std::min(at, text.size());
}

std::string_view whole_characters(std::string_view text) {
  std::size_t lead = text.size();
  while (lead > 0 && utf8_continuation(text[lead - 1])) --lead;
  // Trace: text ending in 0xE2 0x82 stops lead after 0xE2; that start plus 3 passes the end, so
  // both bytes go.
  if (lead > 0 && lead - 1 + sequence_length(text[lead - 1]) > text.size())
    return text.substr(0, lead - 1);
  return text;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (utf8_continuation(text[i])) continue;
    if (++characters > count) return text.substr(0, i);
  }
  return text;
}

std::string left_out_note(std::uint64_t characters) {
  return std::format("\n\n[… {} more characters …]\n\n", characters);
}

std::string ends_of(std::string_view text, std::size_t each_end) {
  // Only a text longer than both ends together is cut, so the head cut never passes the tail cut.
  if (text.size() <= 2 * each_end) return std::string(text);
  const std::size_t head = cut_before(text, each_end);
  const std::size_t tail = cut_after(text, text.size() - each_end);
  const std::size_t hidden = characters_in(text.substr(head, tail - head));
  std::string out(text.substr(0, head));
  out += left_out_note(hidden);
  out += text.substr(tail);
  return out;
}

}  // namespace rooms
