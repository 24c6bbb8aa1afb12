#pragma once
// What keeps a program from taking down the process that runs it: for the
// game, whose one process holds the learner's place. The headless judge runs
// each program in a child of its own and guards it its own way.

// guard_process_against_runs, the game's own call, is on the engine's face.

namespace rooms {

// Whether the guards are on in this process.
bool process_guarded();

// The engine's own steps; each does nothing unless the process is guarded.
void prepare_run_guards();        // with the interpreter lock, at start-up
void note_children_before_run();  // as a program starts
void end_children_of_run();       // as it ends: its children and its timers

}  // namespace rooms
