"""Downloads the product offers: a file its top-level page downloads lands in the user's
download folder under a safe name, beside (never over) a file of the same name, and a
notification says so; a click on it opens the file with the desktop's default
application. What frames of other sites try is in test_hostile_pages."""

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
    def setUp(self):
        super().setUp()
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
        origin.command(1, "https://noxa.example/files/report")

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

        origin.command(2, "https://noxa.example/files/hostile")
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


if __name__ == "__main__":
    unittest.main()
