#pragma once
// What lets a learner stop a run: stop_run (rooms.h) marks the run, raises an
// exception in the program on the worker thread, and wakes what the program
// waits in (an event loop, a sleep), again and again until the run is over.

#include <Python.h>

#include <cstdint>
#include <string>

namespace rooms {

// Makes the exception a stop raises and puts the stoppable sleep in place of
// time.sleep, once, before any program runs. Call with the interpreter lock held.
void prepare_stoppable_runs();

// stop_run with the reason the run's result gives; a second stop of the same
// run keeps the first reason.
bool stop_run_because(std::string reason);

// One call of run_room, from its start to its return, on the worker thread.
class StoppableRun {
 public:
  StoppableRun();  // without the interpreter lock
  ~StoppableRun();
  StoppableRun(const StoppableRun&) = delete;
  StoppableRun& operator=(const StoppableRun&) = delete;

  // Around the program's compile and execution, with the interpreter lock
  // held. begin_program is false when a stop came first: run nothing then.
  bool begin_program();
  void end_program();

  // True once stop_run has asked this run to stop.
  bool stopped() const;
  std::string stop_reason() const;

 private:
  std::uint64_t id_;
  bool executing_ = false;
};

}  // namespace rooms
