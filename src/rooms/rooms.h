#pragma once
// The engine's public face: the catalogue, the two records and the run entry.
// Include this before any Qt header (CPython's headers use the name "slots").

#include <cstddef>
#include <string_view>
#include <vector>

#include "base.h"

namespace rooms {

// Runs a player's program for a room and judges it. Takes the interpreter lock
// on the calling thread; every call returns exactly one result.
RunResult run_room(const Room& room, std::string_view code);

// Asks the run in progress to stop, from any thread, and returns at once:
// false when no run is in progress. The program meets an exception of the
// engine's own, its waits in an event loop or a sleep end, and the run
// returns as a failure, "stopped", with what the program wrote. A program
// busy in C code cannot be reached this way and goes on.
bool stop_run();

// The result of a run that could not take place or complete, saying why: "the
// run could not complete: " and `what`, failing as a runtime error. For a
// caller whose own step around run_room failed (starting its thread, say).
RunResult broken_run(std::string_view what);

// Once, at the start of the game's process, before the interpreter starts:
//  - standard input reads as empty, so input() ends in EOFError at once
//    instead of waiting on a terminal nobody sees;
//  - a signal whose default would end the process, sent by the process to
//    itself or armed by it with a timer, ends the run in progress instead;
//    from outside it keeps its meaning (SIGTERM still closes the game);
//  - os._exit in the game's own process ends the run, as sys.exit does;
//  - processes forked during a run are ended when it ends.
void guard_process_against_runs();

// Starts the interpreter and makes the catalogue's interpreter objects (the
// provided functions and classes) on a thread of their own, so that a window
// can show the first room meanwhile. run_room waits until they are made.
void start_in_background();

// The rooms in order of play, built once, on first use, and never changed;
// the records live until the process ends. First use also starts the
// interpreter and makes the provided objects, unless start_in_background has:
// then the records are there at once, and the rooms' locked_fns find their
// objects once start-up is done, which run_room waits for before it reads them.
class Catalogue {
 public:
  const Room& operator[](std::size_t index) const { return list()[index]; }
  std::size_t size() const { return list().size(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }

 private:
  static const std::vector<Room>& list();
};

inline constexpr Catalogue ROOMS{};

}  // namespace rooms
