#!/bin/bash
# Plays the game under a virtual X server and saves the README's screenshots
# into docs/: the first room, a failed run, a syntax error, a passed run, a
# flashing warning and the closing screen. Spoils every room. From the repository:
#   scripts/env xvfb-run -a -s "-screen 0 1280x1024x24" docs/screenshots.sh build/tessark
set -eu
game=${1:-build/tessark}
out=$(cd "$(dirname "$0")" && pwd)

"$game" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
for _ in $(seq 200); do
  wid=$(xdotool search --onlyvisible --name '^Tessark$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.05
done
eval "$(xdotool getwindowgeometry --shell "$wid")"
sleep 1

run_y=$((HEIGHT - 75))
shot() { import -window "$wid" "$out/$1"; }
pixel() { import -window "$wid" -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1; }
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.2; }
# RUN reads "RUNNING..." on a dim background until the result is shown.
run() {
  click 60 "$run_y"
  while [ "$(pixel 26 "$run_y")" != "#FFFFFF" ]; do sleep 0.02; done
  sleep 0.05
}
program() {  # types the program line by line in place of the editor's text
  click 450 350
  xdotool key ctrl+a Delete
  while IFS= read -r line; do
    # The editor indents each new line by itself; the typed line brings its
    # own indentation in place of that.
    xdotool key shift+Home
    if [ -n "$line" ]; then xdotool type --delay 2 "$line"; else xdotool key Delete; fi
    xdotool key Return
  done <<<"${1%$'\n'}"
  sleep 0.2
}
next() { click $((WIDTH - 40)) "$run_y"; sleep 0.3; }

shot first-room.png
run
shot failed-run.png

# A closing parenthesis taken out of print(result): the line and the column
# the interpreter names are marked.
click 450 350
xdotool key ctrl+Home Down Down Down Down Down Down Down End BackSpace
run
shot syntax-error.png

program 'class Door:
    def open(self):
        raise NotImplementedError("Subclass must implement open()")

class EscapeDoor(Door):
    def open(self):
        return "OPEN"

def run_engine(door):
    result = door.open()
    print(result)

run_engine(EscapeDoor())
'
run
shot passed-run.png
next

program 'from abc import ABC, abstractmethod

class Door(ABC):
    @abstractmethod
    def open(self):
        pass

class EscapeDoor(Door):
    def open(self):
        return "OPEN"

def run_engine(door):
    print(door.open())

run_engine(EscapeDoor())
'
run
next

# The waiting room: a shorter wait in the player's own fetch_page_1 is a
# change to a provided function, reported with a flashing warning.
click 450 350
xdotool key ctrl+Home Down Down Down End Left BackSpace 0
run
# Caught while the line shows its bright red.
for _ in $(seq 10); do
  shot tamper-warning.png
  convert "$out/tamper-warning.png" -crop "$((WIDTH - 40))x40+20+$((HEIGHT - 44))" -depth 8 txt:- |
    grep -q '#FF0000' && break
done

program 'import asyncio

async def main():
    return await asyncio.gather(fetch_page_1(), fetch_page_2(), fetch_page_3())

print(asyncio.run(main()))
'
run
next

program 'def get_numbers():
    for x in range(5_000_000):
        yield x * x

def process():
    total = 0
    for n in get_numbers():
        total += n
    return total

print(process())
'
run
next

program 'import asyncio

max_depth = 4
seed_urls = ["https://example.com/page-1", "https://example.com/page-2"]

class Spider:
    async def start(self):
        queue = [Request(url) for url in seed_urls]
        while queue:
            req = queue.pop(0)
            response = await fake_fetch(req)
            yield response
            if req.depth < max_depth:
                for link in response.links:
                    queue.append(Request(link, req.depth + 1))

async def run_engine(spider):
    async for response in spider.start():
        print(response.url)

asyncio.run(run_engine(Spider()))
'
run
next

program 'import asyncio
from twisted.internet import defer
from twisted.internet.defer import DeferredQueue, inlineCallbacks, gatherResults

def fetch(request):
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
    workers = [worker(queue, results) for _ in range(5)]
    yield gatherResults(workers)
    return results

class Request:
    def __init__(self, url): self.url = url

class ScrapySpider:
    def start_requests(self):
        for i in range(5):
            yield Request(f"https://example.com/page/{i}")

async def main():
    d = run_engine(ScrapySpider())
    results = await d.asFuture(asyncio.get_event_loop())
    print(f"fetched {len(results)} pages")

asyncio.run(main())
'
run
shot last-room-passed.png
next
sleep 0.5
shot closing-screen.png
