"""What the tests that drive the real window over the accessibility bus share."""

import time

from gi.repository import GLib


def pump(seconds, until=lambda: False):
    """Lets the bus deliver events until `until` holds or the time is up."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        if until():
            return True
        time.sleep(0.02)
    return until()


def walk(node):
    """The node and everything below it, depth first."""
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)
