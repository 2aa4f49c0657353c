"""Location on the bench's desktop: a product page's navigator.geolocation answered by the
shell from a GeoClue2 service on the bench's system-bus stand-in (noxabench/geoclue.py),
through the shell's broker; and the self-test and ring-demo switches."""

import itertools
import json
import os
import time
import unittest

from noxabench import PRODUCT_ORIGIN, wait_until
from noxabench.events import Cursor, quiet_since
from noxabench.geoclue import ACCURACY_EXACT, ACCURACY_STREET, GeoClue
from noxabench.notifications import NotificationServer
from noxabench.testcase import BenchTestCase

APPLICATION_ID = "example.noxa.desktop"
NOT_ALLOWED = "NOXA is not allowed to use your location. Settings → Privacy → Location Services → NOXA."
SWITCHED_OFF = "Location Services are switched off for this computer. Settings → Privacy → Location Services."
UNANSWERED = ("the desktop has not answered yet — NOXA asked for permission to use your location and the desktop's "
              "dialog is still waiting. Answer it (unlock the screen if it is locked), then try again.")
STATIONARY = {"lat": 48.8566, "lng": 2.3522, "accuracy": 35.5, "speed": 0.0}


def location_threads(pid):
    """The shell's location workers: one for each call parked in the broker, and at most
    one idle beside them."""
    count = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                count += comm.read().strip() == "noxa-locate"
        except OSError:
            pass
    return count


class LocationTest(BenchTestCase):
    steps = itertools.count(1)

    def open(self, geoclue=True, **service):
        if geoclue:
            self.geoclue = GeoClue(self.bench, **service)
            self.addCleanup(self.geoclue.stop)
        self.bench.origin.route("/", page="geolocation.html")
        self.bench.origin.skip_commands()
        shell, window = self.launch_and_wait()
        page = self.bench.origin.expect_report(lambda body: body["kind"] == "geolocation-page", "the page to load")
        self.assertTrue(page["body"]["shim"], "navigator.geolocation is the shell's")
        return shell

    def step(self, **step):
        self.bench.origin.command(next(self.steps), json.dumps(step))

    def expect(self, label, what, outcome=None, watch=None, cursor=None, timeout=30.0):
        def matches(body):
            return (body["kind"] == "geo" and body["label"] == label and (outcome is None or body["outcome"] == outcome)
                    and (watch is None or body.get("watch") == watch))
        return self.bench.origin.expect_report(matches, what, timeout=timeout, cursor=cursor)["body"]

    def reports(self, label):
        return [record["body"] for record in self.bench.origin.records("report")
                if record["body"]["kind"] == "geo" and record["body"]["label"] == label]

    def test_a_watch_parks_gets_each_newer_sample_once_re_asks_quietly_and_clear_watch_ends_it(self):
        shell = self.open()
        self.step(watch={"timeout": 1500}, label="w")
        start = self.geoclue.expect("start", "the shell to start its GeoClue client")
        self.assertEqual((start["desktop_id"], start["accuracy"]), (APPLICATION_ID, ACCURACY_STREET))
        self.geoclue.deliver(dict(STATIONARY, timestamp=[1_700_000_000, 250_000]))
        first = self.expect("w", "the watch's first position", "position")
        self.assertEqual(first["value"], {"coords": {"latitude": 48.8566, "longitude": 2.3522, "accuracy": 35.5,
                                                     "altitude": None, "altitudeAccuracy": None, "heading": None,
                                                     "speed": 0}, "timestamp": 1_700_000_000_250})

        # A one-shot request is answered at once from the stored sample, at the accuracy it asks.
        self.step(get={"enableHighAccuracy": True}, label="g")
        answer = self.expect("g", "the one-shot answer")
        self.assertEqual(answer["value"]["timestamp"], 1_700_000_000_250)
        # GeoClue takes the level at Start, so the client starts again at the exact level.
        wait_until(lambda: any(record["accuracy"] == ACCURACY_EXACT for record in self.geoclue.records("start")),
                   "the client to start again at the exact level")

        # Nothing moves for three timeouts: the watch re-asks and reports nothing, and the
        # workers do not grow with the rounds. (The engine test counts the rounds themselves:
        # one call out per watch, one more per timeout.) Idle workers linger for a while, so
        # the count is the parked call plus the idle ones of the calls just before.
        parked = []
        for _ in range(6):
            time.sleep(0.75)
            parked.append(location_threads(shell.pid))
        print(f"\n  location workers while one watch waits for movement: {parked}", end=" ")
        self.assertLessEqual(max(parked), 3)
        self.assertEqual(len(set(parked)), 1, "the workers grew while nothing moved")
        self.assertEqual(len(self.reports("w")), 1, "a timeout inside a watch was reported")

        # A batch: only its newest sample counts; an invalid one is no position at all. The
        # valid sample after the invalid one shows that the invalid one has been read.
        self.geoclue.deliver(dict(STATIONARY, lat=1.0, timestamp=[1_700_000_001, 0]),
                             dict(STATIONARY, lat=2.0, timestamp=[1_700_000_002, 0]),
                             dict(STATIONARY, lat=3.0, altitude=-12.5, heading=90.0, timestamp=[1_700_000_003, 0]))
        wait_until(lambda: len(self.reports("w")) >= 2, "the watch to report the batch")
        self.geoclue.deliver(dict(STATIONARY, lat=91.0, timestamp=[1_700_000_004, 0]))
        self.geoclue.deliver(dict(STATIONARY, lat=4.0, timestamp=[1_700_000_005, 0]))
        wait_until(lambda: len(self.reports("w")) >= 3, "the watch to report the sample after the invalid one")
        reported = [report["value"]["coords"] for report in self.reports("w")]
        self.assertEqual([(coords["latitude"], coords["altitude"], coords["heading"]) for coords in reported],
                         [(48.8566, None, None), (3.0, -12.5, 90), (4.0, None, None)],
                         "the watch saw an older sample of the batch, an invalid one, or one sample twice")

        # clearWatch: a sample after it reaches nobody. A second watch that is still there
        # hears that sample; the cleared one has had a moment more to report it too.
        self.step(clear="w", label="w")
        self.bench.origin.expect_report(lambda body: body["kind"] == "cleared", "the watch to be cleared")
        self.step(watch={"timeout": 120000}, label="w2")
        self.expect("w2", "the second watch's first position (the stored one)", "position")
        heard = self.bench.origin.cursor()
        self.geoclue.deliver(dict(STATIONARY, lat=5.0, timestamp=[1_700_000_006, 0]))
        self.expect("w2", "the second watch to hear the sample", "position", cursor=heard)
        quiet_since(heard.last_arrival(), 1)
        self.assertEqual(len(self.reports("w")), 3, "a cleared watch went on reporting")

    def test_denied_switched_off_absent_and_unanswered(self):
        cases = [
            # A refusal crosses the bus to the stand-in and back: its deadline leaves room
            # for a busy machine, and the answer must still come well before it.
            ("denied", {"start": "deny"}, {"code": 1, "message": NOT_ALLOWED}, 3000),
            ("switched off", {"available": 0}, {"code": 2, "message": SWITCHED_OFF}, 3000),
            ("absent", None, {"code": 2, "message": SWITCHED_OFF}, 3000),
            ("unanswered", {"start": "never"}, {"code": 3, "message": UNANSWERED}, 1500),
        ]
        for name, service, expected, timeout in cases:
            with self.subTest(name):
                self.bench.origin.mark()
                self.open(geoclue=service is not None, **(service or {}))
                asked = time.monotonic()
                self.step(watch={"timeout": timeout}, label=name + " watch")
                self.step(get={"timeout": timeout}, label=name)
                answer = self.expect(name, f"the page's error ({name})", "error")
                self.assertEqual(answer["value"], expected)
                print(f"\n  {name}: code {expected['code']} after {answer['ms']} ms", end=" ")
                if expected["code"] != 3:
                    self.assertLess(answer["ms"], timeout, "a refusal waited for the deadline")
                    # A watch ends on its first refusal, with one report.
                    self.expect(name + " watch", "the watch's error", "error")
                    # Had it not ended, its deadline would have reported once more by now.
                    quiet_since(asked, timeout / 1000 + 1)
                    self.assertEqual([report["value"] for report in self.reports(name + " watch")], [expected])
                else:
                    # A watch never reports a timeout.
                    self.assertEqual(self.reports(name + " watch"), [])
                self.bench.stop_shells()
                if service is not None:
                    self.geoclue.stop()

    def test_a_malformed_payload_is_code_2_and_a_hundred_watches_starve_nothing(self):
        shell = self.open()
        self.step(get={"timeout": 1500.5}, label="fractional")
        answer = self.expect("fractional", "the argument error", "error")
        self.assertEqual(answer["value"]["code"], 2)
        self.assertIn("invalid argument `payload` of command `noxa_locate`", answer["value"]["message"])

        self.step(watch={"timeout": 120000}, count=100, label="many")
        self.bench.origin.expect_report(lambda body: body["kind"] == "watching" and body["label"] == "many",
                                        "a hundred watches")
        wait_until(lambda: location_threads(shell.pid) >= 100, "a hundred parked calls", 30)
        self.assertEqual(self.reports("many"), [], "a parked watch reported before anything moved")

        # One sample releases every watch, once, and each asks again with the sample's time.
        # GeoClue sends samples only to a client it has started.
        self.geoclue.expect("start", "the shell to start its GeoClue client")
        self.geoclue.deliver(dict(STATIONARY, timestamp=[1_700_000_010, 0]))
        wait_until(lambda: len(self.reports("many")) >= 100, "every watch to report the sample", 60)

        # With the hundred watches parked again, the other commands are answered at once. The
        # reconnect comes last: the product being reachable, it reloads the page.
        reloads = self.bench.origin.cursor()
        self.step(commands=True, label="others")
        answers = self.bench.origin.expect_report(lambda body: body["kind"] == "commands", "the other commands")["body"]
        outcomes = {each["name"]: each for each in answers["answers"]}
        print(f"\n  with 100 parked watches ({location_threads(shell.pid)} location workers): "
              + ", ".join(f"{name} {each['ms']} ms" for name, each in outcomes.items()), end=" ")
        self.assertEqual(outcomes["readiness"]["outcome"], "resolved")
        self.assertEqual(outcomes["notify"]["outcome"], "resolved")
        self.assertEqual(outcomes["reconnect"]["outcome"], "resolved")

        watches = [report["watch"] for report in self.reports("many")]
        self.assertEqual(sorted(watches), sorted(set(watches)), "a watch reported one sample twice")
        self.assertEqual(len(watches), 100)
        self.assertTrue(all(report["outcome"] == "position" for report in self.reports("many")))
        # The reloaded page goes on after the last step instead of running them all again.
        self.bench.origin.expect_report(lambda body: body["kind"] == "geolocation-page", "the page to reload", cursor=reloads)
        self.assertEqual(len([record for record in self.bench.origin.records("report")
                              if record["body"]["kind"] == "geolocation-page"]), 2)
        quiet_since(reloads.last_arrival(), 1)
        self.assertEqual(len([record for record in self.bench.origin.records("report")
                              if record["body"]["kind"] == "watching"]), 1, "the reloaded page ran the steps again")

    def test_a_parked_watch_outlives_a_geoclue_restart_and_the_location_switch_is_followed(self):
        shell = self.open()
        self.step(watch={"timeout": 120000}, label="w")
        self.geoclue.expect("start", "the shell to start its GeoClue client")
        self.geoclue.deliver(dict(STATIONARY, lat=1.0, timestamp=[1_700_000_100, 0]))
        self.expect("w", "the watch's first position", "position")

        # GeoClue restarts (an upgrade, a crash) while the watch is parked: the new GeoClue
        # knows no client, so the shell makes one and starts it again, and the parked watch
        # gets the new GeoClue's next position.
        self.geoclue.restart()
        start = self.geoclue.expect("start", "the shell to start a client of the new GeoClue")
        self.assertEqual(start["desktop_id"], APPLICATION_ID)
        self.geoclue.deliver(dict(STATIONARY, lat=2.0, timestamp=[1_700_000_200, 0]))
        wait_until(lambda: len(self.reports("w")) >= 2, "the parked watch to get the new GeoClue's position")
        self.assertEqual([report["value"]["coords"]["latitude"] for report in self.reports("w")], [1.0, 2.0])

        # The desktop's location switch goes off mid-session: the parked watch hears
        # "switched off" (and ends), and so does a new call, at once.
        events = len(self.geoclue.events)
        self.geoclue.set_available(0)
        off = self.expect("w", "the parked watch to hear that location is off", "error")
        self.assertEqual(off["value"], {"code": 2, "message": SWITCHED_OFF})
        self.step(get={"timeout": 5000}, label="while off")
        refused = self.expect("while off", "a call while location is off", "error")
        self.assertEqual(refused["value"], {"code": 2, "message": SWITCHED_OFF})
        self.assertLess(refused["ms"], 5000, "a call while location is off waited for its deadline")

        # On again: the shell, still asked for a position a moment ago, starts a client again
        # at once, and calls and watches work as before.
        self.geoclue.set_available(ACCURACY_EXACT)
        self.geoclue.expect("start", "the shell to start its client again", cursor=Cursor(self.geoclue.events, events))
        self.step(watch={"timeout": 120000}, label="w2")
        self.expect("w2", "the new watch's first position (the stored one)", "position")
        self.geoclue.deliver(dict(STATIONARY, lat=3.0, timestamp=[1_700_000_300, 0]))
        wait_until(lambda: len(self.reports("w2")) >= 2, "the new watch to get the next position")
        self.assertEqual([report["value"]["coords"]["latitude"] for report in self.reports("w2")], [2.0, 3.0])
        self.assertEqual(len(self.reports("w")), 3, "the ended watch reported again")

    def test_updates_stop_between_45_and_50_seconds_after_the_last_call(self):
        self.open()
        answers = self.bench.origin.cursor()
        self.step(get={"timeout": 1000}, label="once")
        asked = time.monotonic()
        self.geoclue.expect("start", "the shell to start its GeoClue client")
        self.expect("once", "the call's answer", cursor=answers)
        answered = answers.last_arrival()
        stops = Cursor(self.geoclue.events, len(self.geoclue.events))
        self.geoclue.expect("stop", "the shell to stop its GeoClue client", timeout=90, cursor=stops)
        stopped = stops.last_arrival()
        print(f"\n  GeoClue stopped {stopped - asked:.1f} s after the last call started, "
              f"{stopped - answered:.1f} s after its answer", end=" ")
        # The call ends after it was asked for, and its answer reaches the origin within
        # moments of its end.
        self.assertGreaterEqual(stopped - asked, 45)
        self.assertLessEqual(stopped - answered, 52)


class SwitchTest(BenchTestCase):
    def test_the_self_test_posts_its_notice_routes_a_click_and_prints_a_fix(self):
        server = NotificationServer(self.bench)
        self.addCleanup(server.stop)
        geoclue = GeoClue(self.bench)
        self.addCleanup(geoclue.stop)
        self.bench.origin.route("/", page="report.html")
        self.bench.origin.route("/tickets", page="report.html")
        notices = server.cursor()
        shell, window = self.launch_and_wait(environment={"NOXA_DESKTOP_SELF_TEST": "1"})
        notice = server.notifications(notices)
        self.assertEqual(notice["summary"], "NOXA Desktop self-test")
        self.assertIn("Click me", notice["body"])
        shell.expect_log("[noxa-desktop] self-test notification posted")
        shell.expect_log("[noxa-desktop] self-test location: readiness = Unknown", exact=False)
        shell.expect_log("[noxa-desktop] self-test location: provider  = Shell")
        geoclue.expect("start", "the self-test to start GeoClue")
        geoclue.deliver({"lat": 52.52, "lng": 13.405, "accuracy": 35.0})
        shell.expect_log("[noxa-desktop] self-test location: FIX lat=52.520000 lng=13.405000 accuracy=35m")
        server.click(notice["id"])
        self.bench.origin.expect_request(lambda request: request["path"].startswith("/tickets"),
                                         "the window to open /tickets")

    def test_a_denied_self_test_prints_no_fix_and_the_demo_opens_the_card(self):
        geoclue = GeoClue(self.bench, start="deny")
        self.addCleanup(geoclue.stop)
        self.bench.origin.route("/", page="report.html")
        shell = self.bench.launch(environment={"NOXA_DESKTOP_SELF_TEST": "1", "NOXA_RING_DEMO": ""})
        shell.expect_log("[noxa-desktop] NOXA_RING_DEMO — opening the ring card with sample data")
        desktop = self.bench.desktop
        wait_until(lambda: any(desktop.title(w) == "NOXA call" for w in desktop.windows_of(shell.pid)), "the ring card")
        shell.wait_window()
        shell.expect_log(f"[noxa-desktop] self-test location: NO FIX code=1 status=2 {NOT_ALLOWED}")

    def test_a_quit_while_the_self_test_waits_for_a_position_ends_it_first(self):
        # GeoClue never answers the client's start, so the self-test's request waits (up to
        # its 20 s) when the quit arrives: the shell ends the request and the self-test's
        # thread before it ends itself, and says so in the self-test's own last line.
        geoclue = GeoClue(self.bench, start="never")
        self.addCleanup(geoclue.stop)
        self.bench.origin.route("/", page="report.html")
        shell, window = self.launch_and_wait(environment={"NOXA_DESKTOP_SELF_TEST": "1"})
        geoclue.expect("start", "the self-test to start GeoClue")
        quitter = self.bench.launch("--quit")
        self.assertEqual(quitter.process.wait_exit(60, "the --quit launch to end"), 0)
        self.assertEqual(shell.process.wait_exit(60, "the shell to quit"), 0)
        shell.expect_log("[noxa-desktop] self-test location: NO FIX code=2 status=0 the shell is closing")


if __name__ == "__main__":
    unittest.main()
