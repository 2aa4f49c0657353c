"""Media for calls: only the product page's top-level document may use the microphone and
camera; the user is asked once, in a native dialog, and the answer is remembered across
runs; embedded frames are refused without a question. The bench has no microphone or
camera, so the engine's own stand-in devices take their place (NOXA_MOCK_CAPTURE_DEVICES)."""

import json
import os
import unittest

from noxabench import LOG_PREFIX, Cursor, wait_until
from noxabench.bench import APPLICATION_ID
from noxabench.testcase import BenchTestCase

QUESTION = "Allow NOXA to use your microphone and camera?"
STAND_IN_DEVICES = {"NOXA_MOCK_CAPTURE_DEVICES": "1"}


def settled(origin, reports, what):
    """What each of the page's two top-level requests came to, by request number. The engine
    may settle the second before the first (a remembered or repeated denial is answered
    without a question), so each is looked for from where `reports` stood, not after the
    other; `reports` then moves past both."""
    outcomes, last = {}, reports.position
    for request in (1, 2):
        search = Cursor(reports.stream, reports.position)
        body = origin.expect_report(lambda body, request=request: body["kind"] == "top" and body["request"] == request,
                                    f"request {request} {what}", cursor=search)["body"]
        outcomes[request] = body["outcome"]
        last = max(last, search.position)
    reports.position = last
    return outcomes


class CallMediaTest(BenchTestCase):
    types_keys = True

    def dialogs(self, shell):
        desktop = self.bench.desktop
        return [window for window in desktop.windows_of(shell.pid)
                if desktop.title(window) == QUESTION and desktop.window_info(window)["mapped"]]

    def test_the_product_page_asks_once_and_frames_never(self):
        origin = self.bench.origin
        origin.route("/", "call-media.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait(environment=STAND_IN_DEVICES)

        frames = origin.expect_report(lambda body: body["kind"] == "frames", "the frames' requests to settle",
                                      cursor=reports)["body"]
        self.assertEqual(frames["outcomes"], {"product": "NotAllowedError", "embed": "NotAllowedError"})
        self.assertEqual(self.dialogs(shell), [], "an embedded frame's request put a question to the user")

        dialog = wait_until(lambda: self.dialogs(shell) and self.dialogs(shell)[0], "the question for the top-level request")
        self.press(shell, dialog, "alt+a")  # the dialog's "Allow"
        first = origin.expect_report(lambda body: body["kind"] == "top" and body["request"] == 1,
                                     "the first request to settle", cursor=reports)["body"]
        self.assertEqual(first["outcome"], "granted 2")
        wait_until(lambda: not self.dialogs(shell), "the question to close")
        second = origin.expect_report(lambda body: body["kind"] == "top" and body["request"] == 2,
                                      "the second request to settle without a question", cursor=reports)["body"]
        self.assertEqual(second["outcome"], "granted 2")

        offers = shell.expect_log(LOG_PREFIX + "the engine offers ", exact=False)
        print(f"\n  {offers.strip()}")

        with open(os.path.join(self.bench.desktop.state_home, APPLICATION_ID, "media-permissions.json")) as file:
            remembered = json.load(file)
        self.assertEqual(remembered["origins"], {"https://noxa.example": {"camera": "allow", "microphone": "allow"}})

        # The next run asks nothing: both of the page's requests are granted at once.
        shell.terminate()
        reports = origin.cursor()
        again, _ = self.launch_and_wait(environment=STAND_IN_DEVICES)
        self.assertEqual(settled(origin, reports, "of the next run"), {1: "granted 2", 2: "granted 2"})
        self.assertEqual(self.dialogs(again), [])

    def test_one_question_at_a_time_a_closed_one_is_asked_again_and_deny_is_remembered(self):
        origin = self.bench.origin
        origin.route("/", "call-media-prompt.html")
        remembered = os.path.join(self.bench.desktop.state_home, APPLICATION_ID, "media-permissions.json")

        # Two requests at once: one question, and the second waits behind it. Closed without
        # an answer, the question denies both this time (the engine refuses the document's
        # waiting request once one is denied) and remembers nothing.
        reports = origin.cursor()
        shell, window = self.launch_and_wait(environment=STAND_IN_DEVICES)
        question = wait_until(lambda: self.dialogs(shell) and self.dialogs(shell)[0], "the question")
        self.assertEqual(len(self.dialogs(shell)), 1, "a second request opened a second question")
        self.press(shell, question, "Escape")
        self.assertEqual(settled(origin, reports, "to settle"), {1: "NotAllowedError", 2: "NotAllowedError"})
        wait_until(lambda: not self.dialogs(shell), "the question to close")
        self.assertFalse(os.path.exists(remembered), "a question closed without an answer was remembered")

        # So the next run asks again; Deny is the answer, and it is remembered.
        shell.terminate()
        reports = origin.cursor()
        shell, window = self.launch_and_wait(environment=STAND_IN_DEVICES)
        question = wait_until(lambda: self.dialogs(shell) and self.dialogs(shell)[0], "the question, asked again")
        self.press(shell, question, "alt+d")  # the dialog's "Deny"
        self.assertEqual(settled(origin, reports, "to settle"), {1: "NotAllowedError", 2: "NotAllowedError"})
        with open(remembered) as file:
            self.assertEqual(json.load(file)["origins"], {"https://noxa.example": {"camera": "deny", "microphone": "deny"}})

        # And the run after that is refused without a question.
        shell.terminate()
        reports = origin.cursor()
        shell, window = self.launch_and_wait(environment=STAND_IN_DEVICES)
        self.assertEqual(settled(origin, reports, "to settle"), {1: "NotAllowedError", 2: "NotAllowedError"})
        self.assertEqual(self.dialogs(shell), [])

if __name__ == "__main__":
    unittest.main()
