#!/usr/bin/env python3
"""How many real stations this machine holds on one LAN.

Starts real Quorvel stations, each in its own network namespace and on its own Xvfb screen,
all on one bridge, in steps (50, 100, 150, ...). At every step every station answers the
others' polls as it always does, ten stations press their reaction button, and every screen
is read: the step converges at once when every screen shows the new total and no station's
socket dropped a datagram (with no drop, no count waits for a poll to repair it). It stops
at the first step that does not converge, when the machine runs short of memory, or when
its time is up, and prints the largest step that converged and the machine's load at each
step (at 200 in particular).

Not a test: it loads the whole machine for minutes. Needs root. Everything it creates is
removed when it ends, also when it fails or is interrupted.

    sudo python3 tools/lan_capacity.py --program build/shell/quorvel --resources resources
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from rig import (BTN_HE, FRAME_TOTAL_LEFT, PORT, Failure,  # noqa: E402
                 Picture, digit_patterns, end_processes, read_total, remove_namespaces,
                 remove_x_locks_of, start_xvfb, wait_until)

PRESSING = 10
MEMORY_RESERVE_KIB = 3 * 1024 * 1024  # left for everything else on the machine


def mem_available_kib():
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemAvailable:"):
            return int(line.split()[1])
    return 0


def cpu_ns(pid):
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            total += int(Path(f"/proc/{pid}/task/{task}/schedstat").read_text().split()[0])
    except (OSError, ValueError):
        pass
    return total


def rss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def udp_drops(pid, port=PORT):
    wanted = f":{port:04X}"
    drops = 0
    try:
        for line in Path(f"/proc/{pid}/net/udp").read_text().splitlines()[1:]:
            fields = line.split()
            if len(fields) > 12 and fields[1].endswith(wanted):
                drops += int(fields[-1])
    except OSError:
        pass
    return drops


def udp_bound(pid, port=PORT):
    wanted = f":{port:04X}"
    try:
        return any(line.split()[1].endswith(wanted)
                   for line in Path(f"/proc/{pid}/net/udp").read_text().splitlines()[1:])
    except (OSError, IndexError):
        return False


class Lan:
    def __init__(self, program: Path, logs: Path):
        self.program = program
        self.logs = logs
        self.tag = f"qvc{os.getpid() % 100000}"
        self.switch = f"{self.tag}-sw"
        self.net = f"10.{100 + os.getpid() % 100}"
        self.broadcast = f"{self.net}.255.255"
        self.namespaces = []
        self.procs = []
        self.stations = []
        self.lock = threading.Lock()
        self.tmp = Path(tempfile.mkdtemp(prefix="quorvel-capacity-"))

    def sh(self, *cmd):
        subprocess.run(cmd, check=True, capture_output=True, timeout=60)

    def start(self, cmd, log, env=None, **kw):
        with open(self.logs / log, "wb") as out:
            proc = subprocess.Popen(cmd, env=env, stdout=kw.pop("stdout", out), stderr=out,
                                    start_new_session=True, **kw)
        with self.lock:
            self.procs.append(proc)
        return proc

    def create(self):
        self.sh("ip", "netns", "add", self.switch)
        self.namespaces.append(self.switch)
        self.sh("ip", "-n", self.switch, "link", "add", "br0", "type", "bridge")
        self.sh("ip", "-n", self.switch, "link", "set", "br0", "up")

    def add_station(self, i):
        ns = f"{self.tag}-s{i}"
        address = f"{self.net}.{i // 250}.{i % 250 + 1}"
        self.sh("ip", "netns", "add", ns)
        with self.lock:
            self.namespaces.append(ns)
        self.sh("ip", "-n", self.switch, "link", "add", f"p{i}", "type", "veth", "peer", "name",
                "eth0", "netns", ns)
        self.sh("ip", "-n", self.switch, "link", "set", f"p{i}", "master", "br0", "up")
        self.sh("ip", "-n", ns, "addr", "add", f"{address}/16", "broadcast", self.broadcast,
                "dev", "eth0")
        self.sh("ip", "-n", ns, "link", "set", "lo", "up")
        self.sh("ip", "-n", ns, "link", "set", "eth0", "up")
        station = Station(self, i, ns)
        station.start()
        return station

    def cleanup(self):
        end_processes(self.procs, 10)
        remove_namespaces(self.namespaces)
        remove_x_locks_of(self.procs)
        shutil.rmtree(self.tmp, ignore_errors=True)


class Station:
    def __init__(self, lan: Lan, number: int, ns: str):
        self.lan, self.number, self.ns = lan, number, ns
        self.user = f"st{number}"
        self.display = None
        self.xvfb = None
        self.proc = None

    @property
    def env(self):
        return {"DISPLAY": self.display, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "LANG": "C.UTF-8", "HOME": str(self.lan.tmp)}

    def start(self):
        # xdotool presses and releases each key it types; on a machine this loaded the
        # release can come later than the X server's autorepeat delay, which then types the
        # key again (a settings field the dialog refuses). No one holds a key that long.
        self.xvfb, number = start_xvfb(self.lan.start, f"xvfb-{self.number}.log",
                                       ("-ardelay", "30000"))
        self.display = f":{number}"
        runtime = self.lan.tmp / f"runtime-{self.number}"
        runtime.mkdir(mode=0o700)
        env = dict(self.env, XDG_RUNTIME_DIR=str(runtime))
        self.proc = self.lan.start(["ip", "netns", "exec", self.ns, "env", "-i",
                                    *[f"{k}={v}" for k, v in env.items()], str(self.lan.program)],
                                   f"station-{self.number}.log")
        self.enter_settings()

    def xdo(self, *args, timeout=60):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout).stdout

    def settings_dialog(self):
        return self.xdo("search", "--onlyvisible", "--name", "^設定$").split()

    def enter_settings(self, attempts=3):
        # A dialog still open with the port unbound refused what was typed (on a machine
        # this loaded a key can still arrive twice, or go nowhere while the dialog takes the
        # focus): its refusal is closed and the dialog filled in again, as a user would.
        for attempt in range(1, attempts + 1):
            dialog = wait_until(self.settings_dialog, 120,
                                f"station {self.number}: no settings dialog")[0]
            for box in self.xdo("search", "--onlyvisible", "--name", "^エラー$").split():
                self.xdo("windowfocus", "--sync", box)  # the dialog's refusal, read and closed
                self.xdo("key", "Return")
            self.xdo("windowfocus", "--sync", dialog)
            for text in (self.lan.broadcast, self.user, str(PORT)):
                self.xdo("key", "--delay", "40", "Tab", "ctrl+a")
                self.xdo("type", "--delay", "40", text)
            self.xdo("key", "--delay", "40", "Tab", "space")
            try:
                wait_until(lambda: udp_bound(self.proc.pid), 60 if attempt < attempts else 120,
                           f"station {self.number}: the port was not bound")
                return
            except Failure as failure:
                if attempt == attempts or self.proc.poll() is not None or not self.settings_dialog():
                    raise Failure(f"{failure} ({self.windows()})") from None

    def windows(self):
        """What its screen shows, for a failure's message."""
        if self.proc.poll() is not None:
            return f"the station ended with {self.proc.returncode}"
        names = [self.xdo("getwindowname", w).strip()
                 for w in self.xdo("search", "--onlyvisible", "--name", ".").split()]
        shot = self.lan.logs / f"station-{self.number}-screen.png"
        subprocess.run(["import", "-display", self.display, "-window", "root", str(shot)],
                       capture_output=True, timeout=60)
        return ("windows shown: " + (", ".join(repr(n) for n in names) or "none") +
                f"; its screen in {shot}")

    def press(self):
        x, y = BTN_HE
        self.xdo("mousemove", str(x), str(y), "click", "1")

    def total(self):
        """The total its screen shows, read from the pixels of the three digit pictures."""
        ppm = subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                              f"137x65+{FRAME_TOTAL_LEFT}+0", "-depth", "8", "ppm:-"],
                             capture_output=True, timeout=60).stdout
        if not ppm:
            return None
        return read_total(Cropped(Picture(ppm)), self.lan.patterns)


class Cropped:
    """The frame of the total, read with the screen's coordinates."""

    def __init__(self, picture):
        self.picture = picture

    def rgb(self, x, y):
        return self.picture.rgb(x - FRAME_TOTAL_LEFT, y)


def measure(stations, seconds):
    """Share of a core over a few seconds: the stations, their X servers, and the load."""
    pids = [s.proc.pid for s in stations]
    xs = [s.xvfb.pid for s in stations]
    before = [cpu_ns(p) for p in pids], [cpu_ns(p) for p in xs]
    time.sleep(seconds)
    after = [cpu_ns(p) for p in pids], [cpu_ns(p) for p in xs]
    station = sum(a - b for a, b in zip(after[0], before[0])) / (seconds * 1e9) * 100
    x = sum(a - b for a, b in zip(after[1], before[1])) / (seconds * 1e9) * 100
    load = Path("/proc/loadavg").read_text().split()[:3]
    return station, x, load


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", type=Path, default=Path("build/shell/quorvel"))
    parser.add_argument("--resources", type=Path, default=Path("resources"))
    parser.add_argument("--steps", default="50,100,150,200,250")
    parser.add_argument("--minutes", type=float, default=9.5, help="time limit of the whole run")
    parser.add_argument("--logs", type=Path, default=None)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root (network namespaces)")
    deadline = time.monotonic() + args.minutes * 60
    logs = args.logs or Path(tempfile.mkdtemp(prefix="quorvel-capacity-logs-"))
    logs.mkdir(parents=True, exist_ok=True)
    lan = Lan(args.program.resolve(), logs)
    lan.patterns = digit_patterns(args.resources)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    results = []
    largest = 0
    presses = 0
    try:
        lan.create()
        cores = os.cpu_count()
        print(f"{cores} cores, {mem_available_kib() // 1024} MB available; logs in {logs}",
              flush=True)
        with ThreadPoolExecutor(max_workers=12) as pool:
            for step in [int(s) for s in args.steps.split(",")]:
                if time.monotonic() > deadline:
                    print("time is up", flush=True)
                    break
                per_station = (sum(rss_kib(s.proc.pid) + rss_kib(s.xvfb.pid)
                                   for s in lan.stations) // max(1, len(lan.stations))) or 80000
                needed = (step - len(lan.stations)) * per_station
                if mem_available_kib() - needed < MEMORY_RESERVE_KIB:
                    print(f"{step}: not enough memory left ({needed // 1024} MB needed)",
                          flush=True)
                    break
                started = time.monotonic()
                new = list(pool.map(lan.add_station, range(len(lan.stations), step)))
                lan.stations.extend(new)
                up_s = time.monotonic() - started
                # Every station has heard the presses so far once a poll has gone round.
                expected = f"{presses:03d}"
                totals = {}

                def converged(want):
                    for s, total in zip(lan.stations, pool.map(Station.total, lan.stations)):
                        totals[s.number] = total
                    return all(t == want for t in totals.values())

                try:
                    wait_until(lambda: converged(expected), 60, "")
                except Failure:
                    seen = sorted({str(t) for t in totals.values()})
                    raise Failure(f"{step}: the stations did not agree on {expected} within a "
                                  f"minute (screens read {', '.join(seen)})")
                drops_before = sum(udp_drops(s.proc.pid) for s in lan.stations)
                pressed_at = time.monotonic()
                pressing = lan.stations[:PRESSING]
                list(pool.map(Station.press, pressing))
                presses += len(pressing)
                expected = f"{presses:03d}"
                ok = True
                try:
                    wait_until(lambda: converged(expected), 14,  # inside one poll period
                               "")
                except Failure:
                    ok = False
                took = time.monotonic() - pressed_at
                drops = sum(udp_drops(s.proc.pid) for s in lan.stations) - drops_before
                station, x, load = measure(lan.stations, 10)
                rss = sum(rss_kib(s.proc.pid) for s in lan.stations) / len(lan.stations) / 1024
                wrong = sum(1 for t in totals.values() if t != expected)
                converged_now = ok and drops == 0
                if converged_now:
                    largest = step
                line = (f"{step} stations: up in {up_s:.0f} s; after {len(pressing)} presses every "
                        f"screen read {expected} in {took:.1f} s" if ok else
                        f"{step} stations: up in {up_s:.0f} s; {wrong} screens still wrong "
                        f"after {took:.1f} s")
                line += (f"; {drops} kernel drops; stations {station:.1f} % of a core "
                         f"({station / step:.2f} % each, {rss:.0f} MB each), X servers {x:.1f} % "
                         f"({x / step:.2f} % each); load average {' '.join(load)} on {cores} "
                         f"cores")
                print(line, flush=True)
                results.append(line)
                if not converged_now:
                    break
    except Failure as failure:
        print(f"stopped: {failure}", flush=True)
    finally:
        lan.cleanup()
    print(f"largest number of stations that converged at once with 0 kernel drops: {largest}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
