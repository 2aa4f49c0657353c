"""A scriptable notification server on the bench's session bus: python-dbusmock's
notification-daemon template, driven by JSON lines.

Runs with the system's Python (/usr/bin/python3), where Debian installs python-dbusmock and
dbus-python; the bench itself needs neither. The template owns org.freedesktop.Notifications,
answers GetServerInformation, GetCapabilities, Notify and CloseNotification, and records
every call.

  argv: the capabilities the server advertises, space-separated (may be empty); then
        optionally --close-after-ms N (the server closes each notification N ms after it
        arrived, reason 1, as a server does when a notification expires) and --quiet (no
        "notify" records: a long run would otherwise make the record of calls grow and be
        read again and again)
  in:   {"emit": "ActionInvoked", "id": 3, "key": "default"}
        {"emit": "NotificationClosed", "id": 3, "reason": 2}
        {"leave": true}       the server ends: its name leaves the bus
        {"return": true, "capabilities"?: "..."}
                              a new server takes the name (a restart, after a leave), with
                              these capabilities or the first server's; its numbering
                              starts again at 1, as a real server's does
  out:  {"kind": "ready"}     the server owns its name (at start, and after a return)
        {"kind": "notify", "id": 3, "app_name", "replaces_id", "icon", "summary", "body",
         "actions": [...], "hints": {...}, "timeout"}
        {"kind": "close", "id": 3}   a client asked for CloseNotification
        {"kind": "capabilities"}     a client asked for GetCapabilities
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
NOTIFY_ARGUMENTS = ["app_name", "replaces_id", "icon", "summary", "body", "actions", "hints", "timeout"]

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


class Server:
    """One run of the mock server: its process, and a thread that reports its calls in the
    order it received them."""

    def __init__(self, bus, capabilities, close_after_ms=None, quiet=False):
        self.process = subprocess.Popen(
            [sys.executable, "-m", "dbusmock", "--template", "notification_daemon",
             "--parameters", json.dumps({"capabilities": capabilities})],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not bus.name_has_owner(BUS_NAME):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the mock server did not take its name")
            time.sleep(0.05)
        self.mock = dbus.Interface(bus.get_object(BUS_NAME, PATH), dbusmock.MOCK_IFACE)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        if close_after_ms is not None:
            self.mock.AddMethod(INTERFACE, "Notify", "susssasa{sv}i", "u", CLOSING_NOTIFY % close_after_ms)
        self.watcher = None
        if not quiet:
            self.watcher = threading.Thread(target=self.watch_calls, daemon=True)
            self.watcher.start()

    def watch_calls(self):
        # The template numbers notifications 1, 2, ... in the order it receives them.
        seen = 0
        notified = 0
        while not self.stopping.is_set():
            try:
                with self.lock:
                    calls = self.mock.GetCalls()
            except dbus.DBusException:
                return
            for _, method, arguments in calls[seen:]:
                seen += 1
                if method == "Notify":
                    notified += 1
                    record = {"kind": "notify", "id": notified}
                    record.update(zip(NOTIFY_ARGUMENTS, (plain(argument) for argument in arguments)))
                    emit(record)
                elif method == "CloseNotification":
                    emit({"kind": "close", "id": plain(arguments[0])})
                elif method == "GetCapabilities":
                    emit({"kind": "capabilities"})
            self.stopping.wait(0.05)

    def signal(self, name, signature, arguments):
        with self.lock:
            self.mock.EmitSignal(INTERFACE, name, signature, arguments)

    def end(self):
        self.stopping.set()
        if self.watcher:
            self.watcher.join(10)
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def main():
    arguments = sys.argv[1:]
    capabilities = arguments[0] if arguments and not arguments[0].startswith("--") else ""
    close_after_ms = None
    if "--close-after-ms" in arguments:
        close_after_ms = int(arguments[arguments.index("--close-after-ms") + 1])
    quiet = "--quiet" in arguments
    bus = dbus.SessionBus()
    try:
        server = Server(bus, capabilities, close_after_ms, quiet)
    except RuntimeError as failure:
        emit({"kind": "failed", "reason": str(failure)})
        return
    emit({"kind": "ready"})
    for line in sys.stdin:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if message.get("emit") == "ActionInvoked":
            server.signal("ActionInvoked", "us", [dbus.UInt32(message["id"]), message["key"]])
            emit({"kind": "emitted"})
        elif message.get("emit") == "NotificationClosed":
            server.signal("NotificationClosed", "uu", [dbus.UInt32(message["id"]), dbus.UInt32(message["reason"])])
            emit({"kind": "emitted"})
        elif message.get("leave"):
            server.end()
            # The name is gone once the bus says so, not when the process has merely ended.
            deadline = time.monotonic() + 30
            while bus.name_has_owner(BUS_NAME) and time.monotonic() < deadline:
                time.sleep(0.05)
            emit({"kind": "left"})
        elif message.get("return"):
            try:
                server = Server(bus, message.get("capabilities", capabilities), close_after_ms, quiet)
            except RuntimeError as failure:
                emit({"kind": "failed", "reason": str(failure)})
                continue
            emit({"kind": "ready"})
    server.end()


if __name__ == "__main__":
    main()
