"""The bench's desktop: a virtual display, a real window manager, a private session bus,
the XDG directories of the bench's own user, and a recording default handler.

The display runs outside the network namespace: its filesystem socket in /tmp/.X11-unix is
reachable from inside, the abstract one is not, and X clients fall back to the file.
The session bus listens on a filesystem socket for the same reason.
"""

import os
import re
import shlex
import stat
import subprocess
import tempfile

from .events import BenchTimeout, wait_until
from .processes import BenchProcess, run

HERE = os.path.dirname(os.path.abspath(__file__))

# Schemes the shell hands to the system; the recorder is their default handler.
HANDED_SCHEMES = ("https", "http", "mailto", "tel", "sms", "facetime")
RECORDER_DESKTOP_ID = "noxa-bench-recorder.desktop"
# The virtual screen's size unless a bench asks for another (a laptop's 1366×768, say).
SCREEN_SIZE = (1920, 1200)
# The appearance setting (org.gnome.desktop.interface color-scheme) for each colour scheme,
# and the value the settings portal serves for it (org.freedesktop.appearance color-scheme).
COLOUR_SCHEMES = {"dark": ("prefer-dark", 1), "light": ("prefer-light", 2), "none": ("default", 0)}


class Desktop:
    def __init__(self, run_directory, theme="light", display=None, screen_size=SCREEN_SIZE):
        self.run_directory = run_directory
        self.screen_size = screen_size
        self.home = os.path.join(run_directory, "home")
        self.config_home = os.path.join(self.home, ".config")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.state_home = os.path.join(self.home, ".local", "state")
        self.cache_home = os.path.join(self.home, ".cache")
        self.runtime_dir = os.path.join(run_directory, "runtime")
        self.handed_file = os.path.join(run_directory, "handed-to-system.txt")
        self.recorder = os.path.join(run_directory, "record-handed-address")
        self.screenshots = os.path.join(run_directory, "screenshots")
        self.theme = theme
        # A display given (":0") is the user's own, with its own window manager: the desktop
        # then starts neither a virtual display nor openbox.
        self.given_display = display
        self.display = None
        self.bus_address = None
        self.system_bus_address = None
        self._processes = []
        for directory in (self.config_home, self.data_home, self.state_home, self.cache_home,
                          self.screenshots, os.path.join(self.data_home, "applications")):
            os.makedirs(directory, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)

    # -- environment ----------------------------------------------------------------------

    def environment(self, extra=None):
        """The environment of every program on the bench's desktop, the shell included."""
        environment = {
            "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "USER": "root",
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_STATE_HOME": self.state_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            # The accessibility bus is not part of what the bench checks; leaving it out
            # keeps one more activated service off the private bus.
            "NO_AT_BRIDGE": "1",
        }
        if self.display is not None:
            environment["DISPLAY"] = f":{self.display}"
        if self.bus_address is not None:
            environment["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if self.system_bus_address is not None:
            # GIO and dbus-python take the system bus from here: nothing on the bench ever
            # reaches the machine's own system bus (GeoClue there would locate the machine).
            environment["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_address
        environment.update(extra or {})
        return environment

    # -- start and stop -------------------------------------------------------------------

    def start(self):
        self._write_user_files()
        if self.given_display:
            self.display = int(self.given_display.lstrip(":").split(".")[0])
        else:
            self._start_display()
        self._start_bus()
        self._start_system_bus()
        self._apply_theme()
        if not self.given_display:
            self._start_window_manager()

    def stop(self):
        for process in reversed(self._processes):
            process.stop()
        self._processes.clear()

    def window_manager_running(self):
        """Whether the bench's window manager (openbox) still runs."""
        return any(process.name == "openbox" and process.is_running() for process in self._processes)

    def account(self):
        """Lines that tell how the desktop's own processes are: running or ended (with
        their status), and the end of what each of them wrote."""
        lines = []
        for process in self._processes:
            state = "running" if process.is_running() else f"ended ({process.process.returncode})"
            lines.append(f"{process.name}: {state}")
            lines += [f"  {line}" for line in process.log_tail(5)]
        return lines

    def _start_display(self):
        # Xvfb picks a free display itself and writes its number to the pipe once it
        # accepts connections, so there is neither a guess nor a race with another bench.
        read_end, write_end = os.pipe()
        argv = ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                f"{self.screen_size[0]}x{self.screen_size[1]}x24", "-nolisten", "tcp", "-noreset"]
        process = BenchProcess("xvfb", argv, self.environment(), self.run_directory,
                               capture=(), pass_fds=(write_end,))
        self._processes.append(process)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            raise BenchTimeout("Xvfb ended without reporting its display number")
        self.display = int(number)

    def _start_bus(self):
        argv = ["dbus-daemon", "--session", "--nofork", "--print-address=1",
                f"--address=unix:path={self.runtime_dir}/bus"]
        process = BenchProcess("dbus", argv, self.environment(), self.run_directory,
                               capture=("stdout",))
        self._processes.append(process)
        _, address = process.stdout.wait_for(lambda line: line.startswith("unix:"),
                                             "the session bus address", 30)
        self.bus_address = address.strip()

    def _start_system_bus(self):
        # A second private bus that stands in for the system bus (where GeoClue lives). It
        # needs no system policy: only the bench's own services and the shell are on it.
        argv = ["dbus-daemon", "--session", "--nofork", "--print-address=1",
                f"--address=unix:path={self.runtime_dir}/system_bus"]
        process = BenchProcess("system-bus", argv, self.environment(), self.run_directory,
                               capture=("stdout",))
        self._processes.append(process)
        _, address = process.stdout.wait_for(lambda line: line.startswith("unix:"),
                                             "the system bus stand-in's address", 30)
        self.system_bus_address = address.strip()

    def _start_window_manager(self):
        process = BenchProcess("openbox", ["openbox", "--sm-disable"], self.environment(),
                               self.run_directory, capture=())
        self._processes.append(process)
        wait_until(lambda: "window id #" in self.xprop_root("_NET_SUPPORTING_WM_CHECK"),
                   "openbox to manage the display", 30)

    def _apply_theme(self):
        # The desktop's colour scheme as a real desktop publishes it: the interface setting
        # that the settings portal serves (a dark desktop prefers dark; a light one, as GNOME's
        # default style, prefers neither), and GTK's own dark-theme preference (written with
        # the user files).
        self.set_colour_scheme("dark" if self.theme == "dark" else "none")

    def set_colour_scheme(self, scheme):
        """Switches the desktop's appearance setting as its settings do: "dark" prefers dark,
        "light" prefers light, "none" prefers neither. The settings portal announces the change
        to the programs that run; this returns once the portal answers the new value, so a
        program started afterwards reads it (a session's portal runs from its start)."""
        setting, portal_value = COLOUR_SCHEMES[scheme]
        run(["gsettings", "set", "org.gnome.desktop.interface", "color-scheme", setting],
            env=self.environment())
        wait_until(lambda: self.portal_colour_scheme() == portal_value,
                   f"the settings portal to answer color-scheme {portal_value}", 30)

    def portal_colour_scheme(self):
        """The settings portal's answer for org.freedesktop.appearance color-scheme (the portal
        is started on demand), or None when it gives none."""
        output = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                      "--object-path", "/org/freedesktop/portal/desktop",
                      "--method", "org.freedesktop.portal.Settings.Read",
                      "org.freedesktop.appearance", "color-scheme"],
                     env=self.environment(), check=False)
        match = re.search(r"uint32 (\d+)", output or "")
        return int(match.group(1)) if match else None

    def set_gtk_theme(self, theme):
        """Writes GTK's own dark-theme preference ("dark" or "light") to the user's
        settings.ini, apart from the appearance setting; GTK programs read it when they start."""
        gtk_directory = os.path.join(self.config_home, "gtk-3.0")
        os.makedirs(gtk_directory, exist_ok=True)
        prefer_dark = "true" if theme == "dark" else "false"
        with open(os.path.join(gtk_directory, "settings.ini"), "w") as settings:
            settings.write(f"[Settings]\ngtk-application-prefer-dark-theme={prefer_dark}\n")

    def _write_user_files(self):
        self.set_gtk_theme(self.theme)

        recorder = self.recorder
        with open(recorder, "w") as script:
            script.write("#!/bin/sh\n"
                         "# Stands in for the browser, the mail program and the dialler:\n"
                         "# it only writes down the address the shell handed over.\n"
                         f"printf '%s\\n' \"$1\" >> {shlex.quote(self.handed_file)}\n")
        os.chmod(recorder, 0o755)
        mime_types = "".join(f"x-scheme-handler/{scheme};" for scheme in HANDED_SCHEMES)
        with open(os.path.join(self.data_home, "applications", RECORDER_DESKTOP_ID), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Bench address recorder\n"
                        f"Exec={recorder} %u\nNoDisplay=true\nMimeType={mime_types}\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\n")
            for scheme in HANDED_SCHEMES:
                defaults.write(f"x-scheme-handler/{scheme}={RECORDER_DESKTOP_ID}\n")

    def register_desktop_file(self, path):
        """Installs the shell's own .desktop file as a user application."""
        target = os.path.join(self.data_home, "applications", os.path.basename(path))
        with open(path) as source, open(target, "w") as copy:
            copy.write(source.read())
        self.update_application_cache()

    def update_application_cache(self):
        """Indexes the user's applications by the types they open, as a package install
        does: GIO finds a scheme's or a file type's default handler through that index."""
        run(["update-desktop-database", os.path.join(self.data_home, "applications")], env=self.environment())

    # -- what was handed to the system ----------------------------------------------------

    def handed_addresses(self):
        try:
            with open(self.handed_file) as handed:
                return [line.rstrip("\n") for line in handed if line.strip()]
        except FileNotFoundError:
            return []

    def wait_handed(self, address, timeout=45.0):
        return wait_until(lambda: address in self.handed_addresses(),
                          f"{address} to be handed to the system's default handler", timeout)

    def handing_over(self):
        """Whether a hand-off that was started is still being written down: once none is,
        the file holds every address the shell has handed over so far."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if self.recorder.encode() in cmdline.read().split(b"\0"):
                        return True
            except OSError:
                continue
        return False

    # -- X queries ------------------------------------------------------------------------

    def x(self, argv, check=True):
        return run(argv, env=self.environment(), check=check)

    def xprop_root(self, name):
        return self.x(["xprop", "-root", name], check=False)

    def windows_of(self, pid):
        """Top-level client windows whose _NET_WM_PID is `pid`, mapped or not."""
        output = self.x(["xdotool", "search", "--pid", str(pid)], check=False)
        windows = []
        for line in output.split():
            window = int(line)
            if "WM_NORMAL_HINTS" in self.x(["xprop", "-id", str(window), "WM_NORMAL_HINTS"],
                                           check=False).split(":")[0] and \
                    "not found" not in self.x(["xprop", "-id", str(window), "WM_NAME"],
                                              check=False):
                windows.append(window)
        return windows

    def window_info(self, window):
        """Map state, inner size and absolute position of the client area."""
        output = self.x(["xwininfo", "-id", str(window)], check=False)
        def number(label):
            match = re.search(rf"{label}:\s+(-?\d+)", output)
            return int(match.group(1)) if match else None
        state = re.search(r"Map State:\s+(\w+)", output)
        return {"mapped": bool(state) and state.group(1) == "IsViewable",
                "width": number("Width"), "height": number("Height"),
                "x": number("Absolute upper-left X"), "y": number("Absolute upper-left Y")}

    def window_property(self, window, name):
        return self.x(["xprop", "-id", str(window), name], check=False)

    def title(self, window):
        match = re.search(r'= "(.*)"', self.window_property(window, "_NET_WM_NAME"))
        return match.group(1) if match else None

    def minimum_size(self, window):
        match = re.search(r"program specified minimum size: (\d+) by (\d+)",
                          self.window_property(window, "WM_NORMAL_HINTS"))
        return (int(match.group(1)), int(match.group(2))) if match else None

    def stacking(self):
        """The managed windows from the bottom of the window manager's stacking order to its
        top (_NET_CLIENT_LIST_STACKING)."""
        output = self.xprop_root("_NET_CLIENT_LIST_STACKING")
        return [int(word.rstrip(","), 16) for word in output.split("#", 1)[-1].split() if word.startswith("0x")]

    def maximise(self, window):
        """Maximises the window as its title bar's button would (a _NET_WM_STATE request)."""
        self.x(["wmctrl", "-i", "-r", hex(window), "-b", "add,maximized_vert,maximized_horz"])

    def active_window(self):
        match = re.search(r"window id # (0x[0-9a-f]+)", self.xprop_root("_NET_ACTIVE_WINDOW"))
        return int(match.group(1), 16) if match else None

    def net_wm_state(self, window):
        return self.window_property(window, "_NET_WM_STATE")

    def close_window(self, window):
        """The window manager's close: a _NET_CLOSE_WINDOW request, which openbox turns
        into WM_DELETE_WINDOW for the client (not a destroy)."""
        self.x(["wmctrl", "-i", "-c", hex(window)])

    def resize(self, window, width, height):
        self.x(["xdotool", "windowsize", str(window), str(width), str(height)])

    def move(self, window, x, y):
        self.x(["xdotool", "windowmove", str(window), str(x), str(y)])

    def minimise(self, window):
        """Iconifies the window through the window manager (WM_CHANGE_STATE)."""
        self.x(["xdotool", "windowminimize", "--sync", str(window)])

    def press(self, key):
        """Types one key into the focused window, as the keyboard would."""
        self.x(["xdotool", "key", key])

    def start_other_application(self):
        """Starts another application's window (xlogo, a plain X client) for the user to be
        working in, so that whether the shell takes the focus can be seen: with no other
        window left, openbox keeps naming a hidden window as the active one. Answers the
        process; the caller stops it."""
        return BenchProcess("xlogo", ["xlogo", "-geometry", "240x240+60+60"], self.environment(),
                            self.run_directory, capture=())

    def pointer(self):
        """Where the pointer is, in screen coordinates."""
        output = self.x(["xdotool", "getmouselocation", "--shell"])
        values = dict(line.split("=", 1) for line in output.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def click(self, window, x, y, button=1):
        """A real click of a button (1 the first, 3 the right one, 8 and 9 a mouse's back and
        forward buttons) at (x, y) of the window's client area: the pointer moves there and the
        button goes down and up, as the mouse would do it.

        The click waits until the pointer is where it was sent. xdotool's own `--sync` waits
        for the pointer to move, which never happens when it already is there (a second click
        on the same spot): it then sits out its own long timeout before clicking anyway."""
        info = self.window_info(window)
        target = (info["x"] + x, info["y"] + y)
        self.x(["xdotool", "mousemove", "--window", str(window), str(x), str(y)])
        wait_until(lambda: self.pointer() == target, f"the pointer to reach {target}", 10)
        self.x(["xdotool", "click", str(button)])

    def click_at(self, x, y, button=1, clicks=1):
        """The same at (x, y) of the screen (a menu's item, whose place a screen reader tells);
        `clicks=2` is a double click."""
        self.x(["xdotool", "mousemove", str(x), str(y)])
        wait_until(lambda: self.pointer() == (x, y), f"the pointer to reach {(x, y)}", 10)
        self.x(["xdotool", "click", "--repeat", str(clicks), str(button)])

    def click_object(self, found, clicks=1):
        """Clicks the middle of an object a screen reader found ({"x", "y", "width", "height"})."""
        self.click_at(found["x"] + found["width"] // 2, found["y"] + found["height"] // 2, clicks=clicks)

    def type_text(self, text):
        """Types text into the focused window, key by key, as the keyboard would."""
        self.x(["xdotool", "type", "--delay", "20", text])

    def clipboard(self, what="text"):
        """The clipboard as another application reads it: its text ("text"), or the kinds of
        data it offers ("targets"), one a line. Read with GTK under Debian's own Python."""
        return self.x(["/usr/bin/python3", os.path.join(HERE, "clipboard.py"), what])

    # -- pixels ---------------------------------------------------------------------------

    def screenshot(self, window=None, name=None):
        """Saves a PNG of one window (its client area) or of the whole screen."""
        if name is None:
            handle, name = tempfile.mkstemp(suffix=".png", dir=self.screenshots)
            os.close(handle)
        else:
            name = os.path.join(self.screenshots, name)
        target = str(window) if window is not None else "root"
        self.x(["import", "-window", target, name])
        return name

    def differing_pixels(self, first, second):
        """How many pixels two screenshots of the same size differ in."""
        completed = subprocess.run(["compare", "-metric", "AE", first, second, "null:"],
                                   env=self.environment(), capture_output=True, timeout=60)
        match = re.match(rb"\s*([0-9.e+]+)", completed.stderr)
        return int(float(match.group(1))) if match else None

    def is_uniform(self, image):
        """Whether every pixel of a screenshot has the same colour."""
        output = self.x(["convert", image, "-format", "%[fx:standard_deviation]", "info:"])
        return float(output.strip() or 0) == 0.0

    def pixels_of_colour(self, image, colour):
        """How many pixels of a saved screenshot have this (red, green, blue)."""
        rgb = "rgb({},{},{})".format(*colour)
        output = self.x(["convert", image, "-alpha", "off", "-fill", "black", "+opaque", rgb, "-fill", "white",
                         "-opaque", rgb, "-format", "%[fx:round(mean*w*h)]", "info:"])
        return int(float(output.strip() or 0))

    def pixel(self, image, x, y):
        """The (red, green, blue) of one pixel of a saved screenshot, 8 bits each."""
        output = self.x(["convert", image, "-crop", f"1x1+{x}+{y}", "+repage", "-depth", "8",
                         "txt:-"])
        match = re.search(r"#([0-9A-Fa-f]{6})", output)
        if not match:
            raise AssertionError(f"could not read a pixel of {image}: {output!r}")
        value = int(match.group(1), 16)
        return (value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF)
