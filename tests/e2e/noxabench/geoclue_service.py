"""A scriptable GeoClue2 service on the bench's system-bus stand-in, driven by JSON lines.

python-dbusmock has no GeoClue template, and its mocked methods answer at once, while a
GeoClue client's Start must be able to hang (GeoClue waits there for its agent to ask the
user). So this is a small service of its own on dbus-python, with the objects, properties
and signal a GeoClue client uses: the manager (GetClient, AvailableAccuracyLevel), one
client per caller (DesktopId, RequestedAccuracyLevel, Active, Start, Stop, LocationUpdated)
and one location object per sample.

Runs with the system's Python (/usr/bin/python3), where Debian installs dbus-python and
PyGObject. Connects to the bus in DBUS_SYSTEM_BUS_ADDRESS.

  in:  {"start": "grant" | "deny" | "never"}   how the next Start calls are answered
       {"available": 8}                        the manager's AvailableAccuracyLevel (a
                                               change is announced with PropertiesChanged)
       {"samples": [{"lat", "lng", "accuracy", "altitude"?, "speed"?, "heading"?,
                     "timestamp"?: [seconds, microseconds]}, ...]}
                                               one LocationUpdated per sample, in order;
                                               an absent altitude, speed or heading is
                                               GeoClue's "unknown"
       {"leave": true}                         the service ends (its name leaves the bus)
  out: {"kind": "ready"}
       {"kind": "client", "path"}
       {"kind": "set", "name", "value"}        a client property the caller wrote
       {"kind": "start", "desktop_id", "accuracy", "answer"} / {"kind": "stop"}
       {"kind": "emitted", "count"} / {"kind": "left"}
"""

import json
import sys
import threading
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.GeoClue2"
MANAGER_PATH = "/org/freedesktop/GeoClue2/Manager"
MANAGER_INTERFACE = "org.freedesktop.GeoClue2.Manager"
CLIENT_INTERFACE = "org.freedesktop.GeoClue2.Client"
LOCATION_INTERFACE = "org.freedesktop.GeoClue2.Location"
PROPERTIES = "org.freedesktop.DBus.Properties"
UNKNOWN_ALTITUDE = -1.7976931348623157e308

OUTPUT_LOCK = threading.Lock()


def emit(record):
    with OUTPUT_LOCK:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


class PropertyObject(dbus.service.Object):
    """An object with one interface of properties, readable and (where allowed) writable."""

    interface = None
    writable = ()

    def __init__(self, bus, path, properties):
        super().__init__(bus, path)
        self.path = path
        self.properties = properties

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != self.interface or name not in self.properties:
            raise dbus.exceptions.DBusException(f"no property {name}", name="org.freedesktop.DBus.Error.InvalidArgs")
        return self.properties[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != self.interface:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(self.properties, signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ssv")
    def Set(self, interface, name, value):
        if interface != self.interface or name not in self.writable:
            raise dbus.exceptions.DBusException(f"{name} is read-only", name="org.freedesktop.DBus.Error.PropertyReadOnly")
        self.properties[name] = type(self.properties[name])(value)
        emit({"kind": "set", "name": name, "value": plain(value)})
        self.PropertiesChanged(interface, {name: self.properties[name]}, [])

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    return str(value)


class Location(PropertyObject):
    interface = LOCATION_INTERFACE


class Client(PropertyObject):
    interface = CLIENT_INTERFACE
    writable = ("DesktopId", "RequestedAccuracyLevel", "DistanceThreshold", "TimeThreshold")

    def __init__(self, service, path):
        super().__init__(service.bus, path, {
            "Location": dbus.ObjectPath("/"),
            "DistanceThreshold": dbus.UInt32(0),
            "TimeThreshold": dbus.UInt32(0),
            "DesktopId": dbus.String(""),
            "RequestedAccuracyLevel": dbus.UInt32(0),
            "Active": dbus.Boolean(False),
        })
        self.service = service
        self.held = []  # Start calls that are never answered

    @dbus.service.method(CLIENT_INTERFACE, in_signature="", out_signature="", async_callbacks=("answer", "refuse"))
    def Start(self, answer, refuse):
        mode = self.service.start_mode
        emit({"kind": "start", "desktop_id": str(self.properties["DesktopId"]),
              "accuracy": int(self.properties["RequestedAccuracyLevel"]), "answer": mode})
        if mode == "deny":
            refuse(dbus.exceptions.DBusException(
                f"'{self.properties['DesktopId']}' disallowed, no agent for UID 0",
                name="org.freedesktop.DBus.Error.AccessDenied"))
        elif mode == "never":
            self.held.append((answer, refuse))
        else:
            self.properties["Active"] = dbus.Boolean(True)
            answer()

    @dbus.service.method(CLIENT_INTERFACE, in_signature="", out_signature="")
    def Stop(self):
        self.properties["Active"] = dbus.Boolean(False)
        emit({"kind": "stop"})

    @dbus.service.signal(CLIENT_INTERFACE, signature="oo")
    def LocationUpdated(self, old, new):
        pass


class Manager(PropertyObject):
    interface = MANAGER_INTERFACE

    def __init__(self, service):
        super().__init__(service.bus, MANAGER_PATH, {
            "InUse": dbus.Boolean(False),
            "AvailableAccuracyLevel": dbus.UInt32(8),
        })
        self.service = service

    @dbus.service.method(MANAGER_INTERFACE, in_signature="", out_signature="o", sender_keyword="sender")
    def GetClient(self, sender=None):
        client = self.service.client_for(sender)
        return dbus.ObjectPath(client.path)

    @dbus.service.method(MANAGER_INTERFACE, in_signature="", out_signature="o", sender_keyword="sender")
    def CreateClient(self, sender=None):
        return self.GetClient(sender)

    @dbus.service.method(MANAGER_INTERFACE, in_signature="o", out_signature="")
    def DeleteClient(self, path):
        pass

    @dbus.service.method(MANAGER_INTERFACE, in_signature="s", out_signature="")
    def AddAgent(self, desktop_id):
        pass


class Service:
    def __init__(self):
        self.bus = dbus.SystemBus()
        self.name = dbus.service.BusName(NAME, self.bus)
        self.manager = Manager(self)
        self.clients = {}
        self.locations = []
        self.start_mode = "grant"
        self.last_location = "/"

    def client_for(self, sender):
        if sender not in self.clients:
            path = f"/org/freedesktop/GeoClue2/Client/{len(self.clients) + 1}"
            self.clients[sender] = Client(self, path)
            emit({"kind": "client", "path": path})
        return self.clients[sender]

    def deliver(self, samples):
        for sample in samples:
            seconds, microseconds = sample.get("timestamp") or divmod(int(time.time() * 1_000_000), 1_000_000)
            path = f"/org/freedesktop/GeoClue2/Location/{len(self.locations) + 1}"
            self.locations.append(Location(self.bus, path, {
                "Latitude": dbus.Double(sample["lat"]),
                "Longitude": dbus.Double(sample["lng"]),
                "Accuracy": dbus.Double(sample["accuracy"]),
                "Altitude": dbus.Double(sample.get("altitude", UNKNOWN_ALTITUDE)),
                "Speed": dbus.Double(sample.get("speed", -1.0)),
                "Heading": dbus.Double(sample.get("heading", -1.0)),
                "Description": dbus.String(""),
                "Timestamp": dbus.Struct((dbus.UInt64(seconds), dbus.UInt64(microseconds)), signature="tt"),
            }))
            for client in self.clients.values():
                if client.properties["Active"]:
                    client.properties["Location"] = dbus.ObjectPath(path)
                    client.LocationUpdated(dbus.ObjectPath(self.last_location), dbus.ObjectPath(path))
            self.last_location = path
        emit({"kind": "emitted", "count": len(samples)})

    def handle(self, message, loop):
        if "start" in message:
            self.start_mode = message["start"]
            emit({"kind": "mode", "start": self.start_mode})
        elif "available" in message:
            # As GeoClue's manager does when the desktop's location switch moves.
            level = dbus.UInt32(message["available"])
            self.manager.properties["AvailableAccuracyLevel"] = level
            self.manager.PropertiesChanged(MANAGER_INTERFACE, {"AvailableAccuracyLevel": level}, [])
            emit({"kind": "available", "level": message["available"]})
        elif "samples" in message:
            self.deliver(message["samples"])
        elif message.get("leave"):
            self.name = None
            emit({"kind": "left"})
            loop.quit()
        return False


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    service = Service()
    loop = GLib.MainLoop()

    def read_commands():
        for line in sys.stdin:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            GLib.idle_add(service.handle, message, loop)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_commands, daemon=True).start()
    emit({"kind": "ready"})
    loop.run()


if __name__ == "__main__":
    main()
