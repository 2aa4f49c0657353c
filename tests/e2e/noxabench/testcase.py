"""A unittest base class: one bench for the class, a clean shell profile for each test."""

import os
import shutil
import sys
import unittest

from .accessibility import ACCESSIBLE, Accessibility
from .bench import APPLICATION_ID, Bench


# How many of a stream's last lines a failing test shows, and how much of each.
REPORTED_LINES = 40
REPORTED_LINE_LENGTH = 400


def _problems(result):
    """How many failures, errors and unexpected successes a test result holds so far."""
    if result is None:
        return 0
    return sum(len(getattr(result, kind, ())) for kind in ("failures", "errors", "unexpectedSuccesses"))


def _quietly(read):
    try:
        return read()
    except Exception as error:
        return f"(unreadable: {error})"


def _clipped(line):
    return line if len(line) <= REPORTED_LINE_LENGTH else line[:REPORTED_LINE_LENGTH] + " …"


def floods(test):
    """Marks a test that floods the shell or its engine on purpose (thousands of calls, a
    runaway frame). shards.py reads the mark: such tests are sharded on their own, and CTest
    counts each of their shards as two jobs, so that two floods never share the machine
    with two more tests."""
    test.floods = True
    return test


class BenchTestCase(unittest.TestCase):
    theme = "light"
    product_resolvable = True
    # A test class that types into the shell sets this: each test then has an accessibility
    # listener, the shells it launches join the accessibility bus, and `press` waits until GTK
    # itself routes keys to the window, not only the window manager (see
    # Accessibility.press_once_active).
    types_keys = False
    # The virtual screen's (width, height); None: the desktop's usual 1920×1200.
    screen_size = None
    bench = None

    @classmethod
    def setUpClass(cls):
        cls.bench = Bench(theme=cls.theme, product_resolvable=cls.product_resolvable,
                          screen_size=cls.screen_size)
        cls.bench.__enter__()

    @classmethod
    def tearDownClass(cls):
        if cls.bench:
            cls.bench.__exit__(None, None, None)
            cls.bench = None

    def setUp(self):
        # Each test starts from a user who never ran the shell: no remembered window state,
        # no cache, nothing the site stored (cookies, local storage), nothing handed to the
        # system yet.
        desktop = self.bench.desktop
        for directory in (desktop.state_home, desktop.cache_home):
            shutil.rmtree(directory, ignore_errors=True)
            os.makedirs(directory)
        shutil.rmtree(os.path.join(desktop.data_home, APPLICATION_ID), ignore_errors=True)
        if os.path.exists(desktop.handed_file):
            os.remove(desktop.handed_file)
        self.bench.origin.mark()
        self.addCleanup(self.bench.stop_shells)
        self.accessibility = None
        if self.types_keys:
            self.accessibility = Accessibility(self.bench)
            self.addCleanup(self.accessibility.stop)
        # Added last, so it runs first, while the shells are still there to be read.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        self.addCleanup(self._tell_what_happened_on_failure, result, _problems(result))

    def _tell_what_happened_on_failure(self, result, problems_before):
        """A failed wait shows what its own stream last saw; a failing test also shows the
        rest of the story (what every shell of the test logged, what the origin saw), since
        its bench is gone once the test ends."""
        if result is None or _problems(result) == problems_before:
            return
        lines = [f"\n--- what the bench saw during {self.id()}"]
        desktop = self.bench.desktop
        for shell in self.bench.shells():
            lines.append(f"{shell.process.name} (pid {shell.pid}), the end of its log:")
            lines += [f"  {_clipped(line)}" for line in shell.log.snapshot()[-REPORTED_LINES:]]
            try:
                for window in desktop.windows_of(shell.pid):
                    lines.append(f"  window {window:#x} {desktop.title(window)!r}: {desktop.window_info(window)}, "
                                 f"state {desktop.net_wm_state(window)!r}")
            except Exception as error:  # the desktop itself may be what failed
                lines.append(f"  (its windows could not be read: {error})")
        lines.append("the origin, its events since the test began:")
        lines += [f"  {_clipped(line)}" for line in self.bench.origin.events_since_mark()[-REPORTED_LINES:]]
        lines.append(f"the active window: {_quietly(desktop.active_window)}; the stacking order: {_quietly(desktop.stacking)}")
        account = _quietly(desktop.account)
        lines += account if isinstance(account, list) else [account]
        print("\n".join(lines), file=sys.stderr, flush=True)

    def launch(self, *arguments, environment=None):
        """Launches the shell (on the accessibility bus when the class types keys)."""
        if self.accessibility:
            environment = dict(ACCESSIBLE, **(environment or {}))
        return self.bench.launch(*arguments, environment=environment)

    def launch_and_wait(self, *arguments, environment=None):
        """Launches the shell and answers it with its main window once that is shown."""
        shell = self.launch(*arguments, environment=environment)
        return shell, shell.wait_window()

    def press(self, shell, window, key):
        """Presses `key` once in `window` (the main window, or a dialog of the shell's),
        once both the window manager and GTK have given that window the keyboard."""
        if not self.accessibility:
            raise AssertionError("a test class that presses keys sets types_keys = True")
        self.accessibility.press_once_active(shell.pid, window, key)
