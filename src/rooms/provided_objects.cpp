#include "provided_objects.h"

#include <map>
#include <mutex>

namespace rooms {
namespace {

// The objects each maker made. Written by the start-up thread, read by every
// thread that looks at a room: held under `mutex`. Never destroyed: they hold
// interpreter objects, and the interpreter is never finalised (a run may
// still be going when the process ends).
struct Store {
  std::mutex mutex;
  std::map<ProvidedObjects::Maker, const LockedFns*> made;
};

Store& store() {
  static auto* made = new Store;
  return *made;
}

}  // namespace

void ProvidedObjects::make() const {
  if (given_ || !maker_) return;
  {
    std::lock_guard lock(store().mutex);
    if (store().made.contains(maker_)) return;
  }
  // Made outside the store's lock: making runs Python code, and a reader
  // holding the store's lock must never wait for the interpreter.
  const auto* objects = new LockedFns(maker_());
  std::lock_guard lock(store().mutex);
  store().made.emplace(maker_, objects);
}

const LockedFns* ProvidedObjects::get() const {
  if (given_) return given_.get();
  if (!maker_) return nullptr;
  std::lock_guard lock(store().mutex);
  const auto found = store().made.find(maker_);
  return found == store().made.end() ? nullptr : found->second;
}

}  // namespace rooms
