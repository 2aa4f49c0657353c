"""Runs the shell once on a machine without a display, for scripts/run.sh.

Starts the bench's desktop (a virtual display, openbox, a private session bus, a home of
its own) but no network namespace: the shell runs on the machine's real network. Waits
until the window has painted and settled, saves a screenshot, prints its path and stops
everything it started.
"""

import argparse
import os
import shutil
import sys

from .bench import APPLICATION_ID, RUN_PREFIX, RUN_ROOT, clean_stale
from .desktop import Desktop
from .events import wait_until
from .processes import BenchProcess

# The offline page's loading splash, which gives way to the offline lane.
SPLASH = (0x89, 0x21, 0x28)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build", help="the build directory")
    parser.add_argument("--screenshot", help="where to save the screenshot")
    parser.add_argument("--timeout", type=float, default=90.0)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    binary = os.path.join(build, "bin", "noxa-desktop")
    screenshot = os.path.abspath(options.screenshot or os.path.join(build, "noxa-desktop.png"))

    clean_stale()
    run_directory = os.path.join(RUN_ROOT, f"{RUN_PREFIX}{os.getpid()}-run")
    os.makedirs(run_directory, mode=0o700, exist_ok=True)
    desktop = Desktop(run_directory)
    shell = None
    try:
        desktop.start()
        desktop_file = os.path.join(build, "share", "applications", f"{APPLICATION_ID}.desktop")
        if os.path.exists(desktop_file):
            desktop.register_desktop_file(desktop_file)
        environment = desktop.environment()
        shell = BenchProcess("noxa-desktop", [binary], environment, run_directory)
        print(f"run: noxa-desktop started on a virtual display (:{desktop.display})", flush=True)

        def window():
            if not shell.is_running():
                raise SystemExit("run: noxa-desktop ended early; its log:\n" +
                                 "\n".join(shell.stderr.snapshot()[-20:]))
            for candidate in desktop.windows_of(shell.pid):
                if desktop.window_info(candidate)["mapped"]:
                    return candidate
            return None
        main_window = wait_until(window, "the window to appear", options.timeout)

        def painted_and_settled():
            # Painted: something other than the bare ground shows, and the offline page has
            # left its loading splash (the product's own page never shows the splash
            # colour). Settled: two screenshots in a row are the same picture, so no
            # transition is half way through.
            first = desktop.screenshot(main_window)
            second = desktop.screenshot(main_window)
            if desktop.differing_pixels(first, second) != 0 or desktop.is_uniform(second):
                return None
            return second if desktop.pixel(second, 8, 8) != SPLASH else None
        painted = wait_until(painted_and_settled, "the window to paint", options.timeout)
        shutil.copyfile(painted, screenshot)
        for line in shell.stderr.snapshot():
            print(f"run: {line}")
        print(screenshot)
        return 0
    finally:
        if shell:
            shell.stop()
        desktop.stop()
        shutil.rmtree(run_directory, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
