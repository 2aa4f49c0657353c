"""The bench's notification server: python-dbusmock's notification-daemon template on the
bench's private session bus, recording every Notify and CloseNotification, sending clicks
and dismissals as a real server would, and leaving the bus and coming back as a restarted
server does (noxabench/notification_daemon.py runs it)."""

import json
import os

from .events import Cursor
from .processes import BenchProcess

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
FULL_CAPABILITIES = "body body-markup actions sound"


class NotificationServer:
    def __init__(self, bench, capabilities=FULL_CAPABILITIES, close_after_ms=None, quiet=False):
        """`close_after_ms`: the server closes every notification that long after it came,
        as one whose notifications expire does. `quiet`: Notify calls are not recorded (a
        long run's record would grow without end)."""
        self.bench = bench
        options = (["--close-after-ms", str(close_after_ms)] if close_after_ms is not None else []) + (["--quiet"] if quiet else [])
        self.process = BenchProcess(
            "notifications", [SYSTEM_PYTHON, "-u", os.path.join(HERE, "notification_daemon.py"), capabilities] + options,
            bench.desktop.environment(), bench.run_directory, capture=("stdout", "stderr"), stdin=True)
        self.events = self.process.stdout
        self.cursor().expect(lambda line: '"ready"' in line, "the notification server to own its name", 30)

    def cursor(self):
        return Cursor(self.events, 0)

    def notifications(self, cursor):
        """Waits for the next Notify after the cursor and answers it as a dictionary."""
        line = cursor.expect(lambda text: '"kind": "notify"' in text, "a notification to reach the server")
        return json.loads(line)

    def records(self, kind):
        """Every event of one kind so far ("notify", "close"), as dictionaries."""
        return [json.loads(line) for line in self.events.snapshot() if f'"kind": "{kind}"' in line]

    def closes(self, cursor):
        """Waits for the next CloseNotification after the cursor and answers its id."""
        line = cursor.expect(lambda text: '"kind": "close"' in text, "the shell to withdraw a notification")
        return json.loads(line)["id"]

    def _send(self, message, answer):
        mark = len(self.events)
        self.process.write_line(json.dumps(message))
        Cursor(self.events, mark).expect(lambda line: f'"{answer}"' in line, f"the server to answer {answer}")

    def click(self, notification_id, key="default"):
        self._send({"emit": "ActionInvoked", "id": notification_id, "key": key}, "emitted")

    def close(self, notification_id, reason=2):
        self._send({"emit": "NotificationClosed", "id": notification_id, "reason": reason}, "emitted")

    def leave(self):
        """The server ends; answers once its name has left the bus."""
        self._send({"leave": True}, "left")

    def come_back(self, capabilities=None):
        """A new server takes the name, numbering from 1 again, with these capabilities (the
        first server's unless given); answers once it owns it."""
        message = {"return": True}
        if capabilities is not None:
            message["capabilities"] = capabilities
        self._send(message, "ready")

    def asked_capabilities(self, cursor):
        """Waits until a client has asked the server (after the cursor) what it can show."""
        cursor.expect(lambda text: '"kind": "capabilities"' in text, "the shell to ask the server what it can show")

    def stop(self):
        self.process.stop()
