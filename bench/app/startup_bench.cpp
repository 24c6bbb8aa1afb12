// Start-up: from process start to the first painted window, under an X
// server, against a bare Qt window in the same run; and for the game, from
// process start until the interpreter is ready (its start-up threads, named
// "tessark-start", have all ended: a RUN no longer waits).
//   startup_bench GAME REFERENCE [RUNS]
// Both programs must open a 900x740 window whose pixel at (26, 665) turns
// white when it is first painted: the game's RUN button, the reference's
// whole window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProbeX = 26;
constexpr int kProbeY = 665;

bool painted(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  if (attributes.map_state != IsViewable || attributes.width <= kProbeX ||
      attributes.height <= kProbeY) {
    return false;
  }
  XImage* image = XGetImage(display, window, kProbeX, kProbeY, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return (pixel & 0xffffff) == 0xffffff;
}

// Whether a thread of the process, or of its child (the game under its
// launcher), is still starting the interpreter.
bool starting(pid_t pid) {
  std::error_code failed;
  const std::string dir = "/proc/" + std::to_string(pid);
  for (const auto& task : std::filesystem::directory_iterator(dir + "/task", failed)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "tessark-start") return true;
  }
  std::ifstream children(dir + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  return children >> child && child != pid && starting(child);
}

struct Startup {
  double paint = -1;  // seconds from spawning the program to its first paint
  double ready = -1;  // to the end of its interpreter start-up; -1 if none was seen
};

Startup time_to_first_paint(Display* display, const char* program) {
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);
  char* argv[] = {const_cast<char*>(program), nullptr};
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "startup_bench: cannot start %s\n", program);
    std::exit(1);
  }
  std::vector<Window> mapped;
  Startup times;
  bool seen_starting = false;
  auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  while (times.paint < 0 || (seen_starting && times.ready < 0)) {
    if (times.ready < 0) {
      const bool now_starting = starting(pid);
      if (seen_starting && !now_starting) times.ready = since_start();
      seen_starting = seen_starting || now_starting;
    }
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) mapped.push_back(event.xmap.window);
    }
    for (Window window : mapped) {
      if (times.paint < 0 && painted(display, window)) {
        times.paint = since_start();
        break;
      }
    }
    if (since_start() > 20) {
      std::fprintf(stderr, "startup_bench: %s never painted its window or never got ready\n",
                   program);
      std::exit(1);
    }
    usleep(500);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  XSelectInput(display, DefaultRootWindow(display), NoEventMask);
  return times;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench GAME REFERENCE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "startup_bench: no X display\n");
    return 1;
  }
  std::vector<double> game, reference, ready;
  // Interleaved, so that a slow spell of the machine hits both alike.
  for (int i = 0; i < runs; ++i) {
    reference.push_back(time_to_first_paint(display, argv[2]).paint);
    const Startup times = time_to_first_paint(display, argv[1]);
    game.push_back(times.paint);
    if (times.ready >= 0) ready.push_back(times.ready);
  }
  auto list = [](const std::vector<double>& values) {
    std::string text;
    for (double v : values) text += std::to_string(v).substr(0, 5) + " ";
    return text;
  };
  std::printf("start-up to first paint, %d runs each (seconds)\n", runs);
  std::printf("  bare Qt window: median %.3f   [%s]\n", median(reference), list(reference).c_str());
  std::printf("  tessark:        median %.3f   [%s]\n", median(game), list(game).c_str());
  std::printf("  ratio tessark / bare window: %.2f   (target: tessark <= 0.080 s)\n",
              median(game) / median(reference));
  if (ready.empty())
    std::printf("  interpreter ready: not seen (no thread named tessark-start)\n");
  else
    std::printf("  tessark, process start to interpreter ready: median %.3f   [%s]\n",
                median(ready), list(ready).c_str());
  XCloseDisplay(display);
  return 0;
}
