// Coming back: from the game's window process killed during a run to the
// first paint of the window its launcher starts again, under an X server.
//   restart_bench GAME [RUNS]
// The program run is typed with xdotool; the window's RUN button turns dim
// during a run and its pixel at (26, 665) white when painted at rest.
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
#include <fstream>
#include <string>
#include <vector>

// Handed to posix_spawn so the launcher inherits this process's environment, DISPLAY included.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProbeX = 26;
constexpr int kProbeY = 665;

// Returns the probe pixel's low 24 bits, or -1 when the window is gone, not viewable, too small to
// hold the point, or unreadable; -1 matches no colour, so callers just keep polling.
long probe(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return -1;
  // XGetImage raises an X error on an unviewable window or a point outside it, so both are ruled
  // out first.
  if (attributes.map_state != IsViewable || attributes.width <= kProbeX ||
      attributes.height <= kProbeY) {
    return -1;
  }
  XImage* image = XGetImage(display, window, kProbeX, kProbeY, 1, 1, AllPlanes, ZPixmap);
  if (!image) return -1;
  const long pixel = long(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return pixel;
}

// The newest mapped window whose probe shows `colour`, within 20 s.
Window await_colour(Display* display, std::vector<Window>& mapped, long colour) {
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(20)) {
    // Drains the queue so that every window mapped since the last look is recorded; `mapped` keeps
    // growing across calls until the caller clears it.
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) mapped.push_back(event.xmap.window);
    }
    // Newest first, so that a fresh window wins over older ones still listed.
    for (auto it = mapped.rbegin(); it != mapped.rend(); ++it) {
      if (probe(display, *it) == colour) return *it;
    }
    usleep(500);
  }
  std::fprintf(stderr, "restart_bench: the window never showed #%06lx\n", colour);
  std::exit(1);
}

// Reads the first pid in the kernel's children list of the launcher's main thread, taken to be the
// game; -1 if the list is empty or unreadable.
pid_t child_of(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" +
                         std::to_string(parent) + "/children");
  pid_t pid = -1;
  children >> pid;
  return pid;
}

void xdotool(const std::string& arguments) {
  if (std::system(("xdotool " + arguments).c_str()) != 0) {
    std::fprintf(stderr, "restart_bench: xdotool %s failed\n", arguments.c_str());
    std::exit(1);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: restart_bench GAME [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "restart_bench: no X display\n");
    return 1;
  }
  // MapNotify for top-level windows arrives only through SubstructureNotify on the root; XSync
  // with True discards events already queued.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);
  char* game_argv[] = {argv[1], nullptr};
  pid_t launcher;
  if (posix_spawn(&launcher, argv[1], nullptr, nullptr, game_argv, environ) != 0) {
    std::fprintf(stderr, "restart_bench: cannot start %s\n", argv[1]);
    return 1;
  }
  std::vector<Window> mapped;
  Window window = await_colour(display, mapped, 0xffffff);
  // The editor keeps its program across restarts: typed once.
  xdotool("mousemove --window " + std::to_string(window) + " 450 350 click 1");
  xdotool("key ctrl+a");
  xdotool("type --delay 5 'while True: pass'");
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    // --sync waits for the focus, so that F5 reaches the game's window and not another.
    xdotool("windowfocus --sync " + std::to_string(window) + " key F5");
    // Waiting for the dim button makes the kill land during a run.
    await_colour(display, mapped, 0x444444);
    // Looked up on every run, because each restart gives the game a new pid.
    const pid_t game = child_of(launcher);
    // Cleared before the kill so the dying window cannot pass the white probe.
    mapped.clear();
    const auto killed = Clock::now();
    kill(game, SIGKILL);
    window = await_colour(display, mapped, 0xffffff);
    times.push_back(std::chrono::duration<double>(Clock::now() - killed).count());
  }
  kill(launcher, SIGTERM);
  waitpid(launcher, nullptr, 0);
  std::string list;
  // std::to_string gives six decimals; the first five characters keep "1.234567" as "1.234".
  for (double t : times) list += std::to_string(t).substr(0, 5) + " ";
  std::printf("killed window to the restored window's first paint, %d runs (seconds)\n", runs);
  std::printf("  median %.3f   [%s]\n", median(times), list.c_str());
  XCloseDisplay(display);
  return 0;
}
