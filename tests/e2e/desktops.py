"""Real desktops for the end-to-end tier, each as Debian starts it: its window manager, its
panel with the notification area (a StatusNotifier watcher and host), its notification
service, all on a D-Bus session of their own with a home of their own. One `Desktop` base
holds what every desktop offers the groups: its environment, its bus, its X display, the
watcher's items, the notices' calls, the program's windows as the window manager sees
them, and another program made the active window.

Some run on a station's own Xvfb (KDE Plasma, LXQt, Xfce and Xfce's panel alone), started
outside the namespaces: the bus and the X server are files, which reach into every
namespace; GNOME's mutter alone on Wayland the same way. The others (GNOME Shell, MATE,
Cinnamon) live in a holder process: a private mount namespace inside the station's network
namespace, with a /tmp of its own (X lock files and sockets stay apart from every other
test) and, for GNOME Shell and Cinnamon, a system bus of its own over /run/dbus. Every later
command of such a desktop runs inside the holder through nsenter, so that it sees the same
sockets.
"""
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

from common import DEADLINE_S, SCREEN_H, SCREEN_W, Failure, wait_until
from station import Station
from xserver import openbox_ready, read_xwininfo, top_level_windows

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

    def __init__(self, rig, ns: str, name: str, system_bus=False):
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
    """What every desktop offers the groups: its environment, its session bus, its X display,
    the commands and programs started on it. On a station's Xvfb (`station`) or in a holder of
    its own inside a network namespace (`ns`), with a system bus there if asked."""

    name = "desktop"
    environment: dict = {}  # what the desktop's own programs are told of the session
    # Services of the desktop's own that the bus may start; every other notification service
    # or watcher installed here (dunst, other desktops') stays out, so that the one that
    # answers is the desktop's. None: the bus may start any service installed, as a plain
    # session bus does.
    own_services = None
    # Every call of the notification service recorded from the desktop's start on (calls,
    # notify_calls()); otherwise a group records what it needs with monitor().
    records_notices = False

    def __init__(self, rig, station: Station = None, ns=None, name=None, system_bus=False):
        self.rig, self.station = rig, station
        if name:
            self.name = name
        self.number = station.number if station else 1
        self.holder = Holder(rig, ns, self.name, system_bus) if ns else None
        if self.holder:
            self.home = self.holder.root / "home"
            self.runtime = self.holder.root / "runtime"
            self.bus_socket = self.holder.root / "bus"
            self.bus = f"unix:path={self.bus_socket}"
        else:
            self.home = rig.tmp / f"{self.name}-home-{self.number}"
            self.runtime = rig.tmp / f"{self.name}-runtime-{self.number}"
            self.bus_socket = rig.tmp / f"{self.name}-bus-{self.number}"
            self.bus = None  # until the bus is up
        self.home.mkdir()
        self.runtime.mkdir(mode=0o700)
        self.display = station.display if station else None
        self.extra: dict[str, str] = {}  # what the session tells once it is up
        self.calls = None

    @property
    def env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "HOME": str(self.home), "XDG_CONFIG_HOME": str(self.home / ".config"),
               "XDG_RUNTIME_DIR": str(self.runtime),
               # Mesa keeps the shaders llvmpipe compiled (KWin and the shells composite with
               # OpenGL) under the user's home as the password file has it, not HOME: a
               # compositor's second start on a machine found its first one's there. In the
               # desktop's own home every start compiles them, as the first on a fresh
               # machine does.
               "MESA_SHADER_CACHE_DIR": str(self.home / ".cache" / "mesa_shader_cache"),
               **self.environment}
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        env.update(self.extra)
        return env

    # -- commands and programs on the desktop
    def run(self, *cmd, check=True, timeout=30, env=None):
        """Runs a command where the desktop's programs run; returns what it printed."""
        env = dict(self.env, **(env or {}))
        if self.holder:
            return self.holder.run(list(cmd), env=env, check=check, timeout=timeout).stdout
        return self.rig.sh(*cmd, check=check, env=env, timeout=timeout)

    def start(self, cmd, log_name, env=None, stdin=None, stdout=None):
        """Starts a program of the desktop, logged into the artefacts."""
        env = dict(self.env, **(env or {}))
        if self.holder:
            return self.holder.start(cmd, log_name, env, stdin, stdout)
        return self.rig.start(cmd, log_name, env=env, stdin=stdin, stdout=stdout)

    def launch(self, cmd, log):
        return self.start(cmd, f"{log}-{self.number}.log")

    def write(self, relative, text):
        path = self.home / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    # -- the bus
    def start_bus(self):
        config = (["--session"] if self.own_services is None
                  else [f"--config-file={self.bus_config()}"])
        self.bus = f"unix:path={self.bus_socket}"
        # Services the bus starts take its environment: the desktop's own home.
        self.start(["dbus-daemon", *config, f"--address={self.bus}", "--nofork"],
                   f"{self.name}-dbus-{self.number}.log")
        wait_until(self.bus_socket.exists, DEADLINE_S, f"the {self.name} session bus did not "
                   "start")
        if self.station:
            self.station.bus = self.bus
        if self.records_notices:
            self.calls = self.rig.artefacts / f"{self.name}-notify-{self.number}.log"
            self.start(["dbus-monitor", "--address", self.bus,
                        "type='method_call',interface='org.freedesktop.Notifications'"],
                       self.calls.name)

    def start_system_bus(self):
        """A system bus inside the holder, over its own /run/dbus (a shell may die at its
        start without one)."""
        config = self.holder.root / "system-bus.conf"
        config.write_text(SYSTEM_BUS_CONFIG)
        self.holder.start(["dbus-daemon", f"--config-file={config}", "--nofork"],
                          f"{self.name}-system-dbus.log", {"PATH": os.environ["PATH"]})

    def bus_config(self):
        services = self.home / "dbus-services"
        services.mkdir()
        for file in Path("/usr/share/dbus-1/services").glob("*.service"):
            text = file.read_text(errors="replace")
            m = re.search(r"^Name=(\S+)", text, re.M)
            taken = m and m.group(1) in (NOTIFICATIONS, WATCHER)
            if not taken or file.name in self.own_services:
                (services / file.name).symlink_to(file)
        config = self.home / "session.conf"
        config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        return config

    def dbus(self, *args):
        return self.run("dbus-send", "--session", "--print-reply", *args, check=False)

    def has_name(self, name):
        return "true" in self.dbus("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", f"string:{name}")

    def wait_owned(self, name, timeout, what):
        wait_until(lambda: self.has_name(name), timeout, f"{self.name}: {what} ({name}) did not "
                   "come on the bus")

    def name_owner(self, name):
        """The unique name of the connection that owns a bus name, or None."""
        out = self.dbus("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.GetNameOwner", f"string:{name}")
        m = re.search(r'string "([^"]+)"', out)
        return m.group(1) if m else None

    def name_owner_command(self, name):
        """The program name of the process that owns a bus name, "" if none."""
        out = self.dbus("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{name}")
        m = re.search(r"uint32 (\d+)", out)
        if not m:
            return ""
        try:
            return Path(f"/proc/{m.group(1)}/comm").read_text().strip()
        except OSError:
            return ""

    def serves_watcher(self):
        """Whether the watcher answers on its object, not only owns its name: a watcher may
        take the name first (Plasma 6's kded6 a moment before it serves
        /StatusNotifierWatcher, and an item registered then is lost)."""
        return self.has_name(WATCHER) and "variant" in self.dbus(
            f"--dest={WATCHER}", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
            f"string:{WATCHER}", "string:RegisteredStatusNotifierItems")

    def wait_watcher(self, timeout, what, interval=0.1):
        wait_until(self.serves_watcher, timeout, f"{self.name}: {what} ({WATCHER}) did not "
                   "serve /StatusNotifierWatcher", interval=interval)

    def items(self):
        out = self.dbus(f"--dest={WATCHER}", "/StatusNotifierWatcher",
                        "org.freedesktop.DBus.Properties.Get", f"string:{WATCHER}",
                        "string:RegisteredStatusNotifierItems")
        return re.findall(r'string "([^"]+)"', out)

    def monitor(self, name, rule):
        """Records what the rule matches on the session bus into an artefact."""
        path = self.rig.artefacts / name
        self.start(["dbus-monitor", "--session", rule], name)
        wait_until(lambda: path.exists() and "NameAcquired" in path.read_text(errors="replace"),
                   10, "dbus-monitor did not start")
        return path

    def notify_calls(self):
        """Each Notify the bus carried, as (sender, summary, body)."""
        text = self.calls.read_text(errors="replace")
        calls = []
        for block in re.split(r"\n(?=method call )", text):
            if "member=Notify" not in block:
                continue
            strings = re.findall(r'^\s+string "((?:[^"\\]|\\.)*)"', block, re.M)
            sender = re.search(r"sender=(\S+)", block)
            # app_name, app_icon, summary, body come first, in that order.
            if len(strings) >= 4:
                calls.append((sender.group(1) if sender else "", strings[2], strings[3]))
        return calls

    # -- the X side, for the program's windows
    def xdo(self, *args, check=True):
        return self.run("xdotool", *args, check=check)

    def xwininfo(self, window):
        return read_xwininfo(self.run("xwininfo", "-id", str(window), check=False))

    def xprop(self, window, *props):
        return self.run("xprop", "-id", str(window), *props, check=False)

    def root_prop(self, prop):
        return self.run("xprop", "-root", prop, check=False)

    def work_area(self):
        m = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", self.root_prop("_NET_WORKAREA"))
        return tuple(int(v) for v in m.groups()) if m else (0, 0, SCREEN_W, SCREEN_H)

    def active_window(self):
        """The window the window manager names active (_NET_ACTIVE_WINDOW), as a number."""
        m = re.search(r"window id # (0x[0-9a-f]+)", self.root_prop("_NET_ACTIVE_WINDOW"))
        return int(m.group(1), 16) if m else 0

    def stacking(self):
        """The managed windows bottom to top (_NET_CLIENT_LIST_STACKING), as numbers."""
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+",
                                               self.root_prop("_NET_CLIENT_LIST_STACKING"))]

    def mapped(self):
        """The viewable top-level windows: (id, name, x, y, w, h)."""
        return [w for w in top_level_windows(self.run("xwininfo", "-root", "-children"))
                if "IsViewable" in self.run("xwininfo", "-id", w[0], check=False)]

    def activate(self, window, timeout=15):
        """Makes the window the active one through the window manager, and waits for it:
        keys typed before then go to whichever window had the focus. The window manager
        names a window active before it has the X input focus (mutter hands that over
        through Xwayland, and a client taking it on WM_TAKE_FOCUS sets it itself), and on a
        loaded machine the first keys then went to no window, so both are waited for."""
        def active():
            self.xdo("windowactivate", window, check=False)
            return (self.active_window() == int(window)
                    and self.xdo("getwindowfocus", check=False).strip() == str(int(window)))
        wait_until(active, timeout, f"window {window} did not become the active one",
                   interval=0.5)

    def expect_active(self, window, when):
        """The window manager names `window` active (it has the keyboard) after `when`."""
        wanted = int(window)
        try:
            wait_until(lambda: self.active_window() == wanted, 10, "")
        except Failure:
            now = self.active_window()
            names = {int(w[0], 16): w[1] for w in self.mapped()}
            raise Failure(f"{when}, the active window is {now:#x} ({names.get(now)!r}), not "
                          f"{wanted:#x} ({names.get(wanted)!r})") from None

    def activate_other_client(self):
        """Another X client made the active window, as a person's other program. One
        xmessage serves every scenario: a second one still mapping when the first is made
        active would take the keyboard from it a moment later."""
        def shown():
            return self.xdo("search", "--onlyvisible", "--class", "xmessage",
                            check=False).split()
        if not shown():
            self.start(["xmessage", "-geometry", "+40+400", "another program"], "xmessage.log")
        other = wait_until(shown, 10, "xmessage did not map")[0]
        self.activate(other)
        return other


class DesktopStation(Station):
    """A station whose screen, bus and namespace are a desktop's in a holder of its own."""

    def __init__(self, rig, desktop: Desktop, ns, address, user):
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

    def x_command(self, *cmd, check=True):
        return self.desktop.run(*cmd, check=check)

    def xdo(self, *args, check=True):
        return self.desktop.xdo(*args, check=check)

    def start_x_client(self, cmd, log_name, stdout=None):
        return self.desktop.start(cmd, log_name, stdout=stdout)

    def activate(self, window, timeout=15):
        self.desktop.activate(window, timeout)

    def focus(self, window):
        self.activate(window)

    def screenshot(self, name) -> Path:
        path = self.rig.artefacts / f"{name}-station{self.number}.png"
        self.desktop.screenshot(path)
        return path


# --------------------------------------------------------------------------- on a station's Xvfb


class Kde(Desktop):
    """KDE Plasma (5.27 on Debian 12, 6.3 on 13) on X11: kwin_x11 with its default options
    (among them HideUtilityWindowsForInactive), then plasmashell with its default panel along
    the bottom edge; the watcher (kded) and the notification service come by bus activation."""

    name = "kde"
    own_services = ("org.kde.plasma.Notifications.service",)
    records_notices = True
    # kded loads the watcher's module at its start only in a session of its own major version
    # (Plasma 5's kded5, Plasma 6's kded6); in any other it owns the watcher's name without
    # ever serving its object.
    environment = {"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true",
                   "KDE_SESSION_VERSION": "6" if shutil.which("kded6") else "5",
                   "XDG_SESSION_TYPE": "x11", "QT_QPA_PLATFORM": "xcb"}

    def start_desktop(self):
        self.start_bus()
        # No first-run splash and no screen locker: nothing else on the screen.
        self.write(".config/ksplashrc", "[KSplash]\nEngine=none\nTheme=None\n")
        self.write(".config/kscreenlockerrc", "[Daemon]\nAutolock=false\nLockOnResume=false\n")
        # Nor Plasma 6's welcome window, which it shows to a home that has seen no version yet.
        self.write(".config/plasma-welcomerc", "[General]\nLastSeenVersion=99.0.0\n")
        self.launch(["kwin_x11", "--replace"], "kwin")
        self.wait_owned("org.kde.KWin", 30, "the window manager")
        self.launch(["plasmashell", "--no-respawn"], "plasmashell")
        self.wait_watcher(60, "the notification area's watcher")
        self.wait_owned(NOTIFICATIONS, 60, "the notification service")


class Lxqt(Desktop):
    """LXQt 1.2: openbox, lxqt-panel with its default plugins (the status notifier among
    them, found through XDG_CONFIG_DIRS), lxqt-notificationd."""

    name = "lxqt"
    own_services = ()
    records_notices = True
    environment = {"XDG_CURRENT_DESKTOP": "LXQt", "XDG_CONFIG_DIRS": "/etc/xdg:/usr/share",
                   "XDG_SESSION_TYPE": "x11", "QT_QPA_PLATFORM": "xcb"}

    def start_desktop(self):
        self.start_bus()
        self.launch(["openbox"], "openbox")
        wait_until(lambda: openbox_ready(self.rig, self.env), DEADLINE_S,
                   "openbox did not take the screen")
        self.launch(["lxqt-notificationd"], "lxqt-notificationd")
        self.wait_owned(NOTIFICATIONS, 30, "the notification service")
        self.launch(["lxqt-panel"], "lxqt-panel")
        self.wait_watcher(30, "the panel's watcher")


def xfce_panel_config(position, plugins):
    """xfconf's channel of xfce4-panel: one light panel 32 pixels high across the screen at
    `position` (xfconf's p= code), with the plugins in order, each (name, its properties)."""
    ids = "".join(f'        <value type="int" value="{n}"/>\n' for n in range(1, len(plugins) + 1))
    entries = ""
    for n, (plugin, properties) in enumerate(plugins, 1):
        if properties:
            inner = "".join(f"      {p}\n" for p in properties)
            entries += (f'    <property name="plugin-{n}" type="string" value="{plugin}">\n'
                        f"{inner}    </property>\n")
        else:
            entries += f'    <property name="plugin-{n}" type="string" value="{plugin}"/>\n'
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="false"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p={position};x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
{ids}      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
{entries}  </property>
</channel>
"""


class Xfce(Desktop):
    """Xfce 4.18: xfwm4 as the window manager, xfce4-panel along the bottom edge with its
    task list and its notification area, xfce4-notifyd (bus-activated) for notices."""

    name = "xfce"
    environment = {"XDG_CURRENT_DESKTOP": "XFCE", "XDG_SESSION_TYPE": "x11"}
    own_services = ("org.xfce.xfce4-notifyd.Notifications.service",)
    records_notices = True
    # The panel's place (xfconf's p= code) and its plugins.
    PANEL_POSITION = 8
    PANEL_PLUGINS = [("tasklist", ()),
                     ("separator", ('<property name="expand" type="bool" value="true"/>',
                                    '<property name="style" type="uint" value="0"/>')),
                     ("systray", ())]

    def write_panel_config(self):
        """The panel's configuration is xfconf's, written before it starts, in the desktop's
        own home."""
        self.write(".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml",
                   xfce_panel_config(self.PANEL_POSITION, self.PANEL_PLUGINS))

    def start_desktop(self):
        self.start_bus()
        self.write_panel_config()
        self.launch(["xfwm4", "--replace"], "xfwm4")
        wait_until(lambda: "window id" in self.root_prop("_NET_SUPPORTING_WM_CHECK"), 20,
                   "xfwm4 did not take the screen")
        self.launch(["xfce4-panel"], "xfce4-panel")
        self.wait_watcher(30, "the panel's watcher")


class XfcePanel(Xfce):
    """Xfce's own panel (xfce4-panel) alone on a station's Xvfb desktop, on a plain D-Bus
    session of its own, with one plugin: the notification area, whose StatusNotifier watcher
    and host take the program's icon, on a light panel along the bottom edge, so that the
    black icon shows. With no window manager the panel waits about five seconds for one
    before it loads its plugins; the watcher is on the bus only after that."""

    name = "xfce-panel"
    environment: dict = {}
    own_services = None
    records_notices = False
    PANEL_POSITION = 10
    PANEL_PLUGINS = [("systray", ())]

    def start_desktop(self):
        self.start_bus()
        self.write_panel_config()
        self.launch(["xfce4-panel"], "xfce4-panel")
        # The panel's own wait for a window manager comes first (about five seconds).
        self.wait_watcher(DEADLINE_S * 2, "xfce4-panel's notification area", interval=0.3)

    def geometry(self):
        for window in self.station.xdo("search", "--class", "xfce4-panel", check=False).split():
            geometry = self.station.geometry(window)
            if geometry and geometry[2] > 100:
                return geometry
        return None


class GnomeSession(Desktop):
    """A GNOME Wayland session as Debian ships it: mutter in its headless mode with one
    virtual monitor, on a D-Bus session of its own, with its Xwayland beside it. Started
    outside the namespaces: its sockets are files, which reach into every namespace."""

    name = "gnome-session"

    def __init__(self, rig, width=SCREEN_W, height=SCREEN_H):
        super().__init__(rig)
        self.width, self.height = width, height
        self.wayland = None
        self.xauthority = None
        self.log = rig.artefacts / "mutter.log"

    def start_desktop(self):
        self.start_bus()
        for attempt in range(3):
            if attempt:
                self.log = self.rig.artefacts / f"mutter-{attempt + 1}.log"
            mutter = self.start(["mutter", "--wayland", "--headless", "--virtual-monitor",
                                 f"{self.width}x{self.height}"], self.log.name)

            def announced():
                text = self.log.read_text(errors="replace")
                x11 = re.search(r"Using public X11 display (:\d+)", text)
                wayland = re.search(r"Using Wayland display name '([^']+)'", text)
                auth = list(self.runtime.glob(".mutter-Xwaylandauth.*"))
                if x11 and wayland and auth:
                    return x11.group(1), wayland.group(1), auth[0]
                return "ended" if mutter.poll() is not None else None
            found = wait_until(announced, DEADLINE_S * 2,
                               "mutter did not announce its Wayland and X11 displays")
            if found != "ended":
                break
            # An X server this machine's /tmp does not show (one in a mount namespace of its
            # own) holds the display number mutter took; the number is kept from it next time.
            taken = re.search(r"Failed to bind to /tmp/.X11-unix/X(\d+): Address already in use",
                              self.log.read_text(errors="replace"))
            if not taken:
                raise Failure(f"mutter ended; see {self.log.name}")
            self.rig.hold_display(int(taken.group(1)))
            for stale in self.runtime.glob(".mutter-Xwaylandauth.*"):
                stale.unlink()
        else:
            raise Failure("mutter found no free X display number three times")
        self.display, self.wayland, auth = found
        self.xauthority = str(auth)
        self.extra = {"WAYLAND_DISPLAY": self.wayland, "XAUTHORITY": self.xauthority,
                      "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME"}
        wait_until(lambda: (self.runtime / self.wayland).exists(), DEADLINE_S,
                   "mutter's Wayland socket did not appear")


# --------------------------------------------------------------------------- in a holder


class XvfbDesktop(Desktop):
    """A desktop on an Xvfb inside its holder."""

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

    def __init__(self, rig, ns: str, appindicator: bool, name="gnome"):
        super().__init__(rig, ns=ns, name=name, system_bus=True)
        self.appindicator = appindicator
        self.hand = None
        self.hand_lines: list[str] = []
        self.log = rig.artefacts / f"{name}-shell.log"

    def start_desktop(self):
        self.start_system_bus()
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
        # mutter names its X display before it starts Xwayland, on the first client; a shell
        # that cannot start it would take the program on Wayland instead, where nothing of
        # the rig's X side sees it.
        if not shutil.which("Xwayland"):
            raise Failure("GNOME Shell has no Xwayland to start: the xwayland package is missing")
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

    def __init__(self, rig, ns: str, name="mate"):
        super().__init__(rig, ns=ns, name=name)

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

    def __init__(self, rig, ns: str, name="cinnamon"):
        super().__init__(rig, ns=ns, name=name, system_bus=True)

    def start_desktop(self):
        self.start_system_bus()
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
