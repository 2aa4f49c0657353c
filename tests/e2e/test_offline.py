"""Launch without the product: the offline page, and its retry once the product is back.

The page is followed as a screen reader follows it: the keyboard focus landing on "Try
again" is what shows that the offline lane replaced the loading lane. The order of the
lanes and their beat are the page's own, checked in the engine tests (tests/engine/
offline_page), where the page's timeline can be read; from outside, the loading lane is a
second's state that the window reports nothing about."""

import unittest

from noxabench import LOG_PREFIX
from noxabench.accessibility import ACCESSIBLE, Accessibility
from noxabench.testcase import BenchTestCase

OPENING_THE_OFFLINE_PAGE = LOG_PREFIX + "NOXA is not reachable; opening the offline page"


class OfflinePageTestCase(BenchTestCase):
    def setUp(self):
        super().setUp()
        self.accessibility = Accessibility(self.bench)
        self.addCleanup(self.accessibility.stop)

    def retry_with_return(self, shell, window):
        """Presses Return once, on the focused "Try again", and answers the product's report.
        The page's own focus is already on the button once its offline lane is shown."""
        self.accessibility.press_once_active(shell.pid, window, "Return")
        return self.bench.origin.expect_report(lambda body: body["kind"] == "loaded",
                                               "the retry to route the window to the product")


class UnresolvableProductTest(OfflinePageTestCase):
    product_resolvable = False

    def test_offline_page_then_retry_reaches_the_product(self):
        self.bench.set_product_resolvable(False)
        self.addCleanup(self.bench.set_product_resolvable, False)
        self.bench.origin.route("/", "report.html")
        events = self.accessibility.cursor()
        shell, window = self.launch_and_wait(environment=ACCESSIBLE)
        shell.expect_log(OPENING_THE_OFFLINE_PAGE)
        self.accessibility.expect_offline_lane(events)
        # The offline lane is the page's last step before the user acts (after its probe's
        # answer): the window has done all it does on its own while the product is missing.
        self.assertEqual(self.bench.origin.records("request"), [],
                         "nothing may reach the product while its host does not resolve")

        self.bench.set_product_resolvable(True)
        loaded = self.retry_with_return(shell, window)
        self.assertEqual(loaded["body"]["href"], "https://noxa.example/")


class RefusingProductTest(OfflinePageTestCase):
    def test_product_down_at_launch_then_back(self):
        # The host resolves but nothing listens on 443: every address refuses.
        origin = self.bench.origin
        origin.route("/", "report.html")
        origin.stop()
        self.addCleanup(lambda: origin.process or origin.start())
        events = self.accessibility.cursor()
        shell, window = self.launch_and_wait(environment=ACCESSIBLE)
        shell.expect_log(OPENING_THE_OFFLINE_PAGE)
        self.accessibility.expect_offline_lane(events)
        origin.start()
        origin.mark()
        loaded = self.retry_with_return(shell, window)
        self.assertEqual(loaded["body"]["href"], "https://noxa.example/")


class LostProductTest(OfflinePageTestCase):
    def test_a_failed_reload_shows_the_offline_page_and_its_retry_brings_the_product_back(self):
        # The product is there at launch; later a reload fails because the connection is
        # refused. The window shows the packaged offline page, not the engine's error page.
        origin = self.bench.origin
        origin.route("/", "reload-when-lost.html")
        events = self.accessibility.cursor()
        shell, window = self.launch_and_wait(environment=ACCESSIBLE)
        log = shell.log_cursor()
        origin.expect_report(lambda body: body["kind"] == "loaded", "the product page")
        origin.stop()
        self.addCleanup(lambda: origin.process or origin.start())
        shell.expect_log(LOG_PREFIX + "could not load https://noxa.example/", cursor=log, exact=False)
        self.accessibility.expect_offline_lane(events)
        origin.start()
        origin.mark()
        origin.route("/", "report.html")
        loaded = self.retry_with_return(shell, window)
        self.assertEqual(loaded["body"]["href"], "https://noxa.example/")


if __name__ == "__main__":
    unittest.main()
