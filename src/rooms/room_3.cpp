// THE SPIDER'S WEB: make an async generator yield each response right after fetching it.
#include "catalogue.h"

namespace rooms::room_3 {
namespace {

// The simulated fetch and its request and response types. fake_fetch builds
// from _Response and reaches asyncio through this namespace, so nothing the
// player binds to Response or asyncio reaches it. Each body is computed per
// response, never a shared constant: the room's limit lies between two bodies
// and sixty-two of them alive at once.
constexpr std::string_view kProvided = R"py(import asyncio


class _Request:
    def __init__(self, url, depth=0):
        self.url = url
        self.depth = depth


class _Response:
    def __init__(self, url, links):
        self.url = url
        self.links = links
        self.body = "x" * 100_000


async def _fake_fetch(request):
    await asyncio.sleep(0)
    url = request.url
    return _Response(url, [url + "/child-1", url + "/child-2"])


_LOCKED_FNS = {
    "fake_fetch": _fake_fetch,
    "Response": _Response,
    "Request": _Request,
}
)py";

}  // namespace

Room ROOM() {
  return Room{
      .id = 3,
      .title = "THE SPIDER'S WEB",
      .flavor = R"(The spider crawls pages and follows child links — but it hoards every
response in memory before yielding a single one.
Yield each response the moment it's fetched.)",
      .code = R"py(import asyncio

# Provided — do not redefine:
#   fake_fetch(request) -> Response with .url, .links, .body (~100 KB)
#   Request(url, depth=0), Response

max_depth = 4
seed_urls = ["https://example.com/page-1", "https://example.com/page-2"]

class Spider:
    async def start(self):
        all_responses = []
        queue = [Request(url) for url in seed_urls]
        while queue:
            req = queue.pop(0)
            response = await fake_fetch(req)
            all_responses.append(response)        # hoards every response before yielding
            if req.depth < max_depth:
                for link in response.links:
                    queue.append(Request(link, req.depth + 1))
        for response in all_responses:
            yield response

async def run_engine(spider):
    async for response in spider.start():
        print(response.url)

asyncio.run(run_engine(Spider()))
)py",
      .hint1 =
          "Where are the child links being stored?  Can you yield them so the calling "
          "function can use it?",
      .hint2 =
          "The fix is in start(): move the yield inside the while loop, right after you "
          "fetch the response. Delete all_responses entirely & it's for loop.",
      .measure = MeasureKind::memory,
      .threshold = 5.0,
      .memory_threshold = 5.0,
      .broken_label = "~6 MB",
      .fixed_label = "< 5 MB",
      .expected_output = "https://example.com/page-1",
      .required_calls = std::vector<std::string>{"fake_fetch", "run_engine", "start"},
      .required_yields = std::vector<std::string>{"start"},
      .locked_fns = LOCKED_FNS,
  };
}

LockedFns LOCKED_FNS() {
  return locked_fns_of(provided_namespace(kProvided, "<spider's web>", "spiders_web"));
}

}  // namespace rooms::room_3
