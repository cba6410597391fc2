"""Real desktops for the end-to-end tier, each headless in a network namespace of the rig's
LAN, with a D-Bus session of its own: GNOME Shell (Wayland, its Xwayland for the program),
MATE (mate-panel and marco) and Cinnamon, on Xvfb.

Every desktop lives in one holder process: a private mount namespace inside the station's
network namespace, with a /tmp of its own (X lock files and sockets stay apart from every
other test) and, for GNOME, a system bus of its own over /run/dbus. Every later command runs
inside the holder through nsenter, so that it sees the same sockets.
"""
import os
import re
import subprocess
import time
from pathlib import Path

from common import SCREEN_H, SCREEN_W, Failure, wait_until
from rig import Rig
from station import Station

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
"""


class Holder:
    """A private mount namespace inside a network namespace, kept alive by one process."""

    def __init__(self, rig: Rig, ns: str, name: str, system_bus=False):
        self.rig, self.ns, self.name = rig, ns, name
        self.root = rig.tmp / name
        self.tmp = self.root / "tmp"
        self.tmp.mkdir(parents=True, mode=0o1777)
        os.chmod(self.tmp, 0o1777)
        # The rig's own folder (configuration, sockets) stays reachable under its name.
        (self.tmp / rig.tmp.name).mkdir()
        (self.tmp / ".X11-unix").mkdir()
        os.chmod(self.tmp / ".X11-unix", 0o1777)
        mounts = [f"mount --bind {rig.tmp} {self.tmp / rig.tmp.name}"]
        # So does a tree under /tmp the program and the artefacts come from (a clone there).
        for top in sorted({Path("/tmp", p.resolve().relative_to("/tmp").parts[0])
                           for p in (rig.program, rig.artefacts)
                           if p.resolve().is_relative_to("/tmp")} - {rig.tmp}):
            (self.tmp / top.name).mkdir(exist_ok=True)
            mounts.append(f"mount --bind {top} {self.tmp / top.name}")
        mounts += [
            f"mount --rbind {self.tmp} /tmp",
            "mount -t tmpfs tmpfs /run/systemd" if Path("/run/systemd").is_dir() else "true"]
        if system_bus:
            mounts.append("mkdir -p /run/dbus && mount -t tmpfs tmpfs /run/dbus")
        # The holder says it is ready once every mount is made, through its private /tmp:
        # a program started before then would see the machine's own /run (a system bus
        # started there would make its socket beside the machine's, and the mount made
        # after it would hide it from the desktop).
        self.proc = rig.start(["ip", "netns", "exec", ns, "unshare", "-m", "--propagation",
                               "private", "sh", "-c",
                               "; ".join(mounts) + "; touch /tmp/.holder; exec sleep infinity"],
                              f"{name}-holder.log")
        marker = self.tmp / ".holder"
        wait_until(marker.exists, 30, f"the {name} holder did not start")

    def prefix(self):
        # The holder's root and working folder too (-r -w): in a chroot, entering its mount
        # namespace alone lands in the machine's own files.
        return ["nsenter", "-t", str(self.proc.pid), "-m", "-n", "-r", "-w"]

    def run(self, cmd, env=None, check=True, timeout=30, input=None):
        result = subprocess.run(self.prefix() + ["env", "-i", *env_args(env or {})] + cmd,
                                capture_output=True, text=True, timeout=timeout, input=input)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(cmd)} failed: {result.stderr.strip()[-400:]}")
        return result

    def start(self, cmd, log_name, env, stdin=None, stdout=None):
        return self.rig.start(self.prefix() + ["env", "-i", *env_args(env)] + cmd, log_name,
                              stdin=stdin, stdout=stdout)


# A desktop's shell on llvmpipe compiles its shaders and reads its code at its first start;
# on a loaded two-core machine that has taken minutes. It is waited for while it lives and
# works, up to this; one that has used no processor time for STALL_S is stuck.
SHELL_START_S = 240
STALL_S = 60


def cpu_seconds(pid):
    """The processor time a process and its threads have used so far, or None once it has
    ended."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_started(proc, started, log: Path, what):
    """Waits until `started` returns something, while the process lives and uses the
    processor; fails at once when it ends or stalls, with the last lines it logged."""
    deadline = time.monotonic() + SHELL_START_S
    worked_at, cpu = time.monotonic(), cpu_seconds(proc.pid)
    while True:
        found = started()
        if found:
            return found
        now, used = time.monotonic(), cpu_seconds(proc.pid)
        if used is None or proc.poll() is not None:
            why = "ended"
        elif used > cpu:
            worked_at, cpu = now, used
            why = None
        elif now - worked_at > STALL_S:
            why = f"used no processor time for {STALL_S} s"
        else:
            why = None
        if why is None and now > deadline:
            why = f"was not up after {SHELL_START_S} s ({cpu:.1f} s of processor time)"
        if why:
            tail = log.read_text(errors="replace").strip().splitlines()[-3:]
            raise Failure(f"{what} did not start: it {why}; its log ends {tail}")
        time.sleep(0.2)


def env_args(env):
    return [f"{k}={v}" for k, v in env.items()]


class Desktop:
    """What every desktop offers the groups: its environment, its session bus, its X display."""

    def __init__(self, rig: Rig, ns: str, name: str, system_bus=False):
        self.rig, self.name = rig, name
        self.holder = Holder(rig, ns, name, system_bus)
        self.home = self.holder.root / "home"
        self.home.mkdir()
        self.runtime = self.holder.root / "runtime"
        self.runtime.mkdir(mode=0o700)
        self.bus_socket = self.holder.root / "bus"
        self.bus = f"unix:path={self.bus_socket}"
        self.display = None
        self.extra: dict[str, str] = {}

    @property
    def env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.runtime),
               "XDG_CONFIG_HOME": str(self.home / ".config"),
               "DBUS_SESSION_BUS_ADDRESS": self.bus,
               # Mesa keeps the shaders llvmpipe compiled under the user's home as the
               # password file has it, not HOME: a compositor's second start on a machine
               # found its first one's there. In the desktop's own home every start
               # compiles them, as the first on a fresh machine does.
               "MESA_SHADER_CACHE_DIR": str(self.home / ".cache" / "mesa_shader_cache")}
        if self.display:
            env["DISPLAY"] = self.display
        env.update(self.extra)
        return env

    def start_bus(self):
        self.holder.start(["dbus-daemon", "--session", f"--address={self.bus}", "--nofork"],
                          f"{self.name}-dbus.log", self.env)
        wait_until(self.bus_socket.exists, 30, f"the {self.name} session bus did not start")

    def run(self, *cmd, check=True, timeout=30, env=None):
        return self.holder.run(list(cmd), env=dict(self.env, **(env or {})), check=check,
                               timeout=timeout).stdout

    def start(self, cmd, log_name, env=None, stdin=None, stdout=None):
        return self.holder.start(cmd, log_name, dict(self.env, **(env or {})), stdin, stdout)

    def has_name(self, name):
        out = self.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                       f"string:{name}", check=False)
        return "true" in out

    def name_owner(self, name):
        """The unique name of the connection that owns a bus name, or None."""
        out = self.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                       f"string:{name}", check=False)
        m = re.search(r'string "([^"]+)"', out)
        return m.group(1) if m else None

    def name_owner_command(self, name):
        """The command line of the process that owns a bus name."""
        out = self.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                       f"string:{name}", check=False)
        m = re.search(r"uint32 (\d+)", out)
        if not m:
            return ""
        try:
            return Path(f"/proc/{m.group(1)}/comm").read_text().strip()
        except OSError:
            return ""

    def serves_watcher(self):
        """Whether the watcher answers on its object, not only owns its name (a watcher may
        take the name before it serves /StatusNotifierWatcher)."""
        return self.has_name(WATCHER) and "variant" in self.run(
            "dbus-send", "--session", "--print-reply", f"--dest={WATCHER}",
            "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
            f"string:{WATCHER}", "string:RegisteredStatusNotifierItems", check=False)

    def items(self):
        out = self.run("dbus-send", "--session", "--print-reply", f"--dest={WATCHER}",
                       "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                       f"string:{WATCHER}", "string:RegisteredStatusNotifierItems", check=False)
        return re.findall(r'string "([^"]+)"', out)

    def monitor(self, name, rule):
        """Records what the rule matches on the session bus into an artefact."""
        path = self.rig.artefacts / name
        self.start(["dbus-monitor", "--session", rule], name)
        wait_until(lambda: path.exists() and "NameAcquired" in path.read_text(errors="replace"),
                   10, "dbus-monitor did not start")
        return path

    # -- the X side, for the program's windows
    def xdo(self, *args, check=True):
        return self.run("xdotool", *args, check=check)

    def xwininfo(self, window):
        out = self.run("xwininfo", "-id", str(window), check=False)
        values = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height"), ("state", "Map State")):
            m = re.search(rf"{label}:\s+(\S+)", out)
            if m:
                values[key] = m.group(1)
        if len(values) < 5:
            return None
        return (int(values["x"]), int(values["y"]), int(values["w"]), int(values["h"]),
                values["state"])

    def xprop(self, window, *props):
        return self.run("xprop", "-id", str(window), *props, check=False)

    def root_prop(self, prop):
        return self.run("xprop", "-root", prop, check=False)

    def work_area(self):
        m = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", self.root_prop("_NET_WORKAREA"))
        return tuple(int(v) for v in m.groups()) if m else (0, 0, SCREEN_W, SCREEN_H)


class DesktopStation(Station):
    """A station whose screen, bus and namespace are a real desktop's."""

    def __init__(self, rig: Rig, desktop: Desktop, ns, address, user):
        super().__init__(rig, 1, ns, address, user)
        self.desktop = desktop
        self.display = desktop.display
        self.bus = desktop.bus

    @property
    def env(self):
        return dict(self.desktop.env)

    def start_program(self, log_name=None, extra=None):
        env = dict(self.env, **(extra or {}))
        env.pop("QT_QPA_PLATFORM", None)  # the program chooses, as it does for a user
        return self.desktop.start([str(self.rig.program)], log_name or "station-1.log", env)

    def xdo(self, *args, check=True):
        return self.desktop.xdo(*args, check=check)

    def start_x_client(self, cmd, log_name, stdout=None):
        return self.desktop.start(cmd, log_name, stdout=stdout)

    def activate(self, window, timeout=15):
        """Makes the window the active one through the window manager, and waits for it:
        keys typed before then go to whichever window had the focus."""
        def active():
            self.xdo("windowactivate", window, check=False)
            out = self.desktop.root_prop("_NET_ACTIVE_WINDOW")
            m = re.search(r"window id # (0x[0-9a-f]+)", out)
            return m and int(m.group(1), 16) == int(window)
        wait_until(active, timeout, f"window {window} did not become the active one",
                   interval=0.5)

    def focus(self, window):
        self.activate(window)

    def screenshot(self, name) -> Path:
        path = self.rig.artefacts / f"{name}-station{self.number}.png"
        self.desktop.screenshot(path)
        return path


class XvfbDesktop(Desktop):
    def start_x(self):
        self.display = ":5"  # the holder's own /tmp: any number is free there
        self.start(["Xvfb", self.display, "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                    "-nolisten", "tcp", "-noreset"], f"{self.name}-xvfb.log")
        wait_until(lambda: (self.holder.tmp / ".X11-unix/X5").exists(), 10,
                   f"Xvfb did not start for {self.name}")

    def screenshot(self, path: Path):
        self.run("import", "-display", self.display, "-window", "root", str(path))


class GnomeShell(Desktop):
    """GNOME Shell 43 headless on Wayland with one virtual monitor, its Xwayland for the
    program, on a system bus of its own (the shell dies at start without one). With the
    AppIndicator extension (Debian's UUID) the shell is the StatusNotifier host; without it
    there is no notification area at all, as on a plain GNOME."""

    EXTENSION = "ubuntu-appindicators@ubuntu.com"

    def __init__(self, rig: Rig, ns: str, appindicator: bool, name="gnome"):
        super().__init__(rig, ns, name, system_bus=True)
        self.appindicator = appindicator
        self.hand = None
        self.hand_lines: list[str] = []
        self.log = rig.artefacts / f"{name}-shell.log"

    def start_desktop(self):
        config = self.holder.root / "system-bus.conf"
        config.write_text(SYSTEM_BUS_CONFIG)
        self.holder.start(["dbus-daemon", f"--config-file={config}", "--nofork"],
                          f"{self.name}-system-dbus.log", {"PATH": os.environ["PATH"]})
        wait_until(lambda: self.holder.run(["test", "-S", "/run/dbus/system_bus_socket"],
                                           check=False).returncode == 0,
                   30, "the private system bus did not start")
        self.start_bus()
        self.extra = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}
        extensions = f"['{self.EXTENSION}']" if self.appindicator else "[]"
        self.run("gsettings", "set", "org.gnome.shell", "enabled-extensions", extensions)
        self.run("gsettings", "set", "org.gnome.desktop.interface", "enable-hot-corners", "false")
        shell = self.start(["gnome-shell", "--wayland", "--headless", "--virtual-monitor",
                            f"{SCREEN_W}x{SCREEN_H}", "--wayland-display", "wayland-qv"],
                           self.log.name)

        def announced():
            text = self.log.read_text(errors="replace")
            x11 = re.search(r"Using public X11 display (:\d+)", text)
            auth = list(self.runtime.glob(".mutter-Xwaylandauth.*"))
            return (x11.group(1), auth[0]) if x11 and auth and "GNOME Shell started" in text \
                else None
        display, auth = wait_started(shell, announced, self.log, "GNOME Shell")
        self.display = display
        self.extra.update(WAYLAND_DISPLAY="wayland-qv", XAUTHORITY=str(auth))
        self.hand = self.start([os.environ.get("PYTHON", "/usr/bin/python3"),
                                str(Path(__file__).resolve().parent / "gnome_hand.py"),
                                str(SCREEN_W), str(SCREEN_H)], f"{self.name}-hand.log",
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.hand.stdout.readline().strip() != b"ready":
            raise Failure("the remote-desktop session of the shell did not start")
        self.key(0xff1b)  # the shell starts in the overview
        if self.appindicator:
            wait_until(self.serves_watcher, 20,
                       "the AppIndicator extension put no StatusNotifier watcher on the bus")

    def tell(self, line, timeout=20):
        self.hand.stdin.write((line + "\n").encode())
        self.hand.stdin.flush()
        answer = self.hand.stdout.readline().decode().strip()
        if answer != "ok":
            raise Failure(f"the shell did not take \"{line}\": {answer}")

    def move(self, x, y):
        self.tell(f"move {x} {y}")

    # Pacing, as the rig's xdotool clicks have it: the hand comes to rest on the place a
    # moment before it presses.
    def click(self, x, y, button=1):
        self.move(x, y)
        time.sleep(0.1)
        self.tell(f"click {button}")

    def double_click(self, x, y):
        self.move(x, y)
        time.sleep(0.1)  # pacing: as click()
        self.tell("double")

    def key(self, keysym):
        self.tell(f"key {keysym:#x}")

    def chord(self, *keysyms):
        """The keys held together, as for a shortcut."""
        self.tell("keys " + " ".join(f"{k:#x}" for k in keysyms))

    def screenshot(self, path: Path):
        # The shell writes the file as the user it runs as, into the artefacts.
        self.tell(f"shot {path}")
        wait_until(path.exists, 10, f"no screenshot at {path}")


class MateDesktop(XvfbDesktop):
    """MATE 1.26 on Xvfb: marco as the window manager, mate-panel with Debian's default
    layout (a top panel with the notification area, a bottom one with the window list) and
    MATE's notification daemon, started before the program so that it, and no other
    daemon installed beside it, answers for the session's notices."""

    # Named by its D-Bus service file: /usr/lib/... on Debian 12, /usr/libexec/... on 13.
    NOTIFICATION_SERVICE = Path("/usr/share/dbus-1/services/org.freedesktop.mate.Notifications.service")

    @classmethod
    def notification_daemon(cls):
        try:
            m = re.search(r"^Exec=(\S+)", cls.NOTIFICATION_SERVICE.read_text(), re.M)
        except OSError:
            m = None
        if not m:
            raise Failure(f"MATE's notification daemon: no Exec= in {cls.NOTIFICATION_SERVICE}")
        return m.group(1)

    def __init__(self, rig: Rig, ns: str, name="mate"):
        super().__init__(rig, ns, name)

    def start_desktop(self):
        self.start_x()
        self.start_bus()
        self.extra = {"XDG_CURRENT_DESKTOP": "MATE", "XDG_SESSION_TYPE": "x11",
                      "DESKTOP_SESSION": "mate"}
        self.start(["marco", "--replace"], f"{self.name}-marco.log")
        wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                   self.root_prop("_NET_SUPPORTING_WM_CHECK"), 30, "marco did not start")
        self.start([self.notification_daemon()], f"{self.name}-notifications.log")
        wait_until(lambda: self.has_name(NOTIFICATIONS), 30,
                   "MATE's notification daemon did not take the bus name")
        self.start(["mate-panel"], f"{self.name}-panel.log")
        wait_until(self.serves_watcher, 60,
                   "mate-panel's notification area put no StatusNotifier watcher on the bus")

    def panels(self):
        """The panels' windows: (id, x, y, w, h), those along the top first."""
        found = []
        for window in self.xdo("search", "--onlyvisible", "--class", "mate-panel",
                               check=False).split():
            info = self.xwininfo(window)
            if info and info[2] > 400:
                found.append((window, *info[:4]))
        return sorted(found, key=lambda p: p[2])


class CinnamonDesktop(XvfbDesktop):
    """Cinnamon 5.6 on Xvfb (its own window manager and compositor, on llvmpipe), with the
    StatusNotifier watcher that the session normally starts (xapp-sn-watcher): Cinnamon's
    panel along the bottom edge in dark grey, its own notification service inside it."""

    SN_WATCHER = "/usr/libexec/xapps/sn-watcher/xapp-sn-watcher"

    def __init__(self, rig: Rig, ns: str, name="cinnamon"):
        super().__init__(rig, ns, name, system_bus=True)

    def start_desktop(self):
        config = self.holder.root / "system-bus.conf"
        config.write_text(SYSTEM_BUS_CONFIG)
        self.holder.start(["dbus-daemon", f"--config-file={config}", "--nofork"],
                          f"{self.name}-system-dbus.log", {"PATH": os.environ["PATH"]})
        self.start_x()
        self.start_bus()
        self.extra = {"XDG_CURRENT_DESKTOP": "X-Cinnamon", "XDG_SESSION_TYPE": "x11",
                      "DESKTOP_SESSION": "cinnamon"}
        shell = self.start(["cinnamon", "--replace"], f"{self.name}-shell.log")
        wait_started(shell,
                     lambda: self.has_name(NOTIFICATIONS) and self.has_name("org.Cinnamon"),
                     self.rig.artefacts / f"{self.name}-shell.log", "Cinnamon")
        self.start([self.SN_WATCHER], f"{self.name}-sn-watcher.log")
        wait_until(self.serves_watcher, 30,
                   "xapp-sn-watcher put no StatusNotifier watcher on the bus")
