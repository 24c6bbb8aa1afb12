#pragma once
// Cutting UTF-8 text at whole characters, and the note that stands for what a
// cut left out. The engine, the window and the judge all show a huge output
// as its beginning and its end around that note, so they share these.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rooms {

// A huge output shows this many bytes of its beginning and as many of its
// end: laying out megabytes of text would freeze the window for seconds. The
// judge keeps as much, outside the program's process, as the window shows.
inline constexpr std::size_t SHOWN_END_BYTES = 100'000;

// A run keeps a little less of each end than is shown, so that the window
// shows what was kept whole, with the note of how much was left out.
inline constexpr std::size_t KEPT_END_BYTES = SHOWN_END_BYTES * 9 / 10;

// True for the second and later bytes of a character.
constexpr bool utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::size_t characters_in(std::string_view text);

// The largest cut at or before `at` that does not split a character.
std::size_t cut_before(std::string_view text, std::size_t at);
// The smallest cut at or after `at` that does not split a character.
std::size_t cut_after(std::string_view text, std::size_t at);

// The text without a last character whose bytes it does not all hold.
std::string_view whole_characters(std::string_view text);
// The text's first `count` characters, or all of it.
std::string_view first_characters(std::string_view text, std::size_t count);

// "\n\n[… N more characters …]\n\n".
std::string left_out_note(std::uint64_t characters);

// The text, or, when it is longer than twice `each_end` bytes, its first and
// last `each_end` bytes (cut at whole characters) around the note.
std::string ends_of(std::string_view text, std::size_t each_end);

}  // namespace rooms
