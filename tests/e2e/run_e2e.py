#!/usr/bin/env python3
"""End-to-end tier: real Quorvel stations used the way a group of people uses them.

Three stations, each the real program in its own network namespace on one bridge, each
on its own Xvfb desktop with a real notification-area host (trayer), driven by real
pointer and key input (xdotool), photographed with ImageMagick's import. A fourth joins
at the end on a desktop whose notification area is a StatusNotifier host on D-Bus. A plain UDP
peer in a fourth namespace records every datagram with its source and sends any bytes.
Only the namespaces' own addresses and loopback are ever sent to.

Everything the rig creates is removed at the end, also when a step fails. Needs root
(network namespaces); re-runs itself through sudo -n when started as another user.
"""
import argparse
import binascii
import os
import random
import re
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
TIME_LIMIT_S = 600
HUMAN_PAUSE_S = 0.6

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

    # -- teardown
    def cleanup(self):
        if self.peer and self.peer.poll() is None:
            try:
                self.peer.stdin.write(b"quit\n")
                self.peer.stdin.flush()
            except OSError:
                pass
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 5
        for proc in self.procs:
            try:
                proc.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        for ns in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        shutil.rmtree(self.tmp, ignore_errors=True)


class Station:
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
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env

    # -- the desktop
    def start_desktop(self):
        number = free_display()
        self.display = f":{number}"
        self.rig.start(["Xvfb", self.display, "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                        "-nolisten", "tcp", "-noreset"], f"xvfb-{self.number}.log")
        wait_until(lambda: Path(f"/tmp/.X11-unix/X{number}").exists(), 10,
                   f"Xvfb {self.display} did not start")
        if self.notifier:
            self.start_notifier_host()
            return
        self.rig.start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                        "--width", "32", "--heighttype", "pixel", "--height", "32", "--expand",
                        "false", "--transparent", "false"], f"trayer-{self.number}.log",
                       env=self.env)
        wait_until(lambda: self.xdo("search", "--class", "trayer", check=False).strip(), 10,
                   f"trayer did not start on {self.display}")

    def start_notifier_host(self):
        socket = self.rig.tmp / f"bus-{self.number}"
        self.rig.start(["dbus-daemon", "--session", f"--address=unix:path={socket}", "--nofork"],
                       f"dbus-{self.number}.log")
        wait_until(socket.exists, 10, "the session bus did not start")
        self.bus = f"unix:path={socket}"
        self.host = self.rig.start(["/usr/bin/python3", str(HERE / "sni_host.py")],
                                   f"sni-host-{self.number}.log", env=self.env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        threading.Thread(target=self._read_host, daemon=True).start()
        wait_until(lambda: "ready" in self.host_lines, 10, "the StatusNotifier host did not start")

    def _read_host(self):
        for line in self.host.stdout:
            self.host_lines.append(line.decode().strip())

    def notifier_click(self, verb, x=0, y=0):
        self.host.stdin.write(f"{verb} {x} {y}\n".encode())
        self.host.stdin.flush()

    def start_program(self, log_name=None):
        runtime = self.rig.tmp / f"runtime-{self.number}-{len(self.rig.procs)}"
        runtime.mkdir(mode=0o700)
        env = dict(self.env, XDG_RUNTIME_DIR=str(runtime), QT_QPA_PLATFORM="xcb")
        return self.rig.start(["ip", "netns", "exec", self.ns, "env", "-i",
                               *[f"{k}={v}" for k, v in env.items()], str(self.rig.program)],
                              log_name or f"station-{self.number}.log")

    # -- input and looking
    def xdo(self, *args, check=True):
        return self.rig.sh("xdotool", *args, check=check, env=self.env)

    def visible(self, name: str) -> list[str]:
        out = self.xdo("search", "--onlyvisible", "--name", f"^{re.escape(name)}$", check=False)
        return out.split()

    def wait_visible(self, name, timeout=10):
        return wait_until(lambda: self.visible(name), timeout,
                          f"station {self.number}: window \"{name}\" did not appear")[0]

    def wait_hidden(self, name, timeout=5):
        wait_until(lambda: not self.visible(name), timeout,
                   f"station {self.number}: window \"{name}\" is still shown")

    def focus(self, window):
        self.xdo("windowfocus", "--sync", window)

    def type(self, text):
        # xdotool types a character outside the keymap by remapping a spare key for a
        # moment; a slow client that reads the map late would see another character, so
        # give every key press time to land.
        self.xdo("type", "--delay", "80", text)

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

    def wait_menu(self, timeout=5):
        """Waits for the tray menu: a mapped window of the program's own name, bigger than
        an icon. A key pressed before it is up would go elsewhere."""
        def menu():
            return [w for w, name, geometry in self.shown_windows()
                    if name == "Quorvel" and geometry and geometry[2] > 48 and geometry[3] > 48]
        try:
            wait_until(menu, timeout, "")
        except Failure:
            raise Failure(f"station {self.number}: the tray menu did not open; the program "
                          f"shows {self.shown_windows()}") from None
        time.sleep(0.2)  # the menu takes the keyboard just after it is mapped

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

    def tray_menu(self, access_key):
        icon = wait_until(self.tray_icon, 10, f"station {self.number}: no tray icon")
        x, y = icon[0] + icon[2] // 2, icon[1] + icon[3] // 2
        # The menu opens on the press of the right button, before its release.
        self.xdo("mousemove", str(x), str(y), "sleep", "0.1", "mousedown", "3")
        self.wait_menu()
        self.xdo("mouseup", "3")
        self.key(access_key)

    def double_click_tray(self):
        icon = wait_until(self.tray_icon, 10, f"station {self.number}: no tray icon")
        self.click(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2, repeat=2)

    def screenshot(self, name) -> Path:
        path = self.rig.artefacts / f"{name}-station{self.number}.png"
        self.rig.sh("import", "-display", self.display, "-window", "root", str(path))
        return path

    def pixels(self, name):
        path = self.screenshot(name)
        data = subprocess.run(["convert", str(path), "ppm:-"], capture_output=True,
                              check=True).stdout
        return Picture(data)

    def enter_settings(self, address, user, port):
        dialog = self.wait_visible("設定")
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


class Picture:
    """A screenshot as RGB pixels (from a binary PPM)."""

    def __init__(self, ppm: bytes):
        parts = ppm.split(maxsplit=4)
        self.width, self.height = int(parts[1]), int(parts[2])
        self.data = parts[4]

    def rgb(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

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


def free_display():
    for number in range(140, 400):
        if not Path(f"/tmp/.X{number}-lock").exists() and not Path(f"/tmp/.X11-unix/X{number}").exists():
            return number
    raise Failure("no free X display number")


def wait_until(predicate, timeout, message, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(message)
        time.sleep(interval)


# ------------------------------------------------------------------------ scenarios


class Tier:
    def __init__(self, rig: Rig, resources: Path):
        self.rig = rig
        self.patterns = digit_patterns(resources)
        self.by_address = {}
        self.spare_host = None

    @property
    def stations(self):
        return self.rig.stations

    def name_of(self, address):
        station = self.by_address.get(address)
        return f"station {station.number}" if station else address

    def describe(self, records):
        return "; ".join(f"{self.name_of(src)}: {data[:60].decode('cp932', 'replace')!r}"
                         for _, src, data in records[-12:]) or "nothing"

    def expect_answers(self, since, counts, what):
        """Every running station answered once with its count after `since`."""
        def answered():
            got = {}
            for _, src, data in self.rig.seen(since):
                if data.startswith(b"[HE]"):
                    got.setdefault(src, []).append(data)
            return got if all(s.address in got for s in counts) else None
        try:
            got = wait_until(answered, 5, "")
        except Failure:
            raise Failure(f"{what}: not every station answered; seen {self.describe(self.rig.seen(since))}")
        for station, count in counts.items():
            expected = b"[HE]" + cp932(station.user) + b":" + str(count).encode()
            if got[station.address][0] != expected:
                raise Failure(f"{what}: station {station.number} sent {got[station.address][0]!r}, "
                              f"expected {expected!r}")

    def s1_startup_and_polls(self):
        first_poll = {}
        for station in self.stations:
            station.enter_settings(self.rig.broadcast, station.user, PORT)
            time.sleep(1.5)  # keeps the stations' poll times apart
        last = self.stations[-1]

        def all_polled():
            for station in self.stations:
                for t, src, data in self.rig.seen(source=station.address):
                    if data == b"[US]":
                        first_poll.setdefault(station.number, t)
            return len(first_poll) == len(self.stations)
        wait_until(all_polled, last.confirmed - time.time() + 20, "not every station polled")

        earliest = min(s.confirmed for s in self.stations)
        early = [r for r in self.rig.seen() if r[0] < earliest + 13]
        if early:
            raise Failure(f"datagrams during start-up: {self.describe(early)}")
        for station in self.stations:
            delay = first_poll[station.number] - station.confirmed
            if not 13.5 <= delay <= 17:
                raise Failure(f"station {station.number}'s first poll left {delay:.1f} s after its "
                              "settings were confirmed, expected about 15 s")
        time.sleep(1)
        for station in self.stations:
            t = first_poll[station.number]
            window = [r for r in self.rig.seen(t) if r[0] < t + 0.8 and r[2].startswith(b"[HE]")]
            for other in self.stations:
                answers = [r for r in window if r[1] == other.address]
                expected = b"[HE]" + cp932(other.user) + b":0"
                if [r[2] for r in answers] != [expected]:
                    raise Failure(f"poll of station {station.number}: station {other.number} "
                                  f"answered {[r[2] for r in answers]!r}, expected one {expected!r}")
        return "nothing sent at start-up; first polls about 15 s after confirming; one answer each"

    def s2_share_through_tray(self):
        s1 = self.stations[0]
        since = time.time()
        s1.tray_menu("d")
        dialog = s1.wait_visible("ネタ披露")
        s1.focus(dialog)
        s1.type("line1")
        s1.key("ctrl+Return")
        s1.type("二行目～")
        s1.key("Return")
        trivia = b"[TR]line1\r\n" + cp932("二行目～")
        announcement = b"[MS]" + cp932(s1.user + "様より新しいトリビアを頂戴しました。")
        wait_until(lambda: any(r[2] == announcement for r in self.rig.seen(since)), 10,
                   f"no announcement seen; seen {self.describe(self.rig.seen(since))}")
        mine = [r[2] for r in self.rig.seen(since, s1.address)
                if not r[2].startswith(b"[HE]") and r[2] != b"[US]"]
        if mine != [trivia, announcement]:
            raise Failure(f"station 1 sent {mine!r}, expected the trivia then the announcement")
        others = [r for r in self.rig.seen(since) if r[1] != s1.address and
                  (r[2].startswith(b"[TR]") or r[2].startswith(b"[MS]"))]
        if others:
            raise Failure(f"other stations shared too: {self.describe(others)}")
        t_trivia = next(r[0] for r in self.rig.seen(since) if r[2] == trivia)
        self.expect_answers(t_trivia, {s: 0 for s in self.stations}, "after the trivia")
        for station in self.stations:
            for name in DISPLAY_WINDOWS + [TRIVIA_WINDOW]:
                station.wait_visible(name)
            station.screenshot("2-shared")
        return "trivia then announcement from station 1 only, count 0 from all, pop-ups on all"

    def s3_twenty_clicks(self):
        s2 = self.stations[1]
        since = time.time()
        s2.click(*BTN_HE, repeat=20)
        full = b"[HE]" + cp932(s2.user) + b":20"
        wait_until(lambda: any(r[2] == full for r in self.rig.seen(since, s2.address)), 10,
                   f"no count 20 from station 2; seen {self.describe(self.rig.seen(since))}")
        sent = []
        for _, _, data in self.rig.seen(since, s2.address):
            if data == b"[US]":
                continue  # its own poll
            if not sent or sent[-1] != data:  # a poll answer repeats the current count
                sent.append(data)
        expected = [b"[HE]" + cp932(s2.user) + f":{n}".encode() for n in range(1, 20)]
        expected += [b"[MS]" + cp932(s2.user + "様、満へぇ～ありがとうございます。"), full]
        if sent != expected:
            raise Failure(f"station 2 sent {[d.decode('cp932') for d in sent]}")
        after = time.time()
        s2.click(*BTN_HE)
        time.sleep(1.5)
        extra = [r for r in self.rig.seen(after, s2.address) if r[2] not in (full, b"[US]")]
        if extra:
            raise Failure(f"a 21st click sent {self.describe(extra)}")
        time.sleep(0.5)
        for station in self.stations:
            picture = station.pixels("3-twenty")
            red = picture.count((0, 0, FRAME_TOTAL_LEFT, 65), is_red)
            if red < 100:
                raise Failure(f"station {station.number}: no red 20 in the result bar")
            total = read_total(picture, self.patterns)
            if total != "020":
                raise Failure(f"station {station.number}: total reads {total}, expected 020")
        panel = s2.pixels("3-twenty-panel")
        if panel.count((PANEL_LEFT + 312, PANEL_TOP + 120, PANEL_LEFT + 393, PANEL_TOP + 177),
                       is_red) < 100:
            raise Failure("station 2's own count picture is not the red 20")
        return "counts 1..20 with the thanks before 20, nothing on the 21st, red 20 and 020 shown"

    def s4_popup_off(self):
        s3 = self.stations[2]
        s3.focus(s3.wait_visible(TRIVIA_WINDOW))
        s3.key("Return")
        s3.wait_hidden(TRIVIA_WINDOW)
        s3.click(*BTN_HIDE)
        for name in DISPLAY_WINDOWS:
            s3.wait_hidden(name)
        s3.tray_menu("p")
        time.sleep(0.5)
        since = time.time()
        self.rig.peer_send(cp932("[TR]ポップアップなしのネタ"))
        self.expect_answers(since, {s: 0 for s in self.stations}, "after the peer's trivia")
        time.sleep(1)
        shown = [n for n in DISPLAY_WINDOWS + [TRIVIA_WINDOW] if s3.visible(n)]
        s3.screenshot("4-popup-off")
        if shown:
            raise Failure(f"station 3 showed {shown} with pop-up off")
        return "trivia reset and announced 0 on station 3 without showing a window"

    def s5_double_click(self):
        s3 = self.stations[2]
        s3.double_click_tray()
        for name in DISPLAY_WINDOWS:
            s3.wait_visible(name)
        if s3.visible(TRIVIA_WINDOW):
            raise Failure("the double-click showed the received-trivia dialog too")
        s3.screenshot("5-double-click")
        s3.click(*BTN_HIDE)
        for name in DISPLAY_WINDOWS:
            s3.wait_hidden(name)
        return "double-click showed the three windows; the hide button hid them"

    def s6_bad_input(self):
        table = [
            ("no tag", b"hello"),
            ("lower-case tag", b"[us]"),
            ("blank before tag", b" [US]"),
            ("count without colon", b"[HE]mallory"),
            ("count 21", b"[HE]mallory:21"),
            ("invalid code page 932", b"[MS]\x81\xff\x82"),
            ("empty datagram", b""),
            ("NUL bytes", b"[MS]\x00\x00"),
            ("65,507 bytes", b"[MS]" + b"x" * (65507 - 4)),
            ("rich text user", b"[HE]<b>bold</b>:5"),
            ("rich text message", b"[MS]<font color=red>rich</font>"),
        ]
        for _, data in table:
            self.rig.peer_send(data)
        time.sleep(1)
        for station in self.stations:
            if station.proc.poll() is not None:
                raise Failure(f"station {station.number} ended on bad input")
        since = time.time()
        self.rig.peer_send(b"[US]")
        self.expect_answers(since, {s: 0 for s in self.stations}, "poll after bad input")
        for station in self.stations:
            station.double_click_tray()
            station.wait_visible("結果")
            picture = station.pixels("6-bad-input")
            # <font color=red> shown as markup would paint red letters in the log.
            if picture.count((SCREEN_W - 410, 69, SCREEN_W, 303), is_red):
                raise Failure(f"station {station.number} drew a message as rich text")
        return f"{len(table)} malformed datagrams left every station running and answering"

    def s7_second_program(self):
        s1 = self.stations[0]
        second = s1.start_program("station-1-second.log")
        try:
            s1.enter_settings(self.rig.broadcast, "second", PORT)
            box = s1.wait_visible("エラー")
            s1.screenshot("7-bind-error")
            s1.focus(box)
            s1.key("Return")
            s1.wait_hidden("エラー")
            s1.wait_visible("設定")
            s1.screenshot("7-settings-again")
            if second.poll() is not None:
                raise Failure("the second program ended instead of asking again")
        finally:
            os.killpg(second.pid, signal.SIGTERM)
            second.wait(timeout=5)
        return "the second program on the same port showed the error and the settings again"

    def s8_exit(self):
        s2 = self.stations[1]
        s2.tray_menu("x")
        try:
            s2.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("station 2 did not end after Exit")
        ended = time.time()
        wait_until(lambda: s2.tray_icon() is None, 5, "station 2's tray icon is still there")
        s2.screenshot("8-exit")
        self.rig.peer_send(b"[US]")
        time.sleep(2)
        after = self.rig.seen(ended, s2.address)
        if after:
            raise Failure(f"station 2 sent after Exit: {self.describe(after)}")
        self.expect_answers(ended, {self.stations[0]: 0, self.stations[2]: 0}, "poll after Exit")
        return "icon gone, process ended, nothing more sent; the others still answer"


class NotifierScenario:
    """A station on a desktop whose notification area speaks StatusNotifier over D-Bus."""

    def __init__(self, tier: "Tier"):
        self.tier = tier

    def run(self):
        tier, rig = self.tier, self.tier.rig
        ns, address = tier.spare_host
        s4 = Station(rig, 4, ns, address, "デイブ", notifier=True)
        tier.by_address[address] = s4
        s4.start_desktop()
        s4.proc = s4.start_program()
        s4.enter_settings(rig.broadcast, s4.user, PORT)
        wait_until(lambda: any(l.startswith("registered") for l in s4.host_lines), 10,
                   "the program did not register its icon with the StatusNotifier host")
        # Such a host has no double-click: two quick activations stand for one.
        s4.notifier_click("activate")
        s4.notifier_click("activate")
        try:
            for name in DISPLAY_WINDOWS:
                s4.wait_visible(name)
        except Failure as failure:
            raise Failure(f"{failure}; the host said {s4.host_lines}")
        s4.screenshot("9-notifier-double-click")
        s4.click(*BTN_HIDE)
        for name in DISPLAY_WINDOWS:
            s4.wait_hidden(name)
        # Qt on X11 takes up to 400 ms to notice that the hidden panel lost the focus; a
        # menu opened before that is closed again when it does. No hand is that quick.
        time.sleep(HUMAN_PAUSE_S)
        since = time.time()
        s4.xdo("mousemove", "640", "400")
        s4.notifier_click("contextmenu", 640, 400)
        s4.wait_menu()
        s4.key("d")
        s4.focus(s4.wait_visible("ネタ披露"))
        s4.type("sni")
        s4.key("Return")
        trivia = b"[TR]sni"
        announcement = b"[MS]" + cp932(s4.user + "様より新しいトリビアを頂戴しました。")
        wait_until(lambda: any(r[2] == announcement for r in rig.seen(since, address)), 10,
                   f"no trivia from station 4; seen {tier.describe(rig.seen(since))}")
        mine = [r[2] for r in rig.seen(since, address) if r[2][:4] in (b"[TR]", b"[MS]")]
        if mine != [trivia, announcement]:
            raise Failure(f"station 4 sent {mine!r}")
        running = [st for st in rig.stations if st.proc.poll() is None] + [s4]
        tier.expect_answers(since, {st: 0 for st in running}, "after station 4's trivia")
        s4.notifier_click("contextmenu", 640, 400)
        s4.wait_menu()
        s4.key("x")
        try:
            s4.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("station 4 did not end after Exit")
        wait_until(lambda: any(l.startswith("unregistered") for l in s4.host_lines), 5,
                   "station 4's icon is still registered")
        return "icon registered, two activations showed the windows, the menu shared and exited"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--resources", required=True, type=Path)
    parser.add_argument("--artefacts", required=True, type=Path)
    parser.add_argument("--only", nargs="*", default=[],
                        help="scenario numbers to run (all when none are given)")
    args = parser.parse_args()

    if os.geteuid() != 0:
        sudo = shutil.which("sudo")
        if sudo:
            os.execv(sudo, [sudo, "-n", sys.executable, *sys.argv])
        print("e2e: needs root for network namespaces: run the tests as root or with sudo")
        return 1

    shutil.rmtree(args.artefacts, ignore_errors=True)
    args.artefacts.mkdir(parents=True)
    rig = Rig(args.program.resolve(), args.artefacts.resolve())
    tier = Tier(rig, args.resources.resolve())
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Failure("time limit reached")))
    signal.alarm(TIME_LIMIT_S)
    scenarios = [
        ("1 start-up and polls", tier.s1_startup_and_polls),
        ("2 share through the tray", tier.s2_share_through_tray),
        ("3 twenty clicks", tier.s3_twenty_clicks),
        ("4 pop-up off", tier.s4_popup_off),
        ("5 double-click and hide", tier.s5_double_click),
        ("6 bad input from a peer", tier.s6_bad_input),
        ("7 second program on the same port", tier.s7_second_program),
        ("8 exit through the menu", tier.s8_exit),
        ("9 StatusNotifier tray host", NotifierScenario(tier).run),
    ]
    if args.only:
        scenarios = [s for s in scenarios if s[0].split()[0] in args.only]
    passed = failed = 0
    try:
        hosts = rig.create_lan()
        rig.start_peer(hosts[4][0])
        tier.spare_host = hosts[3]
        for i, ((ns, address), user) in enumerate(zip(hosts[:3], USERS)):
            station = Station(rig, i + 1, ns, address, user)
            station.start_desktop()
            station.proc = station.start_program()
            rig.stations.append(station)
            tier.by_address[address] = station
        for name, scenario in scenarios:
            started = time.monotonic()
            try:
                summary = scenario()
            except Failure as failure:
                failed += 1
                print(f"e2e: scenario {name}: FAILED: {failure}", flush=True)
                for station in tier.by_address.values():
                    try:
                        station.screenshot(f"failed-{name.split()[0]}")
                    except Exception:
                        pass
                break
            passed += 1
            print(f"e2e: scenario {name}: ok ({time.monotonic() - started:.1f} s): {summary}",
                  flush=True)
    except Failure as failure:
        failed += 1
        print(f"e2e: rig: FAILED: {failure}", flush=True)
    finally:
        signal.alarm(0)
        rig.cleanup()
    print(f"e2e: screenshots and logs in {args.artefacts}")
    print(f"e2e: {passed} passed, {failed} failed")
    return 0 if failed == 0 and passed == len(scenarios) else 1


if __name__ == "__main__":
    sys.exit(main())
