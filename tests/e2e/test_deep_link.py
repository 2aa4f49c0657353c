"""Deep links: handed to a second launch, the running window comes forward on the product
address the link names, and a link that names none changes nothing; a link that starts the
shell is the window's first address."""

import unittest

from noxabench import wait_until
from noxabench.testcase import BenchTestCase


class DeepLinkTest(BenchTestCase):
    def test_deep_link_routes_the_hidden_window_and_brings_it_forward(self):
        origin = self.bench.origin
        origin.route("/", "report.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        origin.expect_report(lambda body: body["href"] == "https://noxa.example/",
                             "the product page", cursor=reports)
        desktop = self.bench.desktop
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")

        second = self.bench.launch("noxa://tickets/7")
        self.assertEqual(second.process.wait_exit(60, "the second launch to hand over and end"), 0)
        routed = origin.expect_report(lambda body: body["kind"] == "loaded",
                                      "the window to load the linked address", cursor=reports)
        self.assertEqual(routed["body"]["href"], "https://noxa.example/tickets/7")
        self.assertEqual(routed["host"], "noxa.example")
        wait_until(lambda: desktop.window_info(window)["mapped"], "the window to show")
        wait_until(lambda: desktop.active_window() == window, "the window to take the focus")

    def test_links_that_name_no_product_address_change_nothing(self):
        origin = self.bench.origin
        origin.route("/", "report.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        origin.expect_report(lambda body: body["kind"] == "loaded", "the product page",
                             cursor=reports)
        # An opaque link and a foreign address, then one that converts: only the last moves
        # the window, so the first two did nothing on their way.
        for link in ("noxa:tickets", "https://evil.test/tickets/8", "noxa://tickets/9"):
            second = self.bench.launch(link)
            self.assertEqual(second.process.wait_exit(60, f"the launch with {link} to end"), 0)
        routed = origin.expect_report(lambda body: body["kind"] == "loaded",
                                      "the window to load the one convertible link",
                                      cursor=reports)
        self.assertEqual(routed["body"]["href"], "https://noxa.example/tickets/9")

        # One launch with two addresses: the first that converts wins.
        second = self.bench.launch("mailto:someone@evil.test", "noxa://tickets/5?tab=open#top")
        self.assertEqual(second.process.wait_exit(60, "the launch with two links to end"), 0)
        routed = origin.expect_report(lambda body: body["kind"] == "loaded",
                                      "the window to load the second link", cursor=reports)
        self.assertEqual(routed["body"]["href"], "https://noxa.example/tickets/5?tab=open#top")
        self.assertEqual(self.bench.desktop.handed_addresses(), [])

    def test_a_link_that_starts_the_shell_is_routed_once_the_window_is_up(self):
        # A shell that was not running starts from the link: the link is not lost on the way.
        origin = self.bench.origin
        origin.route("/", "report.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait("noxa://tickets/7")
        routed = origin.expect_report(lambda body: body["href"] == "https://noxa.example/tickets/7",
                                      "the first window to load the link it started with",
                                      cursor=reports)
        self.assertEqual(routed["body"]["kind"], "loaded")
        # It starts at the link: the product's start is never asked for on the way.
        origin.sync()
        pages = [record["path"] for record in origin.records("request")
                 if record["method"] == "GET" and record["path"] in ("/", "/tickets/7")]
        self.assertEqual(pages, ["/tickets/7"], "the window did not go to the link at once")

        # The desktop's own way to open a link (the launcher entry's scheme handler) reaches
        # the running shell.
        reports = origin.cursor()
        self.bench.run_in_namespace(["gio", "open", "noxa://tickets/8"])
        origin.expect_report(lambda body: body["href"] == "https://noxa.example/tickets/8",
                             "the running window to load the link the desktop opened",
                             cursor=reports)


if __name__ == "__main__":
    unittest.main()
