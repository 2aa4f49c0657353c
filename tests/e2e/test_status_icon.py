"""The status-area icon: where the desktop has a status area (a StatusNotifierWatcher on the
session bus, here the standalone one Debian packages), the shell registers its icon, whose
menu's "Show NOXA" brings the hidden window back and whose "Quit" ends the shell cleanly;
where it has none, the shell shows no icon and carries on."""

import re
import unittest

from noxabench import wait_until
from noxabench.processes import BenchProcess, run
from noxabench.testcase import BenchTestCase

WATCHER = "org.kde.StatusNotifierWatcher"


class StatusIconTest(BenchTestCase):
    def gdbus(self, *argv):
        return run(["gdbus", "call", "--session"] + list(argv), env=self.bench.desktop.environment())

    def start_watcher(self):
        watcher = BenchProcess("status-area", ["status-notifier-watcher"], self.bench.desktop.environment(),
                               self.bench.run_directory, capture=("stdout", "stderr"))
        self.addCleanup(watcher.stop)
        wait_until(lambda: "true" in self.gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                                "--method", "org.freedesktop.DBus.NameHasOwner", WATCHER),
                   "the status area to own its name")

    def registered_items(self):
        answer = self.gdbus("--dest", WATCHER, "--object-path", "/StatusNotifierWatcher", "--method",
                            "org.freedesktop.DBus.Properties.Get", WATCHER, "RegisteredStatusNotifierItems")
        return re.findall(r"'([^']+)'", answer)

    def test_the_icons_menu_shows_the_window_and_quits(self):
        self.start_watcher()
        self.bench.origin.route("/", "report.html")
        shell, window = self.launch_and_wait()
        item = wait_until(lambda: self.registered_items(), "the shell's icon to register")[0]
        service, _, path = item.partition("/")
        if path:
            path = "/" + path
        else:
            # The item registered its bus name only: its object is the one that serves the
            # item's interface.
            tree = run(["gdbus", "introspect", "--session", "--dest", service, "--object-path", "/", "--recurse"],
                       env=self.bench.desktop.environment())
            path = None
            for block in re.split(r"(?m)^\s*node ", tree):
                if "interface org.kde.StatusNotifierItem" in block:
                    path = block.split()[0]
                    break
            self.assertIsNotNone(path, tree)
        menu = re.search(r"objectpath '([^']+)'", self.gdbus(
            "--dest", service, "--object-path", path, "--method", "org.freedesktop.DBus.Properties.Get",
            "org.kde.StatusNotifierItem", "Menu")).group(1)

        def entries():
            layout = self.gdbus("--dest", service, "--object-path", menu, "--method", "com.canonical.dbusmenu.GetLayout",
                                "0", "@i -1", "@as []")
            return {label: identifier for identifier, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}
        items = wait_until(lambda: (lambda found: found if {"Show NOXA", "Quit"} <= set(found) else None)(entries()),
                           "the icon's menu to hold Show NOXA and Quit")

        desktop = self.bench.desktop
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        self.gdbus("--dest", service, "--object-path", menu, "--method", "com.canonical.dbusmenu.Event",
                   items["Show NOXA"], "clicked", "<0>", "0")
        wait_until(lambda: desktop.window_info(window)["mapped"], "Show NOXA to bring the window back")

        self.gdbus("--dest", service, "--object-path", menu, "--method", "com.canonical.dbusmenu.Event",
                   items["Quit"], "clicked", "<0>", "0")
        self.assertEqual(shell.process.wait_exit(60, "Quit to end the shell"), 0)

    def test_without_a_status_area_the_shell_runs_without_an_icon(self):
        self.bench.origin.route("/", "report.html")
        shell, window = self.launch_and_wait()
        self.bench.origin.expect_report(lambda body: body["kind"] == "loaded", "the product page")
        self.start_watcher()
        self.assertEqual(self.registered_items(), [], "an icon was registered with no status area at start-up")
        self.assertTrue(shell.is_running())


if __name__ == "__main__":
    unittest.main()
