// THE WAITING ROOM: run three independent coroutines side by side with asyncio.
#include "catalogue.h"

namespace rooms::room_1 {
namespace {

// The provided fetchers. Each body is exactly the starter program's two
// statements for the same name, so an unchanged starter compiles to the same
// instruction bytes and is never reported as changed.
constexpr std::string_view kProvided = R"py(import asyncio


async def _fetch_page_1():
    await asyncio.sleep(2)
    return "page 1"


async def _fetch_page_2():
    await asyncio.sleep(2)
    return "page 2"


async def _fetch_page_3():
    await asyncio.sleep(2)
    return "page 3"


_LOCKED_FNS = {
    "fetch_page_1": _fetch_page_1,
    "fetch_page_2": _fetch_page_2,
    "fetch_page_3": _fetch_page_3,
}
)py";

}  // namespace

Room ROOM() {
  return Room{
      .id = 2,
      .title = "THE WAITING ROOM",
      .flavor = R"(Three pages are fetched one after another.
The door opens when total runtime drops below 2.5 seconds.
Right now it takes ~6 seconds. They don't need to wait for each other.)",
      .code = R"py(import asyncio

async def fetch_page_1():
    await asyncio.sleep(2)
    return "page 1"

async def fetch_page_2():
    await asyncio.sleep(2)
    return "page 2"

async def fetch_page_3():
    await asyncio.sleep(2)
    return "page 3"

async def main():
    a = await fetch_page_1()
    b = await fetch_page_2()
    c = await fetch_page_3()
    return [a, b, c]

result = asyncio.run(main())
print(result)
)py",
      .hint1 =
          "All three fetches are independent. asyncio has a way to run coroutines side by "
          "side...",
      .hint2 = R"py(Replace the three separate awaits with:
  a, b, c = await asyncio.gather(fetch_page_1(), fetch_page_2(), fetch_page_3()))py",
      .measure = MeasureKind::time,
      .threshold = 2.5,
      .broken_label = "~6.0s",
      .fixed_label = "< 2.5s",
      .required_calls =
          std::vector<std::string>{"fetch_page_1", "fetch_page_2", "fetch_page_3", "gather"},
      .locked_fns = LOCKED_FNS,
  };
}

LockedFns LOCKED_FNS() {
  return locked_fns_of(provided_namespace(kProvided, "<waiting room>", "waiting_room"));
}

}  // namespace rooms::room_1
