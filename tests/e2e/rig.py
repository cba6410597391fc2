"""The end-to-end rig: a LAN of network namespaces on one bridge, desktops on Xvfb with a
notification-area host, the real program in each namespace, real input through xdotool,
screenshots through ImageMagick, and a plain UDP peer that records every datagram with its
source and sends any bytes. Only the namespaces' own addresses and loopback are ever sent to.

Everything the rig creates is removed in cleanup(), also when a step fails.
"""
import binascii
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PORT = 5150
SCREEN_W, SCREEN_H = 1280, 800
USERS = ["alice", "ボブ", "carol"]
HUMAN_PAUSE_S = 0.6
# The one deadline of every wait on a condition: far above what a loaded two-core machine
# takes, so that only a stall misses it. Waits return as soon as the condition holds.
DEADLINE_S = 30
# A station polls the LAN this often; what it judges of the network comes in whole periods.
POLL_PERIOD_S = 15

# Places on the screen, from the windows' designed geometry on a 1280-pixel screen.
PANEL_LEFT, PANEL_TOP = SCREEN_W - 409, 303
BTN_HE = (PANEL_LEFT + 16 + 140, PANEL_TOP + 8 + 84)
BTN_HIDE = (PANEL_LEFT + 312 + 40, PANEL_TOP + 56 + 28)
FRAME_TOTAL_LEFT = SCREEN_W - 137
DISPLAY_WINDOWS = ["結果", "へぇ～", "Form1"]
TRIVIA_WINDOW = "新しいトリビアを頂戴しました。"


class Failure(Exception):
    pass


def cp932(text: str) -> bytes:
    return text.encode("cp932")


# --------------------------------------------------------------------------- the rig


class Rig:
    def __init__(self, program: Path, artefacts: Path):
        self.program = program
        self.artefacts = artefacts
        self.tag = f"qv{os.getpid() % 100000}"
        self.octet = random.randint(16, 250)
        self.subnet = f"10.77.{self.octet}"
        self.broadcast = f"{self.subnet}.255"
        self.namespaces: list[str] = []
        self.procs: list[subprocess.Popen] = []
        self.tmp = Path(tempfile.mkdtemp(prefix="quorvel-e2e-"))
        self.peer = None
        self.records: list[tuple[float, str, bytes]] = []
        self.lock = threading.Lock()
        self.stations: list[Station] = []
        self.desktops: list[Station] = []  # every station with a screen, for failure shots
        self.cleanups: list = []  # run first at cleanup, newest first: what a group added
        self.held_locks: list[Path] = []  # X display numbers kept from being taken

    # -- helpers
    def sh(self, *cmd, check=True, env=None, timeout=30):
        result = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f"command failed: {' '.join(cmd)}: {result.stderr.strip()}")
        return result.stdout

    def start(self, cmd, log_name, env=None, stdin=None, stdout=None):
        log = open(self.artefacts / log_name, "wb")
        proc = subprocess.Popen(cmd, env=env, stdin=stdin, stdout=stdout or log, stderr=log,
                                start_new_session=True)
        self.procs.append(proc)
        return proc

    # -- the LAN
    def create_lan(self):
        switch = f"{self.tag}-sw"
        self.add_namespace(switch)
        self.sh("ip", "-n", switch, "link", "add", "br0", "type", "bridge")
        self.sh("ip", "-n", switch, "link", "set", "br0", "up")
        hosts = [(f"{self.tag}-s{i + 1}", f"{self.subnet}.{11 + i}") for i in range(4)]
        hosts.append((f"{self.tag}-peer", f"{self.subnet}.50"))
        for index, (ns, address) in enumerate(hosts):
            self.add_namespace(ns)
            port = f"p{index}"
            self.sh("ip", "-n", switch, "link", "add", port, "type", "veth", "peer", "name",
                    "eth0", "netns", ns)
            self.sh("ip", "-n", switch, "link", "set", port, "master", "br0", "up")
            self.sh("ip", "-n", ns, "addr", "add", f"{address}/24", "broadcast", self.broadcast,
                    "dev", "eth0")
            self.sh("ip", "-n", ns, "link", "set", "lo", "up")
            self.sh("ip", "-n", ns, "link", "set", "eth0", "up")
        return hosts

    def add_namespace(self, name):
        self.sh("ip", "netns", "add", name)
        self.namespaces.append(name)

    # -- the peer
    def start_peer(self, ns):
        self.peer = self.start(["ip", "netns", "exec", ns, sys.executable, str(HERE / "peer.py"),
                                str(PORT), self.broadcast], "peer.log",
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready = self.peer.stdout.readline()
        if not ready.startswith(b"ready"):
            raise Failure("the UDP peer did not start")
        threading.Thread(target=self._read_peer, daemon=True).start()

    def _read_peer(self):
        for line in self.peer.stdout:
            parts = line.decode().split()
            if parts and parts[0] == "recv":
                with self.lock:
                    payload = parts[3] if len(parts) > 3 else ""  # an empty datagram
                    self.records.append((float(parts[1]), parts[2], binascii.unhexlify(payload)))

    def peer_send(self, data: bytes):
        self.peer.stdin.write(b"send " + binascii.hexlify(data) + b"\n")
        self.peer.stdin.flush()

    def seen(self, since=0.0, source=None):
        with self.lock:
            return [r for r in self.records if r[0] >= since and (source is None or r[1] == source)]

    def poll_answer(self, station, timeout=DEADLINE_S, again_s=None):
        """Sends a poll and waits for the station's answer to it, its count, which it returns
        as a record. A station handles datagrams in the order they come, so once it has
        answered, it has handled everything that reached it before the poll. With again_s,
        the poll goes out again that often until the answer comes (a station that is only
        just opening its port)."""
        prefix = b"[HE]" + cp932(station.user) + b":"
        since = time.time()
        deadline = time.monotonic() + timeout
        while True:
            self.peer_send(b"[US]")
            sent = time.monotonic()
            while True:
                answers = [r for r in self.seen(since, station.address) if r[2].startswith(prefix)]
                if answers:
                    return answers[0]
                now = time.monotonic()
                if now > deadline:
                    raise Failure(f"station {station.number} did not answer a poll within "
                                  f"{timeout} s; it sent {self.seen(since, station.address)[:5]}")
                if again_s is not None and now - sent > again_s:
                    break
                time.sleep(0.05)

    def hold_display(self, number):
        """Keeps an X display number from being taken, with a lock file as X servers write
        it (this process's id); removed in cleanup()."""
        path = Path(f"/tmp/.X{number}-lock")
        try:
            with open(path, "x") as lock:
                lock.write(f"{os.getpid():>10}\n")
        except FileExistsError:
            return
        self.held_locks.append(path)

    def copy_for(self, user, source: Path) -> Path:
        """A copy of one of the tree's files (the program, a script) in an unprivileged
        user's home, where that user can run it: the tree itself may lie where only root
        reaches, as a clone under a 0700 folder does (mktemp -d, Debian's home folders).
        The program needs nothing else of the tree: its pictures are built into it."""
        folder = Path(user[3]) / "tree"
        folder.mkdir(mode=0o755, exist_ok=True)
        os.chown(folder, user[1], user[2])
        copy = folder / source.name
        if not copy.exists():
            shutil.copy2(source, copy)
            os.chown(copy, user[1], user[2])
        return copy

    def stations_to_photograph(self):
        return list(self.desktops)

    # -- teardown
    def cleanup(self):
        for step in reversed(self.cleanups):
            try:
                step()
            except Exception as error:  # the rest is removed all the same
                print(f"e2e: cleanup step failed: {error}", flush=True)
        if self.peer and self.peer.poll() is None:
            try:
                self.peer.stdin.write(b"quit\n")
                self.peer.stdin.flush()
            except OSError:
                pass
        end_processes(self.procs, 5)
        remove_namespaces(self.namespaces)
        for lock in self.held_locks:
            lock.unlink(missing_ok=True)
        remove_x_locks_of(self.procs)
        shutil.rmtree(self.tmp, ignore_errors=True)


# An X server on a loaded machine can take long to set up its screen; one that has said
# nothing after this is stuck, and another is started in its place, a few times at most.
XVFB_START_S = 2 * DEADLINE_S
XVFB_ATTEMPTS = 3


def start_xvfb(start, log_name, extra=()):
    """Starts an Xvfb on a display number of its own and returns it with the number. `start`
    starts a process as the rig's start() does (command, log name, stdout).

    Xvfb picks the number itself (-displayfd: the lowest whose socket it can take, so two
    starting at once never get the same one) and says which on its output. It
    writes no lock file for a number picked that way, and X servers that are given a number
    or pick one by the lock files (mutter's Xwayland, xvfb-run, an `Xvfb :N`) would try to
    take it again: the lock is written for it, in its name, as soon as it has told its
    number. One that tells nothing in time, or ends first, is ended and another started,
    each with a log of its own."""
    failures = []
    for attempt in range(1, XVFB_ATTEMPTS + 1):
        log = log_name if attempt == 1 else log_name.replace(".log", f"-{attempt}.log")
        xvfb = start(["Xvfb", "-displayfd", "1", "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                      "-nolisten", "tcp", "-noreset", *extra], log, stdout=subprocess.PIPE)
        number, why = read_display_number(xvfb, XVFB_START_S)
        if number is not None:
            claim_display(number, xvfb.pid)
            return xvfb, number
        failures.append(f"{log}: {why}")
        end_processes([xvfb], 5)
    raise Failure(f"Xvfb did not start in {XVFB_ATTEMPTS} attempts: {'; '.join(failures)}")


def read_display_number(xvfb, timeout):
    """The number an Xvfb started with -displayfd 1 tells on its output (it may come in
    pieces), or None and why not."""
    told = b""
    deadline = time.monotonic() + timeout
    while not told.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([xvfb.stdout], [], [], left)[0]:
            return None, f"told no display number within {timeout} s"
        chunk = os.read(xvfb.stdout.fileno(), 16)
        if not chunk:
            return None, f"ended (status {xvfb.wait()}) before it told its display number"
        told += chunk
    return int(told), ""


def claim_display(number, pid):
    """Writes the X lock file of a display number in the name of the X server that has it,
    as X servers write their own; left alone when another is there already. Removed with
    the server's other locks once it has ended (remove_x_locks_of)."""
    try:
        with open(f"/tmp/.X{number}-lock", "x") as lock:
            lock.write(f"{pid:>10}\n")
    except FileExistsError:
        pass


def remove_x_locks_of(procs):
    """Removes the X lock files that name one of these processes, all ended by now: those
    written in an Xvfb's name (claim_display), and any an X server left behind."""
    ours = {str(proc.pid) for proc in procs if proc.poll() is not None}
    for lock in Path("/tmp").glob(".X*-lock"):
        try:
            if lock.read_text().strip() in ours:
                lock.unlink()
        except OSError:
            pass


def end_processes(procs, grace_s):
    """Ends each process's group, newest first: asked to, then killed after grace_s."""
    for proc in reversed(procs):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    deadline = time.monotonic() + grace_s
    for proc in procs:
        try:
            proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()


def remove_namespaces(namespaces):
    """Removes the network namespaces, newest first. Whatever still runs in one of them (a
    daemon a program forked) keeps it alive: it was started there by us, so it ends here."""
    for ns in reversed(namespaces):
        pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True,
                              text=True).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


class Station:
    # How long the program may take to show its settings dialog once started.
    SETTINGS_WAIT_S = DEADLINE_S

    def __init__(self, rig: Rig, number: int, ns: str, address: str, user: str,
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
    def xdo(self, *args, check=True):
        return self.rig.sh("xdotool", *args, check=check, env=self.env)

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
        # xdotool types a character outside the keymap by binding it to a spare key for the
        # length of one press and then taking the binding back; a client that reads the new
        # map after that sees no character at all (a busy machine dropped the last kana of
        # a name this way). Such characters get a long press each, plain ones a short one.
        for run in re.findall(r"[\x20-\x7e]+|[^\x20-\x7e]+", text):
            self.xdo("type", "--delay", "80" if run[0].isascii() else "300", run)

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


class Picture:
    """A screenshot as RGB pixels, 8 bits each, from a binary PPM of any maxval (one byte a
    sample up to 255, two above)."""

    def __init__(self, ppm: bytes):
        # The header: magic, width, height, maxval, each after whitespace (and comments),
        # then one whitespace byte and the pixels, which may start with a whitespace byte.
        fields, at = [], 0
        while len(fields) < 4:
            while ppm[at:at + 1].isspace() or ppm[at:at + 1] == b"#":
                if ppm[at:at + 1] == b"#":
                    at = ppm.index(b"\n", at)
                at += 1
            end = at
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[at:end])
            at = end
        if fields[0] != b"P6":
            raise Failure(f"not a binary PPM: {fields[0]!r}")
        self.width, self.height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
        raw = ppm[at + 1:]
        if maxval == 255:
            self.data = raw
        elif maxval < 256:
            scale = bytes(min(255, (v * 255 + maxval // 2) // maxval) for v in range(256))
            self.data = raw.translate(scale)
        else:
            self.data = bytes((int.from_bytes(raw[i:i + 2], "big") * 255 + maxval // 2) // maxval
                              for i in range(0, len(raw), 2))

    def rgb(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def colours(self, box):
        """The set of colours inside the box (x0, y0, x1, y1)."""
        x0, y0, x1, y1 = box
        return {self.rgb(x, y) for y in range(y0, y1) for x in range(x0, x1)}

    def differs(self, other: "Picture", box):
        """Whether any pixel inside the box (x0, y0, x1, y1) differs from the other's."""
        x0, y0, x1, y1 = box
        stride = self.width * 3
        return any(self.data[y * stride + x0 * 3:y * stride + x1 * 3] !=
                   other.data[y * stride + x0 * 3:y * stride + x1 * 3] for y in range(y0, y1))

    def count(self, box, predicate):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if predicate(*self.rgb(x, y)))


def is_red(r, g, b):
    return r > 200 and g < 80 and b < 80


def digit_patterns(resources: Path):
    """The 9x13 digit pictures as sets of red pixels, read from their 4-bit bitmaps."""
    patterns = {}
    for digit in range(10):
        data = (resources / f"{5100 + digit}.bmp").read_bytes()
        offset = int.from_bytes(data[10:14], "little")
        width, height = int.from_bytes(data[18:22], "little"), int.from_bytes(data[22:26], "little")
        stride = ((width * 4 + 31) // 32) * 4
        red = set()
        for row in range(height):
            line = data[offset + (height - 1 - row) * stride:]
            for x in range(width):
                nibble = (line[x // 2] >> (4 if x % 2 == 0 else 0)) & 0xF
                if nibble == 9:
                    red.add((x, row))
        patterns[digit] = red
    return patterns


def read_total(picture: Picture, patterns) -> str:
    digits = ""
    for left in (8, 48, 88):  # hundreds, tens, ones
        x0 = FRAME_TOTAL_LEFT + left
        red = set()
        for sy in range(13):
            for sx in range(9):
                x = x0 + int((sx + 0.5) * 41 / 9)
                y = int((sy + 0.5) * 65 / 13)
                if is_red(*picture.rgb(x, y)):
                    red.add((sx, sy))
        best = min(patterns, key=lambda d: len(patterns[d] ^ red))
        digits += str(best) if len(patterns[best] ^ red) <= 4 else "?"
    return digits


def openbox_ready(rig: Rig, env) -> bool:
    """Whether openbox has taken the screen. It names itself (_NET_SUPPORTING_WM_CHECK) early
    in its start, and a window mapped before the rest of its start is done is never shown;
    its list of clients comes once it has taken over the windows already there."""
    return "_NET_CLIENT_LIST(WINDOW)" in rig.sh("xprop", "-root", "_NET_CLIENT_LIST",
                                                check=False, env=env)


def wait_until(predicate, timeout, message, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(message)
        time.sleep(interval)



# --------------------------------------------------------------------------- real desktops


class GnomeSession:
    """A GNOME Wayland session as Debian ships it: mutter in its headless mode with one
    virtual monitor, on a D-Bus session of its own, with its Xwayland beside it. Started
    outside the namespaces: its sockets are files, which reach into every namespace."""

    def __init__(self, rig: Rig, width=SCREEN_W, height=SCREEN_H):
        self.rig, self.width, self.height = rig, width, height
        self.runtime = rig.tmp / "gnome-runtime"
        self.bus = None
        self.display = None
        self.wayland = None
        self.xauthority = None
        self.log = rig.artefacts / "mutter.log"

    @property
    def env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "HOME": str(self.rig.tmp), "XDG_RUNTIME_DIR": str(self.runtime),
               # Not the password file's home, where Mesa would keep llvmpipe's shaders
               # from run to run: every run compiles them, as the first does.
               "MESA_SHADER_CACHE_DIR": str(self.rig.tmp / "mesa_shader_cache")}
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        if self.display:
            env.update(DISPLAY=self.display, WAYLAND_DISPLAY=self.wayland,
                       XAUTHORITY=self.xauthority, XDG_SESSION_TYPE="wayland",
                       XDG_CURRENT_DESKTOP="GNOME")
        return env

    def start(self):
        self.runtime.mkdir(mode=0o700)
        socket = self.rig.tmp / "gnome-bus"
        # Services the bus starts take its environment: the session's own home.
        self.rig.start(["dbus-daemon", "--session", f"--address=unix:path={socket}", "--nofork"],
                       "gnome-dbus.log", env=self.env)
        wait_until(socket.exists, DEADLINE_S, "the GNOME session bus did not start")
        self.bus = f"unix:path={socket}"
        for attempt in range(3):
            if attempt:
                self.log = self.rig.artefacts / f"mutter-{attempt + 1}.log"
            mutter = self.rig.start(["mutter", "--wayland", "--headless", "--virtual-monitor",
                                     f"{self.width}x{self.height}"], self.log.name, env=self.env)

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
        wait_until(lambda: (self.runtime / self.wayland).exists(), DEADLINE_S,
                   "mutter's Wayland socket did not appear")



def x_windows(rig: Rig, env):
    """The X server's top-level windows, top of the stack first: (id, name, x, y, w, h)."""
    windows = []
    for line in rig.sh("xwininfo", "-root", "-children", env=env).splitlines():
        m = re.match(r'\s+(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)).*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s',
                     line)
        if m:
            wid, name, w, h, x, y = m.groups()
            windows.append((wid, name or "", int(x), int(y), int(w), int(h)))
    return windows


def client_area(rig: Rig, env, window):
    """Where a window's client area stands on the screen. xdotool adds the offset inside the
    window manager's frame a second time, so this reads xwininfo's absolute corner."""
    out = rig.sh("xwininfo", "-id", str(window), check=False, env=env)
    values = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("w", "Width"), ("h", "Height"), ("state", "Map State")):
        m = re.search(rf"{label}:\s+(\S+)", out)
        if m:
            values[key] = m.group(1)
    if len(values) < 5:
        return None
    return (int(values["x"]), int(values["y"]), int(values["w"]), int(values["h"]))


def frame_extents(rig: Rig, env, window):
    """The frame the window manager reports (left, right, top, bottom), None before it does."""
    out = rig.sh("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False, env=env)
    m = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", out)
    return tuple(int(v) for v in m.groups()) if m else None


def compose_screenshot(rig: Rig, env, path: Path, width=SCREEN_W, height=SCREEN_H):
    """A picture of every mapped top-level X window at its place, frames included, bottom
    of the stack first. For an X server whose root window cannot be read as a whole
    (Xwayland keeps each window's picture apart)."""
    layers = []
    for index, (wid, name, x, y, w, h) in enumerate(reversed(x_windows(rig, env))):
        if w <= 8 or h <= 8 or name == "mutter guard window":
            continue
        if "IsViewable" not in rig.sh("xwininfo", "-id", wid, check=False, env=env):
            continue
        piece = rig.tmp / f"layer-{index}.png"
        if subprocess.run(["import", "-window", wid, str(piece)], env=env,
                          capture_output=True).returncode == 0:
            layers += [str(piece), "-geometry", f"+{x}+{y}", "-composite"]
    subprocess.run(["convert", "-size", f"{width}x{height}", "xc:#3d3846", *layers, str(path)],
                   check=True, capture_output=True)
    return path


XFCE_PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="false"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class XfcePanel:
    """Xfce's own panel (xfce4-panel) on a station's Xvfb desktop, on a D-Bus session of its
    own, with one plugin: the notification area, whose StatusNotifier watcher and host take
    the program's icon. The panel's configuration is xfconf's, written before it starts (a
    light panel along the bottom edge, so that the black icon shows), in a home of its own.
    With no window manager the panel waits about five seconds for one before it loads its
    plugins; the watcher is on the bus only after that."""

    WATCHER = "org.kde.StatusNotifierWatcher"

    def __init__(self, station: "Station"):
        self.station = station
        self.rig = station.rig
        self.home = self.rig.tmp / f"xfce-home-{station.number}"

    def start(self):
        rig, station = self.rig, self.station
        config = self.home / ".config/xfce4/xfconf/xfce-perchannel-xml"
        config.mkdir(parents=True)
        (config / "xfce4-panel.xml").write_text(XFCE_PANEL_CONFIG)
        socket = rig.tmp / f"xfce-bus-{station.number}"
        # Services the bus starts (xfconfd) take its environment: the panel's own home.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "HOME": str(self.home), "XDG_CONFIG_HOME": str(self.home / ".config"),
               "DISPLAY": station.display}
        rig.start(["dbus-daemon", "--session", f"--address=unix:path={socket}", "--nofork"],
                  f"xfce-dbus-{station.number}.log", env=env)
        wait_until(socket.exists, DEADLINE_S, "the panel's session bus did not start")
        station.bus = f"unix:path={socket}"
        env["DBUS_SESSION_BUS_ADDRESS"] = station.bus
        rig.start(["xfce4-panel"], f"xfce4-panel-{station.number}.log", env=env)
        # The panel's own wait for a window manager comes first (about five seconds).
        wait_until(lambda: self.has_watcher(), DEADLINE_S * 2,
                   "xfce4-panel's notification area put no StatusNotifier watcher on the bus",
                   interval=0.3)

    def dbus(self, *args):
        return self.rig.sh("dbus-send", "--session", "--print-reply", *args, check=False,
                           env=self.station.env)

    def has_watcher(self):
        """The watcher's name owned and its object served (a watcher may take the name first)."""
        return "true" in self.dbus("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", f"string:{self.WATCHER}") \
            and "variant" in self.dbus(f"--dest={self.WATCHER}", "/StatusNotifierWatcher",
                                       "org.freedesktop.DBus.Properties.Get",
                                       f"string:{self.WATCHER}",
                                       "string:RegisteredStatusNotifierItems")

    def items(self):
        out = self.dbus(f"--dest={self.WATCHER}", "/StatusNotifierWatcher",
                        "org.freedesktop.DBus.Properties.Get", f"string:{self.WATCHER}",
                        "string:RegisteredStatusNotifierItems")
        return re.findall(r'string "([^"]+)"', out)

    def geometry(self):
        for window in self.station.xdo("search", "--class", "xfce4-panel", check=False).split():
            geometry = self.station.geometry(window)
            if geometry and geometry[2] > 100:
                return geometry
        return None
# --------------------------------------------------------------------------- network health


def nft(ns, script):
    """Loads an nftables script into the namespace's own ruleset (gone with the namespace)."""
    result = subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=script,
                            capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise Failure(f"nft in {ns} failed: {result.stderr.strip()}")


def drop_incoming_udp(ns, port, table="quorvel_health"):
    """A host firewall that drops every UDP datagram arriving for the port, own ones too."""
    nft(ns, f"table inet {table} {{\n  chain input {{\n"
            f"    type filter hook input priority 0; policy accept;\n"
            f"    udp dport {port} drop\n  }}\n}}\n")


def allow_incoming_udp(ns, table="quorvel_health"):
    nft(ns, f"delete table inet {table}\n")


def route_multicast(rig: Rig, ns):
    """The route for 224.0.0.0/4 that a real machine's default route gives it."""
    rig.sh("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", "eth0")


class GroupPeer:
    """A plain UDP peer that joins a multicast group and records what is sent to the group."""

    def __init__(self, rig: Rig, ns, group):
        self.records: list[tuple[float, str, bytes]] = []
        self.ttls: dict[int, int] = {}  # record index -> hops left when it arrived
        self.lock = threading.Lock()
        self.proc = rig.start(["ip", "netns", "exec", ns, sys.executable, str(HERE / "peer.py"),
                               str(PORT), group], f"group-peer-{ns}.log",
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if not self.proc.stdout.readline().startswith(b"ready"):
            raise Failure("the multicast peer did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        ttl = None
        for line in self.proc.stdout:
            parts = line.decode().split()
            if parts and parts[0] == "ttl":
                ttl = int(parts[1])
            if parts and parts[0] == "recv":
                with self.lock:
                    payload = parts[3] if len(parts) > 3 else ""
                    if ttl is not None:
                        self.ttls[len(self.records)] = ttl
                    self.records.append((float(parts[1]), parts[2], binascii.unhexlify(payload)))
                ttl = None

    def seen(self, since=0.0, source=None):
        with self.lock:
            return [r for r in self.records if r[0] >= since and (source is None or r[1] == source)]

    def send(self, data: bytes):
        """Sends the bytes to the group."""
        self.proc.stdin.write(b"send " + binascii.hexlify(data) + b"\n")
        self.proc.stdin.flush()

    def hops(self, since=0.0, sources=None):
        """The hops each datagram had left when it arrived, from its first sender on."""
        with self.lock:
            return {self.ttls.get(i) for i, r in enumerate(self.records)
                    if r[0] >= since and (sources is None or r[1] in sources)}

    def quit(self):
        if self.proc.poll() is None:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=5)


def start_notification_service(station: Station):
    """A session bus of the station's own desktop with Debian's dunst on it, as a desktop's
    notification service. Start it before the program."""
    socket = station.rig.tmp / f"bus-{station.number}"
    station.rig.start(["dbus-daemon", "--session", f"--address=unix:path={socket}", "--nofork"],
                      f"dbus-{station.number}.log")
    wait_until(socket.exists, DEADLINE_S, "the session bus did not start")
    station.bus = f"unix:path={socket}"
    config = station.rig.tmp / f"dunstrc-{station.number}"
    config.write_text("[global]\n    font = IPAGothic 11\n    width = 620\n    height = 400\n"
                      "    origin = top-left\n    offset = 20x120\n    frame_width = 2\n")
    station.rig.start(["dunst", "-config", str(config)], f"dunst-{station.number}.log",
                      env=station.env)
    wait_until(lambda: dunstctl(station, "is-paused", check=False).strip() == "false",
               DEADLINE_S, f"dunst did not start on {station.display}")


def dunstctl(station: Station, *args, check=True):
    return station.rig.sh("dunstctl", *args, check=check, env=station.env)


def notifications_shown(station: Station) -> int:
    return int(dunstctl(station, "count", "displayed", check=False).strip() or 0)


def notification_history(station: Station) -> list[tuple[str, str, str]]:
    """What the notification service was sent and has put away: (program, summary, body)."""
    import json
    data = json.loads(dunstctl(station, "history"))["data"]
    entries = [entry for group in data for entry in group]
    return [(e["appname"]["data"], e["summary"]["data"], e["body"]["data"]) for e in entries]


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


def watch_notification_calls(station: Station) -> Path:
    """Records every call the station's programs make of the notification service."""
    path = station.rig.artefacts / f"notification-calls-{station.number}.log"
    station.rig.start(["dbus-monitor", "--address", station.bus,
                       "type='method_call',interface='org.freedesktop.Notifications'"],
                      path.name)
    # In place once it has become the bus's monitor: it loses its own name then.
    wait_until(lambda: "member=NameLost" in path.read_text(errors="replace"), DEADLINE_S,
               "dbus-monitor did not start")
    return path


def notification_calls(path: Path) -> list[str]:
    """The methods called so far, in order: Notify, CloseNotification, ..."""
    return re.findall(r"member=(\w+)", path.read_text(errors="replace"))
