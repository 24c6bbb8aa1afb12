#pragma once
// What keeps a program from taking down the process that runs it: for the
// game, whose one process holds the learner's place. The headless judge runs
// each program in a child of its own and guards it its own way.

namespace rooms {

// Once, at the start of the game's process, before the interpreter starts:
//  - standard input reads as empty, so input() ends in EOFError at once
//    instead of waiting on a terminal nobody sees;
//  - a signal whose default would end the process, sent by the process to
//    itself or armed by it with a timer, ends the run in progress instead;
//    from outside it keeps its meaning (SIGTERM still closes the game);
//  - os._exit in the game's own process ends the run, as sys.exit does;
//  - processes forked during a run are ended when it ends.
void guard_process_against_runs();

// Whether the guards are on in this process.
bool process_guarded();

// The engine's own steps; each does nothing unless the process is guarded.
void prepare_run_guards();        // with the interpreter lock, at start-up
void note_children_before_run();  // as a program starts
void end_children_of_run();       // as it ends: its children and its timers

}  // namespace rooms
