#pragma once
// The process-wide settings a program can change and that would spoil later
// runs, read as a run starts and put back as it ends: the recursion limit,
// the switch interval, the longest integer text, sys.monitoring's tools, the
// trace and profile functions of every thread, and asyncio's loop policy.

#include <pybind11/pybind11.h>

namespace rooms {

// Makes the engine's helpers and its audit hook, once, before any program
// runs, and caps sys.setswitchinterval at a tenth of a second. The hook
// refuses sys.addaudithook: a program's hook would outlive its run and could
// refuse what every later run needs (compiling, for one).
void prepare_saved_settings();

// add_engine_audit_hook, on the engine's public face, adds a hook this one
// lets through.

// Construct and restore with the interpreter lock held.
class SavedSettings {
 public:
  SavedSettings();
  ~SavedSettings() { restore(); }
  SavedSettings(const SavedSettings&) = delete;
  SavedSettings& operator=(const SavedSettings&) = delete;
  // Puts everything back; never throws, and a setting that cannot be put
  // back leaves the others to be.
  void restore() noexcept;

 private:
  pybind11::object restore_;
};

}  // namespace rooms
