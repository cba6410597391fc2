"""A station whose notification area is Xfce's own panel (xfce4-panel and its notification
area plugin, a real StatusNotifier watcher and host) rather than the tier's small host:
the icon sits in the panel, two clicks show the windows, and the panel's right button opens
the program's own menu, which shares a trivia and ends the program."""
import subprocess
import time
from pathlib import Path

from common import BTN_HIDE, DEADLINE_S, DISPLAY_WINDOWS, HUMAN_PAUSE_S, PORT, Failure, wait_until
from desktops import XfcePanel
from rig import Rig
from station import Station
import wire

DESCRIPTION = ("Xfce's panel alone as the notification area: the icon, two clicks, the panel's "
               "menu shares and exits")
PACKAGES = ["xfce4-panel"]

TIME_LIMIT_S = 180
USER = "エックス"


def dark(r, g, b):
    return r + g + b < 450


class Group:
    def __init__(self, rig: Rig, station: Station, panel: XfcePanel):
        self.rig, self.station, self.panel = rig, station, panel
        self.icon = None
        self.empty_panel = set()

    def panel_box(self):
        x, y, w, h = wait_until(self.panel.geometry, DEADLINE_S, "no xfce4-panel window")
        return x, y, x + w, y + h

    def dark_points(self, name):
        picture = self.station.pixels(name)
        x0, y0, x1, y1 = self.panel_box()
        return {(x, y) for y in range(y0, y1) for x in range(x0, x1) if dark(*picture.rgb(x, y))}

    def find_icon(self, name):
        """The bounding box of the dark pixels the panel did not have before the program
        ran: the program's black strokes (the panel's own edge lines stay out)."""
        points = self.dark_points(name) - self.empty_panel
        if len(points) < 5:
            return None
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        return min(xs), min(ys), max(xs), max(ys), len(points)

    def panel_menus(self):
        """The menus the panel has open: it draws the one the program publishes in a window
        of its own plugin."""
        return [w for w in self.station.xdo("search", "--onlyvisible", "--class", "wrapper",
                                            check=False).split()
                if (self.station.geometry(w) or (0, 0, 0, 0))[3] > 60]

    def right_click_menu(self):
        x, y = self.icon
        self.station.open_menu(
            lambda: self.station.xdo("mousemove", str(x), str(y), "sleep", "0.1", "click", "3"),
            self.panel_menus, "the panel's menu for the icon")

    def p1_icon_in_panel(self):
        s = self.station
        # The panel as it stands with nothing in its notification area, once it has settled:
        # two pictures alike.
        last = [None]

        def settled():
            before, last[0] = last[0], self.dark_points("p1-panel-before")
            return before is not None and before == last[0]
        wait_until(settled, DEADLINE_S, "the empty panel never stood still", interval=0.5)
        self.empty_panel = last[0]
        s.proc = s.start_program()
        s.enter_settings(self.rig.broadcast, USER, PORT)
        items = wait_until(self.panel.items, DEADLINE_S,
                           "the program registered no item with the panel's watcher")
        box = wait_until(lambda: self.find_icon("p1-panel"), DEADLINE_S,
                         "the panel shows no icon for the program")
        self.icon = ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
        shown = [n for n in DISPLAY_WINDOWS if s.visible(n)]
        if shown:
            raise Failure(f"the program fell back to showing {shown} beside a real panel")
        s.screenshot("p1-icon-in-panel")
        return (f"item {items[0]} registered; icon drawn in the panel at {box[:4]} "
                f"({box[4]} dark pixels); no fallback windows")

    def p2_two_clicks(self):
        s = self.station
        x, y = self.icon
        s.click(x, y, repeat=2)
        for name in DISPLAY_WINDOWS:
            s.wait_visible(name)
        s.screenshot("p2-two-clicks")
        s.click(*BTN_HIDE)
        for name in DISPLAY_WINDOWS:
            s.wait_hidden(name)
        return "two clicks on the panel's icon showed the three windows; the hide button hid them"

    def p3_share_through_panel_menu(self):
        s = self.station
        time.sleep(HUMAN_PAUSE_S)
        since = time.time()
        self.right_click_menu()
        s.screenshot("p3-panel-menu")
        s.menu_key("d", self.panel_menus)
        s.focus(s.wait_visible("ネタ披露"))
        s.type("xfce")
        s.key("Return")
        trivia = wire.trivia("xfce")
        announcement = wire.shared(USER)
        wait_until(lambda: any(r[2] == announcement for r in self.rig.seen(since, s.address)),
                   DEADLINE_S,
                   "no trivia through the panel's menu")
        mine = [r[2] for r in self.rig.seen(since, s.address) if r[2][:4] in (wire.TRIVIA, wire.MESSAGE)]
        if mine != [trivia, announcement]:
            raise Failure(f"the station sent {mine!r}")
        return "the panel's right button opened the program's menu; its share item shared"

    def p4_exit_through_panel_menu(self):
        s = self.station
        for name in ["新しいトリビアを頂戴しました。"]:
            if s.visible(name):
                s.focus(s.wait_visible(name))
                s.key("Return")
        time.sleep(HUMAN_PAUSE_S)
        self.right_click_menu()
        s.menu_key("x", self.panel_menus)
        try:
            s.proc.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end through the panel's menu") from None
        wait_until(lambda: not self.panel.items(), DEADLINE_S, "the item is still registered")
        wait_until(lambda: not self.find_icon("p4-panel-after"), DEADLINE_S,
                   "the icon is still drawn in the panel")
        return "Exit from the panel's menu ended the program and took its icon away"


def setup(rig: Rig, resources: Path):
    hosts = rig.lan_with_peer()
    ns, address = hosts[0]
    station = Station(rig, 1, ns, address, USER, notifier=True)
    station.start_desktop_only()
    panel = XfcePanel(rig, station)
    panel.start_desktop()
    rig.stations.append(station)
    return Group(rig, station, panel)


def scenarios(group: Group):
    return [
        ("1 the icon sits in Xfce's panel", group.p1_icon_in_panel),
        ("2 two clicks on it show the windows", group.p2_two_clicks),
        ("3 the panel's menu is the program's: share", group.p3_share_through_panel_menu),
        ("4 exit through the panel's menu", group.p4_exit_through_panel_menu),
    ]
