"""What a screen reader hears: the AT-SPI events of the programs on the bench's desktop
(noxabench/accessibility_listener.py reads them off the accessibility bus).

A program joins the accessibility bus only when it is launched with `ACCESSIBLE` in its
environment; the bench's desktop leaves it off for everything else."""

import json
import os

from .events import DEFAULT_TIMEOUT, Cursor, wait_until
from .processes import BenchProcess

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
# GTK's bridge to the accessibility bus, which the desktop's environment switches off.
ACCESSIBLE = {"NO_AT_BRIDGE": "0"}
# The packaged offline page, as its document names itself.
OFFLINE_PAGE = "noxa-asset://localhost/index.html"
# The main window's find bar's entry, as a screen reader names it.
FIND_ENTRY = "Find in page"


class Accessibility:
    def __init__(self, bench):
        self.desktop = bench.desktop
        self.process = BenchProcess(
            "accessibility", [SYSTEM_PYTHON, "-u", os.path.join(HERE, "accessibility_listener.py")],
            bench.desktop.environment(), bench.run_directory, capture=("stdout", "stderr"), stdin=True)
        self.queries = 0
        self.events = self.process.stdout
        self.cursor().expect(lambda line: '"ready"' in line,
                             "the accessibility listener to join the accessibility bus", 30)

    def cursor(self):
        return Cursor(self.events, 0)

    def cursor_from_now(self):
        """A cursor that sees only the events from now on."""
        return Cursor(self.events)

    def expect(self, predicate, what, cursor=None, timeout=DEFAULT_TIMEOUT):
        """Waits for the next event after the cursor whose record matches; answers it."""
        line = (cursor or self.cursor()).expect(lambda text: _matches(text, predicate), what, timeout)
        return json.loads(line)

    def window_active(self, pid):
        """Whether the toolkit of process `pid` last reported one of its windows as the
        active one, the window that takes the keys: GTK says so once it has the focus."""
        state = False
        for record in map(_parse, self.events.snapshot()):
            if record and record.get("pid") == pid and record.get("type") in ("window:activate", "window:deactivate"):
                state = record["type"] == "window:activate"
        # A program that activates its window while it is still joining the accessibility
        # bus says so before anyone can hear it: its window's state tells all the same.
        return state or self.has_active_window(pid)

    def has_active_window(self, pid):
        """Whether GTK has one of process `pid`'s windows in the active state now."""
        self.queries += 1
        query = self.queries
        cursor = self.cursor_from_now()
        self.process.write_line(json.dumps({"active": {"pid": pid}, "id": query}))
        line = cursor.expect(lambda text: _found(text, query), "the accessibility listener to look at the windows' state")
        return bool(json.loads(line).get("active"))

    def expect_offline_lane(self, cursor):
        """Waits for the packaged offline page to show its offline lane, whose "Try again"
        takes the keyboard focus (the lane swap announces nothing else)."""
        return self.expect(
            lambda event: event["type"] == "object:state-changed:focused" and event["detail"] == 1 and
            event["role"] == "push button" and event["name"] == "Try again" and event["uri"] == OFFLINE_PAGE,
            "the offline page's offline lane, with the keyboard focus on its retry button", cursor=cursor)

    def press_once_active(self, pid, window, key):
        """Presses `key` once, in `window` of process `pid`, for whatever has its focus.

        The window manager names the window active once it has given it the input focus,
        but the key reaches the web view through GTK, which routes keys to the page only
        once it has handled that focus change itself; its accessibility bridge reports the
        window activated at that moment. So the one press waits for both, instead of
        pressing again on a guess."""
        wait_until(lambda: self.desktop.active_window() == window and self.window_active(pid),
                   "the window to be the active one for the window manager and for GTK")
        self.desktop.press(key)

    def type_once_active(self, pid, window, text):
        """Types `text` in `window` of process `pid`, once it is active for the window manager
        and for GTK (see press_once_active)."""
        wait_until(lambda: self.desktop.active_window() == window and self.window_active(pid),
                   "the window to be the active one for the window manager and for GTK")
        self.desktop.type_text(text)

    def menu(self, cursor, what="a menu to show"):
        """Waits for a menu of the shell's to take the focus (a context menu that opened);
        answers its items, each {"name", "role", "x", "y", "width", "height"} on the screen."""
        return self.expect(lambda event: "items" in event, what, cursor=cursor)["items"]

    def find(self, pid, name, role=None):
        """The objects of process `pid`'s windows with this name (and role) as they are now,
        each {"name", "role", "x", "y", "width", "height"} on the screen and whether it is
        "showing"."""
        self.queries += 1
        query = self.queries
        cursor = self.cursor_from_now()
        self.process.write_line(json.dumps({"find": {"pid": pid, "name": name, "role": role}, "id": query}))
        line = cursor.expect(lambda text: _found(text, query), f"the accessibility listener to look for {name!r}")
        return json.loads(line)["matches"]

    def wait_for_object(self, pid, name, role=None, what=None):
        """Waits until process `pid` shows an object with this name (and role); answers it."""
        return wait_until(lambda: next((found for found in self.find(pid, name, role) if found["showing"]), None),
                          what or f"{name!r} to show in the shell's windows")

    def stop(self):
        self.process.stop()


def _found(line, query):
    try:
        record = json.loads(line)
    except ValueError:
        return False
    return isinstance(record, dict) and record.get("kind") == "found" and record.get("id") == query


def _parse(line):
    try:
        record = json.loads(line)
    except ValueError:
        return None
    return record if isinstance(record, dict) and record.get("kind") == "event" else None


def _matches(line, predicate):
    record = _parse(line)
    if record is None:
        return False
    try:
        return bool(predicate(record))
    except (KeyError, TypeError):
        return False
