"""Network health as users meet it: a station alone on the LAN, a host firewall that drops
the port, two people under one name, stations that share a multicast group, a newcomer who
keeps the machine's own address the settings dialog offers while the others use the
broadcast address, and a host name typed while the DNS server does not answer.

Station 1's desktop runs Debian's dunst as its notification service on its own session
bus, so what it is told is read back from dunst; stations 2 to 4 have an XEmbed tray
(trayer) and no notification service, so the program draws its own balloon there.
"""
import shutil
import time
from pathlib import Path

from common import BTN_HE, DEADLINE_S, DISPLAY_WINDOWS, PORT, TRIVIA_WINDOW, Failure, wait_until
from lan import GroupPeer, allow_incoming_udp, drop_incoming_udp, route_multicast
from notices import (dunstctl, notification_calls, notification_history, notifications_shown,
                     start_notification_service, watch_notification_calls)
from pictures import digit_patterns, read_total
from rig import Rig
from station import Station, program_windows, tray_tip
import wire

DESCRIPTION = ("a lone station, a firewall that drops the port, two stations under one name, a "
               "multicast group, the machine's own address: each told once, and taken back")
PACKAGES = ["nftables", "dunst"]

TIME_LIMIT_S = 480
GROUP = "239.255.77.1"
# Words that only the notice of each state has.
ALONE = "ほかのステーションが見つかりません。"
NO_ECHO = "自分の送ったデータが戻ってきません。"
SAME_NAME = "も同じユーザ名「alice」を使っています。"
ONLY_HERE = "このステーションの送信はこのコンピュータの中にしか届いていません。"
# A name only a DNS server could know, so the lookup goes to the one that never answers.
SILENT_NAME = "lan-broadcast.quorvel.test"
# Where the settings dialog says that it is looking, in its client area (x0, y0, x1, y1).
LOOKING_LINE = (200, 92, 393, 109)
# Two poll periods, the wait for the echo, and room for a busy machine.
JUDGE_S = 15 * 2 + 5 + 8
# A notice and a balloon on two desktops, each told within a poll period or two of the
# other; the balloon stays up for 15 s, so both are watched for at once.
BOTH_TOLD_S = JUDGE_S + DEADLINE_S


class Health:
    def __init__(self, rig: Rig, resources: Path):
        self.rig = rig
        self.patterns = digit_patterns(resources)
        self.hosts = []
        self.one_line_tip = None
        self.calls = None  # what station 1's program asked of its notification service

    @property
    def s(self):
        return self.rig.stations

    # -- reading what the user is told
    def notice(self, station, text, timeout, name):
        """Waits for dunst to show a notice with the text; takes a screenshot while it is up,
        then lets dunst put it away and reads it back from the history."""
        wait_until(lambda: notifications_shown(station) > 0, timeout,
                   f"station {station.number}: dunst was sent nothing; it holds "
                   f"{notification_history(station)}")
        return self.read_notice(station, text, station.screenshot(name), name)

    def read_notice(self, station, text, shot, name):
        dunstctl(station, "close-all")
        found = wait_until(lambda: [h for h in notification_history(station) if text in h[2]],
                           DEADLINE_S,
                           f"station {station.number}: no notice with {text!r}; dunst holds "
                           f"{notification_history(station)}")[-1]
        if found[0] != "Quorvel" or found[1] != "Quorvel":
            raise Failure(f"the notice came as {found[:2]}, expected Quorvel")
        with open(self.rig.artefacts / "notices.txt", "a", encoding="utf-8") as record:
            record.write(f"--- {name}\n{found[2]}\n")
        return found[2], shot

    @staticmethod
    def before_balloon(station):
        """The program's windows before a balloon may come, with the pointer off the tray."""
        station.xdo("mousemove", "5", "400")
        return set(program_windows(station))

    @staticmethod
    def balloons(station, before):
        """The program's own balloons: new windows of the program, wider than its icon."""
        return [(w, g) for w, g in program_windows(station).items()
                if w not in before and g and g[2] > 150 and g[3] > 40]

    def notice_and_balloon(self, noticed, ballooned, before, timeout, name):
        """Waits for both at once: dunst showing a notice on one desktop (photographed while
        it is up) and the program's balloon on the other (photographed when it comes), each
        of which goes again after a while. Returns the notice's picture and the balloon."""
        got = {}

        def both():
            if "notice" not in got and notifications_shown(noticed) > 0:
                got["notice"] = noticed.screenshot(f"{name}-notice")
            if "balloon" not in got:
                found = self.balloons(ballooned, before)
                if found:
                    got["balloon"] = found[0]
                    got["balloon shot"] = ballooned.screenshot(f"{name}-balloon")
            return "notice" in got and "balloon" in got
        try:
            wait_until(both, timeout, "", interval=0.2)
        except Failure:
            missing = [f"station {noticed.number}: dunst was sent nothing; it holds "
                       f"{notification_history(noticed)}"] if "notice" not in got else []
            if "balloon" not in got:
                missing.append(f"station {ballooned.number}: no balloon came up")
            raise Failure("; ".join(missing)) from None
        return got["notice"], got["balloon"], got["balloon shot"]

    def tip_lines(self, station):
        """How many lines the tray tip has: its height against the plain one-line tip."""
        geometry = self.tip(station)
        # A second line makes the tip about two thirds higher again.
        return (2 if geometry[3] >= self.one_line_tip * 1.4 else 1), geometry

    def measure_plain_tip(self, station):
        self.one_line_tip = self.tip(station)[3]

    @staticmethod
    def tip(station):
        # Now and then Qt lets a pointing go by without a tip, as it does for a person.
        for _ in range(3):
            geometry = tray_tip(station)
            if geometry:
                return geometry
        raise Failure(f"station {station.number}: no tip came up over the tray icon, three times")

    def wait_tip_lines(self, station, lines, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            got, geometry = self.tip_lines(station)
            if got == lines:
                return geometry
            if time.monotonic() > deadline:
                raise Failure(f"station {station.number}: the tip has {got} lines {geometry}, "
                              f"expected {lines} {what}")
            time.sleep(1)

    def expect_taken_back(self, what):
        """Every notice station 1 was given has been taken back once its state ended."""
        def balanced():
            calls = notification_calls(self.calls)
            return calls if calls.count("Notify") == calls.count("CloseNotification") else None
        try:
            wait_until(balanced, DEADLINE_S, "")
        except Failure:
            raise Failure(f"station 1 did not take back its notice of {what}: "
                          f"{notification_calls(self.calls)}") from None

    def only_polls_and_counts(self, since):
        extra = [r for r in self.rig.seen(since)
                 if r[2] != wire.POLL and not r[2].startswith(wire.COUNT)]
        if extra:
            raise Failure(f"a station sent more than polls and counts: {extra[:3]}")

    # -- scenarios
    def s1_alone(self):
        s1 = self.s[0]
        s1.enter_settings(self.rig.broadcast, s1.user, PORT)
        since = time.time()
        self.measure_plain_tip(s1)  # nothing to tell yet: the program's name alone
        s1.screenshot("1-plain-tip")
        body, shot = self.notice(s1, ALONE, JUDGE_S + DEADLINE_S, "1-alone-notice")
        if time.time() - since < 28:
            raise Failure(f"alone was told after {time.time() - since:.0f} s, before two polls")
        for part in (f"{self.rig.broadcast} のポート {PORT}", f"sudo ufw allow {PORT}/udp",
                     f"sudo firewall-cmd --add-port={PORT}/udp",
                     f"このネットワークでは {self.rig.broadcast}"):
            if part not in body:
                raise Failure(f"the alone notice lacks {part!r}: {body!r}")
        lines, _ = self.tip_lines(s1)
        s1.screenshot("1-alone-tip")
        if lines != 2:
            raise Failure(f"station 1's tip has {lines} lines while alone, expected 2")
        for station in self.s[1:3]:
            station.enter_settings(self.rig.broadcast, station.user, PORT)
        self.wait_tip_lines(s1, 1, 25 + DEADLINE_S, "once the others are there")
        self.expect_taken_back("being alone")
        self.only_polls_and_counts(since)
        return (f"dunst told {ALONE!r} after two polls ({shot.name}); the tip line and the "
                "notice went with the others")

    def s2_firewall(self):
        s1, s2 = self.s[0], self.s[1]
        since = time.time()
        before = self.before_balloon(s2)
        for station in (s1, s2):
            drop_incoming_udp(station.ns, PORT)
        try:
            shot, (_, geometry), balloon_shot = self.notice_and_balloon(
                s1, s2, before, since + BOTH_TOLD_S - time.time(), "2-no-echo")
            body, shot = self.read_notice(s1, NO_ECHO, shot, "2-no-echo-notice")
            for part in (f"{self.rig.broadcast} のポート {PORT}", f"sudo ufw allow {PORT}/udp",
                         f"sudo firewall-cmd --add-port={PORT}/udp"):
                if part not in body:
                    raise Failure(f"the notice lacks {part!r}: {body!r}")
                self.wait_tip_lines(s2, 2, DEADLINE_S, "while deaf")
            s2.screenshot("2-no-echo-tip")
            told = [h for h in notification_history(s1) if ALONE in h[2]]
            if len(told) != 1:
                raise Failure(f"a deaf station was told it is alone: {told}")
        finally:
            for station in (s1, s2):
                allow_incoming_udp(station.ns)
        for station in (s1, s2):
            self.wait_tip_lines(station, 1, 25 + DEADLINE_S, "after the rule went")
        s2.screenshot("2-healthy-again")
        self.expect_taken_back("the missing echo")
        self.only_polls_and_counts(since)
        return (f"dunst told station 1 and a balloon {geometry[2]}x{geometry[3]} came up on "
                f"station 2 ({balloon_shot.name}); both tips went back to one line, the notice "
                "was taken back")

    def s3_same_name(self):
        s1 = self.s[0]
        ns, address = self.hosts[3]
        s4 = Station(self.rig, 4, ns, address, s1.user)
        s4.start_desktop()
        s4.proc = s4.start_program()
        self.rig.stations.append(s4)
        since = time.time()
        s4.wait_visible("設定")
        before = self.before_balloon(s4)
        s4.enter_settings(self.rig.broadcast, s4.user, PORT)
        # Each hears the other's count at the first poll after the second one is up.
        shot, _, _ = self.notice_and_balloon(s1, s4, before, 15 * 2 + DEADLINE_S, "3-same-name")
        body, shot = self.read_notice(s1, SAME_NAME, shot, "3-same-name-notice")
        if address not in body:
            raise Failure(f"station 1 was not told the other's address {address}: {body!r}")
        self.wait_tip_lines(s4, 2, DEADLINE_S, "with a second alice")
        s4.screenshot("3-same-name-tip")
        s4.tray_menu("x")
        s4.proc.wait(timeout=DEADLINE_S)
        self.wait_tip_lines(s1, 1, 40 + DEADLINE_S, "after the second alice left")
        self.expect_taken_back("the same name")
        self.only_polls_and_counts(since)
        return ("both alices were told (dunst and a balloon); station 1's line and notice went "
                "after the other left")

    def s4_multicast(self):
        s1, s2, s3 = self.s[0], self.s[1], self.s[2]
        for station in (s2, s3):
            station.tray_menu("x")
            station.proc.wait(timeout=DEADLINE_S)
        group_peer = GroupPeer(self.rig, self.hosts[3][0], GROUP)
        for station in (s2, s3):
            station.proc = station.start_program(f"station-{station.number}-multicast.log")
            station.enter_settings(GROUP, station.user, PORT)
        # Both have joined the group once they answer a poll sent to it.
        joined = time.time()
        for station in (s2, s3):
            prefix = wire.count_of(station.user)

            def answered():
                return any(r[2].startswith(prefix) for r in group_peer.seen(joined, station.address))
            for _ in range(DEADLINE_S // 2):  # a poll each two seconds until it answers
                if answered():
                    break
                group_peer.send(wire.POLL)
                try:
                    wait_until(answered, 2, "")
                    break
                except Failure:
                    pass
            else:
                raise Failure(f"station {station.number} answered no poll on the group")
        since = time.time()
        s2.tray_menu("d")
        s2.focus(s2.wait_visible("ネタ披露"))
        s2.type("multicast")
        s2.key("Return")
        trivia = wire.trivia("multicast")
        announcement = wire.shared(s2.user)
        s3.wait_visible(TRIVIA_WINDOW)
        for name in DISPLAY_WINDOWS:
            s3.wait_visible(name)
        s3.focus(s3.wait_visible(TRIVIA_WINDOW))
        s3.key("Return")
        s3.wait_hidden(TRIVIA_WINDOW)
        s3.click(*BTN_HE, repeat=3)
        want = {(s2.address, trivia), (s2.address, announcement),
                (s2.address, wire.count(s2.user, 0)),
                (s3.address, wire.count(s3.user, 3))}
        wait_until(lambda: want <= {(r[1], r[2]) for r in group_peer.seen(since)} or None,
                   DEADLINE_S, f"the group did not carry it all: {group_peer.seen(since)}")
        try:
            wait_until(lambda: read_total(s2.pixels("4-multicast-sender"), self.patterns) == "003",
                       DEADLINE_S, "", interval=0.3)
        except Failure:
            total = read_total(s2.pixels("4-multicast-sender"), self.patterns)
            raise Failure(f"station 2's total reads {total}, expected 003") from None
        s3.screenshot("4-multicast-receiver")
        shown = [n for n in DISPLAY_WINDOWS + [TRIVIA_WINDOW] if s1.visible(n)]
        s1.screenshot("4-broadcast-station")
        if shown:
            raise Failure(f"station 1, left on broadcast, showed {shown}")
        on_broadcast = [r for r in self.rig.seen(since) if r[2] in (trivia, announcement)]
        if on_broadcast:
            raise Failure(f"the trivia went out as a broadcast: {on_broadcast}")
        hops = group_peer.hops(since, {s2.address, s3.address})  # not the peer's own polls
        group_peer.quit()
        if hops != {8}:
            raise Failure(f"datagrams on the group arrived with {hops} hops left, expected 8")
        return ("trivia and counts went through the group with 8 hops to go; station 1 on "
                "broadcast saw none of it")


    def restart(self, station, user, log_name):
        """Ends the station's program from its tray menu and starts it again under another
        user name; returns once its settings dialog is up."""
        station.tray_menu("x")
        station.proc.wait(timeout=DEADLINE_S)
        station.user = user
        station.proc = station.start_program(log_name)
        return station.wait_visible("設定")

    def s5_own_address(self):
        s1, s2 = self.s[0], self.s[1]
        dunstctl(s1, "close-all")
        dialog = self.restart(s1, "山田太郎", "station-1-own-address.log")
        since = time.time()
        # The newcomer keeps the address the dialog offers, the machine's own, and gives
        # only a name.
        s1.focus(dialog)
        s1.key("Tab", "Tab", "ctrl+a")
        s1.type(s1.user)
        s1.key("Tab", "Tab", "space")
        s1.wait_hidden("設定")
        # Another machine's station on the broadcast address: its polls reach station 1.
        self.restart(s2, "佐々木小次郎", "station-2-broadcast.log")
        s2.enter_settings(self.rig.broadcast, s2.user, PORT)
        body, shot = self.notice(s1, ONLY_HERE, JUDGE_S + DEADLINE_S, "5-own-address-notice")
        for part in (f"送信先: {s1.address} のポート {PORT}（UDP）",
                     f"このネットワークでは {self.rig.broadcast}"):
            if part not in body:
                raise Failure(f"the notice lacks {part!r}: {body!r}")
        self.wait_tip_lines(s1, 2, DEADLINE_S, "while nobody hears it")
        s1.screenshot("5-own-address-tip")
        # What it sends still goes where it was told: nothing of it is on the LAN.
        heard = self.rig.seen(since, s1.address)
        if heard:
            raise Failure(f"station 1 on its own address reached the LAN: {heard[:3]}")
        return (f"dunst told 山田太郎 on {s1.address} that only this computer hears it, with "
                f"{self.rig.broadcast} to use ({shot.name}); the tip has the line, nothing of "
                "it reached the LAN")

    def looking_shown(self, station, dialog, name):
        """Whether the settings dialog shows its line that it is looking: dark pixels there."""
        geometry = station.geometry(dialog)
        if not geometry:
            raise Failure(f"station {station.number}: the settings dialog has no geometry")
        x0, y0, x1, y1 = LOOKING_LINE
        box = (geometry[0] + x0, geometry[1] + y0, geometry[0] + x1, geometry[1] + y1)
        return station.pixels(name).count(box, lambda r, g, b: r + g + b < 300) > 20

    def s6_silent_dns(self):
        s1 = self.s[0]
        peer_ns, peer_address = self.hosts[4]
        s1.tray_menu("x")
        s1.proc.wait(timeout=DEADLINE_S)
        silence_dns(self.rig, s1.ns, peer_ns, peer_address)
        s1.proc = s1.start_program("station-1-silent-dns.log")
        dialog = s1.wait_visible("設定")
        s1.focus(dialog)
        if self.looking_shown(s1, dialog, "6-before-ok"):
            raise Failure("the settings dialog says it is looking before OK was pressed")
        s1.key("Tab", "ctrl+a")
        s1.type(SILENT_NAME)
        s1.key("Tab", "ctrl+a")
        s1.type(s1.user)
        s1.key("Tab", "Tab", "space")
        # The dialog goes on while the name waits: its own timer puts the line up.
        wait_until(lambda: self.looking_shown(s1, dialog, "6-looking"), DEADLINE_S,
                   "the settings dialog never said that it is looking up the name",
                   interval=0.2)
        shot = s1.screenshot("6-looking")
        if not s1.visible("設定") or s1.visible("エラー"):
            raise Failure("the lookup ended before the test could go on: the DNS answered")
        # Keys still reach it: the address is corrected, which gives the lookup up.
        s1.key("shift+Tab", "shift+Tab", "shift+Tab", "ctrl+a")
        s1.type(self.rig.broadcast)
        wait_until(lambda: not self.looking_shown(s1, dialog, "6-corrected"), DEADLINE_S,
                   "the line stayed up after the address was corrected", interval=0.2)
        s1.key("Tab", "Tab", "Tab", "space")
        s1.wait_hidden("設定")
        if s1.visible("エラー"):
            raise Failure("the old lookup's answer was shown after the address was corrected")
        self.rig.poll_answer(s1)
        return (f"{SILENT_NAME} behind a DNS server that never answers: the dialog said it "
                f"was looking ({shot.name}), took the corrected address, and the station "
                "answers on the broadcast address")


def silence_dns(rig: Rig, ns, server_ns, server):
    """A DNS server that never answers, for the programs started in the namespace from now
    on: their resolver is pointed at an address in another namespace that drops every query
    (ip netns exec puts /etc/netns/NS/resolv.conf in place of /etc/resolv.conf)."""
    drop_incoming_udp(server_ns, 53, table="quorvel_dns")
    folder = Path("/etc/netns") / ns
    made_root = not folder.parent.exists()
    folder.mkdir(parents=True, exist_ok=True)

    def remove():
        shutil.rmtree(folder, ignore_errors=True)
        if made_root:
            try:
                folder.parent.rmdir()  # only when no other run has put its own there
            except OSError:
                pass
    rig.cleanups.append(remove)
    # The longest the C library waits for a server, once.
    (folder / "resolv.conf").write_text(f"nameserver {server}\noptions timeout:30 attempts:1\n")


def setup(rig: Rig, resources: Path):
    health = Health(rig, resources)
    health.hosts = rig.create_lan()
    for ns, _ in health.hosts:
        route_multicast(rig, ns)
    rig.start_peer(health.hosts[4][0])
    for i, ((ns, address), user) in enumerate(zip(health.hosts[:3], ["alice", "ボブ", "carol"])):
        station = Station(rig, i + 1, ns, address, user)
        station.start_desktop()
        if i == 0:
            start_notification_service(station)
            health.calls = watch_notification_calls(station)
        station.proc = station.start_program()
        rig.stations.append(station)
    return health


def scenarios(health: Health):
    return [
        ("1 alone on the LAN", health.s1_alone),
        ("2 a firewall drops the port", health.s2_firewall),
        ("3 two stations under one name", health.s3_same_name),
        ("4 a multicast group", health.s4_multicast),
        ("5 the machine's own address beside the broadcast", health.s5_own_address),
        ("6 a host name while the DNS server never answers", health.s6_silent_dns),
    ]
