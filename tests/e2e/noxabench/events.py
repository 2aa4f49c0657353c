"""Event streams the bench waits on, and the one way a test waits for anything.

Everything a test observes (a line the shell writes, a report a page posts, a request the
origin serves, a line the recording handler appends) arrives as an event in a stream.
A test never sleeps for a fixed time: it waits for an event that matches what it expects,
with a generous deadline, and a missed deadline fails with a message that says what was
awaited and what arrived instead.
"""

import threading
import time

# Deadlines are generous on purpose: the bench runs on a loaded two-core machine next to
# other builds, and a deadline only decides how long a genuinely failing test takes.
DEFAULT_TIMEOUT = 45.0
# A poll starts quick and slows down while it waits: most probes run programs (xdotool,
# xprop, xwininfo), and several benches polling at the first pace for seconds on end would
# take the processors from the shells they watch.
POLL_INTERVAL = 0.05
LONGEST_POLL_INTERVAL = 0.25


class BenchTimeout(AssertionError):
    """A wait passed its deadline. Subclasses AssertionError so unittest reports a failure."""


class EventStream:
    """An append-only list of events with waiters. Readers keep their own cursor."""

    def __init__(self, name):
        self.name = name
        self._events = []
        self._arrivals = []
        self._condition = threading.Condition()

    def append(self, event):
        with self._condition:
            self._events.append(event)
            self._arrivals.append(time.monotonic())
            self._condition.notify_all()

    def arrival(self, index):
        """When the event at `index` arrived, on the monotonic clock: what a test measures
        an interval between two events by."""
        with self._condition:
            return self._arrivals[index]

    def snapshot(self):
        with self._condition:
            return list(self._events)

    def __len__(self):
        with self._condition:
            return len(self._events)

    def wait_for(self, predicate, what, timeout=DEFAULT_TIMEOUT, start=0):
        """Returns (index, event) of the first event at or after `start` that matches."""
        deadline = time.monotonic() + timeout
        with self._condition:
            index = start
            while True:
                while index < len(self._events):
                    event = self._events[index]
                    if predicate(event):
                        return index, event
                    index += 1
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    recent = self._events[max(start, len(self._events) - 12):]
                    shown = "\n  ".join(repr(event) for event in recent) or "(none)"
                    raise BenchTimeout(
                        f"waited {timeout:.0f} s for {what} on {self.name}; "
                        f"the last events since the wait began:\n  {shown}")
                self._condition.wait(remaining)


class Cursor:
    """Reads one stream in order, so consecutive waits never match the same event twice."""

    def __init__(self, stream, start=None):
        self.stream = stream
        self.position = len(stream) if start is None else start

    def expect(self, predicate, what, timeout=DEFAULT_TIMEOUT):
        index, event = self.stream.wait_for(predicate, what, timeout, self.position)
        self.position = index + 1
        return event

    def last_arrival(self):
        """When the event the last `expect` matched arrived (monotonic clock)."""
        return self.stream.arrival(self.position - 1)

    def skip_to_end(self):
        self.position = len(self.stream)


def wait_until(probe, what, timeout=DEFAULT_TIMEOUT):
    """Polls `probe` until it answers something truthy, and returns that answer.

    For state that announces no event of its own (a window's map state, a file on disk).
    """
    deadline = time.monotonic() + timeout
    last = None
    interval = POLL_INTERVAL
    while True:
        last = probe()
        if last:
            return last
        now = time.monotonic()
        if now >= deadline:
            raise BenchTimeout(f"waited {timeout:.0f} s for {what}; last observed: {last!r}")
        time.sleep(min(interval, deadline - now))
        interval = min(interval * 1.5, LONGEST_POLL_INTERVAL)


def quiet_since(arrival, seconds):
    """Lets `seconds` pass from `arrival`, the monotonic time of the last event that matters,
    before a test judges that nothing more came: the quiet period is bounded and measured from
    that event, never from wherever the test happens to be."""
    remaining = arrival + seconds - time.monotonic()
    if remaining > 0:
        time.sleep(remaining)
