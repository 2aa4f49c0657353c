"""Keyboard and mouse habits in the main window. Every key reaches the page first, and the
shell acts only on a key the page did not take: F5 and Ctrl+R reload; Ctrl+plus, Ctrl+minus
and Ctrl+0 zoom, and the zoom is there again after a restart; Ctrl+Q quits; Ctrl+W hides the
window as its close button does; F11 toggles full screen; Alt+Left and Alt+Right, and the
mouse's back and forward buttons, step through the page's history; Ctrl+F opens a find bar
over the page; Ctrl+P prints through the desktop's print dialog. The context menu fits a
window onto one product."""

import os
import unittest
from urllib.parse import quote

from noxabench import wait_until
from noxabench.accessibility import FIND_ENTRY
from noxabench.testcase import BenchTestCase

# The keys a page with its own shortcuts takes for itself, as its keydown names them, with
# what xdotool presses for each.
TAKEN_KEYS = [("ctrl+r", "ctrl+r"), ("ctrl+plus", "ctrl+plus"), ("ctrl+q", "ctrl+q"), ("ctrl+w", "ctrl+w"),
              ("f11", "F11"), ("ctrl+f", "ctrl+f"), ("ctrl+p", "ctrl+p")]
LINK = "https://noxa.example/tickets/7"


class KeyboardTest(BenchTestCase):
    types_keys = True

    def focused_page(self, page="sizes.html", path="/", environment=None):
        origin = self.bench.origin
        origin.route(path, page)
        reports = origin.cursor()
        shell, window = self.launch_and_wait(environment=environment)
        loaded = origin.expect_report(lambda body: body["kind"] in ("loaded", "step"), "the page", cursor=reports)["body"]
        return shell, window, loaded

    def wait_active(self, shell, window):
        desktop = self.bench.desktop
        wait_until(lambda: desktop.active_window() == window and self.accessibility.window_active(shell.pid),
                   "the window to be the active one for the window manager and for GTK")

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

    # -- the page first -------------------------------------------------------------------

    def open_at(self, page, link, what):
        """Launches the shell on `page`, then follows the deep link to the same page with a
        query (as a link to NOXA would); answers (shell, window, the page's report there)."""
        origin = self.bench.origin
        origin.route("/", page)
        origin.route(link.split("?")[0].replace("noxa:/", ""), page)
        reports = origin.cursor()
        shell, window = self.launch_and_wait(link)
        query = link.split("?", 1)[1]
        there = origin.expect_report(lambda body: body["kind"] in ("loaded", "step") and body["href"].endswith("?" + query),
                                     what, cursor=reports)["body"]
        return shell, window, there

    def test_a_key_the_page_takes_never_reaches_the_shell(self):
        origin = self.bench.origin
        taking = quote(",".join(name for name, _ in TAKEN_KEYS), safe=",")
        shell, window, first = self.open_at("keys.html", f"noxa://keys?take={taking}", "the page that takes the shell's keys")
        reports = origin.cursor()
        events = self.accessibility.cursor_from_now()
        for name, key in TAKEN_KEYS:
            self.press(shell, window, key)
            taken = origin.expect_report(lambda body: body["kind"] == "key" and body["key"] == name,
                                         f"the page to be given {name}", cursor=reports)["body"]
            self.assertTrue(taken["taken"], name)
        self.press(shell, window, "F5")
        origin.expect_report(lambda body: body["kind"] == "key" and body["key"] == "f5", "the page to be given F5",
                             cursor=reports)
        again = origin.expect_report(lambda body: body["kind"] == "loaded", "F5, which the page did not take, to reload it",
                                     cursor=reports)["body"]
        loads = [record["body"] for record in origin.records("report")
                 if record["body"]["kind"] == "loaded" and "take=" in record["body"]["href"]]
        self.assertEqual([body["instance"] for body in loads], [first["instance"], again["instance"]],
                         "Ctrl+R reloaded the page that took it")
        self.assertEqual(again["width"], first["width"], "Ctrl+plus zoomed the page that took it")
        desktop = self.bench.desktop
        self.assertTrue(shell.is_running(), "Ctrl+Q quit although the page took it")
        self.assertTrue(desktop.window_info(window)["mapped"], "Ctrl+W hid the window although the page took it")
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", desktop.net_wm_state(window), "F11 although the page took it")
        self.assertEqual([w for w in desktop.windows_of(shell.pid) if desktop.title(w) == "Print"], [],
                         "Ctrl+P opened the print dialog although the page took it")
        self.assertEqual([line for line in self.accessibility.events.snapshot()[events.position:] if FIND_ENTRY in line], [],
                         "Ctrl+F opened the find bar although the page took it")

    # -- the keys of a browser's window ---------------------------------------------------

    def test_f11_toggles_full_screen_and_control_w_hides_the_window(self):
        origin = self.bench.origin
        shell, window, loaded = self.focused_page("keys.html")
        desktop = self.bench.desktop
        self.press(shell, window, "F11")
        wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in desktop.net_wm_state(window), "F11 to make the window full screen")
        self.press(shell, window, "F11")
        wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in desktop.net_wm_state(window), "F11 to end full screen")
        reports = origin.cursor()
        self.press(shell, window, "ctrl+w")
        origin.expect_report(lambda body: body["kind"] == "key" and body["key"] == "ctrl+w", "the page to be given Ctrl+W",
                             cursor=reports)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "Ctrl+W to hide the window")
        self.assertTrue(shell.is_running(), "Ctrl+W ended the shell; it only hides the window")
        # Brought back, the window shows the page it hid: nothing was closed or reloaded.
        second = self.bench.launch()
        self.assertEqual(second.process.wait_exit(60, "the second launch to hand over and end"), 0)
        wait_until(lambda: desktop.window_info(window)["mapped"], "the second launch to show the window again")
        self.assertEqual([record["body"]["instance"] for record in origin.records("report")
                          if record["body"]["kind"] == "loaded"], [loaded["instance"]])

    def test_alt_arrows_and_the_mouse_buttons_step_through_the_history(self):
        origin = self.bench.origin
        shell, window, first = self.open_at("history.html", "noxa://walk?take=4", "the first step of the walk")
        self.assertEqual(first["step"], 1)
        reports = origin.cursor()
        desktop = self.bench.desktop

        def shown(step, what):
            body = origin.expect_report(lambda body: body["kind"] == "step", what, cursor=reports)["body"]
            self.assertEqual(body["step"], step, what)
        for step in (2, 3):
            self.wait_active(shell, window)
            desktop.click(window, 590, 410)
            shown(step, f"a click to go to step {step}")
        self.press(shell, window, "alt+Left")
        shown(2, "Alt+Left to go back")
        self.press(shell, window, "alt+Right")
        shown(3, "Alt+Right to go forward")
        desktop.click(window, 590, 410, button=8)
        shown(2, "the mouse's back button to go back")
        desktop.click(window, 590, 410, button=9)
        shown(3, "the mouse's forward button to go forward")

        # From step 4 on the page takes Alt+Left for itself: the window stays where it is,
        # which the reload of F5, coming after it, shows.
        self.wait_active(shell, window)
        desktop.click(window, 590, 410)
        shown(4, "a click to go to the step that takes Alt+Left")
        self.press(shell, window, "alt+Left")
        taken = origin.expect_report(lambda body: body["kind"] == "key" and body["key"] == "ArrowLeft",
                                     "the page to be given Alt+Left", cursor=reports)["body"]
        self.assertTrue(taken["taken"])
        self.press(shell, window, "F5")
        shown(4, "F5 to reload the step that took Alt+Left, which stayed")

    def test_control_f_finds_in_the_page(self):
        origin = self.bench.origin
        shell, window, loaded = self.focused_page("find.html")
        accessibility = self.accessibility
        reports = origin.cursor()

        def selection_at(where, what):
            body = origin.expect_report(lambda body: body["kind"] == "selection" and body["at"] == where, what,
                                        cursor=reports)["body"]
            self.assertEqual(body["text"].lower(), "apple")

        events = accessibility.cursor_from_now()
        self.press(shell, window, "ctrl+f")
        accessibility.expect(lambda event: event["type"].startswith("object:state-changed:focused") and event["detail"] == 1
                             and event["name"] == FIND_ENTRY, "Ctrl+F to open the find bar with the keyboard in it",
                             cursor=events)
        accessibility.type_once_active(shell.pid, window, "apple")
        accessibility.expect(lambda event: event["type"].startswith("object:property-change:accessible-name") and
                             event["name"] == "3 matches", "the bar to count three matches", cursor=events)
        selection_at("first", "the first match to be found")
        self.press(shell, window, "Return")
        selection_at("second", "Enter to go to the next match")
        self.press(shell, window, "Return")
        selection_at("third", "Enter to go to the third match, whatever its case")
        self.press(shell, window, "shift+Return")
        selection_at("second", "Shift+Enter to go back a match")
        accessibility.type_once_active(shell.pid, window, "z")
        accessibility.expect(lambda event: event["type"].startswith("object:property-change:accessible-name") and
                             event["name"] == "No matches", "the bar to say there is no match", cursor=events)
        self.press(shell, window, "Escape")
        # The web view (a "filler" to a screen reader) takes the keyboard back.
        accessibility.expect(lambda event: event["type"].startswith("object:state-changed:focused") and event["detail"] == 1
                             and event["role"] == "filler", "Escape to close the bar and give the page the keyboard",
                             cursor=events)
        self.assertEqual([found for found in accessibility.find(shell.pid, FIND_ENTRY) if found["showing"]], [],
                         "the find bar is still there")

    def test_control_p_prints_through_the_print_dialog(self):
        shell, window, loaded = self.focused_page("print.html")
        desktop = self.bench.desktop
        output = os.path.join(desktop.home, "output.pdf")
        self.press(shell, window, "ctrl+p")
        dialog = wait_until(lambda: next((w for w in desktop.windows_of(shell.pid) if desktop.title(w) == "Print"), None),
                            "Ctrl+P to open the print dialog")
        # The bench has no printer: the dialog offers printing to a file, which the user picks.
        printer = self.accessibility.wait_for_object(shell.pid, "Print to File", what="the dialog to offer printing to a file")
        desktop.click_object(printer)
        desktop.click_object(self.accessibility.wait_for_object(shell.pid, "Print", "push button"))
        wait_until(lambda: os.path.exists(output) and os.path.getsize(output) > 0, "the page to be printed to a file")
        with open(output, "rb") as printed:
            self.assertEqual(printed.read(5), b"%PDF-")
        wait_until(lambda: dialog not in desktop.windows_of(shell.pid), "the print dialog to close")
        self.assertTrue(shell.is_running())

    # -- the context menu -----------------------------------------------------------------

    def context_menu(self, shell, window, place):
        """Right-clicks at the page's place; answers the menu's items by name."""
        self.wait_active(shell, window)
        events = self.accessibility.cursor_from_now()
        self.bench.desktop.click(window, *place, button=3)
        items = self.accessibility.menu(events, "the context menu to show")
        names = [item["name"] for item in items if item["role"] != "separator"]
        for name in names:
            self.assertNotIn("New Window", name, "an item opens a second window")
        return {item["name"]: item for item in items if item["role"] != "separator"}, names

    def test_the_context_menu_fits_one_window(self):
        origin = self.bench.origin
        desktop = self.bench.desktop
        # A language with a dictionary on this machine (Debian's hunspell-en-us), for the
        # spelling suggestions.
        shell, window, loaded = self.focused_page("menus.html", environment={"LANGUAGE": "en_US"})
        places = loaded["places"]

        items, names = self.context_menu(shell, window, places["link"])
        self.assertEqual(names, ["Open Link in Browser", "Download Linked File", "Copy Link"])
        desktop.click_object(items["Copy Link"])
        wait_until(lambda: desktop.clipboard() == LINK, "Copy Link to put the link on the clipboard")
        items, names = self.context_menu(shell, window, places["link"])
        desktop.click_object(items["Open Link in Browser"])
        desktop.wait_handed(LINK)

        items, names = self.context_menu(shell, window, places["image"])
        self.assertEqual(names, ["Download Image", "Copy Image", "Copy Image Address"])
        desktop.click_object(items["Copy Image"])
        wait_until(lambda: "image/png" in desktop.clipboard("targets").split(), "Copy Image to put the picture on the clipboard")
        items, names = self.context_menu(shell, window, places["image"])
        desktop.click_object(items["Copy Image Address"])
        wait_until(lambda: desktop.clipboard() == loaded["image"], "Copy Image Address to put its address on the clipboard")
        # A download from the menu meets the download rules: the product's own page may.
        items, names = self.context_menu(shell, window, places["image"])
        desktop.click_object(items["Download Image"])
        downloaded = os.path.join(desktop.home, "Downloads", "caller-photo.svg")
        wait_until(lambda: os.path.exists(downloaded), "Download Image to save the picture in the download folder")

        items, names = self.context_menu(shell, window, places["field"])
        self.assertIn("hello", names, "the spelling suggestions of a misspelt word")
        for expected in ("Ignore Spelling", "Cut", "Copy", "Paste", "Select All"):
            self.assertIn(expected, names)
        self.assertNotIn("Inspect Element", names)
        self.press(shell, window, "Escape")
        self.assertEqual(desktop.handed_addresses(), [LINK], "only the link the user chose went to the system")

        # The web inspector only for a developer who asks for it at launch.
        self.press(shell, window, "ctrl+q")
        self.assertEqual(shell.process.wait_exit(60, "the shell to quit"), 0)
        origin.mark()
        shell, window, loaded = self.focused_page("menus.html", environment={"NOXA_INSPECTOR": "1"})
        items, names = self.context_menu(shell, window, places["link"])
        self.assertIn("Inspect Element", names)
        self.press(shell, window, "Escape")


if __name__ == "__main__":
    unittest.main()
