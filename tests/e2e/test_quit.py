"""Ways to quit a shell whose close button only hides it: Ctrl+Q in its window, and the
launcher entry's Quit action (a launch with --quit), which reaches the running shell. Each
ends the process cleanly, with its window state saved, whatever is under way, a ring
included; a Quit with no shell running opens nothing."""

import os
import unittest

from noxabench import wait_until
from noxabench.notifications import NotificationServer
from noxabench.testcase import BenchTestCase
from test_notifications import answers_of, open_calls_page, plan, release_batch

CALLER = {"callId": "call-q", "title": "Ana", "body": "Incoming call", "canAnswer": False}


class QuitTest(BenchTestCase):
    types_keys = True

    def assert_ended_cleanly(self, shell):
        self.assertEqual(shell.process.wait_exit(60, "the shell to quit"), 0)
        self.assertEqual(shell.web_processes(), [], "a web process outlived the shell")
        self.assertTrue(os.path.exists(self.bench.state_file()), "the window state was not saved")

    def test_control_q_in_the_window_quits(self):
        self.bench.origin.route("/", "report.html")
        shell, window = self.launch_and_wait()
        self.bench.origin.expect_report(lambda body: body["kind"] == "loaded", "the product page")
        self.press(shell, window, "ctrl+q")
        self.assert_ended_cleanly(shell)

    def test_the_launchers_quit_reaches_the_running_shell_while_a_call_rings(self):
        server = NotificationServer(self.bench)
        self.addCleanup(server.stop)
        shell, window = open_calls_page(self, plan([], [{"ring": CALLER}]))
        answers_of(self, 0)
        release_batch(self, 1)
        self.assertTrue(answers_of(self, 1)[0]["resolved"]["ringing"])
        desktop = self.bench.desktop
        wait_until(lambda: any(desktop.title(w) == "NOXA call" for w in desktop.windows_of(shell.pid)),
                   "the ring card to open")
        # The window hidden, as a user leaves it.
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")

        quitter = self.bench.launch("--quit")
        self.assertEqual(quitter.process.wait_exit(60, "the Quit launch to hand over and end"), 0)
        self.assert_ended_cleanly(shell)

    def test_quit_during_a_download_ends_cleanly_and_leaves_no_partial_file(self):
        origin = self.bench.origin
        origin.route("/", "driver.html")
        gate = f"{self.id()}-download"
        # An attachment whose body streams its first part at once and then stalls until a
        # gate that is never opened before the quit: the download is half written.
        origin.route("/files/held", stream=(4 * 1024 * 1024, 512 * 1024), hold=gate,
                     headers=[("Content-Disposition", 'attachment; filename="held.bin"')])
        self.addCleanup(origin.release, gate)
        shell, window = self.launch_and_wait()
        origin.expect_report(lambda body: body["kind"] == "driver", "the driver page")
        origin.command(1, "https://noxa.example/files/held")
        folder = os.path.join(self.bench.desktop.home, "Downloads")

        def partial_files():
            try:
                return [name for name in os.listdir(folder) if os.path.getsize(os.path.join(folder, name)) > 0]
            except OSError:
                return []
        written = wait_until(partial_files, "the download to be half written into the download folder")
        print(f"\n  half written before the quit: {written}", end=" ")

        self.press(shell, window, "ctrl+q")
        self.assert_ended_cleanly(shell)
        self.assertEqual(os.listdir(folder), [], "a partial download was left behind")

    def test_quit_with_no_shell_running_opens_nothing(self):
        quitter = self.bench.launch("--quit")
        self.assertEqual(quitter.process.wait_exit(60, "the Quit launch to end"), 0)
        self.assertFalse(os.path.exists(self.bench.state_file()), "a Quit with nothing running opened a window")


if __name__ == "__main__":
    unittest.main()
