#pragma once
// What keeps a graded program away from its own process's memory, where the
// child's report and its seal's key live: an audit hook of the judge's own,
// in native code, so no program can remove it. It refuses ctypes (importing
// it or using it) and opening a process's memory file under /proc, or the
// /proc folders that would let a program open it relative to them.
// Installed only in the judge's isolated children; the game never has it.

namespace judge {

// Call with the interpreter lock held, before the program runs.
void guard_own_memory();

}  // namespace judge
