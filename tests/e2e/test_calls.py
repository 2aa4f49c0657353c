"""Incoming calls on the bench's desktop: a ring floats the main window above the
application in use on every workspace without taking its keyboard, opens the ring card in
the top-right corner, posts a notification whose buttons depend on whether the page can
answer, and the stop (or an answer) undoes all of it."""

import json
import os
import time
import unittest

from noxabench import LOG_PREFIX, wait_until
from noxabench.proc import descendants, proportional_set_size
from noxabench.notifications import NotificationServer
from noxabench.testcase import BenchTestCase
from test_notifications import answers_of, open_calls_page, plan, release_batch

SCREEN_WIDTH = 1920  # the bench's Xvfb screen
CALLER = {"callId": "call-7", "title": "Ana <Lima>", "body": "Incoming video call", "canAnswer": True,
          "acceptLabel": "Accept", "declineLabel": "Decline", "href": "/calls/7"}


class RingingBench(BenchTestCase):
    """A bench with a notification server and what the call tests look at."""

    def setUp(self):
        super().setUp()
        self.server = NotificationServer(self.bench)
        self.addCleanup(self.server.stop)

    def card_of(self, shell):
        desktop = self.bench.desktop
        return wait_until(lambda: next((w for w in desktop.windows_of(shell.pid) if desktop.title(w) == "NOXA call"), None),
                          "the ring card window")

    def no_card_shows(self, shell):
        """No ring card on screen: a card that closes is put away (hidden) for the next call."""
        desktop = self.bench.desktop
        return not any(desktop.title(window) == "NOXA call" and desktop.window_info(window)["mapped"]
                       for window in desktop.windows_of(shell.pid))

    def floats(self, window):
        """Above other windows and on every workspace: openbox marks the second by putting
        the window on the desktop 0xFFFFFFFF rather than in _NET_WM_STATE."""
        desktop = self.bench.desktop
        state = desktop.net_wm_state(window)
        on_every_workspace = ("_NET_WM_STATE_STICKY" in state or
                              "4294967295" in desktop.window_property(window, "_NET_WM_DESKTOP"))
        return "_NET_WM_STATE_ABOVE" in state and on_every_workspace


class CallTest(RingingBench):
    def test_a_ring_floats_the_window_opens_the_card_and_a_stop_undoes_it(self):
        # This page has no onCallAction subscriber, so the bridge tells the shell that it
        # cannot answer, whatever the payload says: the notification has no answer buttons.
        shell, window = open_calls_page(self, plan([], [{"ring": CALLER}], [{"ringStop": " call-7 "}]))
        answers_of(self, 0)
        desktop = self.bench.desktop
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        other = desktop.start_other_application()
        self.addCleanup(other.stop)
        focused = wait_until(lambda: desktop.active_window() not in (None, window) and desktop.active_window(),
                             "the other application to take the focus")

        server = self.server.cursor()
        release_batch(self, 1)
        self.assertEqual(answers_of(self, 1), [{"resolved": {"ringing": True, "raised": True, "notified": True, "reason": None}}])
        # With the urgency hint, which openbox shows as _NET_WM_STATE_DEMANDS_ATTENTION.
        wait_until(lambda: desktop.window_info(window)["mapped"] and self.floats(window) and
                   "_NET_WM_STATE_DEMANDS_ATTENTION" in desktop.net_wm_state(window),
                   "the main window to show above the others on every workspace, asking for attention")
        def shown_card():
            window = self.card_of(shell)
            info = desktop.window_info(window)
            return (window, info) if info["mapped"] and info["width"] is not None else None
        card, info = wait_until(shown_card, "the card to show")
        self.assertEqual((info["width"], info["height"]), (320, 470))
        self.assertEqual((info["x"], info["y"]), (SCREEN_WIDTH - 320 - 24, 24))
        card = wait_until(shown_card, "the card to show")[0]
        wait_until(lambda: self.floats(card), "the card to float above the others on every workspace")
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", desktop.net_wm_state(card))
        self.assertEqual(desktop.active_window(), focused, "the ring took the keyboard from the application in use")
        # The card's page paints within moments: a uniform picture is a card not yet drawn.
        def painted_card():
            try:
                window, _ = shown_card()
                image = desktop.screenshot(window, "ring-card.png")
            except (AssertionError, TypeError, RuntimeError, OSError):
                return None  # the window changed under the query; look again
            return None if desktop.is_uniform(image) else image
        shot = wait_until(painted_card, "the card to paint")
        self.assertNotEqual(desktop.pixel(shot, 160, 235), (0, 0, 0), "the card's monogram is drawn")
        print(f"\n  the card: {shot}", end=" ")

        notice = self.server.notifications(server)
        self.assertEqual(notice["summary"], "Ana <Lima>")
        self.assertEqual(notice["actions"], ["default", ""])
        self.assertNotIn("urgency", notice["hints"], "only a call that can be answered here stays on screen")
        self.assertIn("suppress-sound", notice["hints"])

        release_batch(self, 2)
        self.assertEqual(answers_of(self, 2), [{"resolved": {"settled": True, "stillRinging": None}}])
        wait_until(lambda: self.no_card_shows(shell), "the card to close")
        wait_until(lambda: not self.floats(window) and "_NET_WM_STATE_DEMANDS_ATTENTION" not in desktop.net_wm_state(window),
                   "the main window to stop floating and asking for attention")
        self.assertTrue(desktop.window_info(window)["mapped"], "the release hid the window")

    def test_the_notifications_accept_answers_the_call_and_brings_the_window_forward(self):
        shell, window = open_calls_page(self, plan([], [{"ring": CALLER}], subscribe=True))
        answers_of(self, 0)
        desktop = self.bench.desktop
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        server = self.server.cursor()
        release_batch(self, 1)
        answers_of(self, 1)
        card = self.card_of(shell)
        notice = self.server.notifications(server)
        # A page that listens for call actions can answer here: the buttons are offered, and
        # the call stays on screen until answered.
        self.assertEqual(notice["actions"], ["default", "", "accept", "Accept", "decline", "Decline"])
        self.assertEqual(notice["hints"]["urgency"], 2)
        self.server.click(notice["id"], "accept")
        action = self.bench.origin.expect_report(lambda body: body["kind"] == "call-action", "the page to hear the answer")
        self.assertEqual((action["body"]["callId"], action["body"]["action"]), ("call-7", "accept"))
        self.assertEqual(self.server.closes(server), notice["id"], "the answered notification stayed on the desktop")
        wait_until(lambda: self.no_card_shows(shell), "the card to close")
        wait_until(lambda: desktop.active_window() == window, "the main window to take the focus")
        wait_until(lambda: not self.floats(window), "the main window to stop floating")
        navigations = [r for r in self.bench.origin.records("report") if r["body"]["kind"] == "navigate"]
        self.assertEqual(navigations, [], "an accepted call raises the window without routing it")

    def test_the_cards_accept_and_decline_answer_the_call(self):
        # Accept sits at the bottom right of the card, Decline at the bottom left. Each answer
        # reaches the page, closes the card and releases the window; only Accept brings the
        # window forward.
        answers = [("call-7", 232, "accept"), ("call-8", 88, "decline")]
        shell, window = open_calls_page(self, plan(
            [], *[[{"ring": dict(CALLER, callId=call_id, canAnswer=False)}] for call_id, _, _ in answers], subscribe=True))
        answers_of(self, 0)
        desktop = self.bench.desktop
        heard = self.bench.origin.cursor()
        for batch, (call_id, x, action) in enumerate(answers, start=1):
            with self.subTest(action=action):
                release_batch(self, batch)
                self.assertTrue(answers_of(self, batch)[0]["resolved"]["ringing"])
                card = self.card_of(shell)
                wait_until(lambda: desktop.window_info(card)["mapped"] and self.floats(window),
                           "the card to show and the window to float")
                desktop.click(card, x, 400)
                answer = self.bench.origin.expect_report(lambda body: body["kind"] == "call-action",
                                                         "the page to hear the answer", cursor=heard)
                self.assertEqual((answer["body"]["callId"], answer["body"]["action"]), (call_id, action))
                wait_until(lambda: self.no_card_shows(shell), "the card to close")
                wait_until(lambda: not self.floats(window), "the window to stop floating")

    def test_every_end_of_a_ring_takes_its_notification_off_the_desktop(self):
        # The page's stop, a newer call, the notification's Decline and its click, and the
        # card's Accept each end a ring (the watchdog's end is the unit tests'): its
        # notification is withdrawn every time. Between the rings the window is put away, so
        # each ring posts one.
        caller = dict(CALLER, callId="A")
        shell, window = open_calls_page(self, plan(
            [], [{"ring": caller}], [{"ringStop": "A"}], [{"ring": dict(caller, callId="C")}, {"ring": dict(caller, callId="D")}],
            [{"ringStop": "D"}], [{"ring": dict(caller, callId="F")}], [{"ring": dict(caller, callId="G")}],
            [{"ring": dict(caller, callId="E")}], subscribe=True, sequential=True))
        answers_of(self, 0)
        desktop = self.bench.desktop

        def put_away():
            desktop.close_window(window)
            wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")

        put_away()
        notices = self.server.cursor()
        closes = self.server.cursor()
        withdrawn = {}

        def ring(batch, *call_ids):
            release_batch(self, batch)
            self.assertTrue(all(answer["resolved"]["notified"] for answer in answers_of(self, batch)))
            for call_id in call_ids:
                withdrawn[call_id] = self.server.notifications(notices)["id"]

        def expect_withdrawn(call_id, how):
            self.assertEqual(self.server.closes(closes), withdrawn[call_id], f"{call_id} ({how}) stayed on the desktop")

        ring(1, "A")
        release_batch(self, 2)
        answers_of(self, 2)
        expect_withdrawn("A", "the page's stop")
        ring(3, "C", "D")
        expect_withdrawn("C", "displaced by a newer call")
        release_batch(self, 4)
        answers_of(self, 4)
        expect_withdrawn("D", "the page's stop")
        wait_until(lambda: self.no_card_shows(shell), "the card to close")

        heard_actions = self.bench.origin.cursor()

        def expect_action(call_id, action):
            heard = self.bench.origin.expect_report(lambda body: body["kind"] == "call-action", "the page to hear the answer",
                                                    cursor=heard_actions)
            self.assertEqual((heard["body"]["callId"], heard["body"]["action"]), (call_id, action))

        ring(5, "F")
        self.server.click(withdrawn["F"], "decline")
        expect_withdrawn("F", "the notification's Decline")
        expect_action("F", "decline")
        ring(6, "G")
        self.server.click(withdrawn["G"])
        expect_withdrawn("G", "a click on the notification")
        wait_until(lambda: desktop.active_window() == window, "the click to bring the window forward")
        wait_until(lambda: self.no_card_shows(shell), "the card to close")

        # The main window floats above everything while a call rings; it is moved clear of
        # the card's corner first, so the click lands on the card.
        desktop.move(window, 0, 0)
        wait_until(lambda: desktop.window_info(window)["x"] < 100, "the window to move left")
        put_away()
        ring(7, "E")
        card = self.card_of(shell)
        wait_until(lambda: desktop.window_info(card)["mapped"] and desktop.window_info(window)["mapped"], "the card and the window to show")
        shown = desktop.window_info(window)
        self.assertLess(shown["x"] + shown["width"], desktop.window_info(card)["x"], "the window covers the card")
        desktop.click(card, 232, 400)
        expect_withdrawn("E", "the card's Accept")
        expect_action("E", "accept")
        self.assertEqual(len(self.server.records("close")), 6, "a notification was withdrawn twice, or one too many")

    def test_a_new_call_displaces_the_ringing_one_and_a_thousand_rings_hold_no_threads(self):
        many = [{"ring": dict(CALLER, callId=f"flood-{index}")} for index in range(1000)]
        shell, window = open_calls_page(self, plan(
            [{"ring": dict(CALLER, callId="A")}], [{"ring": dict(CALLER, callId="B")}, {"ring": dict(CALLER, callId="B")}],
            [{"ringStop": "A"}], many, [{"ringStop": "flood-999"}], sequential=True))
        answers_of(self, 0)
        card = self.card_of(shell)
        desktop = self.bench.desktop
        # The card shows once its page has loaded.
        wait_until(lambda: desktop.window_info(card)["mapped"], "the first call's card to show")
        threads = len(os.listdir(f"/proc/{shell.pid}/task"))

        release_batch(self, 1)
        displaced, repeated = answers_of(self, 1)
        self.assertTrue(displaced["resolved"]["ringing"])
        self.assertEqual(repeated["resolved"], {"ringing": True, "raised": False, "notified": False,
                                                "reason": "this call is already ringing"})
        shell.expect_log('[noxa-desktop] ring "A" displaced by "B"')
        self.assertTrue(desktop.window_info(card)["mapped"], "the displaced call's card was closed")

        release_batch(self, 2)
        self.assertEqual(answers_of(self, 2), [{"resolved": {"settled": False, "stillRinging": "B"}}])
        self.assertTrue(desktop.window_info(card)["mapped"], "the card closed with the displaced call")

        # A page ringing in a loop with fresh ids: every ring is answered, one stays active,
        # and each ring's watchdog is an entry on one timer thread, not a thread of its own.
        release_batch(self, 3)
        ringing = 0
        for text, count in answers_of(self, 3).items():
            answer = json.loads(text)
            print(f"\n  {count} × {text}", end="")
            ringing += count if answer.get("resolved", {}).get("ringing") else 0
        self.assertEqual(ringing, 1000)
        after = len(os.listdir(f"/proc/{shell.pid}/task"))
        print(f"\n  the shell's threads: {threads} before the rings, {after} after 1,000", end=" ")
        self.assertLessEqual(after, threads + 2, "threads grew with the rings")
        release_batch(self, 4)
        self.assertEqual(answers_of(self, 4), [{"resolved": {"settled": True, "stillRinging": None}}])
        self.assertTrue(shell.is_running())

    def test_a_ring_nobody_stops_is_released_after_75_seconds_and_the_card_costs_little(self):
        # The one test that waits for the shipped watchdog: 75 s from the ring.
        caller = dict(CALLER, callId="call-left", canAnswer=False, title="Café Amor",
                      avatarUrl="https://noxa.example/caller-photo.svg")
        shell, window = open_calls_page(self, plan([], [{"ring": caller}]))
        answers_of(self, 0)
        desktop = self.bench.desktop
        before = whole_proportional_set_size(shell.pid)
        engines_before = len(shell.web_processes())
        log = shell.log_cursor(from_start=False)
        # The ring starts after this moment, so its release cannot come sooner than 75 s
        # after it.
        asked = time.monotonic()
        release_batch(self, 1)
        self.assertTrue(answers_of(self, 1)[0]["resolved"]["ringing"])
        card = self.card_of(shell)
        wait_until(lambda: desktop.window_info(card)["mapped"], "the card to show")
        # The photo comes from the product origin over https and replaces the monogram.
        self.bench.origin.expect_request(lambda request: request["path"] == "/caller-photo.svg", "the card to fetch the photo")
        shot = wait_until(lambda: self.painted(card), "the card to paint its photo")
        with_card = whole_proportional_set_size(shell.pid)
        engines = len(shell.web_processes())
        added = with_card - before
        print(f"\n  memory (PSS of the shell and its engine processes): {before / 1024:.1f} MiB without the card, "
              f"{with_card / 1024:.1f} MiB with it: the card adds {added / 1024:.1f} MiB ({100 * added / before:.1f}%); "
              f"web processes: {engines_before} without the card, {engines} with it; "
              f"its picture: {shot}", end=" ")
        # The window manager applies the ring's float in its own time.
        wait_until(lambda: self.floats(window), "the main window to float above the others on every workspace")

        released = LOG_PREFIX + 'ring "call-left" was never stopped by the page; releasing the window'
        log.expect(lambda line: line == released, f"the log line {released!r}", timeout=100)
        after = log.last_arrival() - asked
        print(f"\n  released {after:.1f} s after the ring was asked for", end=" ")
        # The page's ring reaches the shell within moments of the release of its batch.
        self.assertGreaterEqual(after, 75)
        self.assertLessEqual(after, 80)
        wait_until(lambda: self.no_card_shows(shell), "the card to close")
        wait_until(lambda: not self.floats(window) and "_NET_WM_STATE_DEMANDS_ATTENTION" not in desktop.net_wm_state(window),
                   "the window to stop floating and asking for attention")
        self.assertTrue(desktop.window_info(window)["mapped"], "the released window must stay where it is")

    def painted(self, card):
        desktop = self.bench.desktop
        try:
            image = desktop.screenshot(card, "ring-card-photo.png")
        except (RuntimeError, OSError):
            return None
        # The photo is all one blue: once shown, the card's 116 px circle is filled with it.
        return image if desktop.pixels_of_colour(image, PHOTO_BLUE) > 8000 else None


PHOTO_BLUE = (40, 90, 200)


class CallOnALaptopScreenTest(RingingBench):
    """On a 1366×768 screen the card and the main window overlap even unmaximised."""
    screen_size = (1366, 768)

    def above(self, upper, lower):
        """Whether the window manager stacks `upper` above `lower`."""
        stacking = self.bench.desktop.stacking()
        return upper in stacking and lower in stacking and stacking.index(upper) > stacking.index(lower)

    def test_the_card_stays_above_the_window_it_raises_and_takes_the_click(self):
        shell, window = open_calls_page(self, plan([], [{"ring": dict(CALLER, canAnswer=False)}], subscribe=True))
        answers_of(self, 0)
        desktop = self.bench.desktop
        # Maximised, then closed: a ring shows the window again, maximised, over the corner
        # where the card sits.
        desktop.maximise(window)
        wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in desktop.net_wm_state(window), "the window to maximise")
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        release_batch(self, 1)
        self.assertTrue(answers_of(self, 1)[0]["resolved"]["ringing"])
        card = self.card_of(shell)

        # Once the raise has floated the window, whichever of the two showed first.
        def card_above_the_floating_window():
            return (desktop.window_info(card)["mapped"] and desktop.window_info(window)["mapped"] and self.floats(window) and
                    self.above(card, window))
        wait_until(card_above_the_floating_window, "the card above the main window in the stacking order")
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", desktop.net_wm_state(window))

        # A click in the main window raises it; the card stays above it all the same.
        desktop.click(window, 100, 400)
        wait_until(lambda: desktop.active_window() == window, "the click to give the main window the focus")
        self.assertTrue(self.above(card, window), f"the main window came over the card: {desktop.stacking()}")

        # A real click on the card's Accept button reaches the card.
        desktop.click(card, 232, 400)
        action = self.bench.origin.expect_report(lambda body: body["kind"] == "call-action", "the page to hear the answer")
        self.assertEqual((action["body"]["callId"], action["body"]["action"]), ("call-7", "accept"))
        wait_until(lambda: self.no_card_shows(shell), "the card to close")


def whole_proportional_set_size(pid):
    """The proportional set size, in KiB, of a process and every process below it; each
    process's own figure is printed, by its name."""
    sizes = proportional_set_size([pid] + descendants(pid))
    for (name, each), size in sizes.items():
        print(f"\n    {name} ({each}): {size / 1024:.1f} MiB", end="")
    return sum(sizes.values())



class RingWithoutANotificationServerTest(RingingBench):
    """A desktop with nobody serving notifications: a ring still shows its card and raises the
    window. The notification is sent as always (a server may start at any moment); that it
    could not be is logged, as for every notification."""

    def setUp(self):
        BenchTestCase.setUp(self)

    def test_a_ring_shows_the_card_and_floats_the_window_without_a_notification(self):
        shell, window = open_calls_page(self, plan([], [{"ring": CALLER}], [{"ringStop": "call-7"}], subscribe=True))
        answers_of(self, 0)
        desktop = self.bench.desktop
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        release_batch(self, 1)
        self.assertEqual(answers_of(self, 1), [{"resolved": {"ringing": True, "raised": True, "notified": True, "reason": None}}])
        shell.expect_log(LOG_PREFIX + "could not bind notifications to ", exact=False)
        card = self.card_of(shell)
        wait_until(lambda: desktop.window_info(card)["mapped"], "the card to show")
        wait_until(lambda: desktop.window_info(window)["mapped"] and self.floats(window),
                   "the main window to show above the others")
        release_batch(self, 2)
        self.assertEqual(answers_of(self, 2), [{"resolved": {"settled": True, "stillRinging": None}}])
        wait_until(lambda: self.no_card_shows(shell), "the card to close")
        wait_until(lambda: not self.floats(window), "the main window to stop floating")
        self.assertTrue(shell.is_running())


if __name__ == "__main__":
    unittest.main()
