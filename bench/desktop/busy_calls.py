"""A busy afternoon of calls on the end-to-end bench (see docs/BENCH.md, "Busy calls"). Run it
through `scripts/bench.sh --busy-calls`.

The product page (tests/e2e/pages/busy-calls.html) posts a notification and a badge update
every 100 ms and rings every 2 s, each ring stopped a second later; the bench's notification
server closes every notification shortly after it arrives, as one whose notifications
expire does, and another application holds the keyboard, so each ring also notifies. The
page times every call from the moment it is made until it settles; this script adds, every
ten seconds, the UI process's memory and threads. It prints a line per ten seconds and, at
the end, the slowest call of each command, the slowest call made within a second of a stop,
and how the UI process grew after its first minute.
"""

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from noxabench.bench import Bench  # noqa: E402
from noxabench.events import wait_until  # noqa: E402
from noxabench.proc import command_name, descendants  # noqa: E402
from noxabench.notifications import NotificationServer  # noqa: E402

WINDOW_MS = 10_000
COMMANDS = ("notify", "setBadge", "callRing", "callRingStop")


def memory_of(pid):
    """The process's resident set size (all of it, and its anonymous part) and proportional
    set size in KiB, and its threads."""
    figures = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                figures["rss"] = int(line.split()[1])
            elif line.startswith("RssAnon:"):
                figures["anonymous"] = int(line.split()[1])
            elif line.startswith("Threads:"):
                figures["threads"] = int(line.split()[1])
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                figures["pss"] = int(line.split()[1])
    return figures


def main_thread_cpu_ms(pid):
    """CPU time of the process's main thread so far, in milliseconds (0 once it has ended)."""
    try:
        with open(f"/proc/{pid}/task/{pid}/schedstat") as schedstat:
            return int(schedstat.read().split()[0]) / 1e6
    except (OSError, ValueError, IndexError):
        return 0.0


def ui_process_of(shell):
    """The shell's own process: the launched one, or the one below a wrapper (--program)."""
    return next((pid for pid in [shell.pid] + descendants(shell.pid) if command_name(pid) == "noxa-desktop"), None)


def web_process_of(ui):
    processes = [pid for pid in descendants(ui) if command_name(pid).startswith("WebKitWebProces")]
    return processes[0] if processes else None


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the shell's build directory")
    parser.add_argument("--minutes", type=float, default=5, help="how long the page keeps busy (default 5)")
    parser.add_argument("--tick-ms", type=int, default=100, help="a notification and a badge update this often")
    parser.add_argument("--ring-every-ms", type=int, default=2000, help="a ring this often")
    parser.add_argument("--stop-after-ms", type=int, default=1000, help="each ring's stop this long after it")
    parser.add_argument("--close-after-ms", type=int, default=300, help="the server closes each notification after this")
    parser.add_argument("--slow-ms", type=int, default=50, help="a call slower than this is counted as slow")
    parser.add_argument("--json", help="write every window's figures here")
    parser.add_argument("--environment", action="append", default=[], metavar="NAME=VALUE",
                        help="an extra variable in the shell's environment (may be repeated)")
    parser.add_argument("--program", help="run this instead of the build's noxa-desktop (a wrapper that runs it under a "
                        "profiler, say); it gets the shell's arguments")
    return parser.parse_args()


def main():
    options = parse_arguments()
    plan = {"seconds": options.minutes * 60, "tickMs": options.tick_ms, "ringEveryMs": options.ring_every_ms,
            "stopAfterMs": options.stop_after_ms, "windowMs": WINDOW_MS, "slowMs": options.slow_ms,
            "afterStopMs": 1000}
    windows = []
    done = None
    with Bench(options.build) as bench:
        server = NotificationServer(bench, close_after_ms=options.close_after_ms, quiet=True)
        try:
            origin = bench.origin
            origin.route("/", "busy-calls.html")
            origin.route("/busy-calls.json", text=json.dumps(plan))
            reports = origin.cursor()
            shell = bench.launch(environment=dict(pair.split("=", 1) for pair in options.environment), program=options.program)
            ui = wait_until(lambda: ui_process_of(shell), "the shell's process")
            wait_until(lambda: any(bench.desktop.window_info(window)["mapped"] for window in bench.desktop.windows_of(ui)),
                       "the shell's window to show", 120)
            # The user works in another application, so the window is not in front and every
            # ring posts its notification as well.
            other = bench.desktop.start_other_application()
            origin.expect_report(lambda body: body["kind"] == "busy-started", "the page to start", cursor=reports)
            print(f"busy calls for {options.minutes:g} min: a notification and a badge update every {options.tick_ms} ms, "
                  f"a ring every {options.ring_every_ms} ms stopped {options.stop_after_ms} ms later; "
                  f"load average {os.getloadavg()[0]:.1f}", flush=True)
            print("window  notify max  badge max  ring max  stop max  after a stop max  slow stops      "
                  "UI RSS MiB  UI anon MiB  UI PSS MiB  threads  UI main CPU ms  web main CPU ms", flush=True)
            web = web_process_of(ui)
            cpu = (main_thread_cpu_ms(ui), main_thread_cpu_ms(web) if web else 0.0)
            timeout = options.minutes * 60 + 120
            while True:
                record = origin.expect_report(lambda body: body["kind"] in ("busy-window", "busy-done"),
                                              "the page's next ten seconds", timeout=timeout, cursor=reports)["body"]
                if record["kind"] == "busy-done":
                    done = record
                    break
                record["memory"] = memory_of(ui)
                web = web_process_of(ui) or web
                now = (main_thread_cpu_ms(ui), main_thread_cpu_ms(web) if web else 0.0)
                record["cpu"] = {"ui": now[0] - cpu[0], "web": max(0.0, now[1] - cpu[1])}
                cpu = now
                windows.append(record)
                commands = record["commands"]
                cells = [f"{commands.get(name, {}).get('max', 0):>9.1f}" for name in COMMANDS]
                memory = record["memory"]
                print(f"{record['index']:>6}  {'  '.join(cells)}  {record['afterStop']['max']:>16.1f}  "
                      f"{str(record['slowStops'])[:14]:<14}  {memory['rss'] / 1024:>10.1f}  {memory['anonymous'] / 1024:>11.1f}  "
                      f"{memory['pss'] / 1024:>10.1f}  "
                      f"{memory['threads']:>7}  {record['cpu']['ui']:>14.0f}  {record['cpu']['web']:>15.0f}", flush=True)
            other.stop()
        finally:
            server.stop()
    if options.json:
        with open(options.json, "w") as output:
            json.dump({"plan": plan, "windows": windows, "done": done}, output, indent=1)
    summarise(windows, done, options)


def summarise(windows, done, options):
    if done is None:
        print("\nthe page did not finish")
        return
    print(f"\n{done['rings']} rings and {done['notifications']} notifications in {len(windows)} windows of 10 s")
    print(f"load average at the end {os.getloadavg()[0]:.1f}")
    print("| Command | calls | slowest (ms) | over {} ms |".format(options.slow_ms))
    print("|---|---|---|---|")
    for name in COMMANDS:
        entries = [window["commands"][name] for window in windows if name in window["commands"]]
        calls = sum(entry["count"] for entry in entries)
        slowest = max((entry["max"] for entry in entries), default=0)
        slow = sum(entry["slow"] for entry in entries)
        print(f"| {name} | {calls} | {slowest:.1f} | {slow} |")
    for key, what in (("afterStop", "stop"), ("afterRing", "ring")):
        slowest = max((window[key]["max"] for window in windows), default=0)
        print(f"| any other call made within 1 s after a {what} | {sum(w[key]['count'] for w in windows)} | {slowest:.1f} | |")
    stalled = sum(1 for window in windows if window["slowStops"])
    print(f"windows with a stop over {options.slow_ms} ms: {stalled} of {len(windows)}")
    if windows:
        print(f"main threads' CPU per 10 s, mean: UI process {sum(w['cpu']['ui'] for w in windows) / len(windows):.0f} ms, "
              f"web process {sum(w['cpu']['web'] for w in windows) / len(windows):.0f} ms")
    refusals = {}
    for window in windows:
        for text, count in window["refusals"].items():
            refusals[text] = refusals.get(text, 0) + count
    if refusals:
        print(f"refusals: {refusals}")
    # The UI process after its first minute: the growth from there to the end, each end the
    # median of a minute's samples (a single sample can fall in one of the allocator's dips).
    settled = [window for window in windows if window["elapsedMs"] > 60_000]
    if len(settled) >= 12:
        def median_of(samples, key):
            return statistics.median(sample["memory"][key] for sample in samples) / 1024
        first, last = settled[:6], settled[-6:]
        minutes = (last[-1]["elapsedMs"] - first[0]["elapsedMs"]) / 60_000
        figures = []
        for key, name in (("rss", "RSS"), ("anonymous", "anonymous"), ("pss", "PSS")):
            start, end = median_of(first, key), median_of(last, key)
            figures.append(f"{name} {start:.1f} → {end:.1f} MiB ({end - start:+.2f})")
        print(f"UI process from its second minute to its last ({minutes:.1f} min, medians of a minute): "
              f"{', '.join(figures)}, threads {first[0]['memory']['threads']} → {last[-1]['memory']['threads']}")

if __name__ == "__main__":
    main()
