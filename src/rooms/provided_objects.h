#pragma once
// A room's provided interpreter objects, as its record holds them: a room of
// the catalogue names the function that makes them, and the engine makes them
// once, at start-up, and keeps them, so that the record itself never changes.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rooms {

// Provided interpreter objects by name, in the order warnings list them.
// Held as counted references for the life of the process.
using LockedFns = std::vector<std::pair<std::string, pybind11::object>>;

// Reads like the optional mapping it stands for: false for a room without
// provided objects, and for a catalogue room whose objects start-up has not
// made yet. A room built by hand (a test's) may give its objects itself.
class ProvidedObjects {
 public:
  using Maker = LockedFns (*)();

  ProvidedObjects() = default;
  // Not explicit: a record names its maker, or gives its objects, as it
  // names its other fields.
  ProvidedObjects(Maker maker) : maker_(maker) {}
  ProvidedObjects(LockedFns given) : given_(std::make_shared<const LockedFns>(std::move(given))) {}

  explicit operator bool() const { return get() != nullptr; }
  const LockedFns& operator*() const { return *get(); }
  const LockedFns* operator->() const { return get(); }

  // Makes and keeps this room's objects, unless it gives them itself or they
  // are made already. With the interpreter lock held; safe from any thread.
  void make() const;

 private:
  // The objects, or null; reads the engine's store under its lock.
  const LockedFns* get() const;

  Maker maker_ = nullptr;
  std::shared_ptr<const LockedFns> given_;
};

}  // namespace rooms
