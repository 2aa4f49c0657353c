"""The wake a product page gets while its window is out of sight, and the window's ground,
the bridge and the page's own media query following the desktop's colour scheme, at launch
and while the shell runs."""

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


# Launches with the desktop's appearance setting (dark, light, or no preference) and GTK's own
# dark-theme preference set apart, and the one colour scheme each must give the ground, the
# bridge and the page's media query: the appearance setting decides, and GTK's preference
# only where that prefers neither.
LAUNCH_COMBINATIONS = (
    ("dark", "light", "dark"),
    ("dark", "dark", "dark"),
    ("light", "dark", "light"),
    ("light", "light", "light"),
    ("none", "dark", "dark"),
    ("none", "light", "light"),
)


class ThemeTest(BenchTestCase):
    theme = "light"

    def ground(self, window):
        """The ground's colour when every sample point shows the same black or white."""
        shot = self.bench.desktop.screenshot(window)
        colours = {self.bench.desktop.pixel(shot, *point) for point in SAMPLE_POINTS}
        return colours.pop() if len(colours) == 1 and colours <= {WHITE, BLACK} else None

    def ground_is(self, window, colour):
        return self.ground(window) == colour

    def test_each_launch_gives_one_colour_scheme_to_the_ground_the_bridge_and_the_media_query(self):
        origin = self.bench.origin
        desktop = self.bench.desktop
        origin.route("/", "theme.html")
        self.addCleanup(desktop.set_gtk_theme, self.theme)
        self.addCleanup(desktop.set_colour_scheme, "none")
        for setting, gtk, expected in LAUNCH_COMBINATIONS:
            with self.subTest(appearance=setting, gtk=gtk):
                self.bench.stop_shells()
                desktop.set_colour_scheme(setting)
                desktop.set_gtk_theme(gtk)
                reports = origin.cursor()
                shell, window = self.launch_and_wait()
                loaded = origin.expect_report(lambda body: body["kind"] == "loaded",
                                              "the theme page to load", cursor=reports)["body"]
                ground = wait_until(lambda: self.ground(window), "a black or white ground")
                self.assertEqual({"ground": "dark" if ground == BLACK else "light",
                                  "bridge": loaded["scheme"],
                                  "media query": "dark" if loaded["dark"] else "light"},
                                 {"ground": expected, "bridge": expected, "media query": expected})

    def test_switching_the_desktop_to_dark_turns_ground_bridge_and_media_query_and_tells_the_page_once(self):
        origin = self.bench.origin
        origin.route("/", "theme.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        loaded = origin.expect_report(lambda body: body["kind"] == "loaded",
                                      "the theme page to load", cursor=reports)["body"]
        self.assertEqual((loaded["scheme"], loaded["dark"]), ("light", False))
        wait_until(lambda: self.ground_is(window, WHITE), "a white ground on a light desktop")

        # The bridge's announcement and the media query's change come in either order, so
        # each is looked for from the moment of the switch.
        desktop = self.bench.desktop
        announced, queried = origin.cursor(), origin.cursor()
        desktop.set_colour_scheme("dark")
        self.addCleanup(desktop.set_colour_scheme, "none")
        wait_until(lambda: self.ground_is(window, BLACK), "the ground to turn black")
        changed = origin.expect_report(lambda body: body["kind"] == "theme",
                                       "the page to hear of the dark scheme", cursor=announced)["body"]
        self.assertEqual((changed["scheme"], changed["changes"]), ("dark", 1))
        media = origin.expect_report(lambda body: body["kind"] == "media",
                                     "the page's media query to turn dark", cursor=queried)["body"]
        self.assertTrue(media["dark"])

        # Back to no preference, where GTK's own (light) preference decides again. Once only:
        # the announcement that follows is the page's second.
        announced, queried = origin.cursor(), origin.cursor()
        desktop.set_colour_scheme("none")
        wait_until(lambda: self.ground_is(window, WHITE), "the ground to turn white again")
        back = origin.expect_report(lambda body: body["kind"] == "theme",
                                    "the page to hear of the light scheme", cursor=announced)["body"]
        self.assertEqual((back["scheme"], back["changes"]), ("light", 2))
        self.assertEqual(back["instance"], loaded["instance"])
        media = origin.expect_report(lambda body: body["kind"] == "media",
                                     "the page's media query to turn light again", cursor=queried)["body"]
        self.assertFalse(media["dark"])
        self.assertEqual(media["instance"], loaded["instance"])


if __name__ == "__main__":
    unittest.main()
