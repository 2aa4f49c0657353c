"""The demo behind `scripts/run.sh --demo`: the real shell against a local demo product
origin, brought up the way the bench does it (a network namespace whose product host is
served on loopback with a certificate of the bench's own authority).

It opens the demo page, clicks each of its buttons in turn (notify, badge, ring with the
card, location, answered by the bench's GeoClue with a sample position; the theme and wake
cards show what the desktop tells the page), prints what
the page and the desktop saw, and saves screenshots of the main window, the ring card and
the offline page. With --display it uses the display in $DISPLAY, so the windows appear on
the user's screen; otherwise a virtual one. With --keep it stays up until Ctrl+C.
"""

import argparse
import json
import os
import shutil
import sys
import time

from .bench import Bench
from .events import BenchTimeout, wait_until
from .geoclue import GeoClue
from .notifications import NotificationServer

STEPS = [("notify", "notify-out"), ("badge", "badge-out"), ("ring", "ring-out"), ("ring-stop", "ring-out"),
         ("locate", "locate-out")]
# Where the demo's desktop says the machine is: the bench's GeoClue delivers it once the
# shell has started its client, as GeoClue does with its first fix.
SAMPLE_POSITION = {"lat": 52.520008, "lng": 13.404954, "accuracy": 35.0}


def painted(desktop, window, name, animated=False):
    """A screenshot of the window once it shows something and (unless it is animated, as
    the ringing card is) has stopped changing."""
    def settled():
        try:
            first = desktop.screenshot(window)
            if animated:
                time.sleep(1.5)
            second = desktop.screenshot(window)
        except (RuntimeError, OSError, AssertionError):
            return None
        if desktop.is_uniform(second) or (not animated and desktop.differing_pixels(first, second) != 0):
            return None
        return second
    shot = wait_until(settled, f"the {name} to paint", 60)
    return shot


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build")
    parser.add_argument("--screenshots", default=None, help="folder for the screenshots (default: <build>/demo)")
    parser.add_argument("--display", action="store_true", help="use the display in $DISPLAY")
    parser.add_argument("--keep", action="store_true", help="stay up until Ctrl+C")
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("demo: the demo gives the product host to a local origin inside a network namespace of its own, "
              "which needs root: run it as root or through sudo", file=sys.stderr)
        return 2
    build = os.path.abspath(options.build)
    folder = os.path.abspath(options.screenshots or os.path.join(build, "demo"))
    os.makedirs(folder, exist_ok=True)
    display = os.environ.get("DISPLAY") if options.display else None

    with Bench(build, display=display) as bench:
        server = NotificationServer(bench)
        geoclue = None
        try:
            # The desktop's location service, granting the shell's client (the bench's
            # stand-in for GeoClue on its own system bus, never the machine's).
            geoclue = GeoClue(bench)
            origin, desktop = bench.origin, bench.desktop
            origin.route("/", "demo.html")
            reports = origin.cursor()
            shell = bench.launch()
            window = shell.wait_window()
            loaded = origin.expect_report(lambda body: body["kind"] == "loaded", "the demo page", cursor=reports)["body"]
            print(f"demo: NOXA Desktop is showing the demo page ({loaded['href']})", flush=True)
            shots = {}

            notices = server.cursor()
            for button, output in STEPS:
                reports = origin.cursor()
                x, y = loaded["buttons"][button]
                desktop.click(window, x, y)
                if button == "locate":
                    try:
                        geoclue.expect("start", "the shell to start its GeoClue client", timeout=20)
                        geoclue.deliver(SAMPLE_POSITION)
                    except BenchTimeout:
                        print("demo: the shell did not start its GeoClue client within 20 s", flush=True)
                try:
                    seen = origin.expect_report(lambda body: body["kind"] == "demo" and body["what"] == output and body["value"] != "asking…",
                                                f"the {button} button's answer", cursor=reports, timeout=20)["body"]["value"]
                except BenchTimeout:
                    seen = "(no answer within 20 s)"
                print(f"demo: {button:>9} -> {json.dumps(seen)}", flush=True)
                if button == "notify":
                    notice = server.notifications(notices)
                    print(f"demo: the desktop was asked to show {notice['summary']!r}: {notice['body']!r}", flush=True)
                if button == "ring":
                    card = wait_until(lambda: next((w for w in desktop.windows_of(shell.pid) if desktop.title(w) == "NOXA call"), None),
                                      "the ring card", 20)
                    shots["ring-card"] = painted(desktop, card, "ring card", animated=True)
                    time.sleep(1)

            # The main window with every answer on it.
            shots["main-window"] = painted(desktop, window, "main window")
            if options.keep:
                print("demo: running; press Ctrl+C to stop", flush=True)
                try:
                    while shell.is_running():
                        time.sleep(1)
                except KeyboardInterrupt:
                    pass
            shell.stop()

            # The offline page: the product host resolves nowhere at launch.
            bench.set_product_resolvable(False)
            shell = bench.launch()
            window = shell.wait_window()
            def offline_page():
                shot = painted(desktop, window, "offline page")
                return shot if desktop.pixel(shot, 8, 8) != (0x89, 0x21, 0x28) else None
            shots["offline-page"] = wait_until(offline_page, "the offline page to leave its splash", 60)
            shell.stop()

            for name, shot in shots.items():
                target = os.path.join(folder, f"{name}.png")
                shutil.copyfile(shot, target)
                print(f"demo: {name}: {target}")
        finally:
            if geoclue:
                geoclue.stop()
            server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
