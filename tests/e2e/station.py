"""A station: the program under test in its network namespace, on an Xvfb screen of its
own with a notification area (trayer, or a StatusNotifier host on a session bus), and the
real input a person gives it through xdotool: windows looked up by name, keys, clicks, the
tray icon and its menu, screenshots."""
import os
import re
import select
import subprocess
import sys
import threading
import time
from pathlib import Path

from common import DEADLINE_S, HERE, SCREEN_H, Failure, wait_until
from pictures import Picture
from xserver import start_xvfb

class Station:
    # How long the program may take to show its settings dialog once started.
    SETTINGS_WAIT_S = DEADLINE_S

    def __init__(self, rig, number: int, ns: str, address: str, user: str,
                 notifier=False):
        self.rig, self.number, self.ns, self.address, self.user = rig, number, ns, address, user
        self.notifier = notifier  # a StatusNotifier host on a session bus instead of trayer
        self.display = None
        self.proc = None
        self.confirmed = 0.0
        self.bus = None
        self.host = None
        self.host_lines: list[str] = []

    @property
    def env(self):
        env = {"DISPLAY": self.display, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "LANG": "C.UTF-8", "HOME": str(self.rig.tmp)}
        # A desktop without a session bus has none: with dbus-x11 installed (other desktops'
        # packages bring it) a program would otherwise start one of its own through the X
        # display, and with it any notification daemon installed on the machine.
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus or f"unix:path={self.rig.tmp}/no-session-bus"
        return env

    # -- the desktop
    def start_desktop_only(self):
        """The Xvfb screen alone; the caller brings the notification area."""
        _, number = start_xvfb(self.rig.start, f"xvfb-{self.number}.log")
        self.display = f":{number}"
        self.rig.desktops.append(self)
        # It tells its number before it has set up its screen; clients come once it answers.
        wait_until(lambda: "Window id" in self.rig.sh("xwininfo", "-root", check=False,
                                                       env=self.env),
                   DEADLINE_S, f"Xvfb {self.display} never took a client")

    def start_desktop(self):
        self.start_desktop_only()
        if self.notifier:
            self.start_notifier_host()
            return
        self.start_trayer()

    def start_trayer(self):
        """trayer as the notification area, in the bottom right corner. It is there once its
        window is mapped: it makes its windows first, and a window manager that lost its map
        request would leave them unmapped for good."""
        self.rig.start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                        "--width", "32", "--heighttype", "pixel", "--height", "32", "--expand",
                        "false", "--transparent", "false"], f"trayer-{self.number}.log",
                       env=self.env)
        wait_until(self.trayer, DEADLINE_S, f"trayer did not start on {self.display}")

    def trayer(self):
        """trayer's mapped window, or None."""
        windows = self.xdo("search", "--onlyvisible", "--class", "trayer", check=False).split()
        return windows[0] if windows else None

    def start_notifier_host(self):
        socket = self.rig.tmp / f"bus-{self.number}"
        self.rig.start(["dbus-daemon", "--session", f"--address=unix:path={socket}", "--nofork"],
                       f"dbus-{self.number}.log")
        wait_until(socket.exists, DEADLINE_S, "the session bus did not start")
        self.bus = f"unix:path={socket}"
        self.host = self.rig.start(["/usr/bin/python3", str(HERE / "sni_host.py")],
                                   f"sni-host-{self.number}.log", env=self.env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        threading.Thread(target=self._read_host, daemon=True).start()
        wait_until(lambda: "ready" in self.host_lines, DEADLINE_S,
                   "the StatusNotifier host did not start")

    def _read_host(self):
        for line in self.host.stdout:
            self.host_lines.append(line.decode().strip())

    def notifier_click(self, verb, x=0, y=0):
        self.host.stdin.write(f"{verb} {x} {y}\n".encode())
        self.host.stdin.flush()

    def start_program(self, log_name=None, extra_env=None, user=None):
        """extra_env: more variables for the program; user: (name, uid, gid, home) of an
        unprivileged user to run it as, in that user's home and runtime folder."""
        if user:
            runtime = Path(user[3]) / f"runtime-{len(self.rig.procs)}"
            runtime.mkdir(mode=0o700)
            os.chown(runtime, user[1], user[2])
        else:
            runtime = self.rig.tmp / f"runtime-{self.number}-{len(self.rig.procs)}"
            runtime.mkdir(mode=0o700)
        env = dict(self.env, XDG_RUNTIME_DIR=str(runtime), QT_QPA_PLATFORM="xcb")
        if user:
            env["HOME"] = user[3]
        env.update(extra_env or {})
        as_user = (["setpriv", f"--reuid={user[1]}", f"--regid={user[2]}", "--clear-groups"]
                   if user else [])
        program = self.rig.copy_for(user, self.rig.program) if user else self.rig.program
        return self.rig.start(["ip", "netns", "exec", self.ns, *as_user, "env", "-i",
                               *[f"{k}={v}" for k, v in env.items()], str(program)],
                              log_name or f"station-{self.number}.log")

    # -- input and looking
    def x_command(self, *cmd, check=True):
        """Runs an X client on the station's display; returns what it printed."""
        return self.rig.sh(*cmd, check=check, env=self.env)

    def xdo(self, *args, check=True):
        return self.x_command("xdotool", *args, check=check)

    def visible(self, name: str) -> list[str]:
        out = self.xdo("search", "--onlyvisible", "--name", f"^{re.escape(name)}$", check=False)
        windows = out.split()
        if len(windows) > 1:
            # mutter 44 and later draw X11 frames in a client of their own, mutter-x11-frames,
            # whose frame window carries the same title and comes first: the client's window
            # is the one meant.
            frames = set(self.xdo("search", "--class", "--classname", "^mutter-x11-frames$",
                                  check=False).split())
            windows = [w for w in windows if w not in frames]
        return windows

    def wait_visible(self, name, timeout=DEADLINE_S):
        return wait_until(lambda: self.visible(name), timeout,
                          f"station {self.number}: window \"{name}\" did not appear")[0]

    def wait_hidden(self, name, timeout=DEADLINE_S):
        wait_until(lambda: not self.visible(name), timeout,
                   f"station {self.number}: window \"{name}\" is still shown")

    def focus(self, window):
        self.xdo("windowfocus", "--sync", window)

    def type(self, text):
        # xdotool types a character outside the keymap on a key bound for one press, which a
        # client on a busy machine reads too late (a kanji of a name went missing); those go
        # through type_text.py, which binds them for good first.
        for run in re.findall(r"[\x20-\x7e]+|[^\x20-\x7e]+", text):
            if run[0].isascii():
                self.xdo("type", "--delay", "80", run)
            else:
                self.x_command(sys.executable, str(HERE / "type_text.py"), run)

    def key(self, *keys):
        self.xdo("key", "--delay", "40", *keys)

    def click(self, x, y, button=1, repeat=1):
        # No --sync: it waits for the pointer to move, forever when it is already there.
        self.xdo("mousemove", str(x), str(y), "sleep", "0.1", "click", "--repeat", str(repeat),
                 "--delay", "80", str(button))

    def shown_windows(self):
        """The program's mapped windows as (id, name, geometry), for waits and failure reports."""
        shown = []
        for window in self.xdo("search", "--onlyvisible", "--class", "quorvel",
                               check=False).split():
            name = self.xdo("getwindowname", window, check=False).strip()
            shown.append((window, name, self.geometry(window)))
        return shown

    def menus(self):
        """The program's mapped menus: windows of its own name, bigger than an icon."""
        return [w for w, name, geometry in self.shown_windows()
                if name == "Quorvel" and geometry and geometry[2] > 48 and geometry[3] > 48]

    def start_x_client(self, cmd, log_name, stdout=None):
        """Starts an X client of the station's display, where its X socket is reachable."""
        return self.rig.start(cmd, log_name, env=self.env, stdout=stdout)

    def watch_keyboard(self):
        """What tells when a menu has taken the keyboard: made before the menu opens."""
        return KeyboardWatch(self)

    def open_menu(self, opens, menus, what):
        """Does `opens` (a click, a key) and waits for the menu it opens to be up (`menus`
        finds it) and to have taken the keyboard, which it does just after it is mapped: a
        key pressed before then would go elsewhere. Returns what `menus` found."""
        watch = self.watch_keyboard()
        opens()
        found = wait_until(menus, DEADLINE_S, f"station {self.number}: {what} did not open")
        watch.wait(what)
        return found

    def wait_menu(self, opens):
        """Opens the program's tray menu with `opens`, as open_menu(). A menu opened just as
        the focus moves between the program's windows (one closed, others shown) is closed
        again when Qt notices, up to 400 ms later: as a user would, this opens it again
        when it is not up, three times at most."""
        for attempt in range(3):
            last = attempt == 2
            watch = self.watch_keyboard()
            opens()
            try:
                wait_until(self.menus, DEADLINE_S if last else 5, "")
                break
            except Failure:
                if last:
                    raise Failure(f"station {self.number}: the tray menu did not open; the "
                                  f"program shows {self.shown_windows()}") from None
        watch.wait("the tray menu")

    def tray_icon(self):
        for window in self.xdo("search", "--onlyvisible", "--class", "quorvel", check=False).split():
            geometry = self.geometry(window)
            if geometry and geometry[2] <= 48 and geometry[3] <= 48:
                return geometry
        return None

    def geometry(self, window):
        out = self.xdo("getwindowgeometry", "--shell", window, check=False)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        try:
            return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except KeyError:
            return None

    def has_window_icon(self, window) -> bool:
        """Whether the window carries an icon of its own for the window manager."""
        out = self.rig.sh("xprop", "-id", window, "_NET_WM_ICON", check=False, env=self.env)
        return "not found" not in out and "no such atom" not in out

    def menu_key(self, access_key, menus=None):
        """Presses a menu item's key once the menu is up. A menu that is still up well after
        the key never had it (it took the keyboard too late): the key goes again, a few
        times at most. `menus` finds the open menus: the program's own unless told."""
        menus = menus or self.menus
        for _ in range(3):
            self.key(access_key)
            try:
                wait_until(lambda: not menus(), 5, "", interval=0.2)
                return
            except Failure:
                pass
        raise Failure(f"station {self.number}: the menu stayed open after {access_key!r}")

    def tray_menu(self, access_key):
        icon = wait_until(self.tray_icon, DEADLINE_S, f"station {self.number}: no tray icon")
        x, y = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2
        # The menu opens on the press of the right button, before its release.
        self.wait_menu(lambda: self.xdo("mousemove", str(x), str(y), "sleep", "0.1",
                                        "mousedown", "3"))
        self.xdo("mouseup", "3")
        self.menu_key(access_key)

    def double_click_tray(self):
        icon = wait_until(self.tray_icon, DEADLINE_S, f"station {self.number}: no tray icon")
        self.click(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2, repeat=2)

    def screenshot(self, name) -> Path:
        path = self.rig.artefacts / f"{name}-station{self.number}.png"
        self.rig.sh("import", "-display", self.display, "-window", "root", str(path))
        return path

    def pixels(self, name):
        path = self.screenshot(name)
        # Eight bits a sample: ImageMagick 7 writes a few-colour PNG, whose palette indices
        # take 2 or 4 bits, at that depth (maxval 3 or 15), its colours rounded to it.
        data = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"],
                              capture_output=True, check=True).stdout
        return Picture(data)

    def settled_screenshot(self, name, shows=lambda picture: True):
        """A screenshot once what it is taken for is on the screen (`shows` tells from the
        picture) and the screen stands still, two pictures in a row alike: a window just
        mapped is framed and drawn a moment later, a notice slides in."""
        last = [None]

        def settled():
            before, last[0] = last[0], self.pixels(name)
            return shows(last[0]) and before is not None and before.data == last[0].data
        wait_until(settled, DEADLINE_S, f"station {self.number}: the screen did not settle for "
                   f"{name}", interval=0.2)

    def enter_settings(self, address, user, port):
        dialog = self.wait_visible("設定", timeout=self.SETTINGS_WAIT_S)
        self.focus(dialog)
        # The focus starts on OK; Tab goes to the address, the user name, the port, OK.
        self.key("Tab", "ctrl+a")
        self.type(address)
        self.key("Tab", "ctrl+a")
        self.type(user)
        self.key("Tab", "ctrl+a")
        self.type(str(port))
        self.key("Tab", "space")
        self.confirmed = time.time()


class KeyboardWatch:
    """Sees a client of the station's display take the keyboard with a grab, as a menu does
    (grab_watch.py); made before what opens the menu."""

    def __init__(self, station: Station):
        self.station = station
        self.proc = station.start_x_client([sys.executable, str(HERE / "grab_watch.py")],
                                           f"grab-watch-{station.number}.log",
                                           stdout=subprocess.PIPE)
        if self.line() != "ready":
            raise Failure(f"station {station.number}: the keyboard watch did not start")

    def line(self):
        """The watch's next line, or "" when it says nothing within the deadline."""
        if not select.select([self.proc.stdout], [], [], DEADLINE_S)[0]:
            return ""
        return self.proc.stdout.readline().decode().strip()

    def wait(self, what):
        if self.line() != "grab":
            raise Failure(f"station {self.station.number}: {what} did not take the keyboard")



def program_windows(station: Station) -> dict:
    """The program's mapped windows: id -> geometry."""
    return {w: station.geometry(w) for w in
            station.xdo("search", "--onlyvisible", "--class", "quorvel", check=False).split()}


def tray_tip(station: Station, timeout=6):
    """Points at the tray icon as a person would and returns the geometry of the tip that
    comes up (taken with the pointer still on the icon), or None."""
    icon = wait_until(station.tray_icon, DEADLINE_S, f"station {station.number}: no tray icon")
    station.xdo("mousemove", "5", str(SCREEN_H // 2))

    def tips():  # small windows of the program beside its icon: a tip still up
        return [w for w, g in program_windows(station).items()
                if g and g != icon and g[3] < 100 and abs(g[1] - icon[1]) < 150]
    try:
        wait_until(lambda: not tips(), 3, "")  # a tip that is still up would be taken again
    except Failure:
        pass
    before = program_windows(station)
    station.xdo("mousemove", str(icon[0] + icon[2] // 2), str(icon[1] + icon[3] // 2))
    station.xdo("mousemove_relative", "1", "0")
    try:
        window = wait_until(lambda: [w for w in program_windows(station) if w not in before],
                            timeout, "", interval=0.2)[0]
    except Failure:
        return None
    # The tip is mapped first and sized for its text just after: two readings alike.
    last = [None]

    def settled():
        geometry, last[0] = last[0], station.geometry(window)
        return last[0] if last[0] and geometry == last[0] else None
    try:
        return wait_until(settled, 3, "", interval=0.15)
    except Failure:
        return last[0]

