"""The desktop bridge as a product page meets it in the real shell, and how the shell routes
a page: softly through its onNavigate subscribers, or by loading the address."""

import unittest

from noxabench.testcase import BenchTestCase

UNKNOWN_BUNDLE = {"state": "unknown",
                  "reason": "could not locate Contents/Info.plist next to the running executable"}


class BridgeTest(BenchTestCase):
    def loaded(self, cursor, what):
        return self.bench.origin.expect_report(lambda body: body["kind"] == "loaded", what,
                                               cursor=cursor)["body"]

    def test_the_product_page_sees_the_bridge_and_calls_through_it(self):
        origin = self.bench.origin
        origin.route("/", "bridge.html")
        reports = origin.cursor()
        self.launch_and_wait()
        seen = self.loaded(reports, "the product page")["bridge"]
        self.assertIsNotNone(seen, "the product page must find window.__NOXA_DESKTOP__")
        self.assertEqual((seen["version"], seen["platform"], seen["appVersion"], seen["geolocation"]),
                         (4, "linux", "0.2.0", "shell"))
        self.assertTrue(seen["frozen"])
        self.assertEqual(seen["config"], "undefined", "the prelude global is gone")
        # A development build runs outside any bundle: the page is told to behave as on the web.
        self.assertEqual(seen["media"], {"outcome": "resolved", "value": UNKNOWN_BUNDLE})
        self.assertEqual(seen["badge"]["outcome"], "rejected")
        self.assertIn("`count`", seen["badge"]["value"])
        self.assertIn("noxa_set_badge", seen["badge"]["value"])
        # Delivered means handed to the desktop; this bench runs no notification server, so
        # the send fails later, in the log, as it would on a desktop without one.
        self.assertEqual(seen["notify"], {"outcome": "resolved",
                                          "value": {"delivered": True, "target": None, "reason": None}})

    def test_a_deep_link_routes_a_subscribed_page_softly(self):
        origin = self.bench.origin
        origin.route("/", "bridge.html")
        origin.route("/tickets/9", "report.html")
        reports = origin.cursor()
        # The first address carries ?subscribe through a deep link of its own.
        self.launch_and_wait()
        self.loaded(reports, "the product page")
        second = self.bench.launch("noxa://?subscribe")
        self.assertEqual(second.process.wait_exit(60, "the second launch to end"), 0)
        self.assertTrue(self.loaded(reports, "the subscribed page")["subscribed"])

        origin.mark()
        third = self.bench.launch("noxa://tickets/9?tab=open")
        self.assertEqual(third.process.wait_exit(60, "the deep link's launch to end"), 0)
        routed = origin.expect_report(lambda body: body["kind"] == "routed",
                                      "the page to route itself", cursor=reports)["body"]
        self.assertEqual(routed["to"], "https://noxa.example/tickets/9?tab=open")
        requested = [r["path"] for r in origin.records("request") if r["path"].startswith("/tickets")]
        self.assertEqual(requested, [], "a page that routes itself is not reloaded")

    def test_a_deep_link_loads_the_address_in_a_page_that_did_not_subscribe(self):
        origin = self.bench.origin
        origin.route("/", "bridge.html")
        origin.route("/tickets/9", "report.html")
        reports = origin.cursor()
        self.launch_and_wait()
        self.assertFalse(self.loaded(reports, "the product page")["subscribed"])
        second = self.bench.launch("noxa://tickets/9")
        self.assertEqual(second.process.wait_exit(60, "the deep link's launch to end"), 0)
        self.assertEqual(self.loaded(reports, "the linked address")["href"],
                         "https://noxa.example/tickets/9")


if __name__ == "__main__":
    unittest.main()
