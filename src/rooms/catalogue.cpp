#include "catalogue.h"

#include <pybind11/pybind11.h>

#include "interpreter.h"
#include "rooms.h"

namespace py = pybind11;

namespace rooms {

py::dict provided_namespace(std::string_view source, const char* file_name,
                            const char* module_name) {
  py::module_ builtins = py::module_::import("builtins");
  py::dict ns;
  ns["__builtins__"] = builtins;
  // Classes made here name this as their module.
  ns["__name__"] = module_name;
  py::object code =
      builtins.attr("compile")(py::str(source.data(), source.size()), file_name, "exec");
  builtins.attr("exec")(code, ns);
  return ns;
}

LockedFns locked_fns_of(const py::dict& provided) {
  LockedFns locked;
  for (auto [name, object] : py::dict(provided["_LOCKED_FNS"]))
    locked.emplace_back(name.cast<std::string>(), py::reinterpret_borrow<py::object>(object));
  return locked;
}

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
      made->push_back(room_1::ROOM());
      made->push_back(room_2::ROOM());
      made->push_back(room_3::ROOM());
      made->push_back(room_4::ROOM());
    }
    // The final lock imports Twisted inside its one-second timed window: import it now, untraced.
    preload_modules({"twisted.internet.defer"});
    return made;
  }();
  return *rooms;
}

}  // namespace rooms
