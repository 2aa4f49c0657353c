"""Figures for what hostile pages cost the shell, on the end-to-end bench (see docs/BENCH.md,
"Hostile-page figures"). Run it against one build directory, then another, to compare:

  python3 bench/desktop/hostile_figures.py --build build [--only downloads,refusals,memory,hidden]

- downloads: a checkout page at the top starts 100 downloads with no click, then the user
  clicks once; back on the product, the product page does the same and then posts a
  notification. Files written by each flood, the flood's length, the product page's own
  call times meanwhile, and whether its notification was delivered.
- refusals: a frame of another origin keeps 32 calls in flight for 10 s, every one of them
  refused; the UI thread's CPU time over those 10 s, and the product page's own call times.
- memory: a frame of another origin allocates up to 4 GiB; whether the web process is ended
  and the page loaded again, how far the frame got, and how long it took.
- hidden: the UI and web processes' CPU over 60 s with the window hidden.

Prints one line per figure. Needs root, like the bench.
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from noxabench import LOG_PREFIX, wait_until  # noqa: E402
from noxabench.bench import Bench  # noqa: E402
from noxabench.notifications import NotificationServer  # noqa: E402

CENTRE = (590, 410)
ENDED_FOR_MEMORY = LOG_PREFIX + "the web process ended unexpectedly (it went over its memory limit)"


def thread_cpu_seconds(pid, thread):
    with open(f"/proc/{pid}/task/{thread}/schedstat") as schedstat:
        return int(schedstat.read().split()[0]) / 1e9


def process_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def downloaded(bench, part):
    folder = os.path.join(bench.desktop.home, "Downloads")
    if not os.path.isdir(folder):
        return []
    return sorted(name for name in os.listdir(folder) if part in name and not name.endswith(".wkdownload"))


def downloads(bench):
    origin = bench.origin
    server = NotificationServer(bench)
    try:
        origin.route("/", "hostile-download-flood.html")
        origin.route("/hostile-download-flood-next", text="wait")
        for stage in ("checkout", "product"):
            origin.route(f"/hostile-download-flood-attachment-{stage}", text="flood",
                         headers=[("Content-Disposition", f'attachment; filename="hostile-payload-{stage}-attachment.txt"')])
        shell = bench.launch()
        window = shell.wait_window()
        for stage in ("checkout", "product"):
            done = origin.expect_report(lambda body: body["kind"] == "flood-done" and body["stage"] == stage,
                                        f"the {stage} flood", timeout=120)["body"]
            if stage == "product":
                notified = origin.expect_report(lambda body: body["kind"] == "notified", "the notification")["body"]
            # A click downloads one file more: once it is there, the flood's downloads have
            # long been decided.
            bench.desktop.click(window, *CENTRE)
            wait_until(lambda: downloaded(bench, f"gesture-{stage}"), f"the {stage} click's download", 60)
            files = [name for name in downloaded(bench, f"hostile-payload-{stage}")]
            print(f"downloads, {stage} page at the top: {len(files)} of {done['count']} files written in a flood "
                  f"of {done['ms'] / 1000:.1f} s; the click's download: written")
            if stage == "product":
                print(f"downloads, product page's own calls meanwhile: {done['ownCalls']} calls, median "
                      f"{done['ownCallMedianMs']} ms, longest {done['ownCallMaxMs']} ms; its notification "
                      f"afterwards: {notified}")
            origin.route("/hostile-download-flood-next", text="go")
        shell.terminate()
    finally:
        server.stop()


def refusals(bench, seconds):
    origin = bench.origin
    origin.route("/", "hostile-refused-calls.html")
    origin.route("/hostile-refused-calls-go", text="wait")
    shell = bench.launch()
    shell.wait_window()
    origin.expect_report(lambda body: body["kind"] == "ready", "the product page and its frame")
    before = thread_cpu_seconds(shell.pid, shell.pid)
    started = time.monotonic()
    origin.route("/hostile-refused-calls-go", text=f"flood:{seconds}")
    done = origin.expect_report(lambda body: body["kind"] == "flood-done", "the flood", timeout=seconds + 60)["body"]
    spent = thread_cpu_seconds(shell.pid, shell.pid) - before
    elapsed = time.monotonic() - started
    print(f"refusals: {done['calls']} refused calls from a frame in {seconds} s; UI thread CPU {spent:.2f} s "
          f"over {elapsed:.1f} s; answers {done['reasons']}")
    print(f"refusals, product page's own calls meanwhile: {done['ownCalls']} calls, median "
          f"{done['ownCallMedianMs']} ms, longest {done['ownCallMaxMs']} ms")
    shell.terminate()


def memory(bench, holding_grace):
    origin = bench.origin
    origin.route("/", "hostile-memory.html")
    origin.route("/hostile-memory-go", text="go")
    reports = origin.cursor()
    shell = bench.launch()
    shell.wait_window()
    origin.expect_report(lambda body: body["kind"] == "frame-added", "the frame", cursor=reports)
    origin.route("/hostile-memory-go", text="stay")
    started = time.monotonic()

    holding_since = []

    def outcome():
        if any(line.startswith(ENDED_FOR_MEMORY) for line in shell.log.snapshot()):
            return "ended"
        if not holding_since and any(record["body"].get("kind") == "holding" for record in origin.records("report")):
            holding_since.append(time.monotonic())
        if holding_since and time.monotonic() - holding_since[0] > holding_grace:
            return "held"
        return None
    result = wait_until(outcome, "the web process to end, or the frame to hold its memory", 600)
    elapsed = time.monotonic() - started
    reached = max([record["body"]["mib"] for record in origin.records("report")
                   if record["body"].get("kind") in ("allocated", "holding")] or [0])
    calls = [record["body"]["ms"] for record in origin.records("report")
             if record["body"].get("kind") == "own-call" and "ms" in record["body"]]
    if result == "ended":
        origin.expect_report(lambda body: body["kind"] == "loaded" and not body["withFrame"],
                             "the product page again", cursor=reports)
        print(f"memory: the web process was ended {elapsed:.1f} s after the frame started, which had reported "
              f"{reached} MiB; the product page loaded again")
    else:
        print(f"memory: nothing happened: the frame holds {reached} MiB, {elapsed:.1f} s after it started")
    steps = [(record["body"]["mib"], record["body"]["ms"]) for record in origin.records("report")
             if record["body"].get("kind") in ("allocated", "holding")]
    print(f"memory, the frame's progress (MiB at ms): {steps}")
    if calls:
        print(f"memory, product page's own calls meanwhile: {len(calls)} calls, longest {max(calls)} ms")
    shell.terminate()


def hidden(bench, seconds):
    origin = bench.origin
    origin.route("/", "report.html")
    shell = bench.launch()
    window = shell.wait_window()
    origin.expect_report(lambda body: body["kind"] == "loaded", "the product page")
    web = wait_until(shell.web_processes, "the web process")[0]
    bench.desktop.close_window(window)
    wait_until(lambda: not bench.desktop.window_info(window)["mapped"], "the window to hide")
    # The first seconds after hiding are the allocator giving memory back; they are not idle.
    time.sleep(5)
    ui_before, web_before = process_cpu_seconds(shell.pid), process_cpu_seconds(web)
    time.sleep(seconds)
    print(f"hidden {seconds} s: UI process {process_cpu_seconds(shell.pid) - ui_before:.2f} s CPU, "
          f"web process {process_cpu_seconds(web) - web_before:.2f} s CPU")
    shell.terminate()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--only", default="downloads,refusals,memory,hidden")
    parser.add_argument("--hidden-seconds", type=int, default=60)
    parser.add_argument("--holding-grace", type=int, default=45,
                        help="how long a frame that holds all its memory is watched (the engine looks every 30 s) "
                             "before nothing is said to happen")
    arguments = parser.parse_args()
    wanted = arguments.only.split(",")
    with Bench(build_directory=arguments.build) as bench:
        for name in wanted:
            bench.origin.mark()
            for directory in (bench.desktop.state_home, bench.desktop.cache_home):
                os.makedirs(directory, exist_ok=True)
            if name == "downloads":
                downloads(bench)
            elif name == "refusals":
                refusals(bench, 10)
            elif name == "memory":
                memory(bench, arguments.holding_grace)
            elif name == "hidden":
                hidden(bench, arguments.hidden_seconds)
            else:
                raise SystemExit(f"no figure called {name}")
            bench.stop_shells()


if __name__ == "__main__":
    main()
