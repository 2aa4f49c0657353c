"""What a screen reader hears from the bench's desktop: the AT-SPI events of every program
on the accessibility bus, written out as JSON lines.

Runs with the system's Python (/usr/bin/python3), where Debian installs the AT-SPI bindings
(gir1.2-atspi-2.0, python3-gi); the bench itself needs neither. The accessibility bus is the
one the bench's session bus activates (at-spi-bus-launcher), so only the bench's own
programs are on it.

  out: {"kind": "ready"}                      the listeners are registered
       {"kind": "event", "type": "window:activate", "pid", "role", "name", "detail"}
       an object taking the keyboard focus inside a web page also carries "uri", the
       address of the page's document
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Toolkit focus: a window becoming the one that takes the keys, a widget or an element
# taking the keyboard focus.
EVENTS = ("window:activate", "window:deactivate", "object:state-changed:focused")
# How far up from a focused element its document is looked for; a page deeper than this
# is not one the bench shows.
DEEPEST = 64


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


def on_event(event):
    source = event.source
    record = {"kind": "event", "type": event.type, "detail": event.detail1}
    try:
        record.update(pid=source.get_process_id(), role=source.get_role_name(),
                      name=source.get_name())
        if event.type.startswith("object:state-changed:focused") and event.detail1:
            record["uri"] = document_address(source)
    except GLib.Error as error:
        # The object went away before it could be read (a page replaced at once).
        record["error"] = error.message
    emit(record)


def main():
    Atspi.init()
    listener = Atspi.EventListener.new(on_event)
    for event_type in EVENTS:
        listener.register(event_type)
    emit({"kind": "ready"})
    Atspi.event_main()


if __name__ == "__main__":
    main()
