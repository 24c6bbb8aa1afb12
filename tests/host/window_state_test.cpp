// Where the learner is, as the window tells the launcher: what a message may
// say, and that anything else, which a player's program could write into the
// channel, is dropped whole.

#include "window_state.h"

#include <gtest/gtest.h>

#include <string>

using host::Geometry;
using host::RestartCause;
using host::WindowState;

namespace {

// Sets every field away from its default, with a negative zoom and x. The text holds multibyte
// UTF-8 and lines shaped like fields ("text 3", "room 9"), so a round trip shows the text is taken
// by its byte count and not read as fields.
WindowState full_state() {
  WindowState state;
  state.room = 4;
  state.hint = 2;
  state.zoom = -3;
  state.geometry = Geometry{-20, 35, 900, 740};
  state.passed = true;
  state.running = true;
  state.ready = false;
  state.cause = RestartCause{RestartCause::Kind::signal, 9};
  state.text = "def f():\n    return \"é ✓ 😀\"\ntext 3\nroom 9\n";
  return state;
}

// Every message must begin with this exact line; "tessark-window 2" is refused.
std::string header() {
  return "tessark-window 1\n";
}

}  // namespace

TEST(WindowState, EveryFieldComesBackAsItWasSaid) {
  const WindowState state = full_state();
  EXPECT_EQ(WindowState::parse(state.message()), state);
  for (const auto kind : {RestartCause::Kind::exit, RestartCause::Kind::closed,
                          RestartCause::Kind::stop}) {
    WindowState other = state;
    // Only the exit kind carries a nonzero number here; the other kinds use 0. The text is emptied
    // to show that a message without text round-trips too.
    other.cause = RestartCause{kind, kind == RestartCause::Kind::exit ? 3 : 0};
    other.text = "";
    EXPECT_EQ(WindowState::parse(other.message()), other);
  }
}

TEST(WindowState, AnUpdateChangesOnlyWhatItNames) {
  WindowState kept = full_state();
  // A message may name only some fields. merge replaces just those, here running and zoom.
  auto update = WindowState::parse(header() + "running 0\nzoom 5\n");
  ASSERT_TRUE(update);
  kept.merge(*update);
  WindowState expected = full_state();
  expected.running = false;
  expected.zoom = 5;
  EXPECT_EQ(kept, expected);
}

TEST(WindowState, BoundsAndLimitsAreKept) {
  struct Case {
    const char* what;
    std::string message;
    bool taken;
  };
  // Exactly kMaxText bytes of text is accepted, and one byte more is refused.
  const std::string text_limit(WindowState::kMaxText, 'x');
  // The cases give these bounds: room 1 to 6, hint from 0 up to but not including 3, zoom down to
  // -16 accepted and 33 refused, width from 1 to 16384. Numbers must be bare decimal digits, with
  // a single space before them and no overflow. A text's stated byte count must match exactly, and
  // its bytes must be valid UTF-8 with no NUL, surrogate, overlong form or cut-off character.
  const Case cases[] = {
      {"first room", header() + "room 1\n", true},
      {"last room", header() + "room 6\n", true},
      {"room 0", header() + "room 0\n", false},
      {"room 7", header() + "room 7\n", false},
      {"room far out", header() + "room 99999999999999999999\n", false},
      {"room with a plus", header() + "room +2\n", false},
      {"room with spaces", header() + "room  2\n", false},
      {"room not a number", header() + "room 2x\n", false},
      {"hint 3", header() + "hint 3\n", false},
      {"hint -1", header() + "hint -1\n", false},
      {"zoom at its bounds", header() + "zoom -16\nhint 0\n", true},
      {"zoom past them", header() + "zoom 33\n", false},
      {"geometry", header() + "geometry -100 -100 700 600\n", true},
      {"geometry too wide", header() + "geometry 0 0 16385 600\n", false},
      {"geometry empty", header() + "geometry 0 0 0 600\n", false},
      {"geometry far away", header() + "geometry 40000 0 700 600\n", false},
      {"geometry short", header() + "geometry 0 0 700\n", false},
      {"flag other than 0 or 1", header() + "running 2\n", false},
      {"a field twice", header() + "room 2\nroom 3\n", false},
      {"an unknown field", header() + "colour red\n", false},
      {"an empty line", header() + "\n", false},
      {"a line without its end", header() + "room 2", false},
      {"another header", "tessark-window 2\nroom 2\n", false},
      {"no header", "room 2\n", false},
      {"cause of an unknown kind", header() + "cause boom 3\n", false},
      {"cause signal 0", header() + "cause signal 0\n", false},
      {"text as long as it says", header() + "text 5\nhello", true},
      {"text longer than it says", header() + "text 4\nhello", false},
      {"text shorter than it says", header() + "text 6\nhello", false},
      {"text with a NUL", header() + "text 3\na" + std::string(1, '\0') + "b", false},
      {"text not UTF-8", header() + "text 2\n\xC3\x28", false},
      {"text with a surrogate", header() + "text 3\n\xED\xA0\x80", false},
      {"text overlong", header() + "text 2\n\xC0\xAF", false},
      {"text cut inside a character", header() + "text 1\n\xC3", false},
      {"text at its limit", header() + "text " + std::to_string(text_limit.size()) + "\n" +
                                text_limit,
       true},
      {"text past its limit", header() + "text " + std::to_string(text_limit.size() + 1) +
                                  "\n" + text_limit + "x",
       false},
  };
  for (const Case& c : cases) {
    // Only whether the message is accepted is checked, not the values it carries.
    EXPECT_EQ(WindowState::parse(c.message).has_value(), c.taken) << c.what;
  }
}

TEST(WindowState, ARefusedMessageLeavesTheKeptStateAsItWas) {
  // A program writing a wrong room into the channel, in one message with
  // fields that would be accepted alone: nothing of it is taken.
  EXPECT_FALSE(WindowState::parse(header() + "running 0\nroom 7\n"));
  // Anything after the counted text's bytes, even a field that would be valid alone, gets the
  // whole message refused.
  EXPECT_FALSE(WindowState::parse(header() + "text 2\nhi\nroom 1\n"));
}
