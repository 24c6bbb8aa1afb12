// THE FINAL LOCK: start all Twisted workers at once with gatherResults.
#include "catalogue.h"

namespace rooms::room_4 {

// Builds the room's record; its starter yields each of five workers in turn, so the five
// 0.4-second fetches add up to about 2.0s, the broken label.
Room ROOM() {
  // fetch's delay is a call_later timer on the running asyncio loop, wrapped as a Deferred, so
  // workers started together wait out their 0.4s at once: five gathered workers finish in about
  // 0.4s, under the 1.0s limit. Each worker takes one request from the DeferredQueue, which is
  // filled before any worker starts. The verdict also needs the output "fetched 5 pages" and calls
  // to gatherResults, worker and run_engine, all read from the player's text since the room
  // provides no locked objects.
  return Room{
      .id = 4,
      .title = "THE FINAL LOCK",
      .flavor = R"(This is how Scrapy actually works — it runs on Twisted under the hood.
Twisted wraps around an async runner (like asyncio) to schedule jobs.
Scrapy uses a DeferredQueue: spiders put requests in, workers pull them out.
Right now there's one worker, so pages fetch one at a time (~2s).
Spawn all workers at once with gatherResults() to unlock the door.)",
      .code = R"py(import asyncio
from twisted.internet import defer
from twisted.internet.defer import DeferredQueue, inlineCallbacks, gatherResults


def fetch(request):
    """Simulate an HTTP fetch — takes 0.4 seconds."""
    loop = asyncio.get_running_loop()
    future = loop.create_future()
    loop.call_later(0.4, future.set_result, f"200 OK: {request.url}")
    return defer.Deferred.fromFuture(future)


@inlineCallbacks
def worker(queue, results):
    request = yield queue.get()
    result = yield fetch(request)
    results.append(result)


@inlineCallbacks
def run_engine(spider):
    queue = DeferredQueue()
    for req in spider.start_requests():
        queue.put(req)

    results = []
    # TODO: one worker processes requests one at a time — fix this
    for _ in range(5):
        yield worker(queue, results)

    return results


class Request:
    def __init__(self, url): self.url = url
    def __repr__(self): return f"Request({self.url!r})"


class ScrapySpider:
    def start_requests(self):
        for i in range(5):
            yield Request(f"https://example.com/page/{i}")


async def main():
    d = run_engine(ScrapySpider())
    results = await d.asFuture(asyncio.get_event_loop())
    print(f"fetched {len(results)} pages")


asyncio.run(main())
)py",
      .hint1 =
          "gatherResults() is Twisted's asyncio.gather() — pass it a list of Deferreds and "
          "they run concurrently.",
      .hint2 = R"py(Replace the for loop with:
  workers = [worker(queue, results) for _ in range(5)]
  yield gatherResults(workers))py",
      .measure = MeasureKind::time,
      .threshold = 1.0,
      .broken_label = "~2.0s",
      .fixed_label = "< 1.0s",
      .expected_output = "fetched 5 pages",
      .required_calls = std::vector<std::string>{"gatherResults", "worker", "run_engine"},
  };
}

}  // namespace rooms::room_4
