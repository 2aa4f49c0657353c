"""The Debian package, round trip: it is built with CPack, installs on this machine with
apt-get, its installed program starts on the bench (from the launcher entry's scheme
handler too) and answers a page call, which needs the web process extension it found in
its installed folder; then it is removed and purged, leaving none of its files behind.

It installs system-wide, so it needs root or sudo without a password; without either it
fails, as it does when a package left installed (by a run that was killed mid-test) cannot
be removed first: a round trip that did not run must never count as one that passed."""

import os
import subprocess
import tempfile
import unittest

from noxabench.testcase import BenchTestCase

PACKAGE = "noxa-desktop"
INSTALLED_PROGRAM = "/usr/bin/noxa-desktop"


def privilege():
    """The prefix that runs a command as root, or None when nothing can."""
    if os.geteuid() == 0:
        return []
    try:
        if subprocess.run(["sudo", "-n", "true"], capture_output=True, timeout=30).returncode == 0:
            return ["sudo", "-n"]
    except (OSError, subprocess.TimeoutExpired):
        pass
    return None


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return status.returncode == 0 and "install ok installed" in status.stdout


class PackageTest(BenchTestCase):
    @classmethod
    def setUpClass(cls):
        cls.as_root = privilege()
        if cls.as_root is None:
            raise AssertionError("the package round trip installs system-wide: it needs root or sudo without a password")
        if installed(PACKAGE):
            # Left by a round trip that did not end (a killed run): remove it, or fail.
            purged = subprocess.run(cls.as_root + ["apt-get", "purge", "-y", "-qq", PACKAGE], capture_output=True, text=True,
                                    timeout=600, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
            if purged.returncode != 0 or installed(PACKAGE):
                raise AssertionError(f"{PACKAGE} was left installed and could not be removed:\n{purged.stdout}\n{purged.stderr}")
        build = os.environ.get("NOXA_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
        cls.packages = tempfile.mkdtemp(prefix="noxa-package-")
        made = subprocess.run(["cpack", "-G", "DEB", "-B", cls.packages, "--config", os.path.join(build, "CPackConfig.cmake")],
                              cwd=build, capture_output=True, text=True, timeout=900)
        if made.returncode != 0:
            raise AssertionError(f"cpack failed:\n{made.stdout}\n{made.stderr}")
        cls.deb = next(os.path.join(cls.packages, name) for name in os.listdir(cls.packages) if name.endswith(".deb"))
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        subprocess.run(["rm", "-rf", cls.packages])

    def root(self, *argv, timeout=600):
        done = subprocess.run(self.as_root + list(argv), capture_output=True, text=True, timeout=timeout,
                              env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(done.returncode, 0, f"{' '.join(argv)}:\n{done.stdout}\n{done.stderr}")
        return done.stdout

    def purge(self):
        if installed(PACKAGE):
            self.root("apt-get", "purge", "-y", "-qq", PACKAGE)

    def test_installs_starts_answers_a_page_and_uninstalls_without_a_trace(self):
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], capture_output=True, text=True).stdout
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libicu"):
            self.assertIn(library, depends, "the dependencies are computed from the binaries")
        contents = [line.split()[-1].lstrip(".") for line in
                    subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True).stdout.splitlines()]
        files = [path for path in contents if not path.endswith("/")]

        self.addCleanup(self.purge)
        self.root("apt-get", "install", "-y", "-qq", "--no-install-recommends", self.deb)
        for path in files:
            self.assertTrue(os.path.exists(path), f"{path} was not installed")

        # The bench runs the installed program, and its desktop knows the installed launcher
        # entry only: the build tree's copy is taken away.
        bench, desktop, origin = self.bench, self.bench.desktop, self.bench.origin
        bench.shell_binary = INSTALLED_PROGRAM
        for name in os.listdir(os.path.join(desktop.data_home, "applications")):
            if name.startswith("example.noxa.desktop"):
                os.remove(os.path.join(desktop.data_home, "applications", name))
        desktop.update_application_cache()

        origin.route("/", "report.html")
        reports = origin.cursor()
        shell, window = self.launch_and_wait("noxa://invoke.html?command=noxa_media_readiness")
        called = origin.expect_report(lambda body: body["kind"] == "invoke", "the page's call", cursor=reports)["body"]
        self.assertEqual(called["outcome"], "resolved", "the installed program did not find its web process extension")

        reports = origin.cursor()
        bench.run_in_namespace(["gio", "open", "noxa://tickets/7"])
        origin.expect_report(lambda body: body["href"] == "https://noxa.example/tickets/7",
                             "the installed launcher entry to hand the link to the running shell", cursor=reports)

        quitter = bench.launch("--quit")
        self.assertEqual(quitter.process.wait_exit(60, "the Quit launch to end"), 0)
        self.assertEqual(shell.process.wait_exit(60, "the installed shell to quit"), 0)

        self.root("apt-get", "purge", "-y", "-qq", PACKAGE)
        self.assertFalse(installed(PACKAGE))
        left = [path for path in contents if os.path.exists(path) and
                (not path.endswith("/") or "noxa" in path or "example.noxa.desktop" in path)]
        self.assertEqual(left, [], "the package left files behind")


if __name__ == "__main__":
    unittest.main()
