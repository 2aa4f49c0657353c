"""The bench's GeoClue: a scriptable GeoClue2 service on the bench's system-bus stand-in
(noxabench/geoclue_service.py runs it). The shell reaches it only through the bus address
the bench sets; nothing in the shipped program knows about it."""

import json
import os

from .events import Cursor
from .processes import BenchProcess

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"

ACCURACY_STREET = 6
ACCURACY_EXACT = 8


class GeoClue:
    def __init__(self, bench, start="grant", available=ACCURACY_EXACT):
        self.bench = bench
        self._run(start, available)

    def _run(self, start, available):
        self.process = BenchProcess(
            "geoclue", [SYSTEM_PYTHON, "-u", os.path.join(HERE, "geoclue_service.py")],
            self.bench.desktop.environment(), self.bench.run_directory, capture=("stdout", "stderr"), stdin=True)
        self.events = self.process.stdout
        self.cursor().expect(lambda line: '"ready"' in line, "the GeoClue service to own its name", 30)
        self.set_start(start)
        self.set_available(available)

    def restart(self, start="grant", available=ACCURACY_EXACT):
        """GeoClue ends and starts again, as an upgrade or a crash restarts it: its name leaves
        the bus and a new process takes it, knowing nothing of the clients the old one had.
        The events are the new process's from here on."""
        self.process.stop()
        self._run(start, available)

    def cursor(self):
        return Cursor(self.events, 0)

    def records(self, kind):
        return [record for record in map(_parse, self.events.snapshot()) if record and record.get("kind") == kind]

    def expect(self, kind, what, timeout=30.0, cursor=None):
        line = (cursor or self.cursor()).expect(lambda text: f'"kind": "{kind}"' in text, what, timeout)
        return json.loads(line)

    def _send(self, message, answer):
        mark = len(self.events)
        self.process.write_line(json.dumps(message))
        Cursor(self.events, mark).expect(lambda line: f'"kind": "{answer}"' in line, f"the GeoClue service to answer {answer}")

    def set_start(self, mode):
        self._send({"start": mode}, "mode")

    def set_available(self, level):
        self._send({"available": level}, "available")

    def deliver(self, *samples):
        self._send({"samples": list(samples)}, "emitted")

    def stop(self):
        self.process.stop()


def _parse(line):
    try:
        return json.loads(line)
    except ValueError:
        return None
