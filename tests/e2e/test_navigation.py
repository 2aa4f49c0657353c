"""What the main window does with each address a product page sends it to: load it, hand
it to the system, turn a deep link into a product address, or refuse it."""

import time
import unittest

from noxabench import EMBED_HOSTS, LOG_PREFIX, wait_until
from noxabench.testcase import BenchTestCase

LOADS = "loads"            # the page there reports from that very address
LOADS_LOCAL = "local"      # the local shell page: it reconnects and the shell routes to "/"
LOADS_BLANK = "blank"      # nothing there reports; the driver's document is replaced
HANDED = "handed"          # the recorder receives the address; the driver stays
REFUSED = "refused"        # the log names it; the driver stays
STAYS = "stays"            # the engine itself never loads it; the driver stays
ROUTED = "routed"          # cancelled, and the window lands on this product address

BACK = "?return=https://noxa.example/"

# The shell's own limits on what a page can make it do: at most five hand-offs to the
# system within ten seconds, and one "navigation refused" line a second (more are counted
# into the next). The table keeps under them, so that every step is seen on its own.
HAND_OFF_BURST = 5
HAND_OFF_WINDOW = 10.0
REFUSAL_INTERVAL = 1.0


class Pacer:
    """Holds a step back until the shell's limit for its kind of outcome has room again. The
    limit is counted when the shell acts, so each step is timed from when its outcome was
    seen (the hand-off written down, the log line read), never from when it was asked for:
    on a busy machine a step asked for later can reach the shell sooner after the one before."""

    def __init__(self):
        self.hand_offs = []
        self.last_refusal = None

    def before(self, outcome):
        now = time.monotonic()
        if outcome == HANDED:
            recent = [at for at in self.hand_offs if now - at < HAND_OFF_WINDOW]
            if len(recent) >= HAND_OFF_BURST:
                time.sleep(HAND_OFF_WINDOW - (now - recent[-HAND_OFF_BURST]) + 0.2)
        elif outcome == REFUSED:
            if self.last_refusal is not None and now - self.last_refusal < REFUSAL_INTERVAL:
                time.sleep(REFUSAL_INTERVAL - (now - self.last_refusal) + 0.2)

    def seen(self, outcome):
        if outcome == HANDED:
            self.hand_offs.append(time.monotonic())
        elif outcome == REFUSED:
            self.last_refusal = time.monotonic()


CASES = [
    ("https://noxa.example/nav/product" + BACK, LOADS, None),
    ("https://www.noxa.example/nav/subdomain" + BACK, LOADS, None),
] + [
    (f"https://{host}/nav/embed" + BACK, LOADS, None) for host in EMBED_HOSTS
] + [
    (f"http://{host}/nav/plain", HANDED, None) for host in EMBED_HOSTS
] + [
    ("http://noxa.example/nav/plain", HANDED, None),
    ("https://other.test/nav/foreign", HANDED, None),
    ("https://sub.embed.video.example/nav/embed-subdomain", HANDED, None),
    ("https://evil.test/nav/noxa.example", HANDED, None),
    ("mailto:help@noxa.example", HANDED, None),
    ("tel:+15550100", HANDED, None),
    ("sms:+15550100", HANDED, None),
    ("facetime:+15550100", HANDED, None),
    ("data:text/plain,bench", REFUSED, "data:text/plain,bench"),
    # WebKit refuses a web page's navigation to a local file before asking the shell, so
    # the only thing to see is that the page stays.
    ("file:///etc/hostname", STAYS, None),
    ("noxa:tickets", REFUSED, "noxa:tickets"),
    ("noxa://tickets/7?return=/", ROUTED, "https://noxa.example/tickets/7?return=/"),
    ("noxa-asset://localhost/index.html", LOADS_LOCAL, None),
    ("blob:", LOADS, None),
    # Last: nothing leads back from a blank page.
    ("about:blank", LOADS_BLANK, None),
]


class NavigationGuardTest(BenchTestCase):
    def test_each_address_meets_its_rule(self):
        origin = self.bench.origin
        origin.route("/", "driver.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        log = shell.log_cursor()
        driver = origin.expect_report(lambda body: body["kind"] == "driver", "the driver page",
                                      cursor=reports)["body"]["instance"]

        pacer = Pacer()
        for step, (address, outcome, detail) in enumerate(CASES):
            with self.subTest(address=address, outcome=outcome):
                pacer.before(outcome)
                origin.command(step, address)
                going = origin.expect_report(
                    lambda body: body["kind"] == "going" and body["id"] == step,
                    f"the driver to go to {address}", cursor=reports)["body"]
                self.assertEqual(going["instance"], driver,
                                 "the previous address should have left the driver in place"
                                 if step and CASES[step - 1][1] in (HANDED, REFUSED, STAYS) else
                                 "a fresh driver should have taken over")
                expect = f"{address!r} to {outcome}"
                if outcome == LOADS:
                    loaded = origin.expect_report(lambda body: body["kind"] == "loaded",
                                                  expect, cursor=reports)["body"]
                    if address == "blob:":
                        self.assertTrue(loaded["href"].startswith("blob:https://noxa.example/"))
                    else:
                        self.assertEqual(loaded["href"], address)
                    self.assertTrue(loaded["top"])
                elif outcome == ROUTED:
                    loaded = origin.expect_report(lambda body: body["kind"] == "loaded",
                                                  expect, cursor=reports)["body"]
                    self.assertEqual(loaded["href"], detail)
                elif outcome == HANDED:
                    self.bench.desktop.wait_handed(address)
                    pacer.seen(outcome)
                elif outcome == REFUSED:
                    shell.expect_log(LOG_PREFIX + "navigation refused: " + detail, cursor=log)
                    pacer.seen(outcome)
                elif outcome == LOADS_LOCAL:
                    origin.expect_report(
                        lambda body: body["kind"] == "left" and body["instance"] == driver,
                        "the driver to be replaced by the local shell page", cursor=reports)
                    # The local page reconnects, and the shell routes the window back to
                    # the product origin's root, where a fresh driver starts.
                elif outcome == LOADS_BLANK:
                    origin.expect_report(
                        lambda body: body["kind"] == "left" and body["instance"] == driver,
                        "the driver to be replaced by the blank page", cursor=reports)
                if outcome in (LOADS, ROUTED, LOADS_LOCAL):
                    driver = origin.expect_report(lambda body: body["kind"] == "driver",
                                                  "a fresh driver after " + address,
                                                  cursor=reports)["body"]["instance"]

        # Only the addresses the table hands over reached the system, each once.
        handed = [address for address, outcome, _ in CASES if outcome == HANDED]
        self.assertEqual(sorted(self.bench.desktop.handed_addresses()), sorted(handed))
        refused = [line for line in shell.log.snapshot()
                   if line.startswith(LOG_PREFIX + "navigation refused: ")]
        self.assertEqual(refused, [LOG_PREFIX + "navigation refused: " + detail
                                   for _, outcome, detail in CASES if outcome == REFUSED])
        self.assertTrue(wait_until(lambda: shell.is_running(), "the shell to keep running"))

    def page_keeps_working_after_handing_over(self, away):
        # The page has a request in flight when it follows a link that goes to the system;
        # the request must still settle once the origin answers it.
        origin = self.bench.origin
        origin.route("/", "pending.html")
        origin.mark()
        gate = "held"
        origin.route("/held", "report.html", hold=gate)
        self.addCleanup(origin.release, gate)
        origin.route("/away", text=away)
        self.launch_and_wait()
        origin.expect_report(lambda body: body["kind"] == "waiting", "the page's request in flight")
        self.bench.desktop.wait_handed(away)
        origin.release(gate)
        outcome = origin.expect_report(lambda body: body["kind"] == "fetch",
                                       "the page's request to settle")["body"]
        self.assertEqual(outcome["outcome"], "completed")

    def test_a_mail_link_leaves_the_page_working(self):
        self.page_keeps_working_after_handing_over("mailto:help@noxa.example")

    def test_a_web_link_handed_over_leaves_the_page_working(self):
        self.page_keeps_working_after_handing_over("https://other.test/away")


if __name__ == "__main__":
    unittest.main()
