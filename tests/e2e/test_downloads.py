"""Downloads the product offers: a file its top-level page downloads lands in the user's
download folder under a safe name, beside (never over) a file of the same name, and a
notification says so; a click on it opens the file with the desktop's default
application. What frames of other sites try is in test_hostile_pages."""

import itertools
import os
import unittest
from urllib.parse import unquote

from noxabench import wait_until
from noxabench.notifications import NotificationServer
from noxabench.testcase import BenchTestCase

BODY = "noxa bench report 5d1e"
OPENER_DESKTOP_ID = "noxa-bench-file-opener.desktop"


def read(path):
    with open(path) as opened:
        return opened.read()


class DownloadTest(BenchTestCase):
    # Driver commands are numbered across the class: the origin keeps them between tests.
    numbers = itertools.count(1)

    def setUp(self):
        super().setUp()
        self.bench.origin.skip_commands()
        self.server = NotificationServer(self.bench)
        self.addCleanup(self.server.stop)
        desktop = self.bench.desktop
        self.folder = os.path.join(desktop.home, "Downloads")
        os.makedirs(self.folder, exist_ok=True)
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        # The desktop's default application for text files: the bench's recorder, which
        # writes down what it was asked to open.
        entry = os.path.join(desktop.data_home, "applications", OPENER_DESKTOP_ID)
        with open(entry, "w") as opener:
            opener.write("[Desktop Entry]\nType=Application\nName=Bench file opener\n"
                         f"Exec={desktop.recorder} %u\nNoDisplay=true\nMimeType=text/plain;\n")
        mimeapps = os.path.join(desktop.config_home, "mimeapps.list")
        with open(mimeapps) as defaults:
            text = defaults.read()
        if OPENER_DESKTOP_ID not in text:
            with open(mimeapps, "a") as defaults:
                defaults.write(f"text/plain={OPENER_DESKTOP_ID}\n")
        desktop.update_application_cache()

    def command(self, address):
        self.bench.origin.command(next(self.numbers), address)

    def test_a_product_download_lands_beside_a_file_of_its_name_and_its_notification_opens_it(self):
        origin = self.bench.origin
        origin.route("/", "driver.html")
        origin.route("/files/report", text=BODY,
                     headers=[("Content-Disposition", 'attachment; filename="report.txt"')])
        # A hostile suggested name: folder parts, a hidden file's dot, a tab.
        origin.route("/files/hostile", text=BODY,
                     headers=[("Content-Disposition", 'attachment; filename="../../.hid\tden.txt"')])
        mine = os.path.join(self.folder, "report.txt")
        with open(mine, "w") as existing:
            existing.write("the user's own file")

        shell, window = self.launch_and_wait()
        origin.expect_report(lambda body: body["kind"] == "driver", "the driver page")
        notices = self.server.cursor()
        self.command("https://noxa.example/files/report")

        landed = os.path.join(self.folder, "report (2).txt")
        wait_until(lambda: os.path.exists(landed) and read(landed) == BODY, "the download to land")
        with open(mine) as existing:
            self.assertEqual(existing.read(), "the user's own file")
        self.assertEqual(os.stat(landed).st_mode & 0o111, 0, "a download is never executable")

        notice = self.server.notifications(notices)
        self.assertEqual((notice["summary"], notice["body"]), ("Download complete", "report (2).txt"))
        self.server.click(notice["id"])
        # GIO hands a local file to its application as a path, or as a file: address.
        handed = wait_until(lambda: [a for a in self.bench.desktop.handed_addresses() if "report" in a],
                            "the file to be handed to its default application")
        self.assertIn(unquote(handed[0]), (landed, "file://" + landed))

        self.command("https://noxa.example/files/hostile")
        def third_file():
            names = [name for name in os.listdir(self.folder) if name not in ("report.txt", "report (2).txt")
                     and not name.endswith(".wkdownload")]
            return names if names and read(os.path.join(self.folder, names[0])) == BODY else None
        names = wait_until(third_file, "the hostile name's download to land in the download folder")
        self.assertEqual(len(names), 1, names)
        self.assertFalse(names[0].startswith("."), names)
        self.assertFalse(any(ord(character) < 0x20 for character in names[0]), names)
        home = self.bench.desktop.home
        self.assertEqual([name for name in os.listdir(home) if "hid" in name], [], "a file was written outside the folder")
        self.assertEqual([name for name in os.listdir(os.path.dirname(home)) if "hid" in name], [])

    def landed(self):
        """The finished files of the download folder (the engine's files in progress aside)."""
        return sorted(name for name in os.listdir(self.folder) if not name.endswith(".wkdownload"))

    def test_a_download_that_fails_says_so_and_two_of_one_name_land_side_by_side(self):
        origin = self.bench.origin
        origin.route("/", "driver.html")
        # The server promises a megabyte and goes away after a quarter of it.
        origin.route("/files/broken", stream=(1024 * 1024, 256 * 1024), cut=True,
                     headers=[("Content-Disposition", 'attachment; filename="broken.bin"')])
        # Two files of one name, both under way at once: each streams its first part, then
        # waits for the gate.
        gate = f"{self.id()}-same"
        self.addCleanup(origin.release, gate)
        for path, size in (("/files/same-a", 300 * 1024), ("/files/same-b", 400 * 1024)):
            origin.route(path, stream=(size, 100 * 1024), hold=gate,
                         headers=[("Content-Disposition", 'attachment; filename="same.bin"')])
        shell, window = self.launch_and_wait()
        origin.expect_report(lambda body: body["kind"] == "driver", "the driver page")

        notices = self.server.cursor()
        self.command("https://noxa.example/files/broken")
        notice = self.server.notifications(notices)
        self.assertEqual(notice["summary"], "Download failed")
        self.assertIn("broken.bin", notice["body"])
        self.assertEqual(self.landed(), [], "a failed download left a file behind")

        def under_way():
            return len([name for name in os.listdir(self.folder) if name.endswith(".wkdownload")])
        # One after the other: a navigation that starts before the one before it has become a
        # download would cancel it.
        self.command("https://noxa.example/files/same-a")
        wait_until(lambda: under_way() == 1, "the first download to be under way")
        self.command("https://noxa.example/files/same-b")
        wait_until(lambda: under_way() == 2, "both downloads to be under way")
        origin.release(gate)
        both = []
        for _ in range(2):
            both.append(self.server.notifications(notices))
        self.assertEqual(sorted((notice["summary"], notice["body"]) for notice in both),
                         [("Download complete", "same (2).bin"), ("Download complete", "same.bin")])
        sizes = sorted(os.path.getsize(os.path.join(self.folder, name)) for name in self.landed())
        self.assertEqual(self.landed(), ["same (2).bin", "same.bin"])
        self.assertEqual(sizes, [300 * 1024, 400 * 1024], "one download was written over the other")


if __name__ == "__main__":
    unittest.main()
