"""Reads the X clipboard as any other application would, through GTK: its text, or the
kinds of data ("targets") its owner offers, one a line.

Runs with the system's Python (/usr/bin/python3), where Debian installs GTK's bindings
(gir1.2-gtk-3.0, python3-gi); the bench itself needs neither.

    /usr/bin/python3 clipboard.py text|targets
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    if sys.argv[1] == "targets":
        found, targets = clipboard.wait_for_targets()
        for target in (targets if found else []):
            print(target.name())
    else:
        print(clipboard.wait_for_text() or "", end="")


if __name__ == "__main__":
    main()
