"""The shell against a bare engine window, round-robin on the end-to-end bench's desktop
and https origin (see docs/BENCH.md, "The desktop bench"). Run it through scripts/bench.sh.

Each round runs the minimal window, then the shell on the product, then the shell with the
product unresolvable (its offline page's splash), each launch in a fresh home. A warm-up
round comes first and is not counted. Figures are medians over the rounds with the minimum
and maximum, and the ratio of the shell's median to the minimal window's.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from noxabench import PRODUCT_ORIGIN, wait_until  # noqa: E402
from noxabench.bench import Bench  # noqa: E402
from noxabench.proc import command_name, descendants, proportional_set_size  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE = "desktop-bench.html"
SPLASH = (0x89, 0x21, 0x28)
RING = {"callId": "bench-call", "title": "Ana Lima", "body": "Incoming video call", "canAnswer": False}
ISOLATION = [("Cross-Origin-Opener-Policy", "same-origin"), ("Cross-Origin-Embedder-Policy", "require-corp")]
WEB_PROCESS = "WebKitWebProces"


# -- what /proc says ----------------------------------------------------------------------

def cpu_seconds(pid):
    """User and system time of a process since it started, its ended threads included."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def thread_times(pid):
    """Nanoseconds on a CPU, per live thread: finer than the clock ticks of /proc/pid/stat,
    which an idle minute of a quiet process would round to nothing."""
    times = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return times
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                times[int(task)] = int(schedstat.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return times


class Processes:
    """The program's own process (the UI process) and its engine processes."""

    def __init__(self, pid):
        self.ui = pid

    def all(self):
        return [self.ui] + descendants(self.ui)

    def web(self):
        return [pid for pid in descendants(self.ui) if command_name(pid).startswith(WEB_PROCESS)]

    def sample_threads(self):
        return {"ui": {self.ui: thread_times(self.ui)},
                "web": {pid: thread_times(pid) for pid in self.web()}}


def interval_seconds(before, after):
    """CPU seconds between two thread samples of the same processes (threads that began in
    between count whole; threads that ended in between are not seen)."""
    total = 0
    for pid, threads in after.items():
        earlier = before.get(pid, {})
        for tid, nanoseconds in threads.items():
            total += nanoseconds - earlier.get(tid, 0)
    return total / 1e9


# -- pixels, straight from the X server ---------------------------------------------------

class RootPixels:
    """Reads single pixels of the screen through Xlib: a read costs well under a
    millisecond, where a screenshot program costs tens."""

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(f":{display}".encode())
        if not self.display:
            raise RuntimeError(f"cannot open display :{display}")
        self.root = self.x.XDefaultRootWindow(self.display)

    def pixel(self, x, y):
        image = self.x.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = self.x.XGetPixel(image, 0, 0)
        # XImage's first fields: width, height, xoffset, format, data (a pointer).
        data = ctypes.cast(image + 4 * ctypes.sizeof(ctypes.c_int), ctypes.POINTER(ctypes.c_void_p))[0]
        self.x.XFree(data)
        self.x.XFree(image)
        return (value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF)

    def close(self):
        self.x.XCloseDisplay(self.display)


# -- one launch ---------------------------------------------------------------------------

class Run:
    def __init__(self, driver, kind):
        self.driver = driver
        self.bench = driver.bench
        self.kind = kind  # "minimal" or "shell"
        self.figures = {}

    def launch(self, arguments=()):
        self.driver.fresh_home()
        self.cursor = self.bench.origin.cursor()
        program = self.driver.minimal_program if self.kind == "minimal" else None
        if self.kind == "minimal":
            arguments = [PRODUCT_ORIGIN + "/"]
        self.launched = time.time()
        self.shell = self.bench.launch(*arguments, program=program)
        self.processes = Processes(self.shell.pid)

    def expect(self, kind, timeout=60):
        return self.bench.origin.expect_report(lambda body: body["kind"] == kind and body.get("instance") is not None,
                                               f"the bench page's {kind!r} report", timeout, self.cursor)["body"]

    def release(self, step):
        self.driver.step(step)

    def measure(self, idle, rounds_of_calls):
        quick = self.driver.quick
        painted = self.expect("painted")
        web = self.processes.web()
        self.figures["first paint (ms)"] = painted["at"] - self.launched * 1000
        self.figures["CPU launch→paint, UI (s)"] = cpu_seconds(self.shell.pid)
        self.figures["CPU launch→paint, web (s)"] = sum(cpu_seconds(pid) for pid in web)
        self.figures["CPU launch→paint, all (s)"] = sum(cpu_seconds(pid) for pid in self.processes.all())
        window = self.shell.wait_window()
        time.sleep(2 if quick else 5)  # what the page and the engine do right after the first frame
        before = self.processes.sample_threads()
        time.sleep(idle)
        after = self.processes.sample_threads()
        self.figures["CPU idle visible, UI (s/60 s)"] = interval_seconds(before["ui"], after["ui"]) * 60 / idle
        self.figures["CPU idle visible, web (s/60 s)"] = interval_seconds(before["web"], after["web"]) * 60 / idle
        # Memory once the page has settled, before any call.
        pss = proportional_set_size(self.processes.all())
        self.figures["PSS, main window (MiB)"] = sum(pss.values()) / 1024
        self.pss_main = pss

        self.release(1)
        trips = self.expect("round-trips", timeout=300)
        self.figures["round trip median (ms)"] = trips["median"]
        self.figures["round trip p99 (ms)"] = trips["p99"]
        parallel = trips["parallel"]
        self.figures[f"{rounds_of_calls['parallel']} in parallel: lost"] = parallel["lost"]
        self.figures[f"{rounds_of_calls['parallel']} in parallel: refused"] = parallel["refused"]
        self.figures[f"{rounds_of_calls['parallel']} in parallel: all settled (ms)"] = parallel["milliseconds"]
        self.refusals = parallel["refusals"]
        self.clock_step = trips["clockStep"]

        if self.kind == "shell":
            self.release(2)
            answer = self.expect("ring")
            if not answer["answer"].get("ringing"):
                raise AssertionError(f"the ring was not taken: {answer}")
            desktop = self.bench.desktop
            card = wait_until(lambda: next((w for w in desktop.windows_of(self.shell.pid)
                                            if desktop.title(w) == "NOXA call" and desktop.window_info(w)["mapped"]), None),
                              "the ring card to show")
            time.sleep(2 if quick else 5)  # the card's page loads its picture and paints
            with_card = proportional_set_size(self.processes.all())
            whole = sum(self.pss_main.values())
            self.figures["ring card adds (MiB)"] = (sum(with_card.values()) - whole) / 1024
            self.figures["ring card adds (% of whole)"] = 100 * (sum(with_card.values()) - whole) / whole
            self.pss_card = with_card
            self.release(3)
            self.expect("ring-stop")
            wait_until(lambda: card not in desktop.windows_of(self.shell.pid) or not desktop.window_info(card)["mapped"],
                       "the ring card to close")
            next_step = 4
        else:
            next_step = 2
        self.release(next_step)

        desktop = self.bench.desktop
        desktop.close_window(window)
        wait_until(lambda: not desktop.window_info(window)["mapped"], "the window to hide")
        time.sleep(1)
        before = self.processes.sample_threads()
        time.sleep(idle)
        after = self.processes.sample_threads()
        if not self.shell.is_running():
            raise AssertionError("the program ended when its window was closed")
        self.figures["CPU idle hidden, UI (s/60 s)"] = interval_seconds(before["ui"], after["ui"]) * 60 / idle
        self.figures["CPU idle hidden, web (s/60 s)"] = interval_seconds(before["web"], after["web"]) * 60 / idle
        self.shell.terminate()

    def measure_splash(self):
        """Launch to the offline page's splash colour, product host unresolvable."""
        desktop = self.bench.desktop
        self.bench.set_product_resolvable(False)
        try:
            self.launch()
            position = None

            def placed():
                for window in desktop.windows_of(self.shell.pid):
                    info = desktop.window_info(window)
                    if info["mapped"] and info["x"] is not None:
                        return (info["x"] + 8, info["y"] + 8)
                return None
            position = wait_until(placed, "the window to show", 60)
            deadline = time.monotonic() + 60
            while self.driver.pixels.pixel(*position) != SPLASH:
                if time.monotonic() > deadline:
                    raise AssertionError("the offline page's splash never showed")
                time.sleep(0.002)
            self.figures["offline splash (ms)"] = (time.time() - self.launched) * 1000
            self.shell.terminate()
        finally:
            self.bench.set_product_resolvable(True)


# -- the bench ----------------------------------------------------------------------------

class Driver:
    def __init__(self, arguments):
        self.arguments = arguments
        self.quick = arguments.quick
        self.minimal_program = arguments.minimal
        self.steps = 0

    def fresh_home(self):
        """A user who never ran either program: an empty home with the bench's desktop files."""
        desktop = self.bench.desktop
        shutil.rmtree(desktop.home, ignore_errors=True)
        for directory in (desktop.config_home, desktop.data_home, desktop.state_home, desktop.cache_home,
                          os.path.join(desktop.data_home, "applications")):
            os.makedirs(directory, exist_ok=True)
        desktop._write_user_files()
        self.bench.origin.mark()

    def step(self, number):
        self.bench.origin.release(f"{self.gate}-{number}")

    def plan_steps(self, plans):
        """What the page does after its first frame, one held step at a time. Every launch
        gets gates of its own: the origin remembers a released gate."""
        self.steps += 1
        self.gate = f"bench-{self.steps}"
        for number, plan in enumerate(plans, start=1):
            self.bench.origin.route(f"/bench-step/{number}", text=json.dumps(plan), hold=f"{self.gate}-{number}",
                                    hold_head=True)
        self.bench.origin.sync()

    def one(self, kind, idle, calls):
        run = Run(self, kind)
        plans = [{"roundTrips": calls}]
        if kind == "shell":
            plans += [{"ring": RING}, {"ringStop": RING["callId"]}]
        plans.append({"end": True})
        self.plan_steps(plans)
        run.launch()
        try:
            run.measure(idle, calls)
        finally:
            self.bench.stop_shells()
        return run

    def splash(self):
        run = Run(self, "shell")
        try:
            run.measure_splash()
        finally:
            self.bench.stop_shells()
        return run

    def main(self):
        arguments = self.arguments
        rounds = arguments.rounds or (3 if self.quick else 7)
        idle = arguments.idle or (10 if self.quick else 60)
        calls = {"calls": 2000, "parallel": 200}
        results = {"minimal": [], "shell": [], "splash": []}
        details = []
        load = []
        with Bench(arguments.build) as bench:
            self.bench = bench
            # Isolated from other origins, the page's clock is fine enough to time one call.
            bench.origin.route("/", PAGE, headers=ISOLATION)
            self.pixels = RootPixels(bench.desktop.display)
            for number in range(rounds + 1):
                label = "warm-up" if number == 0 else f"round {number}/{rounds}"
                load.append(os.getloadavg()[0])
                for kind in ("minimal", "shell", "splash"):
                    started = time.monotonic()
                    run = self.splash() if kind == "splash" else self.one(kind, idle, calls)
                    print(f"  {label}: {kind} done in {time.monotonic() - started:.0f} s", file=sys.stderr, flush=True)
                    if number > 0:
                        results[kind].append(run.figures)
                        if kind != "splash":
                            details.append({"kind": kind, "round": number,
                                            "pss": {f"{name} ({pid})": kib for (name, pid), kib in run.pss_main.items()},
                                            "pss_with_card": {f"{name} ({pid})": kib for (name, pid), kib in
                                                              getattr(run, "pss_card", {}).items()},
                                            "refusals": run.refusals})
            self.pixels.close()
        sizes = {"minimal": stripped_sizes(self.minimal_program, arguments.minimal_extension),
                 "shell": stripped_sizes(os.path.join(arguments.build, "bin", "noxa-desktop"), arguments.shell_extension)}
        report = table(results, sizes, rounds, idle, load)
        print(report)
        if arguments.json:
            with open(arguments.json, "w") as out:
                json.dump({"results": results, "sizes": sizes, "details": details, "load": load,
                           "rounds": rounds, "idle": idle}, out, indent=1)


def stripped_sizes(program, extension):
    sizes = {}
    with tempfile.TemporaryDirectory() as directory:
        for name, path in (("program", program), ("extension", extension)):
            target = os.path.join(directory, name)
            subprocess.run(["strip", "-o", target, path], check=True)
            sizes[name] = os.path.getsize(target)
    return sizes


# -- the table ----------------------------------------------------------------------------

GOALS = {
    "first paint (ms)": "≤ 0.9x",
    "offline splash (ms)": "≤ 1.0x of minimal first paint",
    "PSS, main window (MiB)": "≤ 0.9x",
    "ring card adds (% of whole)": "≤ 10 %",
    "CPU launch→paint, all (s)": "≤ 0.6x",
    "CPU idle hidden, UI (s/60 s)": "< 0.01 s (0.1 s / 10 min)",
    "round trip median (ms)": "≤ 1.3x",
    "round trip p99 (ms)": "≤ 2x",
    "200 in parallel: lost": "0",
    "program, stripped (bytes)": "≤ 2 MB",
}


def summary(values):
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def cell(stats, digits):
    if stats is None:
        return "—"
    median, low, high = stats
    return f"{median:.{digits}f} ({low:.{digits}f}–{high:.{digits}f})"


def table(results, sizes, rounds, idle, load):
    def collect(kind, name):
        return [figures[name] for figures in results[kind] if name in figures]

    names = []
    for figures in results["shell"] + results["minimal"]:
        for name in figures:
            if name not in names:
                names.append(name)
    lines = [f"{rounds} rounds after a warm-up, idle periods of {idle} s; load average (1 min) at each round's start: "
             + ", ".join(f"{value:.1f}" for value in load),
             "",
             "| Figure | Minimal window: median (min–max) | Shell: median (min–max) | Ratio | Goal |",
             "|---|---|---|---|---|"]

    def row(name, minimal, shell, ratio, goal):
        lines.append(f"| {name} | {minimal} | {shell} | {ratio} | {goal} |")

    def digits_of(name):
        return 0 if ("(ms)" in name and "round trip" not in name) or "parallel:" in name else 3 if "(s" in name else 1 if "MiB" in name or "%" in name else 2

    for name in names:
        minimal, shell = summary(collect("minimal", name)), summary(collect("shell", name))
        ratio = f"{shell[0] / minimal[0]:.2f}x" if minimal and shell and minimal[0] else "—"
        row(name, cell(minimal, digits_of(name)), cell(shell, digits_of(name)), ratio, GOALS.get(name, ""))
        if name == "first paint (ms)":
            splash = summary(collect("splash", "offline splash (ms)"))
            ratio = f"{splash[0] / minimal[0]:.2f}x" if minimal and splash else "—"
            row("offline splash (ms)", "(its first paint above)", cell(splash, 0), ratio, GOALS["offline splash (ms)"])
    for name in ("CPU idle hidden, UI (s/60 s)",):
        shell = summary(collect("shell", name))
        if shell:
            row("CPU idle hidden, UI (s/10 min, scaled)", "", f"{shell[0] * 10:.3f}", "", "< 0.1 s")
    row("parked location watch (calls/min)", "—", "not measured: location not built", "", "one per timeout period")
    for part in ("program", "extension"):
        name = f"{part}, stripped (bytes)"
        minimal, shell = sizes["minimal"][part], sizes["shell"][part]
        row(name, f"{minimal:,}", f"{shell:,}", f"{shell / minimal:.2f}x", GOALS.get(name, ""))
    return "\n".join(lines)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the shell's build directory")
    parser.add_argument("--minimal", required=True, help="the minimal window program")
    parser.add_argument("--minimal-extension", required=True)
    parser.add_argument("--shell-extension", required=True)
    parser.add_argument("--quick", action="store_true", help="three rounds and 10 s idle periods (for development)")
    parser.add_argument("--rounds", type=int, help="rounds after the warm-up (7 by default)")
    parser.add_argument("--idle", type=float, help="seconds of each idle period (60 by default)")
    parser.add_argument("--json", help="also write every figure to this file")
    return parser.parse_args()


if __name__ == "__main__":
    Driver(parse_arguments()).main()
