// THE CONTRACT: subclass an abstract base class and implement its abstract method.
#include "catalogue.h"

namespace rooms::room_0b {

// Builds the room's record by value on each call; the starter's run_engine(Door()) instantiates an
// abstract class, which Python rejects with TypeError, so the unchanged program fails with a
// runtime error.
Room ROOM() {
  // Designated initializers must follow Room's member order. The verdict needs the output OPEN, a
  // call to open and a class subclassing Door; with no locked_fns, Door and run_engine live in the
  // player's own text.
  return Room{
      .id = "0b",
      .title = "THE CONTRACT",
      .flavor = R"(Same door, stricter rules. Now Door uses ABC and @abstractmethod.
Python won't even let you instantiate a class that skips the contract.
Implement the abstract method to satisfy the contract and escape.)",
      .code = R"py(from abc import ABC, abstractmethod

class Door(ABC):
    @abstractmethod
    def open(self):
        pass  # No implementation — subclasses MUST provide one

# The engine that controls the door — do not modify
def run_engine(door):
    result = door.open()
    print(result)

# TODO: subclass Door and implement open() to return "OPEN"
# Notice: you can't even instantiate Door() directly now — try it and see

run_engine(Door())  # replace Door() with your subclass
)py",
      .hint1 =
          "ABC means Abstract Base Class. You can't instantiate it directly — you must "
          "subclass it and implement every @abstractmethod.",
      .hint2 = R"py(class EscapeDoor(Door):
    def open(self):
        return 'OPEN'

run_engine(EscapeDoor()))py",
      .measure = MeasureKind::time,
      .threshold = 5.0,
      .broken_label = "crashes",
      .fixed_label = "runs clean",
      .expected_output = "OPEN",
      .required_calls = std::vector<std::string>{"open"},
      .required_subclass = "Door",
  };
}

}  // namespace rooms::room_0b
