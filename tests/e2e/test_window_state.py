"""The window's size and position survive the end of the process and a new start."""

import os
import unittest

from noxabench import wait_until
from noxabench.testcase import BenchTestCase


class WindowStateTest(BenchTestCase):
    def test_size_and_position_survive_a_restart(self):
        self.bench.origin.route("/", "report.html")
        shell, window = self.launch_and_wait()
        desktop = self.bench.desktop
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
        shell.terminate()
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
