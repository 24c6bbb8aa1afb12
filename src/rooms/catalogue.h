#pragma once
// Each room's unit makes its one record; the catalogue puts them in order.
// Rooms that hold interpreter objects are made with the interpreter lock held.

#include "base.h"

namespace rooms {
namespace room_0a { Room ROOM(); }
namespace room_0b { Room ROOM(); }
}  // namespace rooms
