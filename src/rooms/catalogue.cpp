#include <pybind11/pybind11.h>

#include "catalogue.h"
#include "interpreter.h"
#include "rooms.h"

namespace py = pybind11;

namespace rooms {

const std::vector<Room>& Catalogue::list() {
  // Never destroyed: rooms hold interpreter objects, and the interpreter is
  // never finalised (a run may still be going when the process ends).
  static const std::vector<Room>* rooms = [] {
    start_interpreter();
    auto* made = new std::vector<Room>;
    {
      py::gil_scoped_acquire gil;
      made->push_back(room_0a::ROOM());
      made->push_back(room_0b::ROOM());
    }
    return made;
  }();
  return *rooms;
}

}  // namespace rooms
