/*
 * Turns a WindowState into the line-based message described with the class, reads such a message
 * back, and folds one parsed update into a kept state. parse checks the size and header, then
 * splits each line with words() and checks each value with number, flag or cause_from against the
 * class's bounds. set_once turns away a key given twice, and any line that fails rejects the whole
 * message. message() writes only the fields present, in a fixed order, with the text last as parse
 * requires. merge copies the fields an update holds and keeps the rest.
 */
#include "window_state.h"

#include <charconv>
#include <vector>

namespace host {

namespace {

constexpr std::string_view kHeader = "tessark-window 1\n";

// Whole decimal numbers only: no sign but a leading minus, no spaces, no rest.
std::optional<int> number(std::string_view word, int low, int high) {
  int value = 0;
  const char* end = word.data() + word.size();
  // An empty word fails before from_chars. A stop short of the end rejects trailing text, so "3x"
  // fails. For example, number("-5", 1, 6) parses -5, which is below low, so it gives nothing.
  if (word.empty() || word.front() == '+') return std::nullopt;
  auto [stop, failed] = std::from_chars(word.data(), end, value);
  if (failed != std::errc() || stop != end || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<bool> flag(std::string_view word) {
  if (word == "0") return false;
  if (word == "1") return true;
  return std::nullopt;
}

// Splits at every single space. "room  3" gives "room", "", "3", three words, which no two-word
// key accepts. An empty line gives no words, which parse rejects.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    found.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return found;
}

// Strict UTF-8 without NUL: the editor gets text, never bytes.
bool plain_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0, lowest = 0;
    // For example, lead 0xC3 starts a two-byte sequence with code 0x03 and lowest 0x80. Then C3 A9
    // gives (0x03 << 6) | 0x29 = 0xE9.
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, lowest = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and surrogate
    // halves.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

template <class T>
bool set_once(std::optional<T>& field, std::optional<T> value) {
  // A value that failed to parse, or a second line for a key already set, returns false, and parse
  // then drops the whole message.
  if (field || !value) return false;
  field = std::move(value);
  return true;
}

std::optional<RestartCause> cause_from(const std::vector<std::string_view>& w) {
  using Kind = RestartCause::Kind;
  // w is the whole line's words, so w[0] is "cause" and the kind starts at w[1].
  if (w.size() == 2 && w[1] == "closed") return RestartCause{Kind::closed, 0};
  if (w.size() == 2 && w[1] == "stop") return RestartCause{Kind::stop, 0};
  if (w.size() != 3) return std::nullopt;
  if (w[1] == "signal") {
    if (auto n = number(w[2], 1, 64)) return RestartCause{Kind::signal, *n};
  } else if (w[1] == "exit") {
    if (auto n = number(w[2], 1, 255)) return RestartCause{Kind::exit, *n};
  }
  return std::nullopt;
}

}  // namespace

// A field that is absent writes no line, so parse leaves it absent too.
std::string WindowState::message() const {
  std::string out(kHeader);
  auto line = [&out](std::string_view key, const std::string& value) {
    out.append(key).append(" ").append(value).append("\n");
  };
  if (room) line("room", std::to_string(*room));
  if (hint) line("hint", std::to_string(*hint));
  if (zoom) line("zoom", std::to_string(*zoom));
  if (geometry) {
    line("geometry", std::to_string(geometry->x) + " " + std::to_string(geometry->y) + " " +
                         std::to_string(geometry->width) + " " + std::to_string(geometry->height));
  }
  if (passed) line("passed", *passed ? "1" : "0");
  if (running) line("running", *running ? "1" : "0");
  if (ready) line("ready", *ready ? "1" : "0");
  if (cause) {
    switch (cause->kind) {
      case RestartCause::Kind::signal:
        line("cause", "signal " + std::to_string(cause->number));
        break;
      case RestartCause::Kind::exit:
        line("cause", "exit " + std::to_string(cause->number));
        break;
      case RestartCause::Kind::closed:
        line("cause", "closed");
        break;
      case RestartCause::Kind::stop:
        line("cause", "stop");
        break;
    }
  }
  if (text) {
    // The line gives the length in bytes, and the bytes follow with no newline after them.
    line("text", std::to_string(text->size()));
    out += *text;
  }
  return out;
}

std::optional<WindowState> WindowState::parse(std::string_view message) {
  // The size is checked before anything else.
  if (message.size() > kMaxMessage || !message.starts_with(kHeader)) return std::nullopt;
  message.remove_prefix(kHeader.size());
  WindowState state;
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const auto w = words(message.substr(0, end));
    message.remove_prefix(end + 1);
    if (w.empty()) return std::nullopt;
    const std::string_view key = w[0];
    bool ok = false;
    // Its length must equal every byte left, so nothing can follow the text. "text 5\nhello"
    // parses. "text 5\nhello\n" fails, because 6 bytes remain.
    if (key == "text") {
      // The text comes last and is exactly as long as it says.
      const auto length = w.size() == 2 ? number(w[1], 0, int(kMaxText)) : std::nullopt;
      if (!length || std::size_t(*length) != message.size() || !plain_utf8(message)) {
        return std::nullopt;
      }
      state.text = std::string(message);
      return state;
    } else if (key == "geometry" && w.size() == 5) {
      const auto x = number(w[1], -kMaxOffset, kMaxOffset);
      const auto y = number(w[2], -kMaxOffset, kMaxOffset);
      const auto width = number(w[3], 1, kMaxSide);
      const auto height = number(w[4], 1, kMaxSide);
      if (x && y && width && height) {
        ok = set_once(state.geometry, std::optional(Geometry{*x, *y, *width, *height}));
      }
    } else if (key == "cause") {
      ok = set_once(state.cause, cause_from(w));
    } else if (w.size() == 2) {
      if (key == "room") ok = set_once(state.room, number(w[1], 1, kRooms));
      if (key == "hint") ok = set_once(state.hint, number(w[1], 0, kMaxHint));
      if (key == "zoom") ok = set_once(state.zoom, number(w[1], kMinZoom, kMaxZoom));
      if (key == "passed") ok = set_once(state.passed, flag(w[1]));
      if (key == "running") ok = set_once(state.running, flag(w[1]));
      if (key == "ready") ok = set_once(state.ready, flag(w[1]));
    }
    // An unknown key, or a known one with the wrong count of words, also leaves ok false.
    if (!ok) return std::nullopt;
  }
  return state;
}

void WindowState::merge(const WindowState& update) {
  // A field absent from the update keeps its old value, so no update can clear a field.
  auto take = [](auto& field, const auto& from) {
    if (from) field = from;
  };
  take(room, update.room);
  take(hint, update.hint);
  take(zoom, update.zoom);
  take(geometry, update.geometry);
  take(passed, update.passed);
  take(running, update.running);
  take(ready, update.ready);
  take(cause, update.cause);
  take(text, update.text);
}

}  // namespace host
