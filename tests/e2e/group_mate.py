"""A station on MATE 1.26 (mate-panel with Debian's default layout, marco, MATE's
notification daemon) on Xvfb: the icon found in the top panel's pixels, the panel's menu for
it and each of its items, the windows shown by a double-click (two Activate here) standing
under the top panel while another X client is active, none in the window list, and a
health notice read back from MATE's own notification daemon."""
import re
import subprocess
import time
from pathlib import Path

from common import DEADLINE_S, PORT, TRIVIA_WINDOW, Failure, wait_until
from desktop_checks import program_key_then_menu
from desktops import NOTIFICATIONS, WATCHER, DesktopStation, MateDesktop
from group_gnome import SAME_NAME, expected_places, gray
from rig import Rig
import wire

DESCRIPTION = ("MATE (mate-panel, marco, its notification daemon): the icon in the top panel, its "
               "menu, the windows under the panel, the daemon's notices")
PACKAGES_NO_RECOMMENDS = ["mate-panel", "marco", "mate-settings-daemon-common",
                          "mate-notification-daemon"]

TIME_LIMIT_S = 240
USER = "Suzuki Ichiro"
ABOUT_WINDOW = "Quorvelのﾊﾞｰｼﾞｮﾝ情報"


class Group:
    NOTIFIER = "mate-notificati"  # the process that owns the notices' bus name
    # Where a notice shows in the top right corner, over the message log (the total beside
    # it changes with the counts).
    NOTICE_BOX = (815, 100, 1140, 140)

    def __init__(self, rig: Rig, desktop: MateDesktop, station: DesktopStation):
        self.rig, self.desktop, self.station = rig, desktop, station
        self.icon = None
        self.calls = None
        self.before = set()
        self.panel = None  # (id, x, y, w, h) of the panel with the notification area

    def panel_points(self, picture):
        """The panel's pixels that differ much from its own colour, right half."""
        _, x, y, w, h = self.panel
        ground = gray(picture.rgb(x + w // 2, y + h // 2))
        return {(px, py) for py in range(y + 2, y + h - 2) for px in range(x + w // 2, x + w)
                if abs(gray(picture.rgb(px, py)) - ground) >= 96}, ground

    def find_icon(self, name):
        points, ground = self.panel_points(self.station.pixels(name))
        new = points - self.before
        # The clock changes too: the icon is the new cluster left of the clock's digits.
        if len(new) < 12:
            return None
        xs = sorted({p[0] for p in new})
        clusters, start, last = [], xs[0], xs[0]
        for x in xs[1:] + [None]:
            if x is None or x - last > 4:
                clusters.append((start, last))
                if x is not None:
                    start = x
            if x is not None:
                last = x
        for x0, x1 in clusters:
            inside = [p for p in new if x0 <= p[0] <= x1]
            if len(inside) >= 12 and 10 <= x1 - x0 <= 40:
                ys = [p[1] for p in inside]
                return x0, min(ys), x1, max(ys), len(inside), ground
        return None

    def calls_of(self, member, mark=0):
        lines = self.calls.read_text(errors="replace").splitlines()[mark:]
        return [line for line in lines if f"member={member}" in line]

    def mark(self):
        return len(self.calls.read_text(errors="replace").splitlines())

    def menu_item(self, downs):
        """Opens the panel's menu of the icon with the right button and picks an item."""
        s = self.station
        mark = self.mark()
        x, y = self.icon

        def opens():
            s.xdo("mousemove", str(x), str(y), "sleep", "0.1", "click", "3")
            wait_until(lambda: self.calls_of("AboutToShow", mark), 10,
                       "the panel asked for no menu of the icon")

        def menu():  # a pop-up window of a menu's size, mapped just under the top panel
            tree = self.desktop.run("xwininfo", "-root", "-children", check=False)
            for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s",
                                 tree, re.M):
                window, w, h, _, y = m.group(1), *map(int, m.groups()[1:])
                if 100 < w < 400 and 60 < h < 300 and self.menu_beside_panel(y, h):
                    info = self.desktop.xwininfo(window)
                    if info and info[4] == "IsViewable":
                        return window
            return None
        s.open_menu(opens, menu, "the panel's menu for the icon")
        s.key(*["Down"] * downs, "Return")

    def menu_beside_panel(self, y, h):
        """Whether a pop-up at y, h opens from the panel: under a top one."""
        return y <= self.panel[2] + self.panel[4] + 10

    def find_panel(self):
        panel = self.desktop.panels()[0]
        if panel[2] != 0:
            raise Failure(f"no panel along the top: {self.desktop.panels()}")
        return panel

    def popup_checked(self):
        name = self.desktop.items()[0].split("/")[0]
        out = self.desktop.run("dbus-send", "--session", "--print-reply", f"--dest={name}",
                               "/MenuBar", "com.canonical.dbusmenu.GetLayout", "int32:0",
                               "int32:-1", "array:string:toggle-state", check=False)
        states = re.findall(r'"toggle-state"\s+variant\s+int32 (\d)', out)
        return states[0] if states else None

    def listed_windows(self):
        """The program's managed windows (_NET_CLIENT_LIST) that a task bar lists: those
        without SKIP_TASKBAR in their _NET_WM_STATE, as (id, title, states)."""
        d = self.desktop
        listed = []
        for window in re.findall(r"0x[0-9a-f]+", d.root_prop("_NET_CLIENT_LIST")):
            out = d.xprop(window, "WM_CLASS", "_NET_WM_NAME", "_NET_WM_STATE")
            if '"quorvel"' not in out.lower():
                continue
            states = set(re.findall(r"_NET_WM_STATE_(\w+)", out))
            if "SKIP_TASKBAR" not in states:
                title = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', out)
                listed.append((window, title.group(1) if title else "", sorted(states)))
        return listed

    def window_list_titles(self):
        """What the desktop's own window list shows, where it can be asked (None if not)."""
        return None

    def expect_no_task_entry(self, name):
        """Once the window manager has framed the window, and for a moment after (a state may
        be taken away after the map), nothing of the program in the task bar."""
        window = self.station.wait_visible(name)
        wait_until(lambda: "=" in self.desktop.xprop(window, "_NET_FRAME_EXTENTS"), DEADLINE_S,
                   f"the window manager did not frame \"{name}\"")
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            listed = self.listed_windows()
            if listed:
                raise Failure(f"with \"{name}\" shown the program is in the task bar: {listed}")
            titles = self.window_list_titles()
            if titles and any(t in titles for t in (name, "Quorvel")):
                raise Failure(f"the desktop's window list shows {titles} with \"{name}\" shown")
            time.sleep(0.2)

    def m1_icon_in_panel(self):
        d, s = self.desktop, self.station
        self.panel = self.find_panel()
        self.calls = d.monitor(f"{d.name}-calls.log", "type='method_call'")
        self.before, _ = self.panel_points(self.station.pixels("m1-panel-before"))
        s.proc = s.start_program()
        self.expect_no_task_entry("設定")
        s.enter_settings(self.rig.broadcast, s.user, PORT)
        items = wait_until(d.items, 20, "the program registered no StatusNotifier item")
        last = [None]

        def settled():
            box, last[0] = last[0], self.find_icon("m1-panel")
            return last[0] if last[0] and box and last[0][:4] == box[:4] else None
        box = wait_until(settled, 20, "no icon drawn in the top panel", interval=0.3)
        self.icon = ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
        s.screenshot("m1-icon-in-panel")
        crop = self.rig.artefacts / "m1-icon-close-up.png"
        subprocess.run(["convert", str(self.rig.artefacts / "m1-icon-in-panel-station1.png"),
                        "-crop", f"64x{self.panel[4]}+{self.icon[0] - 32}+{self.panel[2]}",
                        "+repage", "-scale", "800%", str(crop)], check=True, capture_output=True)
        return (f"item {items[0]}; icon at {box[:4]} in the panel (gray {box[5]}): "
                f"{box[4]} pixels stand out by 96 levels")

    def m2_double_click_shows_windows(self):
        d, s = self.desktop, self.station
        mark = self.mark()
        s.click(*self.icon, repeat=2)
        try:
            wait_until(lambda: self.calls_of("Activate", mark), 5, "")
        except Failure:
            # An applet's icon that came after the program's (Cinnamon's printers) moves it
            # along the panel: looked for again, left of the clock, and clicked there.
            box = self.find_icon("m2-panel-again")
            if box:
                self.icon = ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
            s.click(*self.icon, repeat=2)
        wanted = expected_places(d.work_area())
        self.expect_work_area(wanted)
        for name in wanted:
            s.wait_visible(name, 10)
        activates = len(self.calls_of("Activate", mark))
        other = self.desktop.activate_other_client()
        for name, place in wanted.items():
            window = s.wait_visible(name)
            info = d.xwininfo(window)
            if not info or info[4] != "IsViewable" or info[:4] != place:
                raise Failure(f"window \"{name}\": {info}, wanted {place} with {other} active")
            state = d.xprop(window, "_NET_WM_STATE")
            if "_NET_WM_STATE_SKIP_TASKBAR" not in state:
                raise Failure(f"window \"{name}\" would be in the window list: {state.strip()}")
        s.screenshot("m2-windows-under-top-panel")
        x, y = wanted["へぇ～"][0] + 312 + 40, wanted["へぇ～"][1] + 56 + 28
        s.xdo("mousemove", str(x), str(y), "sleep", "0.1", "click", "1")
        for name in wanted:
            s.wait_hidden(name)
        return (f"a double-click ({activates} Activate) showed the three at "
                f"{wanted['結果'][:2]}, {wanted['Form1'][:2]}, {wanted['へぇ～'][:2]} (work area "
                f"{d.work_area()}), viewable with xmessage active, skip-taskbar")

    def expect_work_area(self, wanted):
        if wanted["結果"][1] < self.panel[4]:
            raise Failure(f"the work area {self.desktop.work_area()} starts inside the top panel")

    def m3_menu_items(self):
        s = self.station
        self.menu_item(1)  # ポップアップ(&P): off
        wait_until(lambda: self.popup_checked() == "0", 10, "the pop-up item stayed checked")
        self.menu_item(1)
        wait_until(lambda: self.popup_checked() == "1", 10, "the pop-up item stayed unchecked")
        self.menu_item(2)  # ネタ披露(&D)
        dialog = s.wait_visible("ネタ披露")
        self.expect_no_task_entry("ネタ披露")
        s.activate(dialog)
        since = time.time()
        s.type(self.desktop.name)
        s.key("Return")
        announcement = wire.shared(s.user)
        wait_until(lambda: any(r[2] == announcement for r in self.rig.seen(since, s.address)),
                   10, "no trivia shared through the panel's menu")
        trivia = s.wait_visible(TRIVIA_WINDOW)
        self.expect_no_task_entry(TRIVIA_WINDOW)
        s.activate(trivia)
        s.key("Return")
        s.wait_hidden(TRIVIA_WINDOW)
        self.menu_item(3)  # バージョン情報
        about = s.wait_visible(ABOUT_WINDOW)
        self.expect_no_task_entry(ABOUT_WINDOW)
        s.settled_screenshot("m3-version-dialog")  # and drawn
        s.activate(about)
        s.key("Escape")
        s.wait_hidden(ABOUT_WINDOW)
        return ("the panel's menu: pop-up off and on, share sent a trivia, the version dialog; "
                "none of the dialogs in the task bar")

    def m4_notice(self):
        before = self.station.pixels("m4-before-notice")
        mark = self.mark()
        user = self.station.user
        text = SAME_NAME.format(user)
        deadline = time.monotonic() + 30
        while True:
            self.rig.peer_send(wire.count(user, 3))
            try:
                wait_until(lambda: any(text in line for line in self.calls.read_text(
                    errors="replace").splitlines()[mark:]) and self.calls_of("Notify", mark),
                    3, "")
                break
            except Failure:
                if time.monotonic() > deadline:
                    raise Failure("no Notify reached the desktop's notification service") \
                        from None
        owner = self.desktop.name_owner_command(NOTIFICATIONS)
        if not owner.startswith(self.NOTIFIER):
            raise Failure(f"the notices went to {owner!r}, not the desktop's own service")
        self.station.settled_screenshot(
            "m4-notice", lambda picture: picture.differs(before, self.NOTICE_BOX))
        return f"Notify reached the desktop's own service ({owner})"

    def m6_program_key(self):
        """The program's own key from another program: the panel with the keyboard on it,
        and from there the Menu key opens the program's menu."""
        s = self.station
        other = self.desktop.activate_other_client()
        program_key_then_menu(s, self.desktop, other, lambda: s.key("ctrl+alt+shift+h"))
        return "Ctrl+Alt+Shift+H from xmessage made the panel active; the Menu key there " \
               "opened the program's menu"

    def m5_exit(self):
        s = self.station
        self.menu_item(4)  # 終了(&X)
        try:
            s.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end through the panel's menu") from None
        wait_until(lambda: not self.desktop.items(), 10, "the item is still registered")
        return "終了 in the panel's menu ended the program and took its item away"


def in_holder(rig, desktop_class, group_class, user, title):
    """The group's one station on a desktop in a holder of its own (`desktop_class`, named
    `title`), with the panel's watcher on its bus."""
    ns, address = rig.lan_with_peer()[0]
    desktop = desktop_class(rig, ns)
    desktop.start_desktop()
    if not desktop.has_name(WATCHER):
        raise Failure(f"no StatusNotifier watcher in the {title} session")
    station = DesktopStation(rig, desktop, ns, address, user)
    rig.desktops.append(station)
    return group_class(rig, desktop, station)


def setup(rig: Rig, resources: Path):
    return in_holder(rig, MateDesktop, Group, USER, "MATE")


def scenarios(group: Group):
    return [
        ("1 the icon sits in MATE's top panel", group.m1_icon_in_panel),
        ("2 a double-click shows the windows under the panel", group.m2_double_click_shows_windows),
        ("3 the panel's menu: each item", group.m3_menu_items),
        ("4 a health notice through MATE's daemon", group.m4_notice),
        ("5 the program's key, then the menu key", group.m6_program_key),
        ("6 exit through the panel's menu", group.m5_exit),
    ]
