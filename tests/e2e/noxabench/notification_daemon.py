"""A scriptable notification server on the bench's session bus: python-dbusmock's
notification-daemon template, driven by JSON lines.

Runs with the system's Python (/usr/bin/python3), where Debian installs python-dbusmock and
dbus-python; the bench itself needs neither. The template owns org.freedesktop.Notifications,
answers GetServerInformation, GetCapabilities and Notify, and records every call.

  argv: the capabilities the server advertises, space-separated (may be empty); then
        optionally --close-after-ms N (the server closes each notification N ms after it
        arrived, reason 1, as a server does when a notification expires) and --quiet (no
        "notify" records: a long run would otherwise make the record of calls grow and be
        read again and again)
  in:   {"emit": "ActionInvoked", "id": 3, "key": "default"}
        {"emit": "NotificationClosed", "id": 3, "reason": 2}
        {"leave": true}       the server ends: its name leaves the bus
  out:  {"kind": "ready"}
        {"kind": "notify", "id": 3, "app_name", "replaces_id", "icon", "summary", "body",
         "actions": [...], "hints": {...}, "timeout"}
        {"kind": "emitted"} / {"kind": "left"}
"""

import json
import subprocess
import sys
import threading
import time

import dbus
import dbusmock

BUS_NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"

OUTPUT_LOCK = threading.Lock()


def emit(record):
    with OUTPUT_LOCK:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def plain(value):
    """A D-Bus value as plain JSON-able Python."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(item) for item in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(key): plain(item) for key, item in value.items()}
    return value


# Replaces the template's Notify: the same numbering, and the notification closes by itself.
# The code runs inside the mock with its own locals, so the timer's function takes what it
# needs as default values.
CLOSING_NOTIFY = """if args[1]:
    ret = args[1]
else:
    ret = self.next_id
    self.next_id += 1
from gi.repository import GLib
def close_it(closed=dbus.UInt32(ret), server=self):
    server.EmitSignal("", "NotificationClosed", "uu", [closed, dbus.UInt32(1)])
    return False
GLib.timeout_add(%d, close_it)
"""


def main():
    arguments = sys.argv[1:]
    capabilities = arguments[0] if arguments and not arguments[0].startswith("--") else ""
    close_after_ms = None
    if "--close-after-ms" in arguments:
        close_after_ms = int(arguments[arguments.index("--close-after-ms") + 1])
    quiet = "--quiet" in arguments
    server = subprocess.Popen(
        [sys.executable, "-m", "dbusmock", "--template", "notification_daemon",
         "--parameters", json.dumps({"capabilities": capabilities})],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = dbus.SessionBus()
    deadline = time.monotonic() + 30
    while not bus.name_has_owner(BUS_NAME):
        if time.monotonic() > deadline or server.poll() is not None:
            emit({"kind": "failed", "reason": "the mock server did not take its name"})
            return
        time.sleep(0.05)
    mock = dbus.Interface(bus.get_object(BUS_NAME, PATH), dbusmock.MOCK_IFACE)
    mock_lock = threading.Lock()
    stop = threading.Event()
    if close_after_ms is not None:
        mock.AddMethod(INTERFACE, "Notify", "susssasa{sv}i", "u", CLOSING_NOTIFY % close_after_ms)

    def watch_calls():
        # The template numbers notifications 1, 2, ... in the order it receives them.
        seen = 0
        while not stop.is_set():
            try:
                with mock_lock:
                    calls = mock.GetMethodCalls("Notify")
            except dbus.DBusException:
                return
            for _, arguments in calls[seen:]:
                seen += 1
                names = ["app_name", "replaces_id", "icon", "summary", "body", "actions", "hints", "timeout"]
                record = {"kind": "notify", "id": seen}
                record.update(zip(names, (plain(argument) for argument in arguments)))
                emit(record)
            stop.wait(0.05)

    if not quiet:
        watcher = threading.Thread(target=watch_calls, daemon=True)
        watcher.start()
    emit({"kind": "ready"})
    for line in sys.stdin:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if message.get("emit") == "ActionInvoked":
            with mock_lock:
                mock.EmitSignal(INTERFACE, "ActionInvoked", "us", [dbus.UInt32(message["id"]), message["key"]])
            emit({"kind": "emitted"})
        elif message.get("emit") == "NotificationClosed":
            with mock_lock:
                mock.EmitSignal(INTERFACE, "NotificationClosed", "uu",
                                [dbus.UInt32(message["id"]), dbus.UInt32(message["reason"])])
            emit({"kind": "emitted"})
        elif message.get("leave"):
            stop.set()
            server.terminate()
            server.wait(10)
            emit({"kind": "left"})
    stop.set()
    if server.poll() is None:
        server.terminate()
        server.wait(10)


if __name__ == "__main__":
    main()
