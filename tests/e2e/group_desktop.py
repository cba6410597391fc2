"""Three stations used the way a group of people uses them, and a fourth on a desktop whose
notification area is a StatusNotifier host on D-Bus."""
import os
import signal
import subprocess
import time
from pathlib import Path

from common import (BTN_HE, BTN_HIDE, DEADLINE_S, DISPLAY_WINDOWS, FRAME_TOTAL_LEFT, HUMAN_PAUSE_S,
                    PANEL_LEFT, PANEL_TOP, PORT, SCREEN_W, TRIVIA_WINDOW, USERS, Failure,
                    wait_until)
from pictures import digit_patterns, is_red, read_total
from rig import Rig
from station import Station
import wire


DESCRIPTION = ("a group of people using the program on three trayer desktops and one with a "
               "StatusNotifier host")
PACKAGES = ["dbus", "python3-dbus", "python3-gi"]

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
                if data.startswith(wire.COUNT):
                    got.setdefault(src, []).append(data)
            return got if all(s.address in got for s in counts) else None
        try:
            got = wait_until(answered, DEADLINE_S, "")
        except Failure:
            raise Failure(f"{what}: not every station answered; seen {self.describe(self.rig.seen(since))}")
        for station, count in counts.items():
            expected = wire.count(station.user, count)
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
                    if data == wire.POLL:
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
        # Each station answers every poll, its own too: the answers to a poll are what comes
        # before the next poll of any station.
        def windows():
            polls = sorted(r[0] for r in self.rig.seen() if r[2] == wire.POLL)
            found = {}
            for station in self.stations:
                t = first_poll[station.number]
                end = min([p for p in polls if p > t], default=float("inf"))
                found[station.number] = {
                    other.number: [r[2] for r in self.rig.seen(t, other.address)
                                   if r[0] < end and r[2].startswith(wire.COUNT)]
                    for other in self.stations}
            return found

        def all_answered():
            return all(all(answers.values()) for answers in windows().values())
        try:
            wait_until(all_answered, DEADLINE_S, "")
        except Failure:
            pass  # told below, poll by poll
        for number, answers in windows().items():
            for other in self.stations:
                expected = wire.count(other.user, 0)
                if answers[other.number] != [expected]:
                    raise Failure(f"poll of station {number}: station {other.number} answered "
                                  f"{answers[other.number]!r}, expected one {expected!r}")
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
        trivia = wire.trivia("line1\r\n二行目～")
        announcement = wire.shared(s1.user)
        wait_until(lambda: any(r[2] == announcement for r in self.rig.seen(since)), DEADLINE_S,
                   f"no announcement seen; seen {self.describe(self.rig.seen(since))}")
        mine = [r[2] for r in self.rig.seen(since, s1.address)
                if not r[2].startswith(wire.COUNT) and r[2] != wire.POLL]
        if mine != [trivia, announcement]:
            raise Failure(f"station 1 sent {mine!r}, expected the trivia then the announcement")
        others = [r for r in self.rig.seen(since) if r[1] != s1.address and
                  (r[2].startswith(wire.TRIVIA) or r[2].startswith(wire.MESSAGE))]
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
        full = wire.count(s2.user, 20)
        wait_until(lambda: any(r[2] == full for r in self.rig.seen(since, s2.address)),
                   DEADLINE_S,
                   f"no count 20 from station 2; seen {self.describe(self.rig.seen(since))}")
        sent = []
        for _, _, data in self.rig.seen(since, s2.address):
            if data == wire.POLL:
                continue  # its own poll
            if not sent or sent[-1] != data:  # a poll answer repeats the current count
                sent.append(data)
        expected = [wire.count(s2.user, n) for n in range(1, 20)]
        expected += [wire.thanks(s2.user), full]
        if sent != expected:
            raise Failure(f"station 2 sent {[d.decode('cp932') for d in sent]}")
        after = time.time()
        s2.click(*BTN_HE)
        # The 21st press, had it counted, would have gone out before the answer to a poll
        # the station read after the press.
        answer = self.rig.poll_answer(s2)
        extra = [r for r in self.rig.seen(after, s2.address)
                 if r[0] <= answer[0] and r[2] not in (full, wire.POLL)]
        if extra or answer[2] != full:
            raise Failure(f"a 21st click sent {self.describe(extra + [answer])}")
        for station in self.stations:
            def drawn():
                picture = station.pixels("3-twenty")
                red = picture.count((0, 0, FRAME_TOTAL_LEFT, 65), is_red)
                total = read_total(picture, self.patterns)
                return (red, total) if red >= 100 and total == "020" else None
            try:
                wait_until(drawn, DEADLINE_S, "", interval=0.3)
            except Failure:
                picture = station.pixels("3-twenty")
                raise Failure(f"station {station.number}: the result bar shows "
                              f"{picture.count((0, 0, FRAME_TOTAL_LEFT, 65), is_red)} red pixels "
                              f"and the total {read_total(picture, self.patterns)}, expected a "
                              "red 20 and 020") from None

        def own_red():
            panel = s2.pixels("3-twenty-panel")
            return panel.count((PANEL_LEFT + 312, PANEL_TOP + 120, PANEL_LEFT + 393,
                                PANEL_TOP + 177), is_red) >= 100
        wait_until(own_red, DEADLINE_S, "station 2's own count picture is not the red 20",
                   interval=0.3)
        return "counts 1..20 with the thanks before 20, nothing on the 21st, red 20 and 020 shown"

    def s4_popup_off(self):
        s3 = self.stations[2]
        s3.focus(s3.wait_visible(TRIVIA_WINDOW))
        s3.key("Return")
        s3.wait_hidden(TRIVIA_WINDOW)
        s3.click(*BTN_HIDE)
        for name in DISPLAY_WINDOWS:
            s3.wait_hidden(name)
        s3.tray_menu("p")  # the item has acted once its menu is gone
        since = time.time()
        self.rig.peer_send(wire.trivia("ポップアップなしのネタ"))
        self.expect_answers(since, {s: 0 for s in self.stations}, "after the peer's trivia")
        # Windows it showed for the trivia would be up by the time it answers a poll after it.
        self.rig.poll_answer(s3)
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
            ("blank before tag", b" " + wire.POLL),
            ("count without colon", wire.COUNT + b"mallory"),
            ("count 21", wire.count("mallory", 21)),
            ("invalid code page 932", wire.message(b"\x81\xff\x82")),
            ("empty datagram", b""),
            ("NUL bytes", wire.message(b"\x00\x00")),
            ("65,507 bytes", wire.MESSAGE + b"x" * (65507 - 4)),
            ("rich text user", wire.count("<b>bold</b>", 5)),
            ("rich text message", wire.message("<font color=red>rich</font>")),
        ]
        for _, data in table:
            self.rig.peer_send(data)
        # Answering a poll sent after them, each station has read them all.
        since = time.time()
        self.rig.peer_send(wire.POLL)
        try:
            self.expect_answers(since, {s: 0 for s in self.stations}, "poll after bad input")
        finally:
            for station in self.stations:
                if station.proc.poll() is not None:
                    raise Failure(f"station {station.number} ended on bad input")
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
            second.wait(timeout=DEADLINE_S)
        return "the second program on the same port showed the error and the settings again"

    def s8_exit(self):
        s2 = self.stations[1]
        s2.tray_menu("x")
        try:
            s2.proc.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            raise Failure("station 2 did not end after Exit")
        ended = time.time()
        wait_until(lambda: s2.tray_icon() is None, DEADLINE_S,
                   "station 2's tray icon is still there")
        s2.screenshot("8-exit")
        self.rig.peer_send(wire.POLL)
        self.expect_answers(ended, {self.stations[0]: 0, self.stations[2]: 0}, "poll after Exit")
        after = self.rig.seen(ended, s2.address)
        if after:
            raise Failure(f"station 2 sent after Exit: {self.describe(after)}")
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
        wait_until(lambda: any(l.startswith("registered") for l in s4.host_lines), DEADLINE_S,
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
        s4.wait_menu(lambda: s4.notifier_click("contextmenu", 640, 400))
        s4.menu_key("d")
        s4.focus(s4.wait_visible("ネタ披露"))
        s4.type("sni")
        s4.key("Return")
        trivia = wire.trivia("sni")
        announcement = wire.shared(s4.user)
        wait_until(lambda: any(r[2] == announcement for r in rig.seen(since, address)),
                   DEADLINE_S, f"no trivia from station 4; seen {tier.describe(rig.seen(since))}")
        mine = [r[2] for r in rig.seen(since, address) if r[2][:4] in (wire.TRIVIA, wire.MESSAGE)]
        if mine != [trivia, announcement]:
            raise Failure(f"station 4 sent {mine!r}")
        running = [st for st in rig.stations if st.proc.poll() is None] + [s4]
        tier.expect_answers(since, {st: 0 for st in running}, "after station 4's trivia")
        s4.wait_menu(lambda: s4.notifier_click("contextmenu", 640, 400))
        s4.menu_key("x")
        try:
            s4.proc.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            raise Failure("station 4 did not end after Exit")
        wait_until(lambda: any(l.startswith("unregistered") for l in s4.host_lines), DEADLINE_S,
                   "station 4's icon is still registered")
        return "icon registered, two activations showed the windows, the menu shared and exited"


def setup(rig: Rig, resources: Path):
    """Three stations on their trayer desktops; the fourth host is kept for scenario 9."""
    tier = Tier(rig, resources)
    hosts = rig.lan_with_peer()
    tier.spare_host = hosts[3]
    for i, ((ns, address), user) in enumerate(zip(hosts[:3], USERS)):
        station = Station(rig, i + 1, ns, address, user)
        station.start_desktop()
        station.proc = station.start_program()
        rig.stations.append(station)
        tier.by_address[address] = station
    return tier


def scenarios(tier: Tier):
    return [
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
