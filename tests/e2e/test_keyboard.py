"""Keyboard habits in the main window: F5 and Ctrl+R reload the page; Ctrl+plus, Ctrl+minus
and Ctrl+0 zoom it, and the zoom is there again after a restart."""

import unittest

from noxabench.testcase import BenchTestCase


class KeyboardTest(BenchTestCase):
    types_keys = True

    def focused_page(self):
        origin = self.bench.origin
        origin.route("/", "sizes.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait()
        loaded = origin.expect_report(lambda body: body["kind"] == "loaded", "the page", cursor=reports)["body"]
        return shell, window, loaded

    def test_f5_and_control_r_reload_the_page(self):
        origin = self.bench.origin
        shell, window, loaded = self.focused_page()
        seen = {loaded["instance"]}
        for key in ("F5", "ctrl+r"):
            reports = origin.cursor()
            self.press(shell, window, key)
            again = origin.expect_report(lambda body: body["kind"] == "loaded" and body["instance"] not in seen,
                                         f"{key} to reload the page", cursor=reports)["body"]
            seen.add(again["instance"])

    def test_zoom_steps_and_is_remembered_across_a_restart(self):
        origin = self.bench.origin
        shell, window, loaded = self.focused_page()
        natural = loaded["width"]
        reports = origin.cursor()
        self.press(shell, window, "ctrl+plus")
        larger = origin.expect_report(lambda body: body["kind"] == "size" and body["width"] < natural,
                                      "Ctrl+plus to zoom in", cursor=reports)["body"]["width"]
        reports = origin.cursor()
        self.press(shell, window, "ctrl+minus")
        self.press(shell, window, "ctrl+minus")
        origin.expect_report(lambda body: body["kind"] == "size" and body["width"] > natural,
                             "Ctrl+minus twice to zoom out past the page's own size", cursor=reports)
        reports = origin.cursor()
        self.press(shell, window, "ctrl+plus")
        self.press(shell, window, "ctrl+plus")
        origin.expect_report(lambda body: body["kind"] == "size" and body["width"] == larger,
                             "the zoom to be one step in again", cursor=reports)

        self.press(shell, window, "ctrl+q")
        self.assertEqual(shell.process.wait_exit(60, "the shell to quit"), 0)
        origin.mark()
        shell, window, loaded = self.focused_page()
        self.assertEqual(loaded["width"], larger, "the zoom was not remembered")
        reports = origin.cursor()
        self.press(shell, window, "ctrl+0")
        origin.expect_report(lambda body: body["kind"] == "size" and body["width"] == natural,
                             "Ctrl+0 to give the page its own size", cursor=reports)


if __name__ == "__main__":
    unittest.main()
