"""Launch without the product: the offline page, and its retry once the product is back."""

import unittest

from noxabench import LOG_PREFIX, wait_until
from noxabench.events import BenchTimeout
from noxabench.testcase import BenchTestCase

SPLASH = (0x89, 0x21, 0x28)
LIGHT_SURFACE = (255, 255, 255)


def retry_until_the_product_loads(bench):
    """Presses Return on the focused "Try again" until the window lands on the product.

    On a loaded machine the window manager can hand the window the focus a moment before
    the toolkit routes keys to the page, so a key press can be lost. Pressing again is
    what a user would do, and is harmless: a retry in flight disables the button."""
    for attempt in range(4):
        bench.desktop.press("Return")
        try:
            return bench.origin.expect_report(lambda body: body["kind"] == "loaded",
                                              "the retry to route the window to the product",
                                              timeout=15)
        except BenchTimeout:
            if attempt == 3:
                raise


class UnresolvableProductTest(BenchTestCase):
    product_resolvable = False

    def test_offline_page_then_retry_reaches_the_product(self):
        self.bench.set_product_resolvable(False)
        self.addCleanup(self.bench.set_product_resolvable, False)
        self.bench.origin.route("/", "report.html")
        shell, window = self.launch_and_wait()
        shell.expect_log(LOG_PREFIX + "NOXA is not reachable; opening the offline page")
        desktop = self.bench.desktop

        def corner():
            return desktop.pixel(desktop.screenshot(window), 8, 8)
        # The loading lane's splash colour first, then the offline lane's surface.
        wait_until(lambda: corner() == SPLASH, "the offline page's splash colour")
        wait_until(lambda: corner() == LIGHT_SURFACE, "the offline lane")
        self.assertEqual(self.bench.origin.records("request"), [],
                         "nothing may reach the product while its host does not resolve")

        # Keyboard focus sits on the retry button, so Return retries.
        self.bench.set_product_resolvable(True)
        wait_until(lambda: desktop.active_window() == window, "the window to have the focus")
        loaded = retry_until_the_product_loads(self.bench)
        self.assertEqual(loaded["body"]["href"], "https://noxa.example/")


class RefusingProductTest(BenchTestCase):
    def test_product_down_at_launch_then_back(self):
        # The host resolves but nothing listens on 443: every address refuses.
        origin = self.bench.origin
        origin.route("/", "report.html")
        origin.stop()
        self.addCleanup(lambda: origin.process or origin.start())
        shell, window = self.launch_and_wait()
        shell.expect_log(LOG_PREFIX + "NOXA is not reachable; opening the offline page")
        desktop = self.bench.desktop
        wait_until(lambda: desktop.pixel(desktop.screenshot(window), 8, 8) == LIGHT_SURFACE and
                   desktop.active_window() == window, "the offline lane, focused")
        origin.start()
        origin.mark()
        loaded = retry_until_the_product_loads(self.bench)
        self.assertEqual(loaded["body"]["href"], "https://noxa.example/")


class LostProductTest(BenchTestCase):
    def test_a_failed_reload_shows_the_offline_page_and_its_retry_brings_the_product_back(self):
        # The product is there at launch; later a reload fails because the connection is
        # refused. The window shows the packaged offline page, not the engine's error page.
        origin = self.bench.origin
        origin.route("/", "reload-when-lost.html")
        shell, window = self.launch_and_wait()
        log = shell.log_cursor()
        origin.expect_report(lambda body: body["kind"] == "loaded", "the product page")
        origin.stop()
        self.addCleanup(lambda: origin.process or origin.start())
        shell.expect_log(LOG_PREFIX + "could not load https://noxa.example/", cursor=log, exact=False)
        desktop = self.bench.desktop
        # The product page is dark, so the light surface can only be the offline lane.
        wait_until(lambda: desktop.pixel(desktop.screenshot(window), 8, 8) == LIGHT_SURFACE and
                   desktop.active_window() == window, "the offline lane, focused")
        origin.start()
        origin.mark()
        origin.route("/", "report.html")
        loaded = retry_until_the_product_loads(self.bench)
        self.assertEqual(loaded["body"]["href"], "https://noxa.example/")


if __name__ == "__main__":
    unittest.main()
