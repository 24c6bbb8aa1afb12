"""The game as a screen reader meets it, over the real accessibility bus.

Run under an X server and a D-Bus session of its own:
    x_session.sh dbus-run-session -- python3 a11y_test.py TESSARK TESSARK_JUDGE
The game's texts come from the catalogue, through the judge.
"""

import json
import os
import re
import subprocess
import sys
import time

import pyatspi

from atspi_support import pump, walk

game, judge = sys.argv[1], sys.argv[2]
ROOMS = json.loads(subprocess.check_output([judge, "--rooms"]))
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


announcements = []


politeness = {}


def on_announcement(event):
    announcements.append(str(event.any_data))
    politeness[str(event.any_data)] = event.detail1


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "tessark":
            return app
    return None


def find(app, role, name=None, showing=True):
    for node in walk(app):
        if node.getRoleName() != role:
            continue
        if name is not None and node.name != name:
            continue
        if showing and not node.getState().contains(pyatspi.STATE_SHOWING):
            continue
        return node
    return None


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


def run(app, program, expect):
    """Types the program through the editor's accessible text and presses RUN;
    returns the announcement that matches `expect`."""
    editor = find(app, "text", "Code editor")
    editor.queryEditableText().setTextContents(program)
    start = len(announcements)
    press(find(app, "button", "▶  RUN"))
    pump(30, lambda: any(re.search(expect, a) for a in announcements[start:]))
    heard = [a for a in announcements[start:] if re.search(expect, a)]
    return heard[0] if heard else None, announcements[start:]


def one_line(text):
    return " ".join(text.split())


def introduction(index):
    return "Room %d of %d: %s. %s" % (index + 1, len(ROOMS), ROOMS[index]["title"],
                                      one_line(ROOMS[index]["flavor"]))


def heard_start(prefix, since=0, seconds=5):
    """The announcement starting with prefix, heard within seconds."""
    pump(seconds, lambda: any(a.startswith(prefix) for a in announcements[since:]))
    return next((a for a in announcements[since:] if a.startswith(prefix)), None)


def solve(room, old, new):
    return ROOMS[room]["code"].replace(old, new)


env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
pyatspi.Registry.registerEventListener(on_announcement, "object:announcement")
process = subprocess.Popen([game], env=env)
try:
    pump(20, lambda: find_app() is not None and find(find_app(), "button", "HINT") is not None)
    app = find_app()
    check(app is not None, "the game is on the accessibility bus")
    if app is None:
        sys.exit(1)

    first = ROOMS[0]
    check(find(app, "label", "TESSARK") is not None, "the header is read as it shows")
    check(find(app, "label", first["title"]) is not None, "the room title is read as it shows")
    check(find(app, "label", first["flavor"]) is not None, "the story is read whole")
    metric = find(app, "label", "--")
    check(metric is not None and metric.description ==
          "time of the last run; goal under 5 seconds",
          "the metric says what it measures and the goal: %r" %
          (metric.description if metric else None))
    marks = "▶" + " □" * (len(ROOMS) - 1)
    rooms_label = find(app, "label", marks)
    check(rooms_label is not None and rooms_label.description == "progress: room 1 of %d" % len(ROOMS),
          "the progress marks say which room this is")
    for name in ("▶  RUN", "RESET", "HINT"):
        check(find(app, "button", name) is not None, "the %s button is there" % name)
    check(find(app, "button", "NEXT ROOM →") is None, "NEXT is not shown before a pass")
    editor = find(app, "text", "Code editor")
    check(editor is not None and "Ctrl+M" in editor.description,
          "the editor says what it is and how Tab can leave it")
    console = find(app, "text", "Output")
    check(console is not None and console.description != "", "the console says what it is")
    run_button = find(app, "button", "▶  RUN")
    check("F5" in run_button.description, "RUN tells its keys")
    check(editor is not None and len(editor.description) < 60,
          "the editor's description is short: %r" % (editor.description if editor else None))

    # The room introduces itself when the window appears; the window says where.
    heard = heard_start(introduction(0), seconds=10)
    check(heard is not None and heard.endswith(" Baseline: crashes, goal: runs clean."),
          "the first room introduces itself: %r (heard %r)" % (heard, announcements))
    frame = app.getChildAtIndex(0)
    check(frame is not None and frame.name == "Tessark: Room 1 of %d, %s" % (len(ROOMS), first["title"]),
          "the window carries the room's title: %r" % (((frame.getRoleName(), frame.name),) if frame else None))

    # A hint that wraps on screen is heard in one piece.
    press(find(app, "button", "HINT"))
    hint = "💡 " + first["hint1"]
    check(pump(5, lambda: find(app, "label", hint) is not None), "the hint is read unwrapped")
    heard = heard_start("Hint: ")
    check(heard == "Hint: " + one_line(first["hint1"]), "the first hint is spoken: %r" % heard)
    since = len(announcements)
    press(find(app, "button", "I GIVE UP"))
    heard = heard_start("The way out, in the hint line: " + one_line(first["hint2"]), since)
    check(heard is not None and heard.endswith("The hint button is used up and leaves the Tab order."),
          "the second hint is spoken, and the button leaving the Tab order: %r (heard %r)" %
          (heard, announcements[since:]))
    spent = find(app, "button", "I GIVE UP")
    check(spent is not None and "Tab order" in spent.description,
          "the spent button says it left the Tab order: %r" % (spent.description if spent else None))

    # A run that fails: the verdict, the figure and the line are announced.
    heard, all_heard = run(app, first["code"], r"✗ ERROR")
    check(heard is not None and re.search(r"✗ ERROR, \d+\.\d\ds\. NotImplementedError: .*, line 3$",
                                          heard) is not None,
          "a failed run is announced: %r (heard %r)" % (heard, all_heard))
    check(find(app, "label", "Error") is not None, "the verdict is named without its mark")
    console = find(app, "text", "Output")
    check(console is not None and console.queryText().caretOffset == 0,
          "the console is read from its start")

    # A run that passes.
    fix = solve(0, "run_engine(Door())",
                "class EscapeDoor(Door):\n    def open(self):\n        return 'OPEN'\n\n"
                "run_engine(EscapeDoor())")
    heard, all_heard = run(app, fix, r"DOOR UNLOCKED")
    check(heard is not None and re.fullmatch(r"✓ DOOR UNLOCKED, \d+\.\d\ds", heard) is not None,
          "a passed run is announced: %r (heard %r)" % (heard, all_heard))
    next_button = find(app, "button", "NEXT ROOM →")
    check(next_button is not None, "NEXT is shown after a pass")
    check(find(app, "label", "Door unlocked") is not None, "a pass is named without its mark")

    # On to the waiting room, where a changed provided function is warned of.
    since = len(announcements)
    press(next_button)
    check(pump(5, lambda: find(app, "label", ROOMS[1]["title"]) is not None),
          "NEXT leads to the second room")
    heard = heard_start(introduction(1), since)
    check(heard is not None, "the second room introduces itself: %r" % announcements[since:])
    check(app.getChildAtIndex(0).name.endswith(ROOMS[1]["title"]), "the window follows the room")
    fix = solve(1, "run_engine(Door())",
                "class EscapeDoor(Door):\n    def open(self):\n        return 'OPEN'\n\n"
                "run_engine(EscapeDoor())")
    heard, _ = run(app, fix, r"DOOR UNLOCKED")
    check(heard is not None, "the second room is passed")
    press(find(app, "button", "NEXT ROOM →"))
    check(pump(5, lambda: find(app, "label", ROOMS[2]["title"]) is not None),
          "on to the third room")
    tampered = ROOMS[2]["code"].replace("asyncio.sleep(2)", "asyncio.sleep(1)", 1)
    heard, all_heard = run(app, tampered, r"fetch_page_1")
    check(heard is not None and "fetch_page_1" in heard,
          "the tamper warning is announced: %r" % (all_heard,))
    check(any(re.fullmatch(r"✗ must call: gather, \d+\.\d\ds", a) for a in all_heard),
          "and so is the verdict: %r" % (all_heard,))
    # AT-SPI's politeness: 1 polite, 2 assertive; a warning interrupts.
    check(politeness.get(heard) == 2, "the warning is assertive: %r" % politeness)
    check(all(politeness[a] == 1 for a in all_heard if a != heard),
          "the verdicts are polite: %r" % politeness)
finally:
    process.kill()
    process.wait()

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
