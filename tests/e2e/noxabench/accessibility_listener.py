"""What a screen reader hears from the bench's desktop: the AT-SPI events of every program
on the accessibility bus, written out as JSON lines.

Runs with the system's Python (/usr/bin/python3), where Debian installs the AT-SPI bindings
(gir1.2-atspi-2.0, python3-gi); the bench itself needs neither. The accessibility bus is the
one the bench's session bus activates (at-spi-bus-launcher), so only the bench's own
programs are on it.

  out: {"kind": "ready"}                      the listeners are registered
       {"kind": "event", "type": "window:activate", "pid", "role", "name", "detail"}
       an object taking the keyboard focus inside a web page also carries "uri", the
       address of the page's document; a menu that shows (a context menu) carries "items",
       its entries in order, each {"name", "role", "x", "y", "width", "height"} on the
       screen, when it takes the focus; a label's new text arrives as "object:property-change:accessible-name"

  in:  {"find": {"pid", "name", "role"}, "id"}  a JSON line on standard input
  out: {"kind": "found", "id", "matches": [{"name", "role", "x", "y", "width", "height", "showing"}]}
       what of that program's accessible tree, as it is now, has that name (and role)
  in:  {"active": {"pid"}, "id"}
  out: {"kind": "found", "id", "active": true|false, "matches": []}
       whether one of that program's windows is in the active state now
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Toolkit focus: a window becoming the one that takes the keys, a widget or an element
# taking the keyboard focus.
EVENTS = ("window:activate", "window:deactivate", "object:state-changed:focused",
          "object:property-change:accessible-name")
# What shows as a menu a user picks from.
MENU_ROLES = ("menu", "popup menu")
# How far up from a focused element its document is looked for, and how far down a
# program's windows a search goes; a tree deeper than this is not one the bench shows.
DEEPEST = 64
# How many objects one search looks at, at most: a web page's tree can be large.
MOST_OBJECTS = 20000


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def document_address(accessible):
    """The address of the web document an accessible belongs to, or None outside a page."""
    for _ in range(DEEPEST):
        if accessible is None:
            return None
        if accessible.get_role() == Atspi.Role.DOCUMENT_WEB:
            return Atspi.Document.get_document_attribute_value(accessible, "URI")
        accessible = accessible.get_parent()
    return None


def menu_items(menu):
    items = []
    for index in range(menu.get_child_count()):
        child = menu.get_child_at_index(index)
        if child is None:
            continue
        extents = child.get_extents(Atspi.CoordType.SCREEN)
        items.append({"name": child.get_name(), "role": child.get_role_name(), "x": extents.x,
                      "y": extents.y, "width": extents.width, "height": extents.height})
    return items


def on_event(event):
    source = event.source
    record = {"kind": "event", "type": event.type, "detail": event.detail1}
    try:
        role = source.get_role_name()
        # Only a label's new text is of interest (a count, a status).
        if event.type.startswith("object:property-change:accessible-name") and role != "label":
            return
        if event.type.startswith("object:state-changed:focused") and event.detail1 and role in MENU_ROLES:
            record["items"] = menu_items(source)
        record.update(pid=source.get_process_id(), role=role, name=source.get_name())
        if event.type.startswith("object:state-changed:focused") and event.detail1:
            record["uri"] = document_address(source)
    except GLib.Error as error:
        # The object went away before it could be read (a page replaced at once).
        record["error"] = error.message
    emit(record)


def described(accessible):
    extents = accessible.get_extents(Atspi.CoordType.SCREEN)
    return {"name": accessible.get_name(), "role": accessible.get_role_name(), "x": extents.x, "y": extents.y,
            "width": extents.width, "height": extents.height,
            "showing": accessible.get_state_set().contains(Atspi.StateType.SHOWING)}


def find(pid, name, role):
    """Walks the program's windows for objects with the name (and role), as they are now."""
    matches = []
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None or application.get_process_id() != pid:
            continue
        waiting = [(application, 0)]
        seen = 0
        while waiting and seen < MOST_OBJECTS:
            accessible, depth = waiting.pop()
            seen += 1
            try:
                if accessible.get_name() == name and (role is None or accessible.get_role_name() == role):
                    matches.append(described(accessible))
                if depth < DEEPEST:
                    for child in range(accessible.get_child_count()):
                        found = accessible.get_child_at_index(child)
                        if found is not None:
                            waiting.append((found, depth + 1))
            except GLib.Error:
                continue
    return matches


def has_active_window(pid):
    """Whether one of the program's windows is in the active state now: what a missed
    window:activate would have said."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None or application.get_process_id() != pid:
            continue
        for child in range(application.get_child_count()):
            window = application.get_child_at_index(child)
            if window is not None and window.get_state_set().contains(Atspi.StateType.ACTIVE):
                return True
    return False


def on_request(channel, condition):
    line = sys.stdin.readline()
    if not line:
        return False
    try:
        request = json.loads(line)
        if "active" in request:
            emit({"kind": "found", "id": request.get("id"), "active": has_active_window(request["active"]["pid"]),
                  "matches": []})
            return True
        wanted = request["find"]
        emit({"kind": "found", "id": request.get("id"),
              "matches": find(wanted["pid"], wanted["name"], wanted.get("role"))})
    except (ValueError, KeyError, TypeError, GLib.Error) as error:
        emit({"kind": "found", "id": None, "error": str(error), "matches": []})
    return True


def main():
    Atspi.init()
    listener = Atspi.EventListener.new(on_event)
    for event_type in EVENTS:
        listener.register(event_type)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      on_request)
    emit({"kind": "ready"})
    Atspi.event_main()


if __name__ == "__main__":
    main()
