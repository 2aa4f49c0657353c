"""Notifications and the launcher badge on the bench's desktop: a product page's notify
reaching a real notification server on the session bus (python-dbusmock's template), a click
bringing the window back and routing the page, the slots every waiting notification holds,
and the badge's signal."""

import json
import uuid
import subprocess
import unittest

from noxabench import LOG_PREFIX, wait_until
from noxabench.events import Cursor
from noxabench.notifications import NotificationServer
from noxabench.testcase import BenchTestCase


def plan(*batches, subscribe=False, sequential=False):
    return {"batches": list(batches), "subscribe": subscribe, "sequential": sequential}


def open_calls_page(case, calls_plan):
    """Launches the shell on the calls page with this plan; answers (shell, window). Every
    batch after the first waits until the test calls release_batch(case, N). The gates are
    named for this test alone: the origin remembers a released gate for the whole class."""
    route_calls_page(case, calls_plan)
    return case.launch_and_wait()


def route_calls_page(case, calls_plan):
    """Serves the calls page with this plan (see open_calls_page), for a launch of the test's own."""
    origin = case.bench.origin
    origin.route("/", page="notify.html")
    origin.route("/calls.json", text=json.dumps(calls_plan))
    case.batch_gate = f"{case.id()}-{uuid.uuid4().hex}-batch-"
    for index in range(1, len(calls_plan["batches"])):
        # A held answer sends its head at once and its body when released.
        origin.route(f"/batch/{index}", page="report.html", hold=case.batch_gate + str(index))
        case.addCleanup(origin.release, case.batch_gate + str(index))


def release_batch(case, index):
    case.bench.origin.release(case.batch_gate + str(index))


def answers_of(case, batch=0):
    """The page's answers to one batch; a batch of over 100 calls answers a tally instead:
    {answer as JSON text: how many}."""
    body = case.bench.origin.expect_report(
        lambda body: body["kind"] == "answers" and body["batch"] == batch, f"the page's answers to batch {batch}")["body"]
    return body["tally"] if "tally" in body else body["answers"]


class NotificationTest(BenchTestCase):
    def setUp(self):
        super().setUp()
        self.server = NotificationServer(self.bench)
        self.addCleanup(self.server.stop)

    def open(self, calls_plan):
        return open_calls_page(self, calls_plan)

    def answers(self, batch=0):
        return answers_of(self, batch)

    def test_a_notification_is_shown_as_text_and_its_click_routes_the_window(self):
        notice = {"id": "n1", "title": "  <b>Ticket</b> 42 " + "x" * 120, "subtitle": "From <i>Ana</i>",
                  "body": "Body <a href='https://evil.test/'>link</a> & more", "href": "/tickets/42"}
        shell, window = self.open(plan([{"notify": notice}, {"notify": {"title": "Quiet", "body": "", "silent": True}}],
                                       subscribe=True))
        server = self.server.cursor()
        answers = self.answers()
        self.assertEqual(answers[0], {"resolved": {"delivered": True, "target": "https://noxa.example/tickets/42",
                                                   "reason": None}})
        shown = {}
        for _ in range(2):
            record = self.server.notifications(server)
            shown[record["summary"]] = record
        first = shown[("<b>Ticket</b> 42 " + "x" * 120)[:119] + "…"]
        # The page's text is text: the server reads markup, so every tag arrives escaped.
        self.assertEqual(first["body"], "From &lt;i&gt;Ana&lt;/i&gt;\nBody &lt;a href=&apos;https://evil.test/&apos;&gt;link&lt;/a&gt; &amp; more")
        self.assertEqual(first["app_name"], "NOXA")
        self.assertEqual(first["actions"], ["default", ""])
        self.assertEqual(first["hints"]["desktop-entry"], "example.noxa.desktop")
        self.assertEqual(first["hints"]["sound-name"], "message-new-instant")
        self.assertNotIn("urgency", first["hints"])
        quiet = shown["Quiet"]
        self.assertTrue(quiet["hints"]["suppress-sound"])
        self.assertNotIn("sound-name", quiet["hints"])

        # Hidden, then a dismissal of the quiet one changes nothing; the click on the first
        # brings the window back and hands the address to the page's router.
        desktop = self.bench.desktop
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        self.server.close(quiet["id"], reason=2)
        self.server.click(first["id"])
        routed = self.bench.origin.expect_report(lambda body: body["kind"] == "navigate", "the page to be routed")["body"]
        self.assertEqual(routed["href"], "https://noxa.example/tickets/42")
        wait_until(lambda: desktop.window_info(window)["mapped"], "the window to show again")
        navigations = [r for r in self.bench.origin.records("report") if r["body"]["kind"] == "navigate"]
        self.assertEqual(len(navigations), 1, "the dismissal routed the page too")

    def test_without_a_router_the_click_loads_the_target(self):
        shell, window = self.open(plan([{"notify": {"title": "Ticket 43", "body": "", "href": "/tickets/43"}}]))
        record = self.server.notifications(self.server.cursor())
        self.answers()
        self.server.click(record["id"])
        loaded = self.bench.origin.expect_report(
            lambda body: body["kind"] == "loaded" and body["href"].endswith("/tickets/43"), "the target to load")
        self.assertTrue(loaded["body"]["top"])

    def test_a_hundred_left_unanswered_do_not_stop_the_next_and_a_server_that_leaves_ends_them_all(self):
        # A server that keeps every notification in its list (GNOME's does, until the user
        # clears it) never closes them: the hundred and first is delivered all the same.
        many = [{"notify": {"title": f"n{index}", "body": ""}} for index in range(100)]
        shell, window = self.open(plan(many, [{"notify": {"title": "the 101st", "body": ""}}], many[:64], sequential=True))
        server = self.server.cursor()
        answers = self.answers()
        self.assertTrue(all(a.get("resolved", {}).get("delivered") for a in answers), answers)
        for _ in range(100):
            self.server.notifications(server)
        release_batch(self, 1)
        self.assertEqual(self.answers(1), [{"resolved": {"delivered": True, "target": None, "reason": None}}])
        self.assertEqual(self.server.notifications(server)["summary"], "the 101st")
        self.assertFalse(any("notification not delivered" in line for line in shell.log.snapshot()))
        self.assertEqual(self.server.records("close"), [], "a notification left unanswered was taken off the desktop")

        # The server goes away with them all on screen: every wait still held ends (the log
        # says so once, not once a notification), and the page can post 64 again (they reach
        # nobody).
        self.server.leave()
        shell.expect_log(LOG_PREFIX + "desktop notification failed: the notification server left the session bus")
        release_batch(self, 2)
        second = self.answers(2)
        self.assertTrue(all(a.get("resolved", {}).get("delivered") for a in second), second)
        failures = [line for line in shell.log.snapshot() if line.startswith(LOG_PREFIX + "desktop notification failed: ")]
        print(f"\n  failure lines for 64 waits ended and 64 sends to nobody: {len(failures)}", end=" ")
        self.assertLess(len(failures), 64)

    def test_the_launcher_badge(self):
        monitor = subprocess.Popen(
            ["gdbus", "monitor", "--address", self.bench.desktop.bus_address, "--dest", "example.noxa.desktop"],
            stdout=subprocess.PIPE, text=True, env=self.bench.desktop.environment())
        self.addCleanup(monitor.stdout.close)
        self.addCleanup(monitor.wait)
        self.addCleanup(monitor.kill)
        calls = [{"badge": 3}, {"badge": 123456}, {"badge": 0}, {"badge": -5}, {"badge": None}, {"badgeRaw": {}},
                 {"badge": 2.5}, {"badge": "3"}]
        shell, window = self.open(plan(calls))
        answers = self.answers()
        applied = {"resolved": {"applied": True, "platform": "linux", "reason": None}}
        self.assertEqual(answers[:6], [applied] * 6)
        self.assertEqual(answers[6], {"rejected": "invalid argument `count` of command `noxa_set_badge`: "
                                                  "expected an integer or null, got 2.5"})
        self.assertIn("rejected", answers[7])
        updates = []
        while len(updates) < 6:
            line = monitor.stdout.readline()
            self.assertTrue(line, "the monitor ended before six badge updates")
            if "com.canonical.Unity.LauncherEntry.Update" in line:
                updates.append(line.strip())
        self.assertIn("'application://example.noxa.desktop.desktop'", updates[0])
        self.assertIn("'count': <int64 3>", updates[0])
        self.assertIn("'count-visible': <true>", updates[0])
        self.assertIn("'count': <int64 123456>", updates[1])
        for cleared in updates[2:]:
            self.assertIn("'count-visible': <false>", cleared)


class NoNotificationServerTest(BenchTestCase):
    def test_a_server_that_starts_late_or_restarts_is_asked_again_what_it_can_show(self):
        # No server at first; then one that reads no markup and draws no actions; then, in
        # its place, one that does both. Each is asked what it can show as it takes the name,
        # and the page's text is escaped and its click offered exactly where it can be.
        notice = {"title": "Ticket", "body": "<b>x</b> & more", "href": "/tickets/9"}
        shell, window = open_calls_page(self, plan([{"notify": notice}], [{"notify": notice}], [{"notify": notice}], subscribe=True))
        answers_of(self)
        shell.expect_log(LOG_PREFIX + "could not bind notifications to example.noxa.desktop: ", exact=False)

        server = NotificationServer(self.bench, capabilities="body")
        self.addCleanup(server.stop)
        server.asked_capabilities(server.cursor())
        release_batch(self, 1)
        answers_of(self, 1)
        plain = server.notifications(server.cursor())
        self.assertEqual((plain["body"], plain["actions"]), ("<b>x</b> & more", []))

        server.leave()
        events = len(server.events)
        server.come_back(capabilities="body body-markup actions")
        server.asked_capabilities(Cursor(server.events, events))
        release_batch(self, 2)
        answers_of(self, 2)
        rich = server.notifications(Cursor(server.events, events))
        self.assertEqual((rich["body"], rich["actions"]), ("&lt;b&gt;x&lt;/b&gt; &amp; more", ["default", ""]))
        server.click(rich["id"])
        routed = self.bench.origin.expect_report(lambda body: body["kind"] == "navigate", "the click to route the page")
        self.assertEqual(routed["body"]["href"], "https://noxa.example/tickets/9")

    def test_the_binding_failure_is_logged_once_and_the_page_still_hears_delivered(self):
        calls = [{"notify": {"title": "first", "body": ""}}, {"notify": {"title": "second", "body": ""}}]
        shell, window = open_calls_page(self, plan(calls))
        answers = answers_of(self)
        self.assertEqual([a["resolved"]["delivered"] for a in answers], [True, True])
        shell.expect_log(LOG_PREFIX + "could not bind notifications to example.noxa.desktop: ", exact=False)
        # The first send's failure; the second's, a moment later, is held back with the
        # failure lines a page can provoke (one a second).
        shell.expect_log(LOG_PREFIX + "desktop notification failed: ", exact=False)
        binding_lines = [line for line in shell.log.snapshot() if "could not bind notifications" in line]
        self.assertEqual(len(binding_lines), 1, binding_lines)


if __name__ == "__main__":
    unittest.main()
