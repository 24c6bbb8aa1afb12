// THE MEMORY VAULT: produce values lazily with yield instead of building a list.
#include "catalogue.h"

namespace rooms::room_2 {

// Builds the room's record; the starter holds all 5,000,000 squares in one list at once, which is
// what the memory limit of 1.0 MB rules out.
Room ROOM() {
  // The expected output is the sum of x² for x below n = 5,000,000: (n−1)·n·(2n−1)/6 = 4,999,999 ·
  // 5,000,000 · 9,999,999 / 6 = 41666654166667500000, the same whether the numbers come from a
  // list or from yield.
  return Room{
      .id = 1,
      .title = "THE MEMORY VAULT",
      .flavor = R"(The script builds a list of 5 million squared numbers before doing anything.
Make it lazy — process one number at a time using yield.
Door opens when peak memory drops below 1 MB.)",
      .code = R"py(def get_numbers():
    # Builds the entire list in memory at once
    return [x * x for x in range(5_000_000)]

def process():
    total = 0
    for n in get_numbers():
        total += n
    return total

result = process()
print(f"Sum: {result}")
)py",
      .hint1 =
          "get_numbers doesn't need to return a list. Can it hand back one number at a time "
          "instead?",
      .hint2 =
          "Replace 'return [x * x for x in range(...)]' with a for loop that "
          "uses 'yield x * x'.",
      .measure = MeasureKind::memory,
      .threshold = 1.0,
      .broken_label = "~150 MB",
      .fixed_label = "< 1 MB",
      .expected_output = "41666654166667500000",
      .required_calls = std::vector<std::string>{"get_numbers", "process"},
      .required_yields = std::vector<std::string>{"get_numbers"},
  };
}

}  // namespace rooms::room_2
