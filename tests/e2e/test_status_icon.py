"""The status-area icon: where the desktop has a status area (a StatusNotifierWatcher on the
session bus, here the standalone one Debian packages), the shell registers its icon, whose
menu's "Show NOXA" brings the hidden window back and whose "Quit" ends the shell cleanly;
where it has none, the shell shows no icon and carries on. Its "Start at login", like
`noxa-desktop --start-at-login on|off`, writes and removes the desktop's autostart entry,
whose command starts the shell with its window hidden, ready for a call."""

import json
import os
import re
import unittest

from noxabench import wait_until
from noxabench.processes import BenchProcess, run
from noxabench.testcase import BenchTestCase
from test_notifications import answers_of, plan, release_batch, route_calls_page

WATCHER = "org.kde.StatusNotifierWatcher"
ENTRY_NAME = "example.noxa.desktop.desktop"
CALLER = {"callId": "call-login", "title": "Ana", "body": "Incoming call", "canAnswer": False}
# How GLib itself turns a desktop entry's Exec into a command (what a session's autostart
# runs), under Debian's own Python.
EXEC_OF_ENTRY = ("import json, sys\n"
                 "from gi.repository import Gio, GLib\n"
                 "entry = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                 "print(json.dumps(GLib.shell_parse_argv(entry.get_commandline())[1]))\n")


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

    def icon_menu(self, shell=None):
        """The menu of the shell's icon: (its bus name, its object path)."""
        def registered():
            for item in self.registered_items():
                if shell is None or str(shell.pid) in self.gdbus(
                        "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                        "org.freedesktop.DBus.GetConnectionUnixProcessID", item.partition("/")[0]):
                    return item
            return None
        item = wait_until(registered, "the shell's icon to register")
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
        return service, menu

    def menu_entries(self, service, menu):
        """The menu's items as a panel reads them over dbusmenu: {label: (id, toggle state)},
        the toggle state None for a plain item, 0 or 1 for a check item."""
        layout = self.gdbus("--dest", service, "--object-path", menu, "--method", "com.canonical.dbusmenu.GetLayout",
                            "0", "@i -1", "@as []")
        entries = {}
        for identifier, properties in re.findall(r"\((\d+), \{([^}]*)\}", layout):
            label = re.search(r"'label': <'([^']*)'>", properties)
            toggle = re.search(r"'toggle-state': <(\d+)>", properties)
            if label:
                entries[label.group(1)] = (identifier, int(toggle.group(1)) if toggle else None)
        return entries

    def click(self, service, menu, identifier):
        self.gdbus("--dest", service, "--object-path", menu, "--method", "com.canonical.dbusmenu.Event",
                   identifier, "clicked", "<0>", "0")

    def test_the_icons_menu_shows_the_window_and_quits(self):
        self.start_watcher()
        self.bench.origin.route("/", "report.html")
        shell, window = self.launch_and_wait()
        service, menu = self.icon_menu()

        def entries():
            return {label: identifier for label, (identifier, _) in self.menu_entries(service, menu).items()}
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

    def test_start_at_login_writes_an_entry_that_starts_the_shell_hidden_and_ready(self):
        desktop = self.bench.desktop
        entry = os.path.join(desktop.config_home, "autostart", ENTRY_NAME)
        self.addCleanup(lambda: os.path.exists(entry) and os.remove(entry))
        self.start_watcher()
        route_calls_page(self, plan([{"badge": 2}], [{"ring": CALLER}]))
        shell, window = self.launch_and_wait()
        service, menu = self.icon_menu(shell)

        def start_at_login():
            return self.menu_entries(service, menu).get("Start at login")
        switch, state = wait_until(start_at_login, "the icon's menu to offer Start at login")
        self.assertEqual(state, 0, "off until the user turns it on")
        self.assertFalse(os.path.exists(entry))

        # The command line reaches the running shell, whose menu follows it.
        switched = self.bench.launch("--start-at-login", "on")
        self.assertEqual(switched.process.wait_exit(60, "--start-at-login on to end"), 0)
        switched.process.stdout.wait_for(lambda line: "starts at login" in line and entry in line,
                                         "--start-at-login on to say where the entry is", 10)
        wait_until(lambda: start_at_login()[1] == 1, "the menu's item to show the entry is on")
        self.assertTrue(os.path.exists(entry))
        # The user's clicks switch it off and on again.
        self.click(service, menu, switch)
        wait_until(lambda: start_at_login()[1] == 0 and not os.path.exists(entry), "a click to remove the entry")
        self.click(service, menu, switch)
        wait_until(lambda: start_at_login()[1] == 1 and os.path.exists(entry), "a click to write the entry")
        run(["desktop-file-validate", entry])
        command = json.loads(run(["/usr/bin/python3", "-c", EXEC_OF_ENTRY, entry], env=desktop.environment()))
        self.assertEqual(command, [self.bench.shell_binary, "--hidden"])

        self.click(service, menu, self.menu_entries(service, menu)["Quit"][0])
        self.assertEqual(shell.process.wait_exit(60, "Quit to end the shell"), 0)

        # What the desktop runs at login: the page loads and answers, with no window shown.
        self.bench.origin.mark()
        hidden = self.bench.launch(*command[1:], program=command[0])
        self.assertEqual(answers_of(self, 0), [{"resolved": {"applied": True, "platform": "linux", "reason": None}}])
        self.assertEqual([window for window in desktop.windows_of(hidden.pid) if desktop.window_info(window)["mapped"]], [],
                         "a window was shown at login")
        # A call shows the card and raises the window.
        release_batch(self, 1)
        self.assertTrue(answers_of(self, 1)[0]["resolved"]["ringing"])
        wait_until(lambda: any(desktop.title(w) == "NOXA call" for w in desktop.windows_of(hidden.pid)), "the ring card to open")
        wait_until(lambda: any(desktop.title(w) == "NOXA" and desktop.window_info(w)["mapped"]
                               for w in desktop.windows_of(hidden.pid)), "the ring to raise the main window")

        # Switched off from the menu of the shell the desktop started, the entry is gone.
        service, menu = self.icon_menu(hidden)
        wait_until(lambda: start_at_login() and start_at_login()[1] == 1, "that shell's menu to show the entry is on")
        self.click(service, menu, start_at_login()[0])
        wait_until(lambda: not os.path.exists(entry), "Start at login to remove the entry")
        self.assertEqual(hidden.terminate(), 0)

        # With no shell running, the command line alone switches it.
        for value, status in (("on", 0), ("maybe", 2), ("off", 0)):
            switched = self.bench.launch("--start-at-login", value)
            self.assertEqual(switched.process.wait_exit(60, f"--start-at-login {value} to end"), status, value)
            self.assertEqual(os.path.exists(entry), value != "off", value)
        switched.process.stdout.wait_for(lambda line: "does not start at login" in line, "--start-at-login off to say so", 10)
        self.assertEqual([w for w in desktop.windows_of(switched.pid)], [], "switching opened a window")

    def test_without_a_status_area_the_shell_runs_without_an_icon(self):
        self.bench.origin.route("/", "report.html")
        shell, window = self.launch_and_wait()
        self.bench.origin.expect_report(lambda body: body["kind"] == "loaded", "the product page")
        self.start_watcher()
        self.assertEqual(self.registered_items(), [], "an icon was registered with no status area at start-up")
        self.assertTrue(shell.is_running())


if __name__ == "__main__":
    unittest.main()
