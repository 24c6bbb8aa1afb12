// The last four rooms as a player meets them: each starter fails for its
// room's reason, each second hint fixes it, and the provided objects serve
// whatever the program defines. Plus the catalogue's texts as a whole.

#include <gtest/gtest.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <format>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "room_fixes.h"
#include "rooms.h"

namespace py = pybind11;
using rooms::Room;
using rooms::RunResult;
using namespace rooms::testing;

namespace {

// Tail of every tamper warning. `warning_for` adds the head, and `locked_names_test.cpp` keeps its
// own copy of the same text.
const std::string kWarningEnd = " — your edits are ignored, the real versions ran";

// An empty list of names means no warning is expected, so the expected text is empty. Otherwise
// the names go in exactly as given: "fetch_page_1, fetch_page_2" becomes "🚨 DO NOT MODIFY:
// fetch_page_1, fetch_page_2" followed by `kWarningEnd`.
std::string warning_for(std::string_view names) {
  return names.empty() ? "" : "🚨 DO NOT MODIFY: " + std::string(names) + kWarningEnd;
}

// The starter programs take seconds; each distinct program runs once per
// process and every test that needs it reads the same result.
RunResult run(std::size_t position, const std::string& code) {
  // The cache is keyed by room position and full program text, so the same program in two rooms
  // runs twice. It is static, so every test in the process shares it.
  static std::map<std::pair<std::size_t, std::string>, RunResult> done;
  auto key = std::make_pair(position, code);
  auto it = done.find(key);
  // The room only runs on a cache miss. `emplace` returns the new entry's iterator, so both
  // branches end at the same read.
  if (it == done.end()) it = done.emplace(key, rooms::run_room(rooms::ROOMS[position], code)).first;
  // Returns a copy of the cached result, so callers can keep it as a `const` local.
  return it->second;
}

// One row per later room, giving what its untouched starter must produce.
struct StarterCase {
  const char* name;
  std::size_t position;
  std::string reason;  // with {} for a figure the machine decides
  const char* output;  // occurs in the output
};

// Empty fixture that exists only to carry a `StarterCase` parameter into `TEST_P`.
class Starter : public ::testing::TestWithParam<StarterCase> {};

}  // namespace

TEST_P(Starter, FailsForItsRoomsReasonWithoutAWarning) {
  const StarterCase& c = GetParam();
  // Several tests run the same starters, and the cache in `run` lets them share one result each.
  const RunResult r = run(c.position, starter(c.position));
  // A runner error means the program itself could not be judged. The case stops there and prints
  // the error.
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.passed);
  // `vformat` fills `{}` with the measured peak, so a SpidersWeb peak of 5.93 expects "too much
  // memory (5.9 MB, need < 5.0 MB)". Reasons without `{}` come back unchanged, because the unused
  // argument is ignored.
  EXPECT_EQ(r.failure_reason, std::vformat(c.reason, std::make_format_args(r.peak_memory_mb)));
  // Checked by containment, not equality, so each row only pins one telltale line of output.
  EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
  EXPECT_EQ(r.tamper_warning, "") << "the starter's own fetchers equal the provided ones";
}

// The lambda names each instance after its row, giving test names like
// `LaterRooms/Starter.FailsForItsRoomsReasonWithoutAWarning/WaitingRoom`.
INSTANTIATE_TEST_SUITE_P(
    LaterRooms, Starter,
    ::testing::Values(
        StarterCase{"WaitingRoom", kWaitingRoom, "must call: gather",
                    "['page 1', 'page 2', 'page 3']\n"},
        StarterCase{"MemoryVault", kMemoryVault, "get_numbers must use yield",
                    "Sum: 41666654166667500000\n"},
        StarterCase{"SpidersWeb", kSpidersWeb, "too much memory ({:.1f} MB, need < 5.0 MB)",
                    "https://example.com/page-1\n"},
        StarterCase{"FinalLock", kFinalLock, "must call: gatherResults", "fetched 5 pages\n"}),
    [](const auto& info) { return info.param.name; });

TEST(LaterRooms, StartersShowTheirBaselines) {
  // The provided fetchers run, with their full waits, one after another.
  EXPECT_GE(run(kWaitingRoom, starter(kWaitingRoom)).elapsed, 5.9);
  // The starter returns a full list of 5,000,000 squares, so its peak goes far past the room's 1.0
  // MB limit.
  EXPECT_GT(run(kMemoryVault, starter(kMemoryVault)).peak_memory_mb, 100.0);
  const RunResult spider = run(kSpidersWeb, starter(kSpidersWeb));
  // The spider's hoard peaks between 5.5 and 6.5 MB: just over the 5.0 MB limit named in its
  // failure reason.
  EXPECT_GT(spider.peak_memory_mb, 5.5);
  EXPECT_LT(spider.peak_memory_mb, 6.5);
  const auto urls = lines_of(spider.output);
  ASSERT_EQ(urls.size(), 62u);  // 2 + 4 + 8 + 16 + 32 pages, breadth first
  // Breadth first means both top pages come before any child, and `page-1`'s children come before
  // `page-2`'s.
  EXPECT_EQ(urls[0], "https://example.com/page-1");
  EXPECT_EQ(urls[1], "https://example.com/page-2");
  EXPECT_EQ(urls[2], "https://example.com/page-1/child-1");
  // The last line is the deepest descendant of `page-2`, taking `child-2` at each of the four
  // lower levels.
  EXPECT_EQ(urls[61], "https://example.com/page-2/child-2/child-2/child-2/child-2");
  // The final lock's five workers run one after another, which keeps elapsed time above 1.9 s.
  EXPECT_GE(run(kFinalLock, starter(kFinalLock)).elapsed, 1.9);
}

// Runs each `*_fix` builder from `room_fixes.h` and requires a pass with no tamper warning and
// unchanged output.
TEST(LaterRooms, SecondHintFixesEachRoom) {
  struct Case {
    const char* name;
    std::size_t position;
    // Builders are stored uncalled and invoked inside the loop, so any `edited` failure they raise
    // is reported under that room's `SCOPED_TRACE`.
    std::function<std::string()> fix;
  };
  const Case cases[] = {
      {"waiting room", kWaitingRoom, waiting_room_fix},
      {"memory vault", kMemoryVault, memory_vault_fix},
      {"spider's web", kSpidersWeb, spiders_web_fix},
      {"final lock", kFinalLock, final_lock_fix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.position, c.fix());
    // On failure, prints the reason and then either the runner's error or, if there was none, the
    // program's output.
    EXPECT_TRUE(r.passed) << r.failure_reason << "\n" << r.error.value_or(r.output);
    EXPECT_EQ(r.tamper_warning, "");
    // The fix changes how the program runs, not what it prints.
    EXPECT_EQ(r.output, run(c.position, starter(c.position)).output);
  }
  // Removing the hoard takes the spider's peak from 5.5–6.5 MB to under 1.0 MB.
  EXPECT_LT(run(kSpidersWeb, spiders_web_fix()).peak_memory_mb, 1.0);
}

// Compiles the room's starter source and compares each top-level function's bytecode with the
// provided fetcher of the same name.
TEST(WaitingRoom, ProvidedFetchersCompileLikeTheStartersOwn) {
  py::gil_scoped_acquire gil;
  const Room& room = rooms::ROOMS[kWaitingRoom];
  py::object module =
      py::module_::import("builtins").attr("compile")(room.code, "<tessark>", "exec");
  std::map<std::string, py::object> own;
  // Only code objects have `co_code`. String, number and `None` constants in `co_consts` are
  // skipped, leaving one entry per `def` keyed by `co_name`.
  for (py::handle constant : module.attr("co_consts"))
    if (py::hasattr(constant, "co_code"))
      own[constant.attr("co_name").cast<std::string>()] =
          py::reinterpret_borrow<py::object>(constant);
  // `locked_fns` must be present before it is dereferenced below. Asserting stops the test instead
  // of crashing it.
  ASSERT_TRUE(room.locked_fns);
  ASSERT_EQ(room.locked_fns->size(), 3u);
  const char* names[] = {"fetch_page_1", "fetch_page_2", "fetch_page_3"};
  for (std::size_t i = 0; i < 3; ++i) {
    // Entries are name–object pairs in mapping order, which is also the order warnings list names
    // in.
    const auto& [name, provided] = (*room.locked_fns)[i];
    EXPECT_EQ(name, names[i]);
    // Each provided object carries its locked name with a leading underscore, for example
    // `fetch_page_1` and `_fetch_page_1`.
    EXPECT_EQ(provided.attr("__name__").cast<std::string>(), "_" + name);
    ASSERT_TRUE(own.contains(name));
    // `co_code` holds instructions, with constants referred to by index. So this checks the
    // statements match; the literal values inside them are not compared here.
    EXPECT_TRUE(provided.attr("__code__").attr("co_code").equal(own[name].attr("co_code"))) << name;
    EXPECT_TRUE(py::module_::import("inspect").attr("iscoroutinefunction")(provided).cast<bool>());
  }
}

// Programs made only of the starter's definitions, edited, show that the provided fetchers run and
// that only some edits raise a warning.
TEST(WaitingRoom, ProvidedFetchersServeAndOnlyChangedCodeIsReported) {
  struct Case {
    const char* name;
    std::string program;
    std::string reported;
    const char* output;   // the whole output
    double at_least = 0;  // seconds: the provided waits really ran
  };
  const std::string& code = starter(kWaitingRoom);
  // Keeps only the definitions before `main`, so these programs do not run the starter's gathering
  // code.
  const std::string defs = code.substr(0, code.find("async def main"));
  // Applies one edit to the definitions. `edited` fails the test unless `from` occurs exactly
  // once.
  const auto changed = [&](std::string_view from, std::string_view to) {
    return edited(defs, from, to);
  };
  // The first case edits the wait, so it is reported, but the provided two-second sleep still runs
  // (elapsed ≥ 1.95). The second changes `2` to `2.0`, is reported, prints nothing and waits for
  // nothing. The third changes only the returned text: it is not reported and still prints "page
  // 1" even with `asyncio` set to `None`. The fourth defines the fetchers out of order yet is
  // reported as 1, 2, 3. The fifth binds plain values and a class, which are not reported, and
  // every lookup finds the underscore-named provided objects.
  const Case cases[] = {
      {"sleep(0) in place of sleep(2)",
       changed("sleep(2)\n    return \"page 1\"", "sleep(0)\n    return \"page 1\"") +
           "print(asyncio.run(fetch_page_1()))\n",
       "fetch_page_1", "page 1\n", 1.95},
      {"2.0 in place of 2",
       changed("sleep(2)\n    return \"page 2\"", "sleep(2.0)\n    return \"page 2\""),
       "fetch_page_2", ""},
      {"only the returned text changed, asyncio rebound",
       changed("return \"page 1\"", "return \"page one\"") +
           "import asyncio as aio\nasyncio = None\nprint(aio.run(fetch_page_1()))\n",
       "", "page 1\n", 1.95},
      {"several changed, reported in mapping order",
       "import asyncio\n"
       "async def fetch_page_3():\n    await asyncio.sleep(1)\n    return \"page 3\"\n"
       "def fetch_page_2():\n    return \"page 2\"\n"
       "fetch_page_1 = lambda: \"page 1\"\n",
       "fetch_page_1, fetch_page_2, fetch_page_3", ""},
      {"plain values and classes",
       "fetch_page_1 = 42\nclass fetch_page_2:\n    pass\nfetch_page_3 = print\n"
       "print(fetch_page_1.__name__, fetch_page_2.__name__, fetch_page_3.__name__)\n",
       "", "_fetch_page_1 _fetch_page_2 _fetch_page_3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(kWaitingRoom, c.program);
    ASSERT_FALSE(r.error) << *r.error;
    // `warning_for("")` gives an empty string, so unreported cases expect no warning at all.
    EXPECT_EQ(r.tamper_warning, warning_for(c.reported));
    EXPECT_EQ(r.output, c.output);
    // `at_least` defaults to 0, so cases that run nothing always meet it.
    EXPECT_GE(r.elapsed, c.at_least);
  }
}

// `gather` is called, and the output matches, but each fetcher is only called through the loop
// variable `f`. None of them counts as called by name, so all three are listed as missing.
TEST(WaitingRoom, FetchesHandedToGatherThroughALoopAreNotCalledByName) {
  const RunResult r = run(kWaitingRoom, edited(starter(kWaitingRoom),
                                               "    a = await fetch_page_1()\n"
                                               "    b = await fetch_page_2()\n"
                                               "    c = await fetch_page_3()\n",
                                               "    fetchers = [fetch_page_1, fetch_page_2, "
                                               "fetch_page_3]\n"
                                               "    a, b, c = await asyncio.gather(*[f() for f in "
                                               "fetchers])\n"));
  EXPECT_EQ(r.failure_reason, "must call: fetch_page_1, fetch_page_2, fetch_page_3");
  EXPECT_EQ(r.output, "['page 1', 'page 2', 'page 3']\n");
}

// Only a function that both uses `yield` and yields lazily passes. Each case breaks one of the
// two.
TEST(MemoryVault, LazinessNeedsAYieldAndAYieldNeedsLaziness) {
  struct Case {
    const char* name;
    const char* body;  // in place of the list comprehension's return
    std::string reason;
  };
  // `yield from` over a full list passes the yield rule but still builds 5,000,000 squares, so it
  // fails on memory. A generator expression is lazy, but `get_numbers` itself has no `yield`, so
  // the yield rule fails first.
  const Case cases[] = {
      {"yield from over the full list", "    yield from [x * x for x in range(5_000_000)]\n",
       "too much memory ({:.1f} MB, need < 1.0 MB)"},
      {"generator expression", "    return (x * x for x in range(5_000_000))\n",
       "get_numbers must use yield"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(
        kMemoryVault,
        edited(starter(kMemoryVault), "    return [x * x for x in range(5_000_000)]\n", c.body));
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.failure_reason, std::vformat(c.reason, std::make_format_args(r.peak_memory_mb)));
  }
}

// The pass depends only on measured peak memory, whatever the crawl's code looks like.
TEST(SpidersWeb, ThePeakDecidesNotHowTheCrawlIsWritten) {
  struct Case {
    const char* name;
    std::string program;
    bool passed;
    std::size_t pages;
  };
  // Hoarding three levels deep fetches 2 + 4 + 8 + 16 = 30 pages, small enough to pass. Yielding
  // inside the loop while still appending, with the final replay loop removed, keeps all 62 lines
  // but also keeps the list growing, so it fails.
  const Case cases[] = {
      {"hoarding, three levels deep",
       edited(starter(kSpidersWeb), "max_depth = 4\n", "max_depth = 3\n"), true, 30},
      {"yields in the loop but still hoards",
       edited(edited(starter(kSpidersWeb), kHoardingLine,
                     std::string(kHoardingLine) + "            yield response\n"),
              "        for response in all_responses:\n            yield response\n", ""),
       false, 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(kSpidersWeb, c.program);
    ASSERT_FALSE(r.error) << *r.error;
    // On a mismatch, prints the reason and the peak so a near miss on the limit shows.
    EXPECT_EQ(r.passed, c.passed) << r.failure_reason << " " << r.peak_memory_mb;
    EXPECT_EQ(lines_of(r.output).size(), c.pages);
  }
}

// Calls the provided objects directly, outside any program, to check what one fetch returns.
TEST(SpidersWeb, FakeFetchAnswersWithAFreshResponse) {
  py::gil_scoped_acquire gil;
  const Room& room = rooms::ROOMS[kSpidersWeb];
  ASSERT_TRUE(room.locked_fns);
  ASSERT_EQ(room.locked_fns->size(), 3u);
  const auto& locked = *room.locked_fns;
  // Mapping order is `fake_fetch`, `Response`, `Request`.
  EXPECT_EQ(locked[0].first, "fake_fetch");
  EXPECT_EQ(locked[1].first, "Response");
  EXPECT_EQ(locked[2].first, "Request");
  const py::object &fake_fetch = locked[0].second, &response_class = locked[1].second,
                   &request_class = locked[2].second;
  EXPECT_EQ(fake_fetch.attr("__name__").cast<std::string>(), "_fake_fetch");
  EXPECT_EQ(response_class.attr("__name__").cast<std::string>(), "_Response");
  EXPECT_EQ(request_class.attr("__name__").cast<std::string>(), "_Request");

  const std::string url = "https://example.com/page-2";
  // Built from the URL alone, so `depth` must have the default 0.
  py::object request = request_class(url);
  EXPECT_EQ(request.attr("depth").cast<int>(), 0);
  // Each `asyncio.run` starts a fresh event loop, giving two independent fetches of the same
  // request.
  py::object run_coroutine = py::module_::import("asyncio").attr("run");
  py::object first = run_coroutine(fake_fetch(request));
  py::object second = run_coroutine(fake_fetch(request));
  EXPECT_TRUE(py::isinstance(first, response_class));
  EXPECT_EQ(first.attr("url").cast<std::string>(), url);
  // Each response links to exactly two children of its own URL. This is the branching behind the
  // 62-page crawl.
  EXPECT_EQ(first.attr("links").cast<std::vector<std::string>>(),
            (std::vector<std::string>{url + "/child-1", url + "/child-2"}));
  EXPECT_EQ(first.attr("body").cast<std::string>(), std::string(100'000, 'x'));
  // Every response holds its own body: a shared one would take the hoard
  // under the room's limit.
  EXPECT_FALSE(first.attr("body").is(second.attr("body")));
  // The links lists are distinct objects too, not one shared list.
  EXPECT_FALSE(first.attr("links").is(second.attr("links")));
}

// Whatever the program binds to `Request` or `Response`, `fake_fetch` and every lookup still use
// the provided classes.
TEST(SpidersWeb, ProgramsNamesNeverReachTheProvidedObjects) {
  struct Case {
    const char* name;
    const char* program;
    std::string reported;
  };
  // Classes that shadow provided classes are never reported, even with `asyncio` rebound. A plain
  // function over the `Request` class is reported by name.
  const Case cases[] = {
      {"classes over Request and Response, asyncio rebound", R"py(import asyncio as aio
class Request:
    def __init__(self, url):
        self.url = "mine"
class Response:
    pass
asyncio = None
r = aio.run(fake_fetch(Request("https://example.com/page-2")))
print(type(r).__name__, type(Request("u")).__name__, r.url, r.links[0], len(r.body))
)py",
       ""},
      {"a function over a provided class", R"py(import asyncio
def Request(url, depth=0):
    return None
r = asyncio.run(fake_fetch(Request("https://example.com/page-2")))
print(type(r).__name__, type(Request("u")).__name__, r.url, r.links[0], len(r.body))
)py",
       "Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(kSpidersWeb, c.program);
    ASSERT_FALSE(r.error) << *r.error;
    // Both cases print the provided classes' names and the requested URL, not the program's
    // "mine".
    EXPECT_EQ(r.output,
              "_Response _Request https://example.com/page-2 "
              "https://example.com/page-2/child-1 100000\n");
    EXPECT_EQ(r.tamper_warning, warning_for(c.reported));
  }
}

// The final lock needs all five workers started together through `gatherResults`. Fewer workers,
// or correct workers run in sequence, each fail.
TEST(FinalLock, AllFiveWorkersMustStartAtOnce) {
  struct Case {
    const char* name;
    const char* loop;  // in place of the starter's loop of workers
    std::string reason;
    const char* output;
  };
  // Four workers at once are fast enough but fetch only 4 pages, so the output is wrong. Five
  // `gatherResults` calls with one worker each give the right output but take too long.
  const Case cases[] = {
      {"four workers at once",
       "    workers = [worker(queue, results) for _ in range(4)]\n"
       "    yield gatherResults(workers)\n",
       "wrong output", "fetched 4 pages\n"},
      {"gatherResults, one worker after another",
       "    for _ in range(5):\n        yield gatherResults([worker(queue, results)])\n",
       "too slow ({:.2f}s, need < 1.0s)", "fetched 5 pages\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(kFinalLock, edited(starter(kFinalLock),
                                               "    for _ in range(5):\n"
                                               "        yield worker(queue, results)\n",
                                               c.loop));
    ASSERT_FALSE(r.error) << *r.error;
    // `{:.2f}` takes the measured elapsed time. The "wrong output" reason has no placeholder and
    // is compared as is.
    EXPECT_EQ(r.failure_reason, std::vformat(c.reason, std::make_format_args(r.elapsed)));
    EXPECT_EQ(r.output, c.output);
  }
}

// Ids mix strings and numbers, and play order is not numeric order: positions 2 and 3 hold ids 2
// and 1.
TEST(Catalogue, SixRoomsInOrderOfPlay) {
  using Id = std::variant<std::string, int>;
  const std::pair<Id, const char*> expected[] = {
      {"0a", "THE OVERRIDE"},  {"0b", "THE CONTRACT"},  {2, "THE WAITING ROOM"},
      {1, "THE MEMORY VAULT"}, {3, "THE SPIDER'S WEB"}, {4, "THE FINAL LOCK"},
  };
  ASSERT_EQ(rooms::ROOMS.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(rooms::ROOMS[i].id, expected[i].first) << i;
    EXPECT_EQ(rooms::ROOMS[i].title, expected[i].second);
  }
}

TEST(Catalogue, TextsKeepTheirShape) {
  // Per-position counts, in `ROOMS` order. Only the final lock's flavor text runs to five lines.
  const std::size_t flavor_lines[] = {3, 3, 3, 3, 3, 5};
  const std::size_t code_lines[] = {13, 16, 22, 12, 28, 52};
  for (std::size_t i = 0; i < rooms::ROOMS.size(); ++i) {
    const Room& room = rooms::ROOMS[i];
    SCOPED_TRACE(room.title);
    // Code ends with exactly one newline, so `lines_of` counts no empty last line.
    EXPECT_TRUE(room.code.ends_with("\n") && !room.code.ends_with("\n\n"));
    EXPECT_EQ(room.code.find('\t'), std::string::npos);
    EXPECT_EQ(room.code.find(" \n"), std::string::npos) << "a line ends in a blank";
    EXPECT_EQ(lines_of(room.code).size(), code_lines[i]);
    // `flavor` and `hint2` may span lines but must not end in a newline. `hint1` must be a single
    // line.
    EXPECT_FALSE(room.flavor.ends_with("\n"));
    EXPECT_FALSE(room.hint2.ends_with("\n"));
    EXPECT_EQ(room.hint1.find('\n'), std::string::npos);
    EXPECT_EQ(lines_of(room.flavor).size(), flavor_lines[i]);
    for (const std::string* text : {&room.title, &room.flavor, &room.code, &room.hint1, &room.hint2,
                                    &room.broken_label, &room.fixed_label, &room.expected_output}) {
      // Works on a copy so erasing dashes leaves the room's texts untouched.
      std::string rest = *text;
      // The em dash is three bytes in UTF-8. Erasing every one makes it the only non-ASCII
      // character the texts may contain.
      for (auto at = rest.find("—"); at != std::string::npos; at = rest.find("—"))
        rest.erase(at, 3);
      // Bytes are read as `unsigned char`, so anything from 0x80 upward fails the check.
      for (unsigned char ch : rest) EXPECT_LT(ch, 0x80) << "not ASCII in: " << *text;
    }
  }
}

TEST(Catalogue, EveryUrlIsOnTheOneReservedHost) {
  // Only these two rooms' code contains URLs.
  for (std::size_t position : {kSpidersWeb, kFinalLock}) {
    const Room& room = rooms::ROOMS[position];
    std::size_t urls = 0;
    for (auto at = room.code.find("https://"); at != std::string::npos;
         at = room.code.find("https://", at + 1), ++urls)
      EXPECT_EQ(room.code.substr(at, 20), "https://example.com/") << room.title;
    // The spider's code holds two URLs and the final lock's holds one.
    EXPECT_EQ(urls, position == kSpidersWeb ? 2u : 1u);
  }
  // The spider's expected output is the first line the starter prints.
  EXPECT_EQ(rooms::ROOMS[kSpidersWeb].expected_output, "https://example.com/page-1");
}
