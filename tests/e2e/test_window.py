"""The main window: its size, its ground before the page paints, its minimum size, what
the close button does, and what a second launch does."""

import unittest

from noxabench import LOG_PREFIX, wait_until
from noxabench.testcase import BenchTestCase

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
PAGE_COLOUR = (0x2A, 0x66, 0xCC)


class GroundTest:
    """Mixed into one test class per desktop theme."""

    expected_ground = None

    def test_window_opens_at_its_size_on_the_ground_of_the_desktop_theme(self):
        # The product page's body is held back, so whatever the window shows is the ground.
        gate = f"paint-{self.theme}"
        self.bench.origin.route("/", "paint.html", hold=gate)
        shell, window = self.launch_and_wait()
        self.addCleanup(self.bench.origin.release, gate)
        self.bench.origin.expect_request(lambda r: r["path"] == "/" and r["host"] == "noxa.example",
                                         "the shell to ask for the product origin")
        info = self.bench.desktop.window_info(window)
        self.assertEqual((info["width"], info["height"]), (1180, 820))
        self.assertEqual(self.bench.desktop.title(window), "NOXA")

        shot = self.bench.desktop.screenshot(window, f"ground-{self.theme}.png")
        for point in ((590, 410), (20, 20), (1160, 800)):
            self.assertEqual(self.bench.desktop.pixel(shot, *point), self.expected_ground,
                             f"ground at {point} before the page painted ({shot})")

        self.bench.origin.release(gate)
        self.bench.origin.expect_report(lambda body: body["kind"] == "painted", "the page to paint")
        wait_until(lambda: self.bench.desktop.pixel(self.bench.desktop.screenshot(window), 590, 410)
                   == PAGE_COLOUR, "the page's own colour on screen")


class LightDesktopTest(GroundTest, BenchTestCase):
    theme = "light"
    expected_ground = WHITE

    def test_window_cannot_be_made_smaller_than_its_minimum(self):
        self.bench.origin.route("/", "report.html")
        shell, window = self.launch_and_wait()
        desktop = self.bench.desktop
        self.assertEqual(desktop.minimum_size(window), (960, 640))
        for requested, expected in (((500, 300), (960, 640)), ((1000, 200), (1000, 640)),
                                    ((100, 700), (960, 700))):
            desktop.resize(window, *requested)
            observed = wait_until(
                lambda: (lambda i: (i["width"], i["height"]) if (i["width"], i["height"]) ==
                         expected else None)(desktop.window_info(window)),
                f"the window manager to settle {requested} at {expected}")
            self.assertEqual(observed, expected)

    def test_a_second_launch_brings_back_a_window_put_away(self):
        desktop = self.bench.desktop
        # How the user put the window away, and how the desktop shows that it is away.
        ways = (
            ("closed", desktop.close_window,
             lambda window: not desktop.window_info(window)["mapped"], "the window to hide"),
            ("minimised", desktop.minimise,
             lambda window: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window),
             "the window manager to iconify the window"),
        )
        for name, put_away, is_away, awaited in ways:
            with self.subTest(name):
                # Each way starts from a shell of its own on a fresh profile.
                self.bench.stop_shells()
                self.setUp()
                self.bench.origin.route("/", "report.html")
                shell, window = self.launch_and_wait()
                first = self.bench.origin.expect_report(lambda body: body["kind"] == "loaded",
                                                        "the product page to load")
                put_away(window)
                wait_until(lambda: is_away(window), awaited)
                self.assertTrue(shell.is_running(), "putting the window away ended the shell")
                self.assertIn(window, desktop.windows_of(shell.pid), "the window was destroyed")

                second = self.bench.launch()
                self.assertEqual(
                    second.process.wait_exit(60, "the second launch to hand over and end"), 0)
                wait_until(lambda: desktop.window_info(window)["mapped"] and
                           "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window),
                           "the window to show again")
                wait_until(lambda: desktop.active_window() == window,
                           "the window to take the focus")
                self.assertTrue(shell.is_running())
                # The same page is still there: the shell neither reloaded nor navigated it.
                loads = [r for r in self.bench.origin.records("report")
                         if r["body"]["kind"] == "loaded"]
                self.assertEqual([r["body"]["instance"] for r in loads], [first["body"]["instance"]])
                self.assertFalse(any(line.startswith(LOG_PREFIX + "navigation refused")
                                     for line in shell.log.snapshot()))


class DarkDesktopTest(GroundTest, BenchTestCase):
    theme = "dark"
    expected_ground = BLACK


if __name__ == "__main__":
    unittest.main()
