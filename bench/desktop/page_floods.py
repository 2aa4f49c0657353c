"""What a page's floods of rings and notifications leave behind, on the end-to-end bench's
desktop, https origin and notification server (see docs/BENCH.md, "Page floods"): the log
they write and the notifications they leave on the desktop. Not part of the test command;
root, like the e2e bench.

    python3 bench/desktop/page_floods.py --build build [--json figures.json]

Each flood runs in a fresh shell whose main window is hidden (so every ring posts its
notification), driven by the bench's calls page (tests/e2e/pages/notify.html):

- forged line: two rings, the first with a call id holding a newline and a line of the
  shell's own shape; counts the log lines of that shape that the shell did not write.
- long ids: 20 rings one after another, each id a million characters; the log's bytes.
- 2,000 rings: one after another, fresh ids; the log's lines and bytes.
- 64 rings stopped: each ring stopped as soon as it answers; the notifications the server
  was sent (one whose ring stopped before it left the shell is never sent), the ones the
  shell withdrew (CloseNotification), and so the ones left on it.
- 101 notifications: 100 left unanswered on the server, then one more; whether the 101st
  was delivered.
"""

import argparse
import json
import os
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from noxabench import LOG_PREFIX, wait_until  # noqa: E402
from noxabench.bench import Bench  # noqa: E402
from noxabench.notifications import NotificationServer  # noqa: E402

CALLER = {"title": "Ana Lima", "body": "Incoming video call", "canAnswer": False}
FORGED = LOG_PREFIX + "forged by the page"


class Flood:
    """One shell on the calls page, its window hidden before the flood is released."""

    def __init__(self, bench, server, batches):
        self.bench = bench
        self.gate = f"flood-{uuid.uuid4().hex}"
        origin = bench.origin
        origin.mark()
        origin.route("/", page="notify.html")
        origin.route("/calls.json", text=json.dumps({"batches": [[]] + batches, "subscribe": False, "sequential": True}))
        for index in range(1, len(batches) + 1):
            origin.route(f"/batch/{index}", page="report.html", hold=f"{self.gate}-{index}")
        self.shell = bench.launch()
        self.window = self.shell.wait_window()
        self.answers(0)
        desktop = bench.desktop
        desktop.close_window(self.window)
        wait_until(lambda: not desktop.window_info(self.window)["mapped"], "the window to hide")
        self.server = server
        self.log_start = len(self.shell.log.snapshot())

    def run(self, index):
        """Releases batch `index` and answers the page's answers to it."""
        self.bench.origin.release(f"{self.gate}-{index}")
        return self.answers(index)

    def answers(self, batch):
        body = self.bench.origin.expect_report(
            lambda body: body["kind"] == "answers" and body["batch"] == batch, f"the page's answers to batch {batch}",
            timeout=300)["body"]
        return body["tally"] if "tally" in body else body["answers"]

    def log(self):
        """The lines the shell wrote since the window was hidden, once it has been quiet for
        a second (a throttled line may still be due)."""
        settled = self.shell.log.snapshot()
        while True:
            time.sleep(1)
            now = self.shell.log.snapshot()
            if len(now) == len(settled):
                return now[self.log_start:]
            settled = now

    def end(self):
        self.bench.stop_shells()


def tally(answers):
    """A batch's answers as {answer as JSON text: how many}, however the page reported them."""
    if isinstance(answers, dict):
        return answers
    counted = {}
    for answer in answers:
        key = json.dumps(answer)
        counted[key] = counted.get(key, 0) + 1
    return counted


def figures_of_log(lines):
    return {"lines": len(lines), "bytes": sum(len(line.encode()) + 1 for line in lines)}


def forged_line(bench, server):
    flood = Flood(bench, server, [[{"ring": dict(CALLER, callId="first\n" + FORGED)}, {"ring": dict(CALLER, callId="second")}]])
    flood.run(1)
    lines = flood.log()
    flood.end()
    return dict(figures_of_log(lines), forged=sum(line == FORGED or line.startswith(FORGED) for line in lines))


def long_ids(bench, server):
    rings = [{"ring": dict(CALLER, callId=f"long-{index}-"), "idLength": 1_000_000} for index in range(20)]
    flood = Flood(bench, server, [rings])
    started = time.monotonic()
    flood.run(1)
    elapsed = time.monotonic() - started
    lines = flood.log()
    flood.end()
    return dict(figures_of_log(lines), seconds=round(elapsed, 2))


def many_rings(bench, server):
    rings = [{"ring": dict(CALLER, callId=f"flood-{index}")} for index in range(2000)]
    flood = Flood(bench, server, [rings])
    started = time.monotonic()
    flood.run(1)
    elapsed = time.monotonic() - started
    lines = flood.log()
    flood.end()
    return dict(figures_of_log(lines), seconds=round(elapsed, 2))


def rings_stopped(bench, server):
    calls = []
    for index in range(64):
        calls += [{"ring": dict(CALLER, callId=f"stopped-{index}")}, {"ringStop": f"stopped-{index}"}]
    notified_before = len(server.records("notify"))
    closed_before = len(server.records("close"))
    flood = Flood(bench, server, [calls])
    notified = sum(count for answer, count in tally(flood.run(1)).items() if json.loads(answer).get("resolved", {}).get("notified"))
    # A notification still held back by the shell when its ring stops never reaches the
    # server at all; the rest arrive, and are withdrawn, within moments. Counted once the
    # server has heard nothing more for a second.
    seen = None
    while True:
        now = (len(server.records("notify")), len(server.records("close")))
        if now == seen:
            break
        seen = now
        time.sleep(1)
    flood.log()
    sent = len(server.records("notify")) - notified_before
    closed_ids = {record["id"] for record in server.records("close")[closed_before:]}
    flood.end()
    return {"rings": 64, "notified": notified, "sent": sent, "withdrawn": len(closed_ids), "left": sent - len(closed_ids)}


def unanswered_notifications(bench, server):
    notices = [{"notify": {"title": f"unanswered {index}", "body": ""}} for index in range(100)]
    flood = Flood(bench, server, [notices, [{"notify": {"title": "the 101st", "body": ""}}]])
    flood.run(1)
    last = flood.run(2)[0]
    flood.end()
    return {"the 101st": last}


FLOODS = [("forged line", forged_line), ("long ids", long_ids), ("2,000 rings", many_rings),
          ("64 rings stopped", rings_stopped), ("101 notifications", unanswered_notifications)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the shell's build directory")
    parser.add_argument("--json", help="also write every figure to this file")
    parser.add_argument("--only", action="append", help="run only the floods of these names")
    arguments = parser.parse_args()
    figures = {}
    with Bench(arguments.build) as bench:
        server = NotificationServer(bench)
        try:
            for name, flood in FLOODS:
                if arguments.only and name not in arguments.only:
                    continue
                figures[name] = flood(bench, server)
                print(f"{name}: {json.dumps(figures[name], ensure_ascii=False)}", flush=True)
        finally:
            server.stop()
    if arguments.json:
        with open(arguments.json, "w") as out:
            json.dump(figures, out, indent=2, ensure_ascii=False)


if __name__ == "__main__":
    main()
