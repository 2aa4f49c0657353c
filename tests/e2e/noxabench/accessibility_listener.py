"""What a screen reader hears from the bench's desktop: the AT-SPI events of every program
on the accessibility bus, written out as JSON lines.

Runs with the system's Python (/usr/bin/python3), where Debian installs the AT-SPI bindings
(gir1.2-atspi-2.0, python3-gi); the bench itself needs neither. The accessibility bus is the
one the bench's session bus activates (at-spi-bus-launcher), so only the bench's own
programs are on it.

  out: {"kind": "ready"}                      the listeners are registered
       {"kind": "event", "type": "window:activate", "pid", "role", "name", "detail"}
       a document:load-complete event carries what the document held when it loaded:
       "uri" and "text", the names and texts of its accessible objects in reading order
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Toolkit focus (a window becoming the one that takes keys, a widget or an element taking
# the keyboard focus) and a document finishing its load.
EVENTS = ("window:activate", "window:deactivate", "object:state-changed:focused",
          "document:load-complete")
# A document's text is read when it loads; a page deeper than this is not one the bench
# shows.
DEEPEST = 24


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def texts_of(accessible, depth=0):
    """The names and texts of an accessible and everything below it, in reading order."""
    found = []
    name = accessible.get_name()
    if name:
        found.append(name)
    if "Text" in accessible.get_interfaces():
        # An element's own text also covers its inline children; the names of its object
        # children are read below, so only the characters that stand for text are kept
        # here (an embedded object is U+FFFC).
        content = Atspi.Text.get_text(accessible, 0, -1).replace("\ufffc", " ").strip()
        if content and content != name:
            found.append(content)
    if depth < DEEPEST:
        for index in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(index)
            if child is not None:
                found.extend(texts_of(child, depth + 1))
    return found


def on_event(event):
    source = event.source
    record = {"kind": "event", "type": event.type, "detail": event.detail1}
    try:
        record.update(pid=source.get_process_id(), role=source.get_role_name(),
                      name=source.get_name())
        if event.type.startswith("document:load-complete"):
            # Read at once, in the event's own callback: this is the document as it loaded.
            record["uri"] = Atspi.Document.get_document_attribute_value(source, "URI")
            record["text"] = texts_of(source)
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
