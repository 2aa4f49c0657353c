"""The wake a product page gets while its window is out of sight, and the window's ground
and the page following the desktop's colour scheme while the shell runs."""

import time
import unittest

from noxabench import wait_until
from noxabench.testcase import BenchTestCase

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
# Spread over the client area; the theme page paints nothing, so each shows the ground.
SAMPLE_POINTS = ((590, 410), (20, 20), (1160, 800))

# The shell checks once a minute whether to wake the page, starting a minute after start-up.
# Whether a visible, hidden or minimised window is woken is the wake thread's unit table;
# here the one check is that a real hidden window's page hears it, in place.
WAKE_INTERVAL = 60.0


class WakeTest(BenchTestCase):
    def test_a_hidden_windows_page_is_woken_in_place_within_a_minute(self):
        origin = self.bench.origin
        origin.route("/", "wake.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        loaded = origin.expect_report(lambda body: body["kind"] == "loaded",
                                      "the wake page to load", cursor=reports)["body"]
        self.assertTrue(loaded["subscribed"], "the product page must find the bridge")

        desktop = self.bench.desktop
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        hidden = time.monotonic()
        woken = origin.expect_report(lambda body: body["kind"] == "woken",
                                     "the hidden window's page to be woken",
                                     timeout=WAKE_INTERVAL + 30, cursor=reports)["body"]
        waited = reports.last_arrival() - hidden
        print(f"\n  woken {waited:.1f} s after the window was hidden", end=" ")
        self.assertLessEqual(waited, WAKE_INTERVAL + 5, "the wake came later than the next check")
        self.assertEqual(woken["wakes"], 1)
        self.assertEqual(woken["instance"], loaded["instance"],
                         "the page was woken in place, not reloaded")
        self.assertTrue(shell.is_running())


class ThemeTest(BenchTestCase):
    theme = "light"

    def ground_is(self, window, colour):
        shot = self.bench.desktop.screenshot(window)
        return all(self.bench.desktop.pixel(shot, *point) == colour for point in SAMPLE_POINTS)

    def test_switching_the_desktop_to_dark_blackens_the_ground_and_tells_the_page_once(self):
        origin = self.bench.origin
        origin.route("/", "theme.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        loaded = origin.expect_report(lambda body: body["kind"] == "loaded",
                                      "the theme page to load", cursor=reports)["body"]
        self.assertEqual(loaded["scheme"], "light")
        wait_until(lambda: self.ground_is(window, WHITE), "a white ground on a light desktop")

        desktop = self.bench.desktop
        desktop.set_colour_scheme("dark")
        self.addCleanup(desktop.set_colour_scheme, "light")
        wait_until(lambda: self.ground_is(window, BLACK), "the ground to turn black")
        changed = origin.expect_report(lambda body: body["kind"] == "theme",
                                       "the page to hear of the dark scheme", cursor=reports)["body"]
        self.assertEqual((changed["scheme"], changed["changes"]), ("dark", 1))

        # Once only: the announcement that follows switching back is the page's second.
        desktop.set_colour_scheme("light")
        wait_until(lambda: self.ground_is(window, WHITE), "the ground to turn white again")
        back = origin.expect_report(lambda body: body["kind"] == "theme",
                                    "the page to hear of the light scheme", cursor=reports)["body"]
        self.assertEqual((back["scheme"], back["changes"]), ("light", 2))
        self.assertEqual(back["instance"], loaded["instance"])


if __name__ == "__main__":
    unittest.main()
