"""Pages that try to get more out of the shell than a page should: load what the window must
not load, call commands they may not call, reach the system from a frame, flood the log or
the IPC, download behind the user's back, or overhear a deep link. And what the window does
when its web process dies, when an address bound for the system cannot be reached, when the
product presents a certificate nobody trusts, and when the product comes back while the
window is hidden. And the window's own keys, dialogs and menu against a page: printing in a
loop (from a frame too), a page that stops answering, made-up history keys and a history
step the guard refuses, links no browser should be handed, and a page the find bar counts
to its bound."""

import json
import math
import os
import signal
import time
import unittest
from urllib.parse import quote

from noxabench import ASSET_HOST_ON_LOOPBACK, LOG_PREFIX, UNTRUSTED_PORT, wait_until
from noxabench.events import quiet_since
from noxabench.accessibility import ACCESSIBLE, FIND_ENTRY, OFFLINE_PAGE, Accessibility
from noxabench.notifications import NotificationServer
from noxabench.testcase import BenchTestCase, floods
from test_notifications import answers_of, open_calls_page, plan, release_batch

# The middle of the window's 1180×820 client area, where the pages put what is to be clicked.
CENTRE = (590, 410)
REFUSED = LOG_PREFIX + "navigation refused: "
# The log shows at most one refusal (and one cancelled download) a second and holds the rest
# back, so a test that wants to see each of several lines leaves a little more between them.
LOG_PACE = 1.5

LOADS = "loads"
HANDED = "handed"
REFUSED_OUTCOME = "refused"

# What a click that opens each address in a new window leads to.
NEW_WINDOWS = [
    ("about:blank", REFUSED_OUTCOME),
    ("data:text/plain,bench", REFUSED_OUTCOME),
    ("blob:", REFUSED_OUTCOME),
    ("noxa-asset://localhost/index.html", REFUSED_OUTCOME),
    ("https://embed.video.example/hostile-new-window", REFUSED_OUTCOME),
    ("https://other.test/hostile-new-window", HANDED),
    ("http://noxa.example/hostile-new-window", HANDED),
    # Last: it replaces the page that opens the windows.
    ("https://noxa.example/hostile-new-window?opened", LOADS),
]

# Downloads a frame of another origin starts by itself: the case, the path on other.test,
# and the response's extra headers.
DOWNLOADS = [
    ("anchor", "/hostile-payload-anchor.txt", []),
    ("attachment", "/hostile-payload-attachment.bin",
     [("Content-Disposition", 'attachment; filename="hostile-payload-attachment.bin"')]),
]
DOWNLOAD_NAME = "hostile-payload"
DOWNLOAD_MARKER = "noxa bench download body 7f3c9e"
# How many downloads a page starts with no click (hostile-download-flood.html's default).
FLOOD = 100


def downloads_in(folder, part):
    """The finished files of the download folder whose name holds `part`."""
    if not os.path.isdir(folder):
        return []
    return sorted(name for name in os.listdir(folder) if part in name and not name.endswith(".wkdownload"))


def remove_downloads(folder):
    """Removes what the pages downloaded, so that no other test finds it."""
    for name in downloads_in(folder, DOWNLOAD_NAME):
        os.remove(os.path.join(folder, name))

# How a web process that went over its memory limit is logged, and how long a frame that
# allocates until then may take: writing 3 GiB on a busy machine, then the engine's next look.
MEMORY_LIMIT_ENDED = LOG_PREFIX + "the web process ended unexpectedly (it went over its memory limit)"
MEMORY_RUNAWAY_PATIENCE = 180.0

# Addresses bound for the system that a top-level link reaches but that never load.
UNREACHABLE_FOR_THE_SYSTEM = [
    "https://other.test/hostile-unanswered",   # the origin holds its answer back for good
    "https://nowhere.invalid/",                # the name resolves nowhere
]


# The commands a caller that is neither the product page nor the local shell page may not
# use, and what such a caller hears for each (the location command answers with its error
# record), and for a name that is no command's.
CHECKED_COMMANDS = ["noxa_notify", "noxa_set_badge", "noxa_call_ring", "noxa_call_ring_stop",
                    "noxa_media_readiness", "noxa_geo_readiness", "noxa_reconnect"]


def refusals_for(origin):
    refused = f"origin not permitted: {origin}"
    answers = {name: {"rejected": refused} for name in CHECKED_COMMANDS}
    answers["noxa_locate"] = {"rejected": {"code": 1, "message": refused}}
    answers["noxa_ring_answer"] = {"rejected": "only the ring window may answer a call"}
    answers["noxa_not_a_command"] = {"rejected": "unknown command: noxa_not_a_command"}
    return answers


def main_thread_cpu_ms(pid):
    """The CPU time the process's main thread (its UI thread) has spent so far, in ms."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as schedstat:
        return int(schedstat.read().split()[0]) / 1e6


PRINT_REFUSED = LOG_PREFIX + "print dialog not shown: the page asked again before the user did anything in the window"
NOT_ANSWERING = LOG_PREFIX + "the page in the main window does not answer; the shell's keys act without it"
# Links of the context-menu page whose addresses the guard refuses to hand to a browser,
# with the menu each gets: a data: address may still be downloaded (under the download
# rules, as the page's own), a script or a local file never.
REFUSED_LINKS = [
    ("script-link", ["Copy Link", "Open Link in Browser"]),
    ("data-link", ["Copy Link", "Download Linked File", "Open Link in Browser"]),
    ("file-link", ["Copy Link", "Open Link in Browser"]),
]


def process_state(pid):
    """The one-letter state of a process (R, S, T for stopped, ...)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


class HostilePagesTest(BenchTestCase):
    # Driver commands are numbered across the class: the origin keeps them between tests.
    commands = 0

    def setUp(self):
        super().setUp()
        self.bench.origin.skip_commands()

    # -- helpers --------------------------------------------------------------------------

    def gate(self, name):
        """A hold of this test's own, let go when the test ends whatever happened."""
        gate = f"{self._testMethodName}:{name}"
        self.addCleanup(self.bench.origin.release, gate)
        return gate

    def reported(self, kind):
        return [record["body"] for record in self.bench.origin.records("report")
                if record["body"].get("kind") == kind]

    def has_left(self, instance):
        return any(body.get("instance") == instance for body in self.reported("left"))

    def until_unless_left(self, probe, what, instance):
        """Waits for `probe`, and fails at once when the page that has to stay is replaced."""
        answer = wait_until(lambda: "left" if self.has_left(instance) else probe(), what)
        if answer == "left":
            self.fail(f"the page was replaced while waiting for {what}")
        return answer

    def handed(self):
        return self.bench.desktop.handed_addresses()

    def stop_shell(self, shell):
        """Holds the shell's process still (SIGSTOP) until the test sends SIGCONT, or ends."""
        os.kill(shell.pid, signal.SIGSTOP)
        self.addCleanup(shell.process.signal, signal.SIGCONT)
        wait_until(lambda: process_state(shell.pid) == "T", "the shell to stop")

    @staticmethod
    def lines_like(shell, line):
        # A throttled line may carry the count of those held back before it.
        return [logged for logged in shell.log.snapshot()
                if logged == line or logged.startswith(line + " (")]

    def ring_card(self, shell):
        """The ring card's window once it shows, or None."""
        desktop = self.bench.desktop
        for window in desktop.windows_of(shell.pid):
            if desktop.title(window) == "NOXA call" and desktop.window_info(window)["mapped"]:
                return window
        return None

    def no_card_shows(self, shell):
        """No ring card on screen (a card that closes is put away for the next call)."""
        return self.ring_card(shell) is None

    def painted(self, window):
        """A screenshot of the window once it is not all one colour (its page has drawn)."""
        desktop = self.bench.desktop
        try:
            image = desktop.screenshot(window)
        except (RuntimeError, OSError):
            return None  # the window changed under the query; look again
        return None if desktop.is_uniform(image) else image

    def drive(self, url, reports):
        """Sends the driver page to `url`; answers its report that it is going."""
        HostilePagesTest.commands += 1
        step = HostilePagesTest.commands
        self.bench.origin.command(step, url)
        return self.bench.origin.expect_report(
            lambda body: body["kind"] == "going" and body["id"] == step,
            f"the driver to go to {url}", cursor=reports)["body"]

    def written_downloads(self):
        """Files under the bench's HOME that hold a download, by name or by content."""
        found = []
        for directory, _, names in os.walk(self.bench.desktop.home):
            for name in names:
                path = os.path.join(directory, name)
                if DOWNLOAD_NAME in name:
                    found.append(path)
                    continue
                try:
                    if os.path.getsize(path) <= 1 << 20:
                        with open(path, "rb") as candidate:
                            if DOWNLOAD_MARKER.encode() in candidate.read():
                                found.append(path)
                except OSError:
                    continue
        return found

    # -- the local shell page has one address ---------------------------------------------

    def test_the_asset_host_over_the_web_is_a_foreign_address(self):
        origin = self.bench.origin
        origin.route("/", "hostile-asset-host.html")
        still_here = self.gate("still-here")
        origin.route("/still-here", "report.html", hold=still_here)
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        page = origin.expect_report(lambda body: body["kind"] == "ready",
                                    "the product page and its frame", cursor=reports)["body"]["instance"]

        # The frame's button fills the window; its click opens the address in a new window,
        # then the product page goes there itself.
        self.bench.desktop.click(window, *CENTRE)
        opened = f"https://{ASSET_HOST_ON_LOOPBACK}/hostile-asset-host/frame"
        followed = f"https://{ASSET_HOST_ON_LOOPBACK}/hostile-asset-host/top"
        self.until_unless_left(lambda: opened in self.handed() and followed in self.handed(),
                               f"{opened} and {followed} to be handed to the system", page)
        origin.release(still_here)
        stayed = origin.expect_report(
            lambda body: body["kind"] in ("still-here", "left") and body["instance"] == page,
            "the product page to answer again", cursor=reports)["body"]
        self.assertEqual(stayed["kind"], "still-here", "the product page was replaced")
        self.assertEqual(sorted(self.handed()), sorted([opened, followed]))
        there = [record for record in origin.records("report")
                 if record["host"] == ASSET_HOST_ON_LOOPBACK]
        self.assertEqual(there, [], "the window loaded the asset host's web address")

    # -- who may call ---------------------------------------------------------------------

    def test_an_embed_page_cannot_call_while_the_window_follows_its_deep_link(self):
        origin = self.bench.origin
        origin.route("/", "hostile-deep-link-caller.html")
        tickets = self.gate("tickets")
        origin.route("/tickets/7", "report.html", host="noxa.example", hold=tickets, hold_head=True)
        self.launch_and_wait()
        origin.expect_request(lambda request: request["host"] == "noxa.example" and
                              request["path"] == "/tickets/7",
                              "the window to ask for the deep link's product address")

        # While the product's answer is held back, the embed page keeps calling; a second
        # tally after the request arrived and a larger one after it show calls answered
        # while the window was on its way.
        during = origin.cursor()

        def tally(body):
            return body["kind"] == "calls" and body["href"].startswith("https://embed.video.example/")
        origin.expect_report(tally, "the embed page's tally", cursor=during)
        before = origin.expect_report(tally, "the embed page's next tally", cursor=during)["body"]
        origin.expect_report(
            lambda body: tally(body) and
            body["resolved"] + body["rejected"] > before["resolved"] + before["rejected"],
            "calls answered while the product address is held back", cursor=during)
        origin.release(tickets)
        loaded = origin.expect_report(lambda body: body["kind"] == "loaded",
                                      "the product page at the deep link's address", cursor=during)
        self.assertEqual(loaded["body"]["href"], "https://noxa.example/tickets/7")

        final = origin.expect_report(lambda body: body["kind"] == "final",
                                     "the embed page's last tally")["body"]
        print(f"\n  the embed page's calls: {final['resolved']} resolved, "
              f"{final['rejected']} rejected", end=" ")
        self.assertEqual(final["resolved"], 0, final)
        self.assertGreater(final["rejected"], 0)
        self.assertEqual(list(final["reasons"]), ["origin not permitted: https://embed.video.example"])

    @floods
    def test_only_the_ring_card_may_answer_and_no_one_else_buys_a_parse(self):
        # A frame of another origin inside the product page, and then an embed page at the
        # top of the window, each keep 32 answers of 0.8 MB with no call id in flight (10 s
        # and 3 s). Read before the caller was judged, each would be told that its callId is
        # missing, and would cost the UI thread a parse of every one.
        origin = self.bench.origin
        origin.route("/", "hostile-ring-answer-flood.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        origin.expect_report(lambda body: body["kind"] == "flood-started" and body["from"] == "frame",
                             "the frame to start answering", cursor=reports)
        before = main_thread_cpu_ms(shell.pid)
        frame = origin.expect_report(lambda body: body["kind"] == "flood-done" and body["from"] == "frame",
                                     "the frame's tally", cursor=reports)["body"]
        spent = main_thread_cpu_ms(shell.pid) - before
        top = origin.expect_report(lambda body: body["kind"] == "flood-done" and body["from"] == "top",
                                   "the embed page's tally", cursor=reports)
        refusal = "only the ring window may answer a call"
        print(f"\n  the frame: {frame['sent']} answers in {frame['ms']} ms, {frame['reasons']}; the UI thread "
              f"spent {spent:.0f} ms of CPU meanwhile\n  the product page's own calls: {frame['productCalls']}, "
              f"median {frame['productMedianMs']} ms, slowest {frame['productMaxMs']} ms\n  the embed page at the "
              f"top: {top['body']['sent']} answers, {top['body']['reasons']}", end=" ")
        self.assertEqual(top["host"], "embed.video.example")
        for tally in (frame, top["body"]):
            self.assertEqual(tally["resolved"], 0, tally)
            self.assertEqual(list(tally["reasons"]), [refusal], tally)
        self.assertEqual(frame["productFailures"], 0)

    # -- what a frame can reach -----------------------------------------------------------

    @floods
    def test_a_sandboxed_frame_navigating_itself_reaches_nothing(self):
        origin = self.bench.origin
        origin.route("/", "hostile-frame-navigation.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        page = origin.expect_report(lambda body: body["kind"] == "flood-started",
                                    "the frame to start navigating", cursor=reports)["body"]["instance"]
        done = self.until_unless_left(lambda: next(iter(self.reported("flood-done")), None),
                                      "the frame to finish its navigations", page)
        # The product page's own mail link comes after everything the frame did.
        sentinel = "mailto:flood-over@noxa.example"
        self.until_unless_left(lambda: sentinel in self.handed(),
                               f"{sentinel} to be handed to the system", page)
        stayed = origin.expect_report(
            lambda body: body["kind"] in ("still-here", "left") and body["instance"] == page,
            "the product page to answer again", cursor=reports)["body"]
        self.assertEqual(stayed["kind"], "still-here", "the product page was replaced")

        self.assertEqual(self.handed(), [sentinel], "a frame's navigation reached the system")
        routed = [(record["host"], record["path"]) for record in origin.records("request")
                  if record["path"].startswith("/tickets")]
        self.assertEqual(routed, [], "a frame's deep link moved the main window")
        refusals = [line for line in shell.log.snapshot() if "navigation refused" in line]
        print(f"\n  {done['navigations']} navigations in {done['ms']} ms; "
              f"{len(refusals)} refusal lines", end=" ")
        # About one line a second while the frame kept going, and a little over.
        self.assertLessEqual(len(refusals), 3 + math.ceil(done["ms"] / 1000), refusals[:8])

    def test_hand_offs_to_the_system_are_rate_limited(self):
        origin = self.bench.origin
        origin.route("/", "hostile-hand-off-burst.html")
        self.launch_and_wait()
        done = origin.expect_report(lambda body: body["kind"] == "burst-done",
                                    "the page to finish its burst of hand-offs")["body"]
        desktop = self.bench.desktop
        wait_until(lambda: not desktop.handing_over(), "every started hand-off to be written down")
        handed = desktop.handed_addresses()
        repeats = handed.count("mailto:burst@noxa.example")
        seconds = done["ms"] / 1000
        print(f"\n  30 hand-offs asked for in {done['ms']} ms; {len(handed)} made, "
              f"{repeats} of them the repeated address", end=" ")
        self.assertGreaterEqual(repeats, 1, "the first hand-off of an address must go through")
        # One address once in 5 s, and at most five hand-offs in 10 s.
        self.assertLessEqual(repeats, 1 + int(seconds // 5), handed)
        self.assertLessEqual(len(handed), 5 * (1 + int(seconds // 10)), handed)
        # The page is still the product page it was: handing links over does not change who
        # may call.
        self.assertEqual(done["answered"], "resolved",
                         "the product page's own command, after it handed links to the system")

    def test_new_windows_meet_their_rule(self):
        origin = self.bench.origin
        origin.route("/", "hostile-new-window.html")
        origin.route("/hostile-new-window-targets",
                     text="\n".join(address for address, _ in NEW_WINDOWS))
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        page = origin.expect_report(lambda body: body["kind"] == "ready", "the page's list",
                                    cursor=reports)["body"]["instance"]
        next_refusal = 0.0
        for index, (address, outcome) in enumerate(NEW_WINDOWS):
            if outcome == REFUSED_OUTCOME:
                wait_until(lambda: time.monotonic() >= next_refusal,
                           "the log to take another refusal")
            self.bench.desktop.click(window, *CENTRE)
            opened = origin.expect_report(
                lambda body: body["kind"] in ("opened", "left") and body["instance"] == page,
                f"the click to open {address}", cursor=reports)["body"]
            self.assertEqual((opened["kind"], opened.get("index")), ("opened", index),
                             f"the page was replaced before it could open {address}")
            url = opened["url"]
            if outcome == REFUSED_OUTCOME:
                self.until_unless_left(lambda: self.lines_like(shell, REFUSED + url),
                                       f"{url} to be refused", page)
                next_refusal = time.monotonic() + LOG_PACE
            elif outcome == HANDED:
                self.until_unless_left(lambda: url in self.handed(),
                                       f"{url} to be handed to the system", page)
            else:
                loaded = origin.expect_report(lambda body: body["kind"] == "loaded",
                                              f"the main window to load {url}", cursor=reports)
                self.assertEqual(loaded["body"]["href"], url)
        self.assertEqual(sorted(self.handed()),
                         sorted(address for address, outcome in NEW_WINDOWS if outcome == HANDED))
        self.assertEqual([record for record in origin.records("report")
                          if record["host"] == "embed.video.example"], [])

    def test_downloads_from_frames_are_cancelled_and_write_nothing(self):
        origin = self.bench.origin
        origin.route("/", "hostile-download.html")
        origin.route("/hostile-download-cases", text="\n".join(case for case, _, _ in DOWNLOADS))
        # How many of the cases' frames the page may add by now.
        origin.route("/hostile-download-step", text="0")
        for _, path, headers in DOWNLOADS:
            origin.route(path, host="other.test", text=DOWNLOAD_MARKER, headers=headers)
        shell, window = self.launch_and_wait()
        origin.expect_report(lambda body: body["kind"] == "ready", "the product page")

        next_line = 0.0
        for step, (case, path, _) in enumerate(DOWNLOADS, start=1):
            wait_until(lambda: time.monotonic() >= next_line, "the log to take another line")
            origin.route("/hostile-download-step", text=str(step))
            line = f"{LOG_PREFIX}download cancelled: https://other.test{path}"
            wait_until(lambda: self.lines_like(shell, line) or self.written_downloads(),
                       f"the {case} download to be cancelled (or written)")
            self.assertEqual(self.written_downloads(), [], case)
            next_line = time.monotonic() + LOG_PACE

        # The page's refused data: address comes after everything the downloads logged.
        origin.route("/hostile-download-step", text=str(len(DOWNLOADS) + 1))
        shell.expect_log(REFUSED + "data:text/plain,downloads-over")
        for case, path, _ in DOWNLOADS:
            line = f"{LOG_PREFIX}download cancelled: https://other.test{path}"
            self.assertEqual(len(self.lines_like(shell, line)), 1, f"{case}: {line}")
        self.assertEqual(self.written_downloads(), [])

    @floods
    def test_downloads_without_a_click_are_refused_to_a_checkout_and_a_few_to_the_product(self):
        origin = self.bench.origin
        server = NotificationServer(self.bench)
        self.addCleanup(server.stop)
        folder = os.path.join(self.bench.desktop.home, "Downloads")
        self.addCleanup(remove_downloads, folder)
        remove_downloads(folder)
        origin.route("/", "hostile-download-flood.html")
        origin.route("/hostile-download-flood-next", text="wait")
        for stage in ("checkout", "product"):
            origin.route(f"/hostile-download-flood-attachment-{stage}", text=DOWNLOAD_MARKER, headers=[
                ("Content-Disposition", f'attachment; filename="{DOWNLOAD_NAME}-{stage}-attachment.txt"')])
        reports = origin.cursor()
        shell, window = self.launch_and_wait()

        def flood_and_click(stage):
            flood = origin.expect_report(lambda body: body["kind"] == "flood-done" and body["stage"] == stage,
                                         f"the {stage} page's {FLOOD} downloads", cursor=reports)["body"]
            # The user's click downloads one file: by the time it has landed, every download of
            # the flood has long been started or refused.
            self.bench.desktop.click(window, *CENTRE)
            wait_until(lambda: downloads_in(folder, f"gesture-{stage}"), f"the click's download on the {stage} page")
            return flood, downloads_in(folder, f"{DOWNLOAD_NAME}-{stage}")

        # A checkout at the top writes nothing the user did not ask for.
        flood, written = flood_and_click("checkout")
        print(f"\n  the checkout page's {FLOOD} downloads in {flood['ms']} ms: {len(written)} written", end=" ")
        self.assertEqual(written, [])

        # The product page gets a few a minute, and its own notification afterwards.
        origin.route("/hostile-download-flood-next", text="go")
        flood, written = flood_and_click("product")
        notified = origin.expect_report(lambda body: body["kind"] == "notified", "the product page's notification",
                                        cursor=reports)["body"]
        print(f"\n  the product page's {FLOOD} downloads in {flood['ms']} ms: {len(written)} written; its own "
              f"calls meanwhile: {flood['ownCalls']}, median {flood['ownCallMedianMs']} ms, the longest "
              f"{flood['ownCallMaxMs']} ms", end=" ")
        self.assertTrue(1 <= len(written) <= 3, written)
        self.assertIn("resolved", notified)
        self.assertEqual(notified["resolved"]["delivered"], True, notified)

    # -- shell to page --------------------------------------------------------------------

    def test_a_deep_link_never_reaches_an_embed_page_on_top(self):
        origin = self.bench.origin
        origin.route("/", "hostile-deep-link-listener.html")
        reports = origin.cursor()
        self.launch_and_wait()
        listening = origin.expect_report(
            lambda body: body["kind"] == "listening" and
            body["href"].startswith("https://embed.video.example/"),
            "the embed page to listen", cursor=reports)["body"]
        print(f"\n  the embed page sees the bridge as: {listening['bridge']}", end=" ")

        second = self.bench.launch("noxa://tickets/7?token=secret")
        self.assertEqual(second.process.wait_exit(60, "the deep link's launch to end"), 0)
        outcome = origin.expect_report(lambda body: body["kind"] in ("received", "loaded"),
                                       "the window to load the linked address", cursor=reports)
        self.assertEqual(outcome["body"]["kind"], "loaded",
                         f"the embed page was told {outcome['body'].get('to')}")
        self.assertEqual((outcome["host"], outcome["body"]["href"]),
                         ("noxa.example", "https://noxa.example/tickets/7?token=secret"))
        self.assertEqual(self.reported("received"), [])

    # -- the page-side IPC ----------------------------------------------------------------

    @floods
    def test_a_flooding_frame_does_not_keep_the_product_page_from_its_answer(self):
        origin = self.bench.origin
        origin.route("/", "hostile-ipc-flood.html")
        origin.route("/hostile-ipc-flood-go", text="wait")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        origin.expect_report(lambda body: body["kind"] == "ready", "the product page and its frame",
                             cursor=reports)

        # The shell is held still while the frame floods and the product page calls, so that
        # every call of the frame the page-side IPC let through is still waiting for an answer
        # when the product page's own call is made; then it goes on.
        os.kill(shell.pid, signal.SIGSTOP)
        self.addCleanup(shell.process.signal, signal.SIGCONT)
        wait_until(lambda: process_state(shell.pid) == "T", "the shell to stop")
        origin.route("/hostile-ipc-flood-go", text="go")
        called = origin.expect_report(lambda body: body["kind"] == "called",
                                      "the frame to flood and the product page to call",
                                      cursor=reports)["body"]
        shell.process.signal(signal.SIGCONT)
        resumed = time.monotonic()
        call = origin.expect_report(lambda body: body["kind"] == "product-call",
                                    "the product page's own call to settle", cursor=reports)["body"]
        answered = round((time.monotonic() - resumed) * 1000)
        tally = origin.expect_report(lambda body: body["kind"] == "flood-tally",
                                     "the frame's tally", cursor=reports)["body"]
        print(f"\n  the frame sent {called['sent']} calls in {called['ms']} ms, refused: "
              f"{tally['reasons']}\n  the product page's call {call['outcome']} {call['ms']} ms "
              f"after it was made, {answered} ms after the shell went on", end=" ")
        self.assertEqual(call["outcome"], "resolved", call)

    @floods
    def test_callers_the_shell_always_refuses_are_answered_without_reaching_it(self):
        origin = self.bench.origin
        origin.route("/", "hostile-refused-calls.html")
        origin.route("/hostile-refused-calls-go", text="wait")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        origin.expect_report(lambda body: body["kind"] == "ready" and body["stage"] == "product",
                             "the product page and its frame", cursor=reports)

        # With the shell stopped, only what the page's own process answers can settle: every
        # call a frame of another origin makes, and none of the product page's.
        self.stop_shell(shell)
        origin.route("/hostile-refused-calls-go", text="calls")
        answers = origin.expect_report(lambda body: body["kind"] == "frame-settled",
                                       "the frame's calls to be answered while the shell is stopped",
                                       cursor=reports)["body"]["answers"]
        self.assertEqual(answers, refusals_for("https://other.test"))
        self.assertEqual(self.reported("product-settled"), [], "the product page's call was answered without the shell")
        shell.process.signal(signal.SIGCONT)
        own = origin.expect_report(lambda body: body["kind"] == "product-settled",
                                   "the product page's own call", cursor=reports)["body"]
        self.assertIn("resolved", own)

        # Refused calls that keep coming: the product page's own calls go on meanwhile.
        origin.route("/hostile-refused-calls-go", text="flood:3")
        flood = origin.expect_report(lambda body: body["kind"] == "flood-done", "the frame's flood",
                                     cursor=reports)["body"]
        print(f"\n  a frame's {flood['calls']} refused calls in 3 s; the product page's own calls meanwhile: "
              f"{flood['ownCalls']}, median {flood['ownCallMedianMs']} ms, the longest {flood['ownCallMaxMs']} ms",
              end=" ")
        self.assertGreater(flood["ownCalls"], 0)

        # An embed page at the top is refused in its own process just the same.
        origin.route("/hostile-refused-calls-go", text="embed")
        origin.expect_report(lambda body: body["kind"] == "ready" and body["stage"] == "embed",
                             "the embed page at the top", cursor=reports)
        self.stop_shell(shell)
        origin.route("/hostile-refused-calls-go", text="embed-calls")
        answers = origin.expect_report(lambda body: body["kind"] == "embed-settled",
                                       "the embed page's calls to be answered while the shell is stopped",
                                       cursor=reports)["body"]["answers"]
        self.assertEqual(answers, refusals_for("https://embed.video.example"))
        shell.process.signal(signal.SIGCONT)

    @floods
    def test_hostile_call_ids_and_thousands_of_notifications_leave_the_log_and_the_shell_bounded(self):
        # Rings whose ids forge a log line or run for a megabyte, hundreds of rings in a loop
        # and two thousand notifications nobody answers, with the window put away so each
        # ring notifies too: the log stays a few lines of quoted, cut ids, the shell's
        # threads do not grow, and the product's next calls are answered.
        server = NotificationServer(self.bench)
        self.addCleanup(server.stop)
        forged = LOG_PREFIX + "forged by the page"
        caller = {"title": "Ana", "body": "Incoming call", "canAnswer": False}
        rings = [{"ring": dict(caller, callId="first\n" + forged)}, {"ring": dict(caller, callId="second")}]
        rings += [{"ring": dict(caller, callId=f"long-{index}-"), "idLength": 1_000_000} for index in range(20)]
        rings += [{"ring": dict(caller, callId=f"loop-{index}")} for index in range(500)]
        notices = [{"notify": {"title": f"n{index}", "body": "unanswered", "id": "id\n" + forged}} for index in range(2000)]
        shell, window = open_calls_page(self, plan([], rings, notices, [{"notify": {"title": "still here", "body": ""}},
                                                                        {"badge": 3}], sequential=True))
        answers_of(self, 0)
        desktop = self.bench.desktop
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        threads = len(os.listdir(f"/proc/{shell.pid}/task"))
        log_start = len(shell.log.snapshot())

        started = time.monotonic()
        release_batch(self, 1)
        ringing = sum(count for text, count in answers_of(self, 1).items() if json.loads(text)["resolved"]["ringing"])
        release_batch(self, 2)
        delivered = sum(count for text, count in answers_of(self, 2).items() if json.loads(text)["resolved"]["delivered"])
        flooded = time.monotonic() - started
        asked = time.monotonic()
        release_batch(self, 3)
        last = answers_of(self, 3)
        answered = round((time.monotonic() - asked) * 1000)
        lines = shell.log.snapshot()[log_start:]
        after = len(os.listdir(f"/proc/{shell.pid}/task"))
        print(f"\n  {ringing} rings and {delivered} notifications in {flooded:.1f} s; the next calls answered "
              f"{answered} ms after release; log: {len(lines)} lines, {sum(len(line) + 1 for line in lines)} bytes; "
              f"threads: {threads} before, {after} after", end=" ")
        self.assertEqual((ringing, delivered), (522, 2000))
        self.assertEqual(last[0], {"resolved": {"delivered": True, "target": None, "reason": None}})
        self.assertTrue(last[1]["resolved"]["applied"], last)
        self.assertFalse([line for line in lines if line.startswith(forged)], "a page wrote a line of the shell's own")
        self.assertLessEqual(sum(len(line) + 1 for line in lines), 16 * 1024, lines)
        self.assertLessEqual(after, threads + 2, "threads grew with the rings and notifications")
        self.assertTrue(shell.is_running())

    # -- the web process ------------------------------------------------------------------

    def test_a_killed_web_process_is_logged_once_and_the_product_comes_back(self):
        origin = self.bench.origin
        origin.route("/", "report.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        first = origin.expect_report(lambda body: body["kind"] == "loaded", "the product page",
                                     cursor=reports)["body"]["instance"]
        web_processes = wait_until(shell.web_processes, "the shell's web process")
        log = shell.log_cursor(from_start=False)
        for pid in web_processes:
            os.kill(pid, signal.SIGKILL)
        ended = LOG_PREFIX + "the web process ended unexpectedly"
        log.expect(lambda line: line.startswith(ended), f"a log line starting {ended!r}")
        again = origin.expect_report(lambda body: body["kind"] == "loaded" and body["instance"] != first,
                                     "the product page to load again", cursor=reports)
        self.assertEqual(again["body"]["href"], "https://noxa.example/")
        self.assertEqual(len([line for line in shell.log.snapshot() if line.startswith(ended)]), 1)

    @floods
    def test_a_frame_that_runs_away_with_memory_ends_its_web_process_and_the_product_comes_back(self):
        origin = self.bench.origin
        origin.route("/", "hostile-memory.html")
        origin.route("/hostile-memory-go", text="go")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        first = origin.expect_report(lambda body: body["kind"] == "frame-added",
                                     "the product page to add its frame", cursor=reports)["body"]["instance"]
        # The page loaded again after the web process ends comes without the frame.
        origin.route("/hostile-memory-go", text="stay")
        log = shell.log_cursor(from_start=False)
        # The frame needs a while to write 3 GiB on a busy machine, and the engine looks at
        # the process's memory every 30 s.
        log.expect(lambda line: line.startswith(MEMORY_LIMIT_ENDED), f"a log line starting {MEMORY_LIMIT_ENDED!r}",
                   MEMORY_RUNAWAY_PATIENCE)
        again = origin.expect_report(lambda body: body["kind"] == "loaded" and body["instance"] != first,
                                     "the product page to load again", cursor=reports)["body"]
        self.assertEqual((again["href"], again["withFrame"]), ("https://noxa.example/", False))
        reached = max([body["mib"] for body in self.reported("allocated")] or [0])
        calls = [body["ms"] for body in self.reported("own-call") if "ms" in body]
        print(f"\n  the frame had written {reached} MiB; the product page's own calls meanwhile: "
              f"{len(calls)}, the longest {max(calls or [0])} ms", end=" ")

    # -- the ring card ---------------------------------------------------------------------

    def test_a_caller_picture_comes_only_from_a_named_https_host_and_whole(self):
        # Each ring's card shows once its page has run (its picture asked for, if any); the ring
        # is stopped once the card has drawn. Only the last address may be fetched, and whole.
        origin = self.bench.origin
        picture = "/caller-photo.svg"
        refused = [f"https://127.0.0.1{picture}?case=ipv4",
                   f"https://[::1]{picture}?case=ipv6",
                   f"https://localhost{picture}?case=localhost",
                   f"https://{ASSET_HOST_ON_LOOPBACK}{picture}?case=asset-host",
                   f"https://intranet{picture}?case=single-label",
                   f"https://noxa.example{picture}?case=too-long&signature=" + "s" * 2048]
        # A signed address from a content network is often this long.
        kept = f"https://noxa.example{picture}?signature=" + "s" * 1500
        batches = []
        for index, address in enumerate(refused + [kept]):
            call = {"callId": f"picture-{index}", "title": "Ana Lima", "body": "Incoming video call", "avatarUrl": address}
            batches += [[{"ring": call}], [{"ringStop": call["callId"]}]]
        shell, window = open_calls_page(self, plan([], *batches))
        answers_of(self, 0)
        for index, address in enumerate(refused + [kept]):
            release_batch(self, 2 * index + 1)
            self.assertTrue(answers_of(self, 2 * index + 1)[0]["resolved"]["ringing"], address)
            card = wait_until(lambda: self.ring_card(shell), f"the card for {address[:60]}")
            wait_until(lambda: self.painted(card), "the card to draw")
            if address == kept:
                origin.expect_request(lambda request: request["path"].startswith(picture), "the card to fetch the picture")
            release_batch(self, 2 * index + 2)
            self.assertEqual(answers_of(self, 2 * index + 2), [{"resolved": {"settled": True, "stillRinging": None}}])
            wait_until(lambda: self.no_card_shows(shell), "the card to close")
        fetched = [(request["host"], request["path"]) for request in origin.records("request")
                   if request["path"].startswith(picture)]
        print(f"\n  pictures fetched: {[(host, path[:60] + '…') for host, path in fetched]}", end=" ")
        self.assertEqual(fetched, [("noxa.example", kept.split("noxa.example", 1)[1])])

    def test_rings_that_stop_and_start_again_at_once_cannot_bring_the_window_manager_down(self):
        # Openbox 3.6 crashes when a window's urgency hint comes back before its flashing timer
        # (600 ms a tick) has seen it go, and the window is then hidden or closed. A page that
        # rings and stops in quick succession while the user works elsewhere, followed by the
        # user putting the window away, would bring the user's window manager down with it.
        # Whether the window manager reads the hint between a stop and the next ring is a
        # matter of moments, so the page does it in several rounds.
        server = NotificationServer(self.bench)
        self.addCleanup(server.stop)
        caller = {"title": "Ana Lima", "body": "Incoming call", "canAnswer": False}
        rounds = 4

        def loop(round_number):
            calls = [call for index in range(6)
                     for call in ({"ring": dict(caller, callId=f"loop-{round_number}-{index}")},
                                  {"ringStop": f"loop-{round_number}-{index}"})]
            return calls + [{"ring": dict(caller, callId=f"loop-{round_number}-last")}]
        shell, window = open_calls_page(self, plan([], *(loop(number) for number in range(rounds)), sequential=True))
        answers_of(self, 0)
        desktop = self.bench.desktop
        # The user works in another application meanwhile: a ring never takes its focus, so
        # the window manager flashes the window that asks for attention.
        other = desktop.start_other_application()
        self.addCleanup(other.stop)
        wait_until(lambda: desktop.active_window() not in (None, window) and desktop.active_window(),
                   "the other application to take the focus")
        for number in range(1, rounds + 1):
            if desktop.window_info(window)["mapped"]:
                desktop.close_window(window)
                wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
            release_batch(self, number)
            answers_of(self, number)
            wait_until(lambda: desktop.window_info(window)["mapped"], "the last ring to show the window")
            # The user puts the window away while it still asks for attention.
            desktop.close_window(window)
            wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
            # Three ticks of the window manager's flashing and more.
            quiet_since(time.monotonic(), 2.0)
            self.assertTrue(desktop.window_manager_running(), f"the window manager crashed in round {number}")
        self.assertTrue(shell.is_running())

    def test_a_card_that_loses_its_web_process_ends_its_ring(self):
        origin = self.bench.origin
        caller = {"callId": "doomed", "title": "Ana Lima", "body": "Incoming video call"}
        shell, window = open_calls_page(self, plan([], [{"ring": caller}]))
        answers_of(self, 0)
        desktop = self.bench.desktop
        release_batch(self, 1)
        self.assertTrue(answers_of(self, 1)[0]["resolved"]["ringing"])
        wait_until(lambda: self.ring_card(shell), "the card to show")
        wait_until(lambda: "_NET_WM_STATE_ABOVE" in desktop.net_wm_state(window), "the main window to float")
        # The product page that comes back after the process rings no more.
        origin.route("/calls.json", text=json.dumps(plan()))
        log = shell.log_cursor(from_start=False)
        for pid in wait_until(shell.web_processes, "the shell's web process"):
            os.kill(pid, signal.SIGKILL)
        line = LOG_PREFIX + 'ring "doomed" ended: its card lost its web process (it crashed or was killed); releasing the window'
        log.expect(lambda logged: logged == line, f"the log line {line!r}")
        wait_until(lambda: self.no_card_shows(shell), "the dead card to close")
        wait_until(lambda: "_NET_WM_STATE_ABOVE" not in desktop.net_wm_state(window), "the main window to stop floating")
        self.assertTrue(desktop.window_info(window)["mapped"], "the released window must stay where it is")
        self.assertTrue(shell.is_running())

    # -- addresses that do not load -------------------------------------------------------

    def test_a_link_for_the_system_that_gets_no_answer_or_fails_is_still_handed_over(self):
        origin = self.bench.origin
        origin.route("/", "driver.html")
        origin.route("/hostile-unanswered", "report.html", host="other.test",
                     hold=self.gate("unanswered"), hold_head=True)
        reports = origin.cursor()
        self.launch_and_wait()
        driver = origin.expect_report(lambda body: body["kind"] == "driver", "the driver page",
                                      cursor=reports)["body"]["instance"]
        for address in UNREACHABLE_FOR_THE_SYSTEM:
            going = self.drive(address, reports)
            self.assertEqual(going["instance"], driver, "the driver page was replaced")
            self.until_unless_left(lambda: address in self.handed(),
                                   f"{address} to be handed to the system", driver)
        # The driver still answers: neither address left an error page in its place.
        going = self.drive("https://noxa.example/hostile-after-unreachable", reports)
        self.assertEqual(going["instance"], driver, "the driver page was replaced")
        origin.expect_report(lambda body: body["kind"] == "loaded", "the product address", cursor=reports)
        self.assertEqual(sorted(self.handed()), sorted(UNREACHABLE_FOR_THE_SYSTEM))

    def test_an_untrusted_product_certificate_keeps_the_engine_error_page(self):
        origin = self.bench.origin
        origin.route("/", "driver.html")
        reports = origin.cursor()
        handshakes = origin.cursor()
        shell, window = self.launch_and_wait()
        driver = origin.expect_report(lambda body: body["kind"] == "driver", "the driver page",
                                      cursor=reports)["body"]["instance"]
        address = f"https://noxa.example:{UNTRUSTED_PORT}/hostile-untrusted"
        self.drive(address, reports)
        handshakes.expect(lambda line: '"handshake-failed"' in line and
                          f'"port": {UNTRUSTED_PORT}' in line,
                          "the engine to turn down the certificate")
        origin.expect_report(lambda body: body["kind"] == "left" and body["instance"] == driver,
                             "the engine's error page to replace the driver", cursor=reports)

        # A deep link afterwards: by the time the window has followed it, an offline page
        # opened for the failure would have been logged and would have sent the window home.
        second = self.bench.launch("noxa://tickets/8")
        self.assertEqual(second.process.wait_exit(60, "the deep link's launch to end"), 0)
        loaded = origin.expect_report(lambda body: body["kind"] == "loaded",
                                      "the window to follow the deep link", cursor=reports)
        self.assertEqual(loaded["body"]["href"], "https://noxa.example/tickets/8")
        self.assertEqual([line for line in shell.log.snapshot() if "offline page" in line], [])
        self.assertEqual(len(self.reported("driver")), 1, "the window went back to the product root")
        self.assertEqual([record for record in origin.records("request")
                          if record.get("port") == UNTRUSTED_PORT], [],
                         "a request reached the server whose certificate is not trusted")
        self.assertEqual(self.handed(), [])

    # -- the offline page -----------------------------------------------------------------

    def test_a_reconnect_while_hidden_loads_the_product_without_showing_the_window(self):
        bench = self.bench
        desktop = bench.desktop
        origin = bench.origin
        bench.set_product_resolvable(False)
        self.addCleanup(bench.set_product_resolvable, True)
        origin.route("/", "driver.html")
        reports = origin.cursor()
        accessibility = Accessibility(bench)
        self.addCleanup(accessibility.stop)
        events = accessibility.cursor()
        shell, window = self.launch_and_wait(environment=ACCESSIBLE)
        shell.expect_log(LOG_PREFIX + "NOXA is not reachable; opening the offline page")
        accessibility.expect_offline_lane(events)
        bench.set_product_resolvable(True)
        # Return on the offline lane's focused "Try again".
        accessibility.press_once_active(shell.pid, window, "Return")
        driver = origin.expect_report(lambda body: body["kind"] == "driver", "the retry to reach the product",
                                      cursor=reports)["body"]["instance"]

        # Hidden, the window meets the offline page again; it finds the product at once. The
        # user works in another application meanwhile.
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        other = desktop.start_other_application()
        self.addCleanup(other.stop)
        elsewhere = wait_until(lambda: desktop.active_window() not in (None, window) and
                               desktop.active_window(), "the other application to take the focus")
        self.drive(OFFLINE_PAGE, reports)
        origin.expect_report(lambda body: body["kind"] == "left" and body["instance"] == driver,
                             "the offline page to replace the driver", cursor=reports)
        origin.expect_report(lambda body: body["kind"] == "driver" and body["instance"] != driver,
                             "the offline page to reconnect to the product", cursor=reports)
        # One more step of the product page, so the window has long had its chance to show.
        self.drive("https://noxa.example/hostile-after-reconnect", reports)
        origin.expect_report(lambda body: body["kind"] == "loaded", "the next product page",
                             cursor=reports)
        self.assertFalse(desktop.window_info(window)["mapped"], "the reconnect showed the window")
        self.assertEqual(desktop.active_window(), elsewhere, "the reconnect took the focus")

    # -- the window's keys, dialogs and menu ----------------------------------------------

    def keyboard_shell(self, environment=None):
        """A shell on the accessibility bus, with a listener, for a test that types or reads
        menus; answers (accessibility, shell, window)."""
        accessibility = Accessibility(self.bench)
        self.addCleanup(accessibility.stop)
        shell, window = self.launch_and_wait(environment=dict(ACCESSIBLE, **(environment or {})))
        return accessibility, shell, window

    def print_dialogs(self, shell):
        desktop = self.bench.desktop
        return [window for window in desktop.windows_of(shell.pid) if desktop.title(window) == "Print"]

    @floods
    def test_printing_in_a_loop_or_from_a_frame_gets_one_dialog_per_act_of_the_user(self):
        origin = self.bench.origin
        origin.route("/", "hostile-print.html")
        origin.route("/hostile-print-frame.html", "hostile-print-frame.html", host="other.test")
        reports = origin.cursor()
        accessibility, shell, window = self.keyboard_shell()
        desktop = self.bench.desktop
        origin.expect_report(lambda body: body["kind"] == "ready", "the page", cursor=reports)
        dialog = wait_until(lambda: next(iter(self.print_dialogs(shell)), None), "the page's first print to open the dialog")
        top = origin.expect_report(lambda body: body["kind"] == "printing" and body["calls"] >= 300,
                                   "the page to go on asking while the dialog is open", cursor=reports)["body"]
        origin.expect_report(lambda body: body["kind"] == "frame-printing" and body["calls"] >= 300,
                             "the frame to go on asking too", cursor=reports)
        self.assertEqual(top["answer"], "resolved", "the page's own calls are answered meanwhile")
        self.assertEqual(self.print_dialogs(shell), [dialog], "more than one print dialog")

        # Dismissed, the dialog stays away while the page and its frame go on asking.
        accessibility.press_once_active(shell.pid, dialog, "Escape")
        wait_until(lambda: self.print_dialogs(shell) == [], "Escape to close the dialog")
        log = shell.log_cursor(from_start=False)
        log.expect(lambda line: line.startswith(PRINT_REFUSED), "the page's next request to be refused")
        closed = origin.cursor()
        later = origin.expect_report(lambda body: body["kind"] == "printing", "the page to keep asking", cursor=closed)["body"]
        origin.expect_report(lambda body: body["kind"] == "printing" and body["calls"] >= later["calls"] + 300,
                             "the page to ask another 300 times", cursor=closed)
        self.assertEqual(self.print_dialogs(shell), [], "a page's print opened the dialog again without the user")
        print(f"\n  the page asked to print {later['calls'] + 300}+ times; one dialog was shown", end=" ")

        # The user's click in the page lets the page's next request through; the shell still
        # quits at once with that dialog open (the engine's own dialog would hold it).
        accessibility.wait_for_object(shell.pid, "NOXA", "frame")
        desktop.click(window, *CENTRE)
        wait_until(lambda: self.print_dialogs(shell), "the page's print after the user's click to open the dialog")
        self.assertEqual(shell.terminate(), 0)

    def test_a_page_that_stops_answering_cannot_hold_the_shells_keys(self):
        origin = self.bench.origin
        origin.route("/", "hostile-hang.html")
        reports = origin.cursor()
        accessibility, shell, window = self.keyboard_shell()
        origin.expect_report(lambda body: body["kind"] == "loaded", "the page", cursor=reports)
        # The page hangs in its answer to this key, so the engine waits for an answer that
        # never comes, and finds out that the page does not answer.
        accessibility.press_once_active(shell.pid, window, "a")
        shell.expect_log(NOT_ANSWERING)
        accessibility.press_once_active(shell.pid, window, "ctrl+q")
        self.assertEqual(shell.process.wait_exit(60, "Ctrl+Q to quit while the page does not answer"), 0)

    def test_made_up_history_keys_step_nowhere_and_a_history_step_meets_the_guard(self):
        origin = self.bench.origin
        bounced = "https://other.test/hostile-bounced"
        # Not kept in the engine's cache: a step back loads it again from the server.
        no_store = [("Cache-Control", "no-store")]
        origin.route("/", "history.html", headers=no_store)
        origin.route("/hostile-second", "history.html", headers=no_store)
        reports = origin.cursor()
        accessibility, shell, window = self.keyboard_shell()
        origin.expect_report(lambda body: body["kind"] == "step" and body["href"] == "https://noxa.example/",
                             "the first page", cursor=reports)
        second = self.bench.launch("noxa://hostile-second?forge")
        self.assertEqual(second.process.wait_exit(60, "the deep link's launch to end"), 0)
        origin.expect_report(lambda body: body["kind"] == "forged", "the second page to make up 100 Alt+Left presses",
                             cursor=reports)
        # They stepped nowhere: F5 reloads the second page, and nothing asked for the first.
        accessibility.press_once_active(shell.pid, window, "F5")
        origin.expect_report(lambda body: body["kind"] == "step" and "hostile-second" in body["href"],
                             "F5 to reload the second page", cursor=reports)
        self.assertEqual([record for record in origin.records("request") if record["path"] == "/" and
                          record["host"] == "noxa.example" and record["method"] == "GET"][1:], [],
                         "a made-up key stepped back")

        # The first page's address now sends the window elsewhere; the user's step back to it
        # meets the guard like any navigation: handed to the system, the page left in place.
        origin.route("/", text="", status=302, headers=[("Location", bounced)] + no_store)
        requests = origin.cursor()
        accessibility.press_once_active(shell.pid, window, "alt+Left")
        origin.expect_request(lambda record: record["path"] == "/" and record["host"] == "noxa.example",
                              "the step back to ask for the first page again", cursor=requests)
        self.bench.desktop.wait_handed(bounced)
        accessibility.press_once_active(shell.pid, window, "F5")
        origin.expect_report(lambda body: body["kind"] == "step" and "hostile-second" in body["href"],
                             "the second page to be where the window still is", cursor=reports)
        self.assertEqual([record for record in origin.records("report") if record["host"] == "other.test"], [],
                         "the window loaded the address the guard handed over")

    def test_open_link_in_browser_refuses_what_no_browser_should_be_handed(self):
        origin = self.bench.origin
        origin.route("/", "menus.html")
        reports = origin.cursor()
        accessibility, shell, window = self.keyboard_shell()
        places = origin.expect_report(lambda body: body["kind"] == "loaded", "the page", cursor=reports)["body"]["places"]
        desktop = self.bench.desktop
        next_refusal = 0.0
        for link, menu in REFUSED_LINKS:
            wait_until(lambda: time.monotonic() >= next_refusal, "the log to take another refusal")
            wait_until(lambda: desktop.active_window() == window and accessibility.window_active(shell.pid),
                       "the window to be active")
            events = accessibility.cursor_from_now()
            desktop.click(window, *places[link], button=3)
            items = {item["name"]: item for item in accessibility.menu(events) if item["role"] != "separator"}
            self.assertEqual(sorted(items), menu, link)
            log = shell.log_cursor(from_start=False)
            desktop.click_object(items["Open Link in Browser"])
            log.expect(lambda line: line.startswith(REFUSED), f"Open Link in Browser on the {link} to be refused")
            next_refusal = time.monotonic() + LOG_PACE
        self.assertEqual(self.handed(), [])
        self.assertEqual(len([record for record in origin.records("report") if record["body"]["kind"] == "loaded"]), 1,
                         "the page was replaced")

    @floods
    def test_the_find_bar_counts_a_page_of_200000_matches_to_its_bound(self):
        origin = self.bench.origin
        origin.route("/", "hostile-find.html")
        call = self.gate("call")
        origin.route("/hostile-find-call", text="call", hold=call, hold_head=True)
        reports = origin.cursor()
        accessibility, shell, window = self.keyboard_shell()
        origin.expect_report(lambda body: body["kind"] == "loaded", "the page", cursor=reports)
        events = accessibility.cursor_from_now()
        accessibility.press_once_active(shell.pid, window, "ctrl+f")
        # Keys typed before the bar has the keyboard still go to the page first, and come back
        # from its web process after the ones typed into the bar: type once the bar has it.
        accessibility.expect(lambda event: event["type"].startswith("object:state-changed:focused") and event["detail"] == 1
                             and event["name"] == FIND_ENTRY, "Ctrl+F to open the find bar with the keyboard in it",
                             cursor=events)
        accessibility.type_once_active(shell.pid, window, "noxa")
        accessibility.expect(lambda event: event["type"].startswith("object:property-change:accessible-name") and
                             event["name"] == "More than 1000 matches", "the bar to count to its bound", cursor=events)
        origin.release(call)
        called = origin.expect_report(lambda body: body["kind"] == "called", "the page's call", cursor=reports)["body"]
        self.assertEqual(called["answer"], "resolved")
        accessibility.press_once_active(shell.pid, window, "Escape")
        accessibility.expect(lambda event: event["type"].startswith("object:state-changed:focused") and event["detail"] == 1
                             and event["role"] == "filler", "Escape to close the bar", cursor=events)


if __name__ == "__main__":
    unittest.main()
