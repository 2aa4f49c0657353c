"""The window's size and position survive the end of the process and a new start, even
when the session ends the shell right after the user resized and moved the window."""

import os
import signal
import unittest

from noxabench import wait_until
from noxabench.testcase import BenchTestCase


class WindowStateTest(BenchTestCase):
    def test_size_and_position_survive_a_restart_however_soon_the_session_ends_the_shell(self):
        self.bench.origin.route("/", "report.html")
        shell, window = self.launch_and_wait()
        self.bench.origin.expect_report(lambda body: body["kind"] == "loaded", "the product page")
        desktop = self.bench.desktop
        # The shell is busy (stopped here) while the user resizes and moves its window, and the
        # session ends it before it has heard of either: it saves where the window is, not
        # where it last heard it was.
        os.kill(shell.pid, signal.SIGSTOP)
        self.addCleanup(shell.process.signal, signal.SIGCONT)
        target_size = (1040, 700)
        desktop.resize(window, *target_size)
        wait_until(lambda: (desktop.window_info(window)["width"],
                            desktop.window_info(window)["height"]) == target_size,
                   "the window to take its new size")
        before = desktop.window_info(window)
        desktop.move(window, before["x"] + 140, before["y"] + 90)
        wait_until(lambda: desktop.window_info(window)["x"] != before["x"],
                   "the window to move")
        placed = desktop.window_info(window)

        # A desktop session ends the shell with SIGTERM; the shell saves before it goes.
        shell.process.signal(signal.SIGTERM)
        shell.process.signal(signal.SIGCONT)
        self.assertEqual(shell.process.wait_exit(30, "the shell to end after SIGTERM"), 0)
        state_file = self.bench.state_file()
        self.assertTrue(os.path.exists(state_file), f"no window state at {state_file}")

        shell, window = self.launch_and_wait()
        restored = wait_until(
            lambda: (lambda info: info if (info["width"], info["height"]) == target_size
                     else None)(desktop.window_info(window)),
            "the window to reopen at its remembered size")
        self.assertEqual((restored["x"], restored["y"]), (placed["x"], placed["y"]))


if __name__ == "__main__":
    unittest.main()
