// THE OVERRIDE: override a base class method that raises.
#include "catalogue.h"

namespace rooms::room_0a {

// Returns a fresh room record on each call. Its starter program crashes because run_engine calls
// Door.open, which raises NotImplementedError; hint2's subclass returns 'OPEN' instead, matching
// expected_output.
Room ROOM() {
  // Fields not named here keep their defaults. Besides the printed text OPEN, the record names a
  // call, open, and a base class, Door, while measure and threshold pair the time kind with 5.0.
  return Room{
      .id = "0a",
      .title = "THE OVERRIDE",
      .flavor = R"(A Door base class has open() — but it just raises NotImplementedError.
The engine calls door.open() to escape. It keeps crashing.
Subclass Door and override open() to return 'OPEN'. Unlock the door.)",
      .code = R"py(class Door:
    def open(self):
        raise NotImplementedError("Subclass must implement open()")

# The engine that controls the door — do not modify
def run_engine(door):
    result = door.open()
    print(result)

# TODO: subclass Door and override open() to return "OPEN"
# Then instantiate your subclass and pass it to run_engine()

run_engine(Door())  # replace Door() with your subclass
)py",
      .hint1 =
          "The engine takes a door and tries to open it. The Door class doesn't open, but you "
          "can subclass it and override open.",
      .hint2 = R"py(class EscapeDoor(Door):
    def open(self):
        return 'OPEN')py",
      .measure = MeasureKind::time,
      .threshold = 5.0,
      .broken_label = "crashes",
      .fixed_label = "runs clean",
      .expected_output = "OPEN",
      .required_calls = std::vector<std::string>{"open"},
      .required_subclass = "Door",
  };
}

}  // namespace rooms::room_0a
