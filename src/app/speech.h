#pragma once
// What a screen reader is told, in words: the symbols and the layout that a
// sighted player takes in at a glance, said plainly and briefly.

#include <QString>
#include <cstddef>
#include <string>

// Declared only: the engine's header brings CPython's, which must come before
// any of Qt's, and the editor needs none of it.
namespace rooms {
struct Room;
}

namespace app::speech {

// "Room 2 of 6".
QString progress(std::size_t index, std::size_t count);

// A baseline or goal label as said: "~6.0s" is "about 6.0 seconds".
QString label(const std::string& shown);

// The room as a sighted player first reads it: where, what, and the goal.
QString room_introduction(const rooms::Room& room, std::size_t index, std::size_t count);

// The closing screen, read out whole.
QString closing();

// The keys of the game, all in one place.
QString keys();

// The verdict line without its mark: "Door unlocked", "Error", "Failed: …".
QString verdict(const QString& shown);

// How deep a line is indented, in the columns the engine counts (a tab
// reaches the next stop of four).
int indent_depth(const QString& line);
QString indent(int depth);

// Said when a hint shows: the first one's text; for the second, that it
// replaced the first and that the spent button leaves the Tab order.
QString first_hint(const std::string& hint);
QString second_hint(const std::string& hint);

}  // namespace app::speech
