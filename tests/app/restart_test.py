"""The game comes back where the learner was: the real launcher, the real
window, and a game process really ended by the learner's program; read back
over the accessibility bus as a screen reader reads it.

Run under an X server and a D-Bus session of its own:
    x_session.sh dbus-run-session -- python3 restart_test.py TESSARK TESSARK_JUDGE CLOSE_WINDOW
CLOSE_WINDOW closes a window as its close button does (x11_close_window).
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi

from atspi_support import pump, walk

game, judge, close_window = sys.argv[1:4]
ROOMS = json.loads(subprocess.check_output([judge, "--rooms"]))
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def find_app(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.name == "tessark" and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def find(app, role, name=None):
    try:
        for node in walk(app):
            if node.getRoleName() == role and (name is None or node.name == name) and \
                    node.getState().contains(pyatspi.STATE_SHOWING):
                return node
    except Exception:
        pass
    return None


def find_named(app, role, pattern):
    try:
        for node in walk(app):
            if node.getRoleName() == role and re.search(pattern, node.name or ""):
                return node
    except Exception:
        pass
    return None


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def game_pid(launcher):
    """The window's process: the launcher's one child."""
    try:
        with open("/proc/%d/task/%d/children" % (launcher.pid, launcher.pid)) as f:
            children = f.read().split()
        return int(children[0]) if children else None
    except OSError:
        return None


def await_window(launcher, old_pid=None, seconds=20):
    """The window up on the bus, in a process other than old_pid."""
    found = {}

    def up():
        pid = game_pid(launcher)
        if pid is None or pid == old_pid:
            return False
        app = find_app(pid)
        if app is None or find(app, "button", "▶  RUN") is None:
            return False
        found["app"], found["pid"] = app, pid
        return True

    pump(seconds, up)
    return found.get("app"), found.get("pid")


def run(app, program, expect=None):
    find(app, "text", "Code editor").queryEditableText().setTextContents(program)
    press(find(app, "button", "▶  RUN"))
    if expect:
        return pump(30, lambda: find_named(app, "label", expect) is not None)
    return True


def editor_points(app):
    """How big the editor's text is: its first character's height on screen."""
    try:
        editor = find(app, "text", "Code editor")
        return editor.queryText().getCharacterExtents(0, pyatspi.DESKTOP_COORDS)[3] or None
    except Exception:
        return None


def open_door(room):
    return ROOMS[room]["code"].replace(
        "run_engine(Door())",
        "class EscapeDoor(Door):\n    def open(self):\n        return 'OPEN'\n\n"
        "run_engine(EscapeDoor())")


def ended(process, seconds):
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        return None


env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")

# Programs that end the game process from inside a run, and the line the
# restored window shows. The last is stopped: the stop cannot take in C code.
ROWS = [
    ("os.kill(os.getpid(), 9)", "import os\nos.kill(os.getpid(), 9)\n",
     r"ended it \(killed by SIGKILL\)", False),
    ("a crash in C", "import ctypes\nctypes.string_at(0)\n",
     r"ended it \(killed by SIGSEGV\)", False),
    ("os.closerange(3, 4096)", "import os, time\nos.closerange(3, 4096)\ntime.sleep(2)\n"
     # The window's X connection goes with its channel, and the toolkit may
     # end the process (status 1) before the launcher has seen the channel
     # close while the window lived; under load it sometimes does.
     "print('still here')\n", r"closed the window's connections|\(exit status 1\)", False),
    ("sum(itertools.count()) and STOP", "import itertools\nsum(itertools.count())\n",
     r"restarted to stop your program", True),
]

launcher = subprocess.Popen([game], env=env)
try:
    app, pid = await_window(launcher)
    if not check(app is not None, "the game is up on the accessibility bus"):
        sys.exit(1)

    # Progress to keep: the first room passed, the second room's first hint,
    # a bigger editor font.
    check(run(app, open_door(0), "Door unlocked"), "the first room is passed")
    press(find(app, "button", "NEXT ROOM →"))
    check(pump(5, lambda: find(app, "label", ROOMS[1]["title"]) is not None),
          "on to the second room")
    press(find(app, "button", "HINT"))
    hint = "💡 " + ROOMS[1]["hint1"]
    check(pump(5, lambda: find(app, "label", hint) is not None), "the first hint shows")
    usual_points = editor_points(app)
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "Tessark",
                    "windowfocus", "--sync", "key", "ctrl+equal", "ctrl+equal"], check=False)
    zoomed = pump(5, lambda: editor_points(app) not in (None, usual_points))
    zoomed_points = editor_points(app)
    check(zoomed, "the editor is zoomed: %r to %r points" % (usual_points, zoomed_points))

    for what, killer, note, stop in ROWS:
        program = killer + "\n" + open_door(1)
        run(app, program)
        if stop:
            pump(1)
            press(find(app, "button", "STOP"))
        started = time.monotonic()
        old = pid
        app, pid = await_window(launcher, old)
        if not check(app is not None, "%s: the game comes back (%.1f s)" %
                     (what, time.monotonic() - started)):
            break
        check(find(app, "label", ROOMS[1]["title"]) is not None,
              "%s: in the second room" % what)
        editor = find(app, "text", "Code editor")
        check(editor is not None and text_of(editor) == program,
              "%s: with the program in the editor" % what)
        check(pump(3, lambda: find(app, "label", hint) is not None),
              "%s: with the first hint" % what)
        check(editor_points(app) == zoomed_points,
              "%s: zoomed as before: %r" % (what, editor_points(app)))
        console = find(app, "text", "Output")
        said = text_of(console) if console else ""
        check(re.fullmatch(r"The game restarted[^\n]*\.\n?", said) is not None and
              re.search(note, said) is not None,
              "%s: the console says what happened: %r" % (what, said))
        check(find(app, "button", "NEXT ROOM →") is None, "%s: the door is still shut" % what)

    # The room's fix passes in the restored window, and its open door stays
    # open across one more restart.
    check(run(app, open_door(1), "Door unlocked"), "the fix passes in the restored window")
    run(app, "import os\nos.kill(os.getpid(), 9)\n")
    app, pid = await_window(launcher, pid)
    check(app is not None and find(app, "button", "NEXT ROOM →") is not None,
          "a passed room stays passed after a restart")

    # Deliberate closes during a run end the game: the close button...
    run(app, "while True: pass\n")
    pump(0.5)
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tessark$"],
                             capture_output=True, text=True).stdout.split()
    for window in windows:
        subprocess.run([close_window, window], check=False)
    status = ended(launcher, 10)
    check(status == 0, "the close button during a run ends the game (status %r)" % status)
    check(game_pid(launcher) is None, "and nothing is started again")

    # ... and SIGTERM to the window's process, as the desktop sends it.
    launcher = subprocess.Popen([game], env=env)
    app, pid = await_window(launcher)
    run(app, "while True: pass\n")
    pump(0.5)
    os.kill(pid, signal.SIGTERM)
    status = ended(launcher, 10)
    check(status == -signal.SIGTERM,
          "SIGTERM to the game during a run ends it (status %r)" % status)
finally:
    if launcher.poll() is None:
        launcher.kill()
        launcher.wait()

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
