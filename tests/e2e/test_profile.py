"""What the product's site keeps for its signed-in user: its cookies (a persistent one, an
HttpOnly sign-in cookie from the server, a session cookie), localStorage and IndexedDB. The
persistent ones survive a quit and a new start, SIGTERM, and a web process that dies; the
session cookie lasts exactly as long as the shell's session. All of it lives under the
application's own data and cache folders, which only the user can enter."""

import os
import signal
import stat
import unittest

from noxabench import APPLICATION_ID, LOG_PREFIX, PRODUCT_HOST, wait_until
from noxabench.testcase import BenchTestCase

# The server's sign-in cookie, as a product sets it: persistent, HTTPS only, out of scripts'
# reach.
SIGN_IN = "noxa_sign_in=signed-in-1"
SIGN_IN_HEADER = f"{SIGN_IN}; Max-Age=2592000; Secure; HttpOnly; Path=/; SameSite=Lax"


class ProfileTest(BenchTestCase):
    def launch_profile(self, token):
        """Starts the shell on the profile page. It reports what it found; with a token it
        then stores it everywhere and reports that. Answers the shell, what the page found,
        and the Cookie header of the request for the page."""
        origin = self.bench.origin
        origin.route("/profile-token", text=token)
        cursor = origin.cursor()
        shell, _ = self.launch_and_wait()
        request = origin.expect_request(lambda r: r["path"] == "/" and r["host"] == PRODUCT_HOST,
                                        "the product page's request", cursor=cursor)
        found = origin.expect_report(lambda body: body["kind"] in ("profile", "profile-error"),
                                     "the profile page's findings", cursor=cursor)["body"]
        self.assertEqual(found["kind"], "profile", found)
        if token:
            stored = origin.expect_report(lambda body: body["kind"] in ("stored", "profile-error"),
                                          "the profile page to store its token", cursor=cursor)["body"]
            self.assertEqual((stored["kind"], stored.get("token")), ("stored", token), stored)
        return shell, found, request.get("cookie")

    def assert_kept(self, found, cookie_header, token, session):
        """The page found `token` everywhere (the session cookie only when `session`), and
        the request for the page carried the persistent cookies."""
        self.assertEqual({key: found[key] for key in ("persistentCookie", "sessionCookie", "local", "indexed")},
                         {"persistentCookie": token, "sessionCookie": token if session else None,
                          "local": token, "indexed": token})
        sent = sorted((cookie_header or "").split("; "))
        self.assertIn(SIGN_IN, sent)
        self.assertIn(f"noxa_kept={token}", sent)

    def assert_in_private_places(self):
        desktop = self.bench.desktop
        data = os.path.join(desktop.data_home, APPLICATION_ID)
        cache = os.path.join(desktop.cache_home, APPLICATION_ID)
        cookies = os.path.join(data, "cookies.sqlite")
        for path, mode in ((data, 0o700), (cache, 0o700), (cookies, 0o600)):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, f"the permissions of {path}")
        # Where the engine keeps each kind: local storage and IndexedDB beside the cookies,
        # the HTTP cache and the Cache API's store in the cache folder.
        for folder in (os.path.join(data, "localstorage"), os.path.join(data, "databases", "indexeddb"),
                       os.path.join(cache, "WebKitCache"), os.path.join(cache, "CacheStorage")):
            self.assertTrue(os.path.isdir(folder), f"{folder} is missing")
        # Nothing of the site's outside them: the data folder holds only the bench's launcher
        # entries besides, and no other cache folder is the engine's.
        self.assertEqual(sorted(os.listdir(desktop.data_home)), sorted(["applications", APPLICATION_ID]))
        strays = [name for name in os.listdir(desktop.cache_home)
                  if name != APPLICATION_ID and ("webkit" in name.lower() or "storage" in name.lower())]
        self.assertEqual(strays, [])

    def test_the_site_data_survives_a_quit_sigterm_and_a_dead_web_process(self):
        origin = self.bench.origin
        origin.route("/", "profile.html")
        origin.route("/profile-sign-in", text="signed in", headers=[("Set-Cookie", SIGN_IN_HEADER)])

        # A user who never ran the shell: nothing there; the page signs in and stores.
        shell, found, cookie_header = self.launch_profile("first")
        self.assertEqual([found[key] for key in ("persistentCookie", "sessionCookie", "local", "indexed")],
                         [None] * 4)
        self.assertIsNone(cookie_header)

        # Quit through the launcher entry's Quit action, then a new start, which stores anew.
        quitter = self.bench.launch("--quit")
        self.assertEqual(quitter.process.wait_exit(60, "the --quit launch to end"), 0)
        self.assertEqual(shell.process.wait_exit(60, "the shell to quit"), 0)
        self.assert_in_private_places()
        shell, found, cookie_header = self.launch_profile("second")
        self.assert_kept(found, cookie_header, "first", session=False)

        # SIGTERM (the desktop session ending), then a new start, which stores anew.
        self.assertEqual(shell.terminate(), 0)
        shell, found, cookie_header = self.launch_profile("third")
        self.assert_kept(found, cookie_header, "second", session=False)

        # The web process dies: the shell loads the product again in a new one, in the same
        # session, so even the session cookie is still there.
        origin.route("/profile-token", text="")
        cursor = origin.cursor()
        web_processes = wait_until(shell.web_processes, "the shell's web process")
        for pid in web_processes:
            os.kill(pid, signal.SIGKILL)
        shell.expect_log(LOG_PREFIX + "the web process ended unexpectedly", exact=False)
        request = origin.expect_request(lambda r: r["path"] == "/" and r["host"] == PRODUCT_HOST,
                                        "the product page's request after the reload", cursor=cursor)
        found = origin.expect_report(lambda body: body["kind"] in ("profile", "profile-error"),
                                     "the reloaded page's findings", cursor=cursor)["body"]
        self.assert_kept(found, request.get("cookie"), "third", session=True)
        self.assertTrue(shell.is_running())


if __name__ == "__main__":
    unittest.main()
