"""A Windows station beside two Linux ones: the Windows build, unpacked from its zip as a
user unpacks it, runs under Wine on a desktop of its own (Xvfb, openbox, trayer) in its own
namespace on the LAN. A trivia is shared from each side, presses are counted both ways,
every datagram it sends is the one the Linux build sends for the same thing, its windows
stand where the Linux build's stand, and it ends through its tray menu.

xdotool's typed kana reach a Wine program wrong, so text with kana goes in through the
clipboard, as a user's paste would.
"""
import os
import re
import subprocess
import time
import zipfile
from pathlib import Path

from common import (BTN_HE, DEADLINE_S, DISPLAY_WINDOWS, HERE, PORT, TRIVIA_WINDOW, Failure,
                    wait_until)
from pictures import digit_patterns, read_total
from rig import Rig
from station import Station
import wire
from xserver import openbox_ready

DESCRIPTION = ("the Windows build under Wine beside two Linux stations: the same bytes both ways, "
               "counts on every bar, the windows' places, the end through the tray menu")
PACKAGES = ["wine64", "openbox", "xclip"]

WINE_USER = "ウィン"
TRIVIA = "窓からトリビア～"
SHARE_WINDOW = "ネタ披露"
# The tray menu's items from the top, by their keys (バージョン情報 has none of its own).
TRAY_MENU_KEYS = ["p", "d", "", "x"]
# Wine starts its own services (a wine server, explorer for the desktop and the tray) the
# first time a program runs in a prefix: slow on a loaded machine.
WINE_START_S = 120


class WineStation(Station):
    SETTINGS_WAIT_S = WINE_START_S

    def __init__(self, rig: Rig, number: int, ns: str, address: str, user: str, folder: Path):
        super().__init__(rig, number, ns, address, user)
        self.folder = folder  # the unpacked zip
        self.prefix = rig.tmp / "wine-prefix"
        self.clipboard = None

    @property
    def env(self):
        # Wine's menu builder off: it would write menu entries into the home.
        return dict(super().env, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                    WINEDLLOVERRIDES="winemenubuilder.exe=d")

    def make_prefix(self):
        self.rig.sh("sh", str(HERE.parent / "wine" / "prefix.sh"), env=dict(os.environ, **self.env),
                    timeout=WINE_START_S)

    def start_desktop(self):
        """Xvfb, openbox (without a window manager Wine waits about 2 s on every hide), trayer."""
        self.start_desktop_only()
        self.rig.start(["openbox"], f"openbox-{self.number}.log", env=self.env)
        wait_until(lambda: openbox_ready(self.rig, self.env), DEADLINE_S,
                   f"openbox did not start on {self.display}")
        self.start_trayer()

    def start_program(self, log_name=None):
        # Wine hands the program no QT_* variable: it finds its platform itself.
        return self.rig.start(["ip", "netns", "exec", self.ns, "env", "-i",
                               *[f"{k}={v}" for k, v in self.env.items()], "wine",
                               str(self.folder / "quorvel.exe")],
                              log_name or f"station-{self.number}.log")

    def stop_wine(self):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, **self.env),
                       capture_output=True, timeout=30)

    def tray_icon(self):
        """The icon Wine's tray docked into trayer, as (x, y, width, height): the innermost
        window of an icon's size among trayer's children (trayer's socket holds Wine's)."""
        found = self._icon_window()
        return found[1] if found else None

    def _icon_window(self):
        trayer = self.trayer()
        if not trayer:
            return None
        tree = self.rig.sh("xwininfo", "-tree", "-id", trayer, check=False, env=self.env)
        found = None
        for window, width, height, x, y in re.findall(
                r"(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)",
                tree.split("child", 1)[-1]):
            if 8 <= int(width) <= 48 and 8 <= int(height) <= 48:
                found = window, (int(x), int(y), int(width), int(height))
        return found

    def icon_point(self):
        """Where a user clicks the docked icon: on its picture. Wine 10 docks the icon as a
        layered window whose X shape is the picture's opaque pixels, and trayer may make the
        window taller than the picture Wine draws at its top: its centre can be a hole a
        click falls through to trayer. The point is the one of the picture nearest the
        middle of the window's shape (the whole window where it has none, as under Wine 8)."""
        window, (x, y, width, height) = wait_until(self._icon_window, DEADLINE_S,
                                                    f"station {self.number}: no tray icon")
        shape = re.search(r"Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)",
                          self.rig.sh("xwininfo", "-shape", "-id", window, check=False,
                                      env=self.env))
        if shape:
            w, h, dx, dy = map(int, shape.groups())
            box = (x + dx, y + dy, w, h)
        else:
            box = (x, y, width, height)
        middle = (box[0] + box[2] // 2, box[1] + box[3] // 2)
        picture = self.pixels("tray-icon")

        def pixel(px, py):
            at = (py * picture.width + px) * 3
            return picture.data[at:at + 3]
        # trayer's own colour, beside the icon's window: what shows through a hole.
        background = pixel(max(x - 1, 0), y)
        drawn = [(px, py) for px in range(box[0], box[0] + box[2])
                 for py in range(box[1], box[1] + box[3])
                 if 0 <= px < picture.width and 0 <= py < picture.height
                 and pixel(px, py) != background]
        if not drawn:
            return middle
        return min(drawn, key=lambda p: (p[0] - middle[0]) ** 2 + (p[1] - middle[1]) ** 2)

    def tray_menu(self, access_key):
        """Opens the tray menu and chooses an item: with its key once the menu has the
        keyboard, with a click on it when the menu stays up without it. Windows opens a
        tray icon's menu when the right button comes up (WM_CONTEXTMENU). Wine gives the
        menu the X focus only while the program has it, and the click on the docked icon
        activates Wine's explorer, as a click on the task bar does on Windows: on a loaded
        machine the focus may then be left with openbox's own window (its "no window"),
        the menu up without the keyboard, and a user clicks the item. A menu opened while
        the focus still settles may also be closed again by Qt before Wine gives it the
        focus: as a user would, it is opened again then, three times at most."""
        for attempt in range(3):
            last = attempt == 2
            self.click(*self.icon_point(), button=3)
            try:
                menu = wait_until(self.menus, DEADLINE_S if last else 5, "")[0]
            except Failure:
                if last:
                    raise Failure(f"station {self.number}: the tray menu did not open; the "
                                  f"program shows {self.shown_windows()}") from None
                continue
            try:
                wait_until(lambda: self.menu_has_keyboard() or not self.menus(), 5, "")
            except Failure:
                # Up without the keyboard: the item is clicked, in the middle of its row
                # (the menu's items are rows of one height, without separators).
                x, y, width, height = self.geometry(menu)
                row = TRAY_MENU_KEYS.index(access_key)
                self.click(x + width // 2,
                           y + height * (2 * row + 1) // (2 * len(TRAY_MENU_KEYS)))
                return
            if self.menu_has_keyboard():
                self.key(access_key)
                return
        raise Failure(f"station {self.number}: the tray menu closed three times before it "
                      f"took the keyboard; the focus is on {self.focused()}")

    def focused(self):
        return self.xdo("getwindowfocus", check=False).strip()

    def menu_has_keyboard(self):
        """Wine's menus take no grab: one has the keyboard once Wine has given it the X
        focus."""
        menus = self.menus()
        return bool(menus) and self.focused() in menus

    def visible(self, name: str) -> list[str]:
        # Wine writes the title to WM_NAME in the locale's character set ("??" here), which
        # xdotool's --name reads; the UTF-8 _NET_WM_NAME is the one that has it.
        return [w for w, shown, _ in self.shown_windows() if shown == name]

    def focus(self, window):
        # Under a window manager the window is activated through it; Wine takes the keyboard
        # only once it has been told its window is the active one.
        self.xdo("windowactivate", "--sync", window, check=False)
        wait_until(lambda: self.xdo("getactivewindow", check=False).strip() == window,
                   DEADLINE_S, f"station {self.number}: window {window} did not become active")
        # Wine gives its window the X focus once it has made it the active one inside,
        # which puts the keyboard on the dialog's control.
        wait_until(lambda: self.xdo("getwindowfocus", check=False).strip() == window,
                   DEADLINE_S, f"station {self.number}: Wine gave window {window} no focus")

    def watch_keyboard(self):
        return FocusWatch(self)

    def menus(self):
        """The program's menus: its windows bigger than an icon that are none of its own
        named windows (its windows' class here is quorvel.exe)."""
        known = set(DISPLAY_WINDOWS + [TRIVIA_WINDOW, SHARE_WINDOW, "設定"])
        return [w for w, name, g in self.shown_windows()
                if name not in known and g and g[2] > 48 and g[3] > 48]

    def paste(self, text):
        """Puts text on the clipboard and pastes it where the focus is."""
        if self.clipboard and self.clipboard.poll() is None:
            self.clipboard.terminate()
            self.clipboard.wait(timeout=5)
        self.clipboard = self.rig.start(["xclip", "-quiet", "-selection", "clipboard"],
                                        f"xclip-{self.number}.log", env=self.env,
                                        stdin=subprocess.PIPE)
        self.clipboard.stdin.write(text.encode())
        self.clipboard.stdin.close()
        wait_until(lambda: self.rig.sh("xclip", "-o", "-selection", "clipboard", check=False,
                                       env=self.env) == text, DEADLINE_S,
                   "the clipboard did not take the text")
        self.key("ctrl+v")

    def type(self, text):
        """Types plain text; anything else goes in as a paste, since xdotool's typed kana
        reach Wine wrong."""
        if text.isascii():
            super().type(text)
        else:
            self.paste(text)


class FocusWatch:
    """Wine's menus take no grab: one has the keyboard once Wine has given it the X focus."""

    def __init__(self, station: WineStation):
        self.station = station

    def wait(self, what):
        s = self.station
        wait_until(s.menu_has_keyboard, DEADLINE_S,
                   f"station {s.number}: {what} did not take the keyboard")


class Windows:
    def __init__(self, rig: Rig, resources: Path):
        self.rig = rig
        self.patterns = digit_patterns(resources)
        self.linux: list[Station] = []
        self.wine: WineStation | None = None
        self.shared: dict[str, list[bytes]] = {}

    def describe(self, records):
        return "; ".join(f"{src}: {data[:60].decode('cp932', 'replace')!r}"
                         for _, src, data in records[-12:]) or "nothing"

    def answers(self, since, counts, what):
        """Each station answers the poll sent now with its count, in the Linux build's bytes."""
        self.rig.peer_send(wire.POLL)

        def answered():
            got = {}
            for _, src, data in self.rig.seen(since):
                if data.startswith(wire.COUNT):
                    got.setdefault(src, data)
            return got if all(s.address in got for s in counts) else None
        try:
            got = wait_until(answered, DEADLINE_S, "")
        except Failure:
            raise Failure(f"{what}: not every station answered; seen "
                          f"{self.describe(self.rig.seen(since))}") from None
        for station, count in counts.items():
            expected = wire.count(station.user, count)
            if got[station.address] != expected:
                raise Failure(f"{what}: station {station.number} answered "
                              f"{got[station.address]!r}, expected {expected!r}")

    def sent_by(self, station, since, kinds=(wire.TRIVIA, wire.MESSAGE)):
        return [r[2] for r in self.rig.seen(since, station.address) if r[2][:4] in kinds]

    def s1_start(self):
        for station in self.linux:
            station.enter_settings(self.rig.broadcast, station.user, PORT)
        self.wine.enter_settings(self.rig.broadcast, WINE_USER, PORT)
        self.wine.wait_hidden("設定", timeout=DEADLINE_S)
        wait_until(self.wine.tray_icon, DEADLINE_S, "the Windows station docked no icon in trayer")
        # Bound just after the dialog goes; a poll answered shows it.
        wait_until(lambda: self._answered_by(self.wine), DEADLINE_S,
                   f"the Windows station answers no poll; seen {self.describe(self.rig.seen())}")
        since = time.time()
        self.answers(since, {s: 0 for s in self.linux + [self.wine]}, "first poll")
        self.wine.screenshot("1-started")
        return "settings typed and pasted, icon docked in trayer, every station answers a poll"

    def _answered_by(self, station):
        since = time.time()
        self.rig.peer_send(wire.POLL)
        try:
            wait_until(lambda: any(r[2].startswith(wire.COUNT)
                                   for r in self.rig.seen(since, station.address)), 2, "")
        except Failure:
            return False
        return True

    def share(self, station):
        since = time.time()
        station.tray_menu("d")
        station.focus(station.wait_visible(SHARE_WINDOW))
        station.type(TRIVIA)
        station.key("Return")
        announcement = wire.shared(station.user)
        wait_until(lambda: announcement in self.sent_by(station, since), DEADLINE_S,
                   f"no trivia from station {station.number}; seen "
                   f"{self.describe(self.rig.seen(since))}")
        sent = self.sent_by(station, since)
        if sent != [wire.trivia(TRIVIA), announcement]:
            raise Failure(f"station {station.number} sent {sent!r}")
        self.shared[station.user] = sent
        return since

    def s2_share_from_windows(self):
        since = self.share(self.wine)
        for station in self.linux:
            station.wait_visible(TRIVIA_WINDOW)
        self.answers(since, {s: 0 for s in self.linux + [self.wine]}, "after the Windows trivia")
        return "trivia and announcement from the Windows station; both Linux stations popped up"

    def s3_share_from_linux(self):
        s1 = self.linux[0]
        for station in self.linux:
            station.focus(station.wait_visible(TRIVIA_WINDOW))
            station.key("Return")
            station.wait_hidden(TRIVIA_WINDOW)
        since = self.share(s1)
        self.wine.wait_visible(TRIVIA_WINDOW, timeout=DEADLINE_S)
        self.wine.screenshot("3-trivia-from-linux")
        windows_sent, linux_sent = self.shared[WINE_USER], self.shared[s1.user]
        if windows_sent[0] != linux_sent[0]:
            raise Failure(f"the same trivia: Windows sent {windows_sent[0]!r}, Linux "
                          f"{linux_sent[0]!r}")
        if windows_sent[1].replace(wire.cp932(WINE_USER), wire.cp932(s1.user)) != linux_sent[1]:
            raise Failure(f"the announcements differ beyond the name: {windows_sent[1]!r}, "
                          f"{linux_sent[1]!r}")
        self.answers(since, {s: 0 for s in self.linux + [self.wine]}, "after the Linux trivia")
        return "the Windows station popped up the Linux trivia; both sent the same bytes"

    def s4_windows_in_place(self):
        s1 = self.linux[0]
        places = {}
        for name in DISPLAY_WINDOWS:
            linux = s1.geometry(s1.wait_visible(name))
            windows = self.wine.geometry(self.wine.wait_visible(name))
            places[name] = windows
            if linux != windows:
                raise Failure(f"window \"{name}\": at {windows} under Wine, {linux} on Linux")
        return "result bar, panel and message log at the Linux build's places: " + ", ".join(
            f"{name} {g[0]},{g[1]} {g[2]}x{g[3]}" for name, g in places.items())

    def s5_presses_both_ways(self):
        s1, s2 = self.linux
        wine = self.wine
        since = time.time()
        wine.focus(wine.wait_visible(TRIVIA_WINDOW))
        wine.key("Return")
        wine.wait_hidden(TRIVIA_WINDOW)
        wine.click(*BTN_HE, repeat=2)
        s2.click(*BTN_HE)
        for station, count in ((wine, 2), (s2, 1)):
            last = wire.count(station.user, count)
            wait_until(lambda: last in self.sent_by(station, since, (wire.COUNT,)), DEADLINE_S,
                       f"no count {count} from station {station.number}; seen "
                       f"{self.describe(self.rig.seen(since))}")
        wine_counts = [d for d in self.sent_by(wine, since, (wire.COUNT,))]
        # Another station's poll may come in between: its answer repeats the count as it
        # stands, which is no press.
        count = [wire.count(WINE_USER, n) for n in (0, 1, 2)]
        pressed = [d for i, d in enumerate(wine_counts)
                   if d != (wine_counts[i - 1] if i else count[0])]
        if pressed[:2] != count[1:]:
            raise Failure(f"the Windows station counted {wine_counts!r}")

        def totals():
            return {station.number: read_total(station.pixels("5-counted"), self.patterns)
                    for station in (s1, s2, wine)}
        try:
            wait_until(lambda: set(totals().values()) == {"003"}, DEADLINE_S, "")
        except Failure:
            raise Failure(f"result bars read {totals()}, expected 003 on every station") from None
        return "two presses under Wine and one on Linux: every result bar reads 003"

    def s6_exit(self):
        wine = self.wine
        wine.tray_menu("x")
        try:
            wine.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the Windows station did not end after Exit") from None
        ended = time.time()
        wait_until(lambda: wine.tray_icon() is None, DEADLINE_S,
                   "the Windows station's icon is still docked")
        self.answers(ended, {s: 0 for s in self.linux[:1]} | {self.linux[1]: 1}, "after Exit")
        after = self.rig.seen(ended, wine.address)
        if after:
            raise Failure(f"the Windows station sent after Exit: {self.describe(after)}")
        return "the tray menu's Exit ended it; its icon went; the Linux stations go on"


def unpack(zip_path: Path, into: Path) -> Path:
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(into)
    found = list(into.glob("*/quorvel.exe"))
    if not found:
        raise Failure(f"{zip_path.name} holds no quorvel.exe")
    return found[0].parent


def setup(rig: Rig, resources: Path):
    tree = Path(os.environ.get("QUORVEL_WINDOWS_TREE", ""))
    packages = sorted(tree.glob("Quorvel-*-windows-x64.zip")) if tree.name else []
    if not packages:
        raise Failure(f"no Windows zip in {tree or 'QUORVEL_WINDOWS_TREE'}: build it with "
                      "scripts/setup.sh windows")
    tier = Windows(rig, resources)
    hosts = rig.lan_with_peer()
    for i, ((ns, address), user) in enumerate(zip(hosts[:2], ["alice", "ボブ"])):
        station = Station(rig, i + 1, ns, address, user)
        station.start_desktop()
        station.proc = station.start_program()
        rig.stations.append(station)
        tier.linux.append(station)
    ns, address = hosts[2]
    wine = WineStation(rig, 3, ns, address, WINE_USER, unpack(packages[-1], rig.tmp / "zip"))
    rig.cleanups.append(wine.stop_wine)
    wine.start_desktop()
    wine.make_prefix()
    wine.proc = wine.start_program()
    rig.stations.append(wine)
    tier.wine = wine
    return tier


def scenarios(tier: Windows):
    return [
        ("1 start under Wine", tier.s1_start),
        ("2 a trivia from the Windows station", tier.s2_share_from_windows),
        ("3 a trivia from a Linux station", tier.s3_share_from_linux),
        ("4 the windows in their places", tier.s4_windows_in_place),
        ("5 presses counted both ways", tier.s5_presses_both_ways),
        ("6 exit through the tray menu", tier.s6_exit),
    ]
