"""Three stations on a LAN that loses datagrams, floods one of them and drops a link: the
kernel's own packet filter (nftables) inside a station's namespace, a hostile peer in C
(quorvel-flood, built beside the tests), and the link of a namespace taken down and up."""
import re
import subprocess
import time
from pathlib import Path

from common import (BTN_HE, DEADLINE_S, DISPLAY_WINDOWS, PORT, TRIVIA_WINDOW, USERS, Failure,
                    wait_until)
from pictures import digit_patterns, read_total
from rig import Rig
from station import Station
import wire

DESCRIPTION = ("30 % loss repaired by the polls, a flood of 1,000,000 datagrams with a press "
               "during it, a link down for 20 s")
PACKAGES = ["nftables"]

TIME_LIMIT_S = 480
LOSS_PERCENT = 30
FLOOD_DATAGRAMS = 1_000_000
BAR_BOUND = 10_000
POLL_S = 15
# Above what the station held before the flood; the message log alone may keep 4,000,000
# characters (8 MB of text), the bar 10,000 entries.
MEMORY_BOUND_MIB = 120


def snmp(ns):
    """The namespace's kernel counters: {"Udp": {...}, "Ip": {...}}."""
    text = subprocess.run(["ip", "netns", "exec", ns, "cat", "/proc/net/snmp"],
                          capture_output=True, text=True, check=True).stdout.splitlines()
    counters = {}
    for names, values in zip(text[::2], text[1::2]):
        kind = names.split(":")[0]
        counters[kind] = dict(zip(names.split()[1:], map(int, values.split()[1:])))
    return counters


def memory_kib(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise Failure(f"no {field} for process {pid}")


def queued_bytes(ns):
    """Bytes waiting in the receive queue of the station's UDP port."""
    out = subprocess.run(["ip", "netns", "exec", ns, "cat", "/proc/net/udp"],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines()[1:]:
        fields = line.split()
        if fields[1].endswith(f":{PORT:04X}"):
            return int(fields[4].split(":")[1], 16)
    return 0


class Reliability:
    def __init__(self, rig: Rig, resources: Path):
        self.rig = rig
        self.patterns = digit_patterns(resources)
        self.flood_tool = rig.program.parent.parent / "tests" / "quorvel-flood"

    @property
    def stations(self):
        return self.rig.stations

    # -- reading the wire and the screens
    def last_counts(self, since=0.0):
        counts = {}
        for _, src, data in self.rig.seen(since):
            for station in self.stations:
                prefix = wire.count_of(station.user)
                if src == station.address and data.startswith(prefix):
                    counts[station.number] = int(data[len(prefix):])
        return counts

    def totals(self, name):
        return {s.number: read_total(s.pixels(name), self.patterns) for s in self.stations}

    def settled_total(self, station, name):
        """The station's total once it has read what reached it and drawn it: its queue
        empty and two pictures in a row alike."""
        wait_until(lambda: queued_bytes(station.ns) == 0, DEADLINE_S,
                   f"station {station.number} never read its queue")
        last = [None]

        def settled():
            before, last[0] = last[0], read_total(station.pixels(name), self.patterns)
            return before is not None and before == last[0]
        wait_until(settled, DEADLINE_S, f"station {station.number}'s total never stood still",
                   interval=0.3)
        return last[0]

    def wait_presses_sent(self, since, pressed):
        """Every press made so far is on the wire: each station's last count is its presses."""
        wait_until(lambda: self.last_counts(since) == pressed, DEADLINE_S,
                   f"not every press reached the wire: pressed {pressed}, the wire has "
                   f"{self.last_counts(since)}")

    def show_windows(self, station):
        if not station.visible("結果"):
            station.double_click_tray()
        for name in DISPLAY_WINDOWS:
            station.wait_visible(name)

    def press(self, station, times):
        for _ in range(times):
            station.click(*BTN_HE)

    def flood(self, *args):
        peer_ns = self.rig.namespaces[-1]
        out = subprocess.run(["ip", "netns", "exec", peer_ns, str(self.flood_tool), *args],
                             capture_output=True, text=True, timeout=300)
        if out.returncode != 0:
            raise Failure(f"quorvel-flood {args[0]} failed: {out.stderr.strip()}")
        return dict(zip(out.stdout.split()[::2], out.stdout.split()[1::2]))

    def nft(self, ns, script):
        subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=script, text=True,
                       check=True, capture_output=True)

    # -- start-up
    def start(self):
        for station in self.stations:
            station.enter_settings(self.rig.broadcast, station.user, PORT)
        last = self.stations[-1]

        def all_heard():
            heard = self.last_counts()
            return len(heard) == len(self.stations)
        wait_until(all_heard, last.confirmed - time.time() + POLL_S + DEADLINE_S,
                   "the stations did not answer each other's polls")

    # -- scenarios
    def s1_loss(self):
        lossy = self.stations[2]
        self.nft(lossy.ns, f"""
table inet quorvel_loss {{
    chain input {{
        type filter hook input priority 0; policy accept;
        iifname "eth0" udp dport {PORT} numgen random mod 100 < {LOSS_PERCENT} counter drop
    }}
}}""")
        sharer = self.stations[0]
        since = time.time()
        sharer.tray_menu("d")
        sharer.focus(sharer.wait_visible("ネタ披露"))
        sharer.type("loss")
        sharer.key("Return")
        wait_until(lambda: any(r[2] == wire.trivia("loss") for r in self.rig.seen(since)),
                   DEADLINE_S,
                   "the trivia did not go out")
        pressed = {}
        for station, times in zip(self.stations, (2, 5, 7)):
            if station.visible(TRIVIA_WINDOW):
                station.focus(station.wait_visible(TRIVIA_WINDOW))
                station.key("Return")
            self.show_windows(station)
            self.press(station, times)
            pressed[station.number] = times
        # A few more presses until the lossy station's bar has missed a last count, so the
        # polls have something to repair (each round, each last count is lost 30 % of times).
        for _ in range(4):
            self.wait_presses_sent(since, pressed)
            shown = self.settled_total(lossy, "1-loss-round")
            if shown != f"{sum(pressed.values()):03d}":
                break
            for station in self.stations[:2]:
                self.press(station, 1)
                pressed[station.number] += 1
        self.wait_presses_sent(since, pressed)
        wait_until(lambda: queued_bytes(lossy.ns) == 0, DEADLINE_S,
                   "the lossy station never read its queue")
        counter = subprocess.run(["ip", "netns", "exec", lossy.ns, "nft", "list", "table", "inet",
                                  "quorvel_loss"], capture_output=True, text=True).stdout
        dropped = int(re.search(r"packets (\d+)", counter).group(1))
        self.nft(lossy.ns, "delete table inet quorvel_loss")
        stopped = time.time()
        real = self.last_counts(since)
        if sorted(real) != [s.number for s in self.stations]:
            raise Failure(f"not every station announced its count: {real}")
        expected = f"{sum(real.values()):03d}"
        at_stop = self.totals("1-loss-stopped")
        wrong = sorted(n for n, v in at_stop.items() if v != expected)

        def repaired():
            shown = self.totals("1-loss")
            return shown if all(v == expected for v in shown.values()) else None
        try:
            wait_until(repaired, POLL_S + 3, "", interval=0.5)
        except Failure:
            raise Failure(f"{POLL_S + 3} s after the loss stopped the totals read "
                          f"{self.totals('1-loss-failed')}, expected {expected} everywhere "
                          f"(counts on the wire {real})") from None
        took = time.time() - stopped
        if dropped == 0:
            raise Failure("the packet filter dropped nothing")
        self.repair_s = took
        before = (f"station(s) {wrong} read {[at_stop[n] for n in wrong]} when it stopped"
                  if wrong else "no bar was off when it stopped")
        return (f"{dropped} datagrams into station 3 dropped, {before}; every bar read "
                f"{expected} {took:.1f} s after the loss stopped")

    def s2_flood(self):
        target = self.stations[0]
        pid = target.proc.pid
        self.show_windows(target)
        before_rss = memory_kib(pid, "VmRSS")
        before = snmp(target.ns)
        target.xdo("mousemove", str(BTN_HE[0]), str(BTN_HE[1]))
        wait_until(lambda: f"X={BTN_HE[0]}\nY={BTN_HE[1]}\n" in
                   target.xdo("getmouselocation", "--shell", check=False),
                   DEADLINE_S, "the pointer did not reach the reaction button")
        floor = self.press_to_wire(target)  # the same press with no flood, for comparison
        flood = subprocess.Popen(["ip", "netns", "exec", self.rig.namespaces[-1],
                                  str(self.flood_tool), "flood", target.address, str(PORT),
                                  str(FLOOD_DATAGRAMS)], stdout=subprocess.PIPE, text=True)
        delays = []
        try:
            # Under way once the station's socket has taken a good part of a second's worth.
            wait_until(lambda: flood.poll() is not None or
                       snmp(target.ns)["Udp"]["InDatagrams"] - before["Udp"]["InDatagrams"]
                       > 20_000, DEADLINE_S, "the flood did not start")
            for _ in range(3):
                if flood.poll() is not None:
                    break
                delays.append(self.press_to_wire(target))
                time.sleep(0.4)
        finally:
            out, _ = flood.communicate(timeout=300)
        sent = dict(zip(out.split()[::2], out.split()[1::2]))
        if not delays:
            raise Failure("the flood was over before a press could be made; raise its size")
        wait_until(lambda: queued_bytes(target.ns) == 0, 60, "the station never read its queue")
        readings = [None]

        def counters_still():  # nothing more on its way in
            last, readings[0] = readings[0], snmp(target.ns)
            return last is not None and last == readings[0]
        wait_until(counters_still, DEADLINE_S, "the kernel's counters never stood still",
                   interval=0.3)
        after = readings[0]
        handled = after["Udp"]["InDatagrams"] - before["Udp"]["InDatagrams"]
        dropped = after["Udp"]["RcvbufErrors"] - before["Udp"]["RcvbufErrors"]
        reassembly = after["Ip"]["ReasmFails"] - before["Ip"]["ReasmFails"]
        peak = memory_kib(pid, "VmHWM")
        if target.proc.poll() is not None:
            raise Failure("the station ended under the flood")
        self.rig.poll_answer(target)  # still answering after the flood
        grown_mib = (peak - before_rss) / 1024
        self.figures = (f"sent {sent.get('sent')} ({int(sent.get('bytes', 0)) / 1e9:.2f} GB in "
                        f"{sent.get('seconds')} s), handled {handled}, dropped by the kernel "
                        f"{dropped} (receive queue) + {reassembly} (reassembly), peak memory "
                        f"{peak // 1024} MiB ({grown_mib:+.0f} MiB), press to wire "
                        f"{', '.join(f'{d * 1000:.0f}' for d in delays)} ms (no flood: {floor * 1000:.0f} ms)")
        # The figures are for reading (the benchmark holds the targets); a press that never
        # came out has failed above.
        print(f"e2e: flood figures: {self.figures}", flush=True)
        if grown_mib > MEMORY_BOUND_MIB:
            raise Failure(f"the station grew by {grown_mib:.0f} MiB (peak {peak // 1024} MiB), "
                          f"more than {MEMORY_BOUND_MIB} MiB")
        return f"{self.figures}; {self.check_bar_bound(target)}"

    def press_to_wire(self, station):
        """Seconds from the click (xdotool started) to the count datagram on the wire; only a
        station that stalls misses the deadline."""
        pressed = time.time()
        station.xdo("click", "1")
        arrived = wait_until(
            lambda: [r for r in self.rig.seen(pressed, station.address)
                     if r[2].startswith(wire.COUNT + wire.cp932(station.user))], DEADLINE_S,
            f"a press never reached the wire ({DEADLINE_S} s)")
        return arrived[0][0] - pressed

    def check_bar_bound(self, target):
        """Offers the bar names enough to fill it for sure, then one more with a count: a bar
        that keeps at most 10,000 entries drops it, so the total on the screen stays. A count
        for a name the bar lists, sent before the new name and again after it, shows that
        the bar has read and drawn what came (the station reads in order)."""
        for attempt in range(3):
            before = snmp(target.ns)["Udp"]["RcvbufErrors"]
            self.flood("fill", target.address, str(PORT), str(BAR_BOUND), "5000")
            wait_until(lambda: queued_bytes(target.ns) == 0, DEADLINE_S,
                       "the station never read the fill")
            if snmp(target.ns)["Udp"]["RcvbufErrors"] == before:
                break  # every fill name arrived (a name already listed only updates)
        else:
            raise Failure("the kernel dropped some of every paced fill; the probe would mislead")
        listed = b"flood00000"  # the flood's first datagram, into an empty queue

        def send(name, count):
            self.flood("send", target.address, str(PORT), wire.count(name, count).hex())

        def shown_total(picture_name, wanted):
            """The total once it reads one of the wanted values, else at the deadline."""
            last = [None]

            def reads_wanted():
                last[0] = read_total(target.pixels(picture_name), self.patterns)
                return last[0] in wanted
            try:
                wait_until(reads_wanted, DEADLINE_S, "", interval=0.3)
            except Failure:
                pass
            return last[0]
        total = self.settled_total(target, "2-before-probe")
        if not total.isdigit():
            raise Failure(f"the total reads {total} before the probe")
        base = int(total)
        send(listed, 3)
        got = shown_total("2-listed-name", {f"{base + 3:03d}"})
        if got != f"{base + 3:03d}":
            raise Failure(f"a count of 3 for {listed.decode()}, which the bar lists, left the "
                          f"total at {got} (was {total}): the probe cannot tell")
        send(b"probe", 5)
        send(listed, 4)
        bounded, unbounded = f"{base + 4:03d}", f"{base + 9:03d}"
        after = shown_total("2-after-probe", {bounded, unbounded})
        if after != bounded:
            raise Failure(f"the bar took a new name past {BAR_BOUND} entries "
                          f"(total {total}, {base + 3:03d} with the listed name's 3, then "
                          f"{after}; {bounded} without the new name)")
        return (f"bar full: a count for a new name left the total at {after}, as the listed "
                "name's count alone makes it")

    def s3_link_down_and_up(self):
        station = self.stations[1]
        self.show_windows(station)
        known = {w for w, _, _ in station.shown_windows()}
        subprocess.run(["ip", "-n", station.ns, "link", "set", "eth0", "down"], check=True)
        down = time.time()
        reports = []  # (time, window) of each failure report that appeared
        presses = 0
        try:
            while time.time() - down < 20:
                if presses < 8 and time.time() - down > presses * 2.5:
                    station.click(*BTN_HE)
                    presses += 1
                for window, name, geometry in station.shown_windows():
                    if window not in known and window not in [w for _, w in reports] and \
                            name not in DISPLAY_WINDOWS + [TRIVIA_WINDOW]:
                        reports.append((time.time(), window))
                        station.screenshot(f"3-report{len(reports)}")
                time.sleep(0.2)
        finally:
            subprocess.run(["ip", "-n", station.ns, "link", "set", "eth0", "up"], check=True)
        for s in self.stations:
            if s.proc.poll() is not None:
                raise Failure(f"station {s.number} ended while the link was down")
        if not reports:
            raise Failure("no send failure was reported while the link was down")
        gaps = [b[0] - a[0] for a, b in zip(reports, reports[1:])]
        if any(g < POLL_S - 0.5 for g in gaps):
            raise Failure(f"send failures reported {len(reports)} times in 20 s, "
                          f"gaps {[round(g, 1) for g in gaps]} s")
        prefix = wire.count_of(station.user)
        # The route comes back with the link, a moment after it: polls until one is answered.
        self.rig.poll_answer(station, again_s=2)
        pressed = time.time()
        station.click(*BTN_HE)
        wait_until(lambda: any(r[2].startswith(prefix)
                               for r in self.rig.seen(pressed, station.address)), DEADLINE_S,
                   "a press after the link came back did not reach the wire")
        return (f"{presses} presses while down, {len(reports)} failure report(s) in 20 s; "
                "after it the poll was answered and a press went out")


def setup(rig: Rig, resources: Path):
    tier = Reliability(rig, resources)
    if not tier.flood_tool.exists():
        raise Failure(f"{tier.flood_tool} is missing: build the tests first")
    hosts = rig.lan_with_peer()
    for i, ((ns, address), user) in enumerate(zip(hosts[:3], USERS)):
        station = Station(rig, i + 1, ns, address, user)
        station.start_desktop()
        station.proc = station.start_program()
        rig.stations.append(station)
    tier.start()
    return tier


def scenarios(tier: Reliability):
    return [
        ("1 loss and repair", tier.s1_loss),
        ("2 flood", tier.s2_flood),
        ("3 link down and up", tier.s3_link_down_and_up),
    ]
