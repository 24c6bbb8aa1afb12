#pragma once
// Where the learner is, as the game's window tells its launcher, and as the
// launcher hands it to a window started again after the game died in a run.
// One message is a few "key value" lines, then the editor's text, if any:
//   tessark-window 1
//   room 3            (1 to kRooms)
//   hint 1            (0 to 2)
//   zoom 2            (points added to the code fonts)
//   geometry X Y W H
//   passed 1          (the room's door is open)
//   running 1         (a run is going)
//   ready 1           (the window is up and has shown its room)
//   cause signal 9    (to a restarted window: why; or exit N, closed, stop)
//   text N            (then exactly N bytes of UTF-8)
// Every line but the first may be left out: a message updates what it names.
// The window's program can write into the channel too, so a message is taken
// whole or not at all, and nothing in it can be worse than a wrong place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

// Why the window was started again.
struct RestartCause {
  enum class Kind { signal, exit, closed, stop };
  Kind kind = Kind::signal;
  int number = 0;  // the signal, or the exit status
  bool operator==(const RestartCause&) const = default;
};

class WindowState {
 public:
  static constexpr int kRooms = 6;
  static constexpr int kMaxHint = 2;
  static constexpr int kMinZoom = -16;
  static constexpr int kMaxZoom = 32;
  static constexpr int kMaxSide = 16384;
  static constexpr int kMaxOffset = 32768;
  static constexpr std::size_t kMaxText = 256 * 1024;
  static constexpr std::size_t kMaxMessage = kMaxText + 1024;

  std::optional<int> room;  // 1 to kRooms
  std::optional<int> hint;
  std::optional<int> zoom;
  std::optional<Geometry> geometry;
  std::optional<bool> passed;
  std::optional<bool> running;
  std::optional<bool> ready;
  std::optional<RestartCause> cause;
  std::optional<std::string> text;

  // The message that says every field present here.
  std::string message() const;
  // The fields of a well-formed message within bounds; nothing otherwise.
  static std::optional<WindowState> parse(std::string_view message);
  // Takes every field that `update` names.
  void merge(const WindowState& update);

  bool operator==(const WindowState&) const = default;
};

}  // namespace host
