"""The bench: one network namespace with the product origin, one desktop, and the shell.

    with Bench(build_directory) as bench:
        bench.origin.route("/", "driver.html")
        shell = bench.launch()
        window = shell.wait_window()
        report = bench.origin.expect_report(lambda body: body["kind"] == "loaded")

Everything the bench starts is ended when the `with` block ends, whatever happened
inside it; a bench that was killed is cleaned up by the next one that starts.
"""

import json
import os
import shutil
import signal
import subprocess
import sys

from . import network
from .certificates import make_certificates, make_untrusted_certificate
from .desktop import Desktop
from .events import DEFAULT_TIMEOUT, BenchTimeout, Cursor, wait_until
from .proc import command_name, descendants
from .processes import BenchProcess, end_remembered_processes

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(os.path.dirname(HERE), "pages")
RUN_ROOT = "/tmp"
RUN_PREFIX = "noxa-bench-"

PRODUCT_HOST = "noxa.example"
PRODUCT_ORIGIN = f"https://{PRODUCT_HOST}"
SUBDOMAINS = ["www.noxa.example", "help.noxa.example"]
EMBED_HOSTS = ["checkout.pay.example", "api.pay.example", "embed.video.example",
               "player.video.example"]
FOREIGN_HOSTS = ["other.test", "evil.test", "sub.embed.video.example"]
ALL_HOSTS = [PRODUCT_HOST] + SUBDOMAINS + EMBED_HOSTS + FOREIGN_HOSTS
# The asset scheme's name as a web host: whatever a local process serves on loopback. The
# origin answers for it too (with a certificate that names it), so that a window that
# wrongly loads it has a page there to report from.
ASSET_HOST_ON_LOOPBACK = "noxa-asset.localhost"
LOOPBACK_HOSTS = ALL_HOSTS + [ASSET_HOST_ON_LOOPBACK]
# The https port whose certificate no trust store of the bench accepts.
UNTRUSTED_PORT = 9443
LOG_PREFIX = "[noxa-desktop] "
APPLICATION_ID = "example.noxa.desktop"


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def clean_stale():
    """Removes namespaces, overlays and run directories of benches whose process is gone."""
    for name in network.existing_namespaces():
        owner = network.owner_of(name)
        if owner is not None and not _alive(owner):
            network.delete_namespace(name)
    if os.path.isdir(network.NETNS_ETC):
        for name in os.listdir(network.NETNS_ETC):
            owner = network.owner_of(name)
            if owner is not None and not _alive(owner):
                shutil.rmtree(os.path.join(network.NETNS_ETC, name), ignore_errors=True)
    for name in os.listdir(RUN_ROOT):
        if not name.startswith(RUN_PREFIX):
            continue
        owner = name[len(RUN_PREFIX):].split("-")[0]
        if owner.isdigit() and not _alive(int(owner)):
            directory = os.path.join(RUN_ROOT, name)
            end_remembered_processes(directory)
            unmount_within(directory)
            shutil.rmtree(directory, ignore_errors=True)


def unmount_within(directory):
    """Lets go of what is still mounted inside a dead bench's run directory: the document
    portal's file system in its runtime directory outlives a portal that was killed."""
    prefix = directory.rstrip("/") + "/"
    try:
        with open("/proc/self/mounts") as mounts:
            points = [line.split()[1] for line in mounts]
    except OSError:
        return
    for point in points:
        if point.startswith(prefix):
            subprocess.run(["umount", "--lazy", point], capture_output=True, timeout=30)


class Origin:
    """The bench's web origin, running inside the namespace. Survives stop and start: its
    routes are replayed to a restarted server."""

    def __init__(self, bench):
        self.bench = bench
        self.process = None
        self.events = None
        self._messages = []
        self._since = 0
        self._syncs = 0

    def start(self):
        argv = ["ip", "netns", "exec", self.bench.namespace, sys.executable, "-u",
                os.path.join(HERE, "origin_server.py"), "--pages", PAGES,
                "--certificate", self.bench.certificates["certificate"],
                "--key", self.bench.certificates["key"],
                "--untrusted-certificate", self.bench.certificates["untrusted_certificate"],
                "--untrusted-key", self.bench.certificates["untrusted_key"],
                "--untrusted-port", str(UNTRUSTED_PORT)]
        self.process = BenchProcess("origin", argv, self.bench.desktop.environment(),
                                    self.bench.run_directory, capture=("stdout", "stderr"),
                                    stdin=True)
        self.events = self.process.stdout
        Cursor(self.events, 0).expect(lambda line: '"listening"' in line,
                                      "the origin to listen on 443 and 80", 30)
        for message in self._messages:
            self.process.write_line(json.dumps(message))

    def stop(self):
        if self.process:
            self.process.stop()
            self.process = None

    def send(self, message, remember=True):
        if remember:
            self._messages.append(message)
        if self.process:
            self.process.write_line(json.dumps(message))

    def mark(self):
        """Starts a new test: waits and records look only at what happens from now on."""
        self._since = len(self.events)

    def route(self, path, page=None, host=None, hold=None, status=200, text=None,
              headers=None, hold_head=False, stream=None, cut=False):
        """Serves `page` (or a plain `text`) for `path`, on one host or on every host.

        `headers`: extra response headers, as (name, value) pairs. `hold_head`: a held
        route answers nothing at all, not even its head, until released. `stream`: instead
        of a page, a body of `(total, first)` filler bytes whose first part goes out at once
        and the rest only once `hold` is released; with `cut`, the connection is cut after
        the first part instead (after the release, when held)."""
        self.send({"route": {"path": path, "page": page, "host": host, "hold": hold,
                             "status": status, "text": text,
                             "headers": [list(pair) for pair in headers or ()],
                             "hold_head": hold_head,
                             "stream": {"bytes": stream[0], "first": stream[1], "cut": cut} if stream else None}})

    def release(self, gate):
        self.send({"release": gate})

    def command(self, command_id, url):
        self.send({"command": {"id": command_id, "url": url}})

    def skip_commands(self):
        """A driver page that starts from now on takes only commands queued after this."""
        self.send({"skip_commands": True}, remember=False)
        self.sync()

    def sync(self):
        """Returns once the server has applied every control sent before."""
        self._syncs += 1
        token = f"sync-{self._syncs}"
        cursor = self.cursor()
        self.send({"sync": token}, remember=False)
        cursor.expect(lambda line: _parse_record(line) == {"kind": "synced", "token": token},
                      "the origin to apply its controls", 30)

    def events_since_mark(self):
        """The server's events (JSON lines) since the current test began."""
        return self.events.snapshot()[self._since:]

    def records(self, kind):
        """The server's records of one kind ("report" or "request"), parsed."""
        return [record for record in map(_parse_record, self.events.snapshot()[self._since:])
                if record and record["kind"] == kind]

    def cursor(self):
        return Cursor(self.events)

    def expect_report(self, predicate, what, timeout=DEFAULT_TIMEOUT, cursor=None):
        """Waits for a page's report whose body matches; answers the whole record."""
        cursor = cursor or Cursor(self.events, self._since)
        line = cursor.expect(lambda line: _matches(line, "report", predicate), what, timeout)
        return _parse_record(line)

    def expect_request(self, predicate, what, timeout=DEFAULT_TIMEOUT, cursor=None):
        cursor = cursor or Cursor(self.events, self._since)
        line = cursor.expect(lambda line: _matches(line, "request", predicate), what, timeout)
        return _parse_record(line)


def _parse_record(line):
    try:
        record = json.loads(line)
    except ValueError:
        return None
    return record if isinstance(record, dict) else None


def _matches(line, kind, predicate):
    record = _parse_record(line)
    if not record or record.get("kind") != kind:
        return False
    try:
        return bool(predicate(record["body"] if kind == "report" else record))
    except (KeyError, TypeError, AttributeError):
        return False


class Shell:
    """One launch of noxa-desktop inside the namespace."""

    def __init__(self, bench, arguments, environment, name, program=None):
        self.bench = bench
        argv = ["ip", "netns", "exec", bench.namespace, "env", "-i"]
        argv += [f"{key}={value}" for key, value in environment.items()]
        argv += [program or bench.shell_binary] + list(arguments)
        # In the user's home, where a desktop's launcher starts a program: what the program
        # writes to a relative path (the print dialog's "output.pdf") lands there.
        self.process = BenchProcess(name, argv, environment, bench.run_directory,
                                    capture=("stdout", "stderr"), cwd=bench.desktop.home)
        self.pid = self.process.pid
        self.log = self.process.stderr

    def log_cursor(self, from_start=True):
        return Cursor(self.log, 0 if from_start else None)

    def expect_log(self, text, timeout=DEFAULT_TIMEOUT, cursor=None, exact=True):
        """Waits for a log line: the whole line equal to `text`, or containing it."""
        cursor = cursor or Cursor(self.log, 0)
        if exact:
            return cursor.expect(lambda line: line == text, f"the log line {text!r}", timeout)
        return cursor.expect(lambda line: text in line, f"a log line containing {text!r}",
                             timeout)

    def has_logged(self, text):
        return any(line == text for line in self.log.snapshot())

    def wait_window(self, timeout=60.0, mapped=True):
        """The main window, once the window manager shows it (or has it at all)."""
        desktop = self.bench.desktop

        def find():
            if not self.process.is_running():
                raise AssertionError(
                    f"the shell exited ({self.process.process.returncode}) before its window "
                    f"appeared; its log:\n  " + "\n  ".join(self.log.snapshot()[-20:]))
            for window in desktop.windows_of(self.pid):
                if not mapped or desktop.window_info(window)["mapped"]:
                    return window
            return None
        return wait_until(find, "the shell's window to appear", timeout)

    def is_running(self):
        return self.process.is_running()

    def web_processes(self):
        """The WebKit web processes the shell started (its descendants, whatever sandbox
        helper sits in between), by process id."""
        return [pid for pid in descendants(self.pid)
                if command_name(pid).startswith("WebKitWebProces")]

    def terminate(self, timeout=30.0):
        """Sends SIGTERM (a desktop session's logout) and waits for the process to end."""
        self.process.signal(signal.SIGTERM)
        return self.process.wait_exit(timeout, "the shell to end after SIGTERM")

    def stop(self):
        self.process.stop()


class Bench:
    def __init__(self, build_directory=None, theme="light", product_resolvable=True, display=None,
                 screen_size=None):
        self.build_directory = os.path.abspath(
            build_directory or os.environ.get("NOXA_BUILD_DIR") or
            os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "build"))
        self.shell_binary = os.path.join(self.build_directory, "bin", "noxa-desktop")
        self.theme = theme
        self.product_resolvable = product_resolvable
        # An X display to use instead of a virtual one of the bench's own (the demo's).
        self.display = display
        # The virtual screen's (width, height); None: the desktop's usual size.
        self.screen_size = screen_size
        self.namespace = None
        self.run_directory = None
        self.desktop = None
        self.origin = None
        self.certificates = None
        self._shells = []
        self._launches = 0

    # -- lifecycle ------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exception):
        self.stop()
        return False

    def start(self):
        if os.geteuid() != 0:
            raise RuntimeError("the bench needs root: it makes a network namespace")
        clean_stale()
        self.run_directory = os.path.join(RUN_ROOT, f"{RUN_PREFIX}{os.getpid()}-{id(self):x}")
        os.makedirs(self.run_directory, mode=0o700)
        self.namespace = network.namespace_name(f"{os.getpid()}")
        if self.namespace in network.existing_namespaces():
            raise RuntimeError(f"namespace {self.namespace} exists: one bench per process")
        tls = os.path.join(self.run_directory, "tls")
        self.certificates = make_certificates(tls, LOOPBACK_HOSTS)
        untrusted = make_untrusted_certificate(tls, ALL_HOSTS)
        self.certificates.update(untrusted_certificate=untrusted["certificate"],
                                 untrusted_key=untrusted["key"])
        network.create_namespace(self.namespace)
        self.set_product_resolvable(self.product_resolvable)
        self.desktop = Desktop(self.run_directory, self.theme, display=self.display,
                               **({"screen_size": self.screen_size} if self.screen_size else {}))
        self.desktop.start()
        desktop_file = os.path.join(self.build_directory, "share", "applications",
                                    f"{APPLICATION_ID}.desktop")
        if os.path.exists(desktop_file):
            self.desktop.register_desktop_file(desktop_file)
        self.origin = Origin(self)
        self.origin.start()

    def shells(self):
        """The shells launched since the last stop_shells, in launch order."""
        return list(self._shells)

    def stop_shells(self):
        for shell in self._shells:
            shell.stop()
        self._shells.clear()

    def stop(self):
        self.stop_shells()
        if self.origin:
            self.origin.stop()
        if self.desktop:
            self.desktop.stop()
        if self.namespace:
            network.delete_namespace(self.namespace)
            self.namespace = None
        if self.run_directory and os.environ.get("NOXA_BENCH_KEEP") != "1":
            shutil.rmtree(self.run_directory, ignore_errors=True)

    def set_product_resolvable(self, resolvable):
        hosts = [host for host in LOOPBACK_HOSTS if resolvable or host != PRODUCT_HOST]
        if not os.path.isdir(os.path.join(network.NETNS_ETC, self.namespace, "ssl")):
            network.write_overlays(self.namespace, hosts, self.certificates["authority"])
        else:
            network.write_hosts(self.namespace, hosts)

    # -- the shell ------------------------------------------------------------------------

    def launch(self, *arguments, environment=None, program=None):
        """Launches the shell (or, for the desktop bench, another `program` on the same
        desktop and network)."""
        program = program or self.shell_binary
        if not os.access(program, os.X_OK):
            raise AssertionError(f"the program is not built: {program} is missing")
        self._launches += 1
        shell = Shell(self, arguments, self.desktop.environment(environment),
                      f"shell-{self._launches}", program)
        self._shells.append(shell)
        return shell

    def run_in_namespace(self, argv, timeout=60.0):
        from .processes import run
        return run(["ip", "netns", "exec", self.namespace] + argv,
                   env=self.desktop.environment(), timeout=timeout)

    def state_file(self):
        return os.path.join(self.desktop.state_home, APPLICATION_ID, ".window-state.json")


__all__ = ["Bench", "BenchTimeout", "PRODUCT_ORIGIN", "PRODUCT_HOST", "EMBED_HOSTS",
           "ASSET_HOST_ON_LOOPBACK", "UNTRUSTED_PORT", "LOG_PREFIX", "wait_until"]
