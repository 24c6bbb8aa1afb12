#include "catalogue.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <mutex>

#include "interpreter.h"
#include "provided_objects.h"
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

namespace {

const std::vector<Room>& records() {
  // Never destroyed: a run may still read a room when the process ends.
  static const auto* made = new std::vector<Room>{room_0a::ROOM(), room_0b::ROOM(), room_1::ROOM(),
                                                  room_2::ROOM(),  room_3::ROOM(),  room_4::ROOM()};
  return *made;
}

std::once_flag objects_made;
std::atomic<bool> made_in_background = false;

void make_interpreter_objects() {
  start_interpreter();
  {
    py::gil_scoped_acquire gil;
    for (const Room& room : records()) room.locked_fns.make();
  }
  // The final lock imports Twisted inside its one-second timed window: import it now, untraced.
  preload_modules({"twisted.internet.defer"});
}

}  // namespace

void start_in_background() {
  made_in_background = true;
  start_interpreter_in_background([] { std::call_once(objects_made, make_interpreter_objects); });
}

const std::vector<Room>& Catalogue::list() {
  if (!made_in_background) std::call_once(objects_made, make_interpreter_objects);
  return records();
}

}  // namespace rooms
