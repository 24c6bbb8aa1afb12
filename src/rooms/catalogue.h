#pragma once
// Each room's unit makes its one record; the catalogue puts them in order.
// Records are plain data; a room that provides functions and classes names
// its LOCKED_FNS, which the engine calls once, with the interpreter lock held.

#include <pybind11/pybind11.h>

#include <string_view>

#include "base.h"

namespace rooms {
// One line per room reads as the list it is.
// clang-format off
namespace room_0a { Room ROOM(); }
namespace room_0b { Room ROOM(); }
namespace room_1 { Room ROOM(); LockedFns LOCKED_FNS(); }
namespace room_2 { Room ROOM(); }
namespace room_3 { Room ROOM(); LockedFns LOCKED_FNS(); }
namespace room_4 { Room ROOM(); }
// clang-format on

// Runs a room's provided Python source in a namespace of its own, so that the
// names its objects use (asyncio, their own classes) resolve there whatever a
// player's program binds. Compiled under file_name, which an error trace
// through a provided object shows. Call with the interpreter lock held.
pybind11::dict provided_namespace(std::string_view source, const char* file_name,
                                  const char* module_name);

// The namespace's mapping _LOCKED_FNS, in its order: the room's locked_fns.
LockedFns locked_fns_of(const pybind11::dict& provided);
}  // namespace rooms
