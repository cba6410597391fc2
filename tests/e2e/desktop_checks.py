"""What the program must do on every desktop with a notification area, as its users use it
(the checks KDE Plasma, LXQt and Xfce run, each desktop giving its own boxes and
exceptions), and what the desktop groups read back to judge it: a window's states and
allowed actions, another program a person types into, the icon found in a panel's pixels."""
import re
import subprocess
import time

from common import BTN_HIDE, DEADLINE_S, POLL_PERIOD_S, PORT, TRIVIA_WINDOW, Failure, wait_until
from desktops import NOTIFICATIONS, Desktop
from station import Station
import wire
from xserver import client_area

def xprop(station: Station, window, *props):
    return station.rig.sh("xprop", "-id", str(window), *props, check=False, env=station.env)


def net_states(station: Station, window):
    out = xprop(station, window, "_NET_WM_STATE")
    return set(re.findall(r"_NET_WM_STATE_(\w+)", out))


def allowed_actions(station: Station, window):
    out = xprop(station, window, "_NET_WM_ALLOWED_ACTIONS")
    return set(re.findall(r"_NET_WM_ACTION_(\w+)", out))


def map_state(station: Station, window):
    out = station.rig.sh("xwininfo", "-id", str(window), check=False, env=station.env)
    m = re.search(r"Map State:\s+(\S+)", out)
    return m.group(1) if m else None


def wm_state(station: Station, window):
    """ICCCM's WM_STATE as the window manager set it: Normal, Iconic, or None (withdrawn)."""
    out = xprop(station, window, "WM_STATE")
    m = re.search(r"window state:\s+(\w+)", out)
    return m.group(1) if m else None



class Typist:
    """Another program a person types into: xev in a window of its own, which writes down
    every key it is given. Its window overlaps the received-trivia dialog's place, so that
    "on top" means something."""

    NAME = "memo"
    GEOMETRY = "300x120+40+200"

    def __init__(self, rig, env, start, search, log_name):
        self.rig, self.env = rig, env
        self.log = rig.artefacts / log_name
        start(["xev", "-event", "keyboard", "-name", self.NAME, "-geometry", self.GEOMETRY],
              log_name)
        self.window = wait_until(lambda: search(), 10, "the typist's window (xev) did not map")

    def keys(self):
        """The keys the program was given so far, as xev names their keysyms."""
        text = self.log.read_text(errors="replace")
        return re.findall(r"^KeyPress event,.*?\(keysym 0x[0-9a-f]+, (\w+)\)", text, re.M | re.S)

    def type_while(self, start, text, meanwhile):
        """Types `text` into the window that has the keyboard, a key every 120 ms, through
        `start` (which starts a command where the display is), and does `meanwhile` once the
        first keys have arrived; returns the keys this program got, those typed, and what
        `meanwhile` returned."""
        before = len(self.keys())
        typist = start(["xdotool", "type", "--delay", "120", text])
        try:
            wait_until(lambda: len(self.keys()) - before >= 3, 20, "the typist's first keys "
                       "did not reach it")
            result = meanwhile()
            typist.wait(timeout=60)
        finally:
            if typist.poll() is None:
                typist.kill()
                typist.wait()
        wanted = ["space" if c == " " else c for c in text]
        try:
            wait_until(lambda: len(self.keys()) - before >= len(wanted), 10, "")
        except Failure:
            pass
        return self.keys()[before:], wanted, result


def strings_of(block):
    """The top-level string arguments of one call in dbus-monitor's print, in order."""
    return re.findall(r'\n   string "(.*?)"(?=\n   \S|\Z)', block, re.S)



def on_desktop(rig, desktop_class, checks_class):
    """A group's one station on a whole desktop of its own Xvfb (`desktop_class`), with that
    desktop's checks (`checks_class`, a DesktopChecks)."""
    ns, address = rig.lan_with_peer()[0]
    station = Station(rig, 1, ns, address, DesktopChecks.USER, notifier=True)
    station.start_desktop_only()
    desktop = desktop_class(rig, station)
    desktop.start_desktop()
    rig.stations.append(station)
    return checks_class(rig, station, desktop, PORT)


def program_key_then_menu(station: Station, desktop: Desktop, other, press,
                          what="Ctrl+Alt+Shift+H"):
    """The program's own key typed (`press`, as the desktop's keyboard gives it; or what
    else `what` names) while another program (`other`) has the keyboard: the reaction panel
    becomes the active window, and the Menu key there opens the program's menu."""
    press()
    panel = station.wait_visible("へぇ～")
    wait_until(lambda: desktop.active_window() == int(panel), 10,
               f"{what} did not make the panel the active window (another program, "
               f"{other}, was): {desktop.root_prop('_NET_ACTIVE_WINDOW').strip()}")
    station.wait_menu(lambda: station.key("Menu"))
    station.key("Escape")
    wait_until(lambda: not station.menus(), 10, "the menu opened by the Menu key stayed open")


def typing_elsewhere(rig, station: Station, desktop: Desktop, typist: Typist, other, start,
                     text, trivia, shot, activate):
    """A person types `text` in another program (`typist`'s window `other`, which has the
    keyboard; `start` starts xdotool where the display is) when the trivia comes: every key
    reaches that program, the received-trivia dialog stands above it, F6 on the reaction
    panel (made active with `activate`) reaches the dialog, and its OK gives the panel the
    keyboard back."""
    def trivia_comes():
        rig.peer_send(wire.trivia(trivia))
        return station.wait_visible(TRIVIA_WINDOW)
    got, typed, dialog = typist.type_while(start, text, trivia_comes)
    if got != typed:
        raise Failure(f"keys typed in another program went astray when the trivia came: "
                      f"it got {' '.join(got)!r} of {' '.join(typed)!r}")
    station.wait_visible(TRIVIA_WINDOW)  # no space pressed its OK
    desktop.expect_active(other, "a trivia arrived while typing elsewhere")
    order = desktop.stacking()
    if int(dialog) not in order or order.index(int(dialog)) < order.index(int(other)):
        raise Failure(f"the received-trivia dialog stands under the other program: {order}")
    station.screenshot(shot)
    panel = station.wait_visible("へぇ～")
    activate(panel)
    station.key("F6")
    desktop.expect_active(dialog, "F6 on the reaction panel")
    station.key("Return")
    station.wait_hidden(TRIVIA_WINDOW)
    desktop.expect_active(panel, "Return on the received-trivia dialog's OK after F6")
    return (f"{len(got)} keys reached the other program while the trivia came; the dialog "
            f"stands above it; F6 on the panel reached it, its OK gave the panel the "
            f"keyboard back")


def icon_in(points, picture=None, before=None):
    """The box (x0, y0, x1, y1) of the biggest group of changed pixels, columns apart by
    more than a few pixels making separate groups, if it is the size of a tray icon: other
    icons of the panel change a little when a new one arrives (Plasma's arrow). Given the
    pictures the points come from, a group that only shows an icon of before moved along
    the panel is none (Plasma 6 puts the new icon before the volume's, which moves)."""
    groups, last = [], None
    for x, y in sorted(points):
        if last is None or x - last > 4:
            groups.append([])
        groups[-1].append((x, y))
        last = x
    if picture is not None and before is not None:
        groups = [g for g in groups if not moved_along(g, picture, before)]
    if not groups:
        return None
    group = max(groups, key=len)
    xs, ys = [p[0] for p in group], [p[1] for p in group]
    box = min(xs), min(ys), max(xs), max(ys)
    if len(group) < 40 or box[2] - box[0] > 48 or box[3] - box[1] > 48:
        return None
    return box


def moved_along(group, picture, before, reach=64):
    """Whether the group's box in the picture was in before too, further along the row."""
    xs, ys = [p[0] for p in group], [p[1] for p in group]
    x0, y0, x1, y1 = min(xs), min(ys), max(xs) + 1, max(ys) + 1
    block = [picture.rgb(x, y) for y in range(y0, y1) for x in range(x0, x1)]
    for dx in range(-reach, reach + 1):
        if dx == 0 or x0 + dx < 0 or x1 + dx > before.width:
            continue
        same = sum(1 for (x, y), colour in zip(((x, y) for y in range(y0, y1)
                                                for x in range(x0, x1)), block)
                   if before.rgb(x + dx, y) == colour)
        if same >= 0.8 * len(block):  # its edges, where it was and is, differ
            return True
    return False


# --------------------------------------------------------------------------- the checks


class DesktopChecks:
    """The program on a real desktop, used as its users use it: the icon in the panel, the
    host's menu and each of its items, the windows opened from the icon and read at their
    places while another program is active, the dialogs' frames, nothing in the task list,
    the share dialog back where it was left, a health notice through the desktop's own
    service. Each desktop group gives the desktop and how its host is clicked."""

    USER = "山田太郎"
    PLACES = {"結果": (0, 0, 1280, 69), "Form1": (870, 69, 410, 234),
              "へぇ～": (871, 303, 409, 192)}
    TRIVIA = "新しいトリビアを頂戴しました。"
    ABOUT = "Quorvelのﾊﾞｰｼﾞｮﾝ情報"
    # Window managers that leave a minimise button on every dialog that takes the keyboard,
    # whatever the window asks for (KWin); the program brings such a dialog straight back.
    minimise_offered = False
    notification_service = ""  # the program that owns org.freedesktop.Notifications

    def __init__(self, rig, station: Station, desktop: Desktop, port):
        self.rig, self.station, self.desktop, self.port = rig, station, desktop, port
        self.icon = None
        self.before = None
        self.other = None
        self.typist = None
        self.template = None
        self.share_place = None
        # Under a window manager the keyboard goes to the window it makes active: a window
        # only focused behind its back loses the keys to the desktop (Plasma's search).
        station.focus = self.activate

    def activate(self, window):
        self.station.xdo("windowactivate", window, check=False)
        wanted = f"0x{int(window):x}"
        wait_until(lambda: wanted in self.rig.sh("xprop", "-root", "_NET_ACTIVE_WINDOW",
                                                 check=False, env=self.station.env), 10,
                   f"window {wanted} did not become the active window")

    # -- to be given by each desktop
    def panel_box(self):
        raise NotImplementedError

    def open_menu(self):
        """Opens the host's menu for the icon and waits for it to be drawn (a window taller
        than the host's tooltip)."""
        x, y = self.find_icon_again()
        before = {w[0] for w in self.mapped()}
        self.station.open_menu(
            lambda: self.station.xdo("mousemove", str(x), str(y), "sleep", "0.1", "click", "3"),
            lambda: [w for w in self.mapped() if w[0] not in before and w[4] > 60 and w[5] > 80],
            f"{self.desktop.name}: the host's menu for the icon")

    # -- looking
    def mapped(self):
        return self.desktop.mapped()

    def changed_points(self, picture, reference, box):
        x0, y0, x1, y1 = box
        return [(x, y) for y in range(y0, y1) for x in range(x0, x1)
                if picture.rgb(x, y) != reference.rgb(x, y)]

    def window(self, name):
        return self.station.wait_visible(name)

    def place(self, window):
        return client_area(self.rig, self.station.env, window)

    def check_frame(self, name):
        """A dialog's frame as the window manager gives it: no maximise, no minimise unless
        the window manager offers one to every dialog, and then it comes straight back."""
        window = self.window(name)
        actions = wait_until(lambda: allowed_actions(self.station, window), 10,
                             f"{name}: the window manager set no allowed actions")
        states = net_states(self.station, window)
        if not {"SKIP_TASKBAR", "SKIP_PAGER"} <= states:
            raise Failure(f"{name} is not kept out of the task bar and pager: {states}")
        if actions & {"MAXIMIZE_HORZ", "MAXIMIZE_VERT"}:
            raise Failure(f"{name} can be maximised: {sorted(actions)}")
        if "MINIMIZE" in actions:
            if not self.minimise_offered:
                raise Failure(f"{name} can be minimised: {sorted(actions)}")
            self.station.xdo("windowminimize", window)
            try:  # the window manager at work on it (the program may undo it faster)
                wait_until(lambda: wm_state(self.station, window) == "Iconic"
                           or "HIDDEN" in net_states(self.station, window), 3, "",
                           interval=0.02)
            except Failure:
                pass
            try:
                wait_until(lambda: wm_state(self.station, window) == "Normal"
                           and map_state(self.station, window) == "IsViewable"
                           and "HIDDEN" not in net_states(self.station, window), 10, "")
            except Failure:
                raise Failure(f"{name}, minimised, did not come back: WM_STATE "
                              f"{wm_state(self.station, window)}, "
                              f"{map_state(self.station, window)}, "
                              f"{sorted(net_states(self.station, window))}") from None
        return sorted(actions)

    def start_other_program(self):
        """Another X client, made the active window: the program is not the active one. It
        writes down the keys it gets (a person's editor)."""
        if not self.other:
            s = self.station
            self.typist = Typist(self.rig, s.env, lambda cmd, log: self.rig.start(
                cmd, log, env=s.env), lambda: s.xdo("search", "--onlyvisible", "--name",
                                                    f"^{Typist.NAME}$", check=False).split(),
                f"typist-{s.number}.log")
            self.other = self.typist.window[0]
        self.activate_other()

    def expect_active(self, window, when):
        """The window manager names `window` active (it has the keyboard) after `when`."""
        self.desktop.expect_active(window, when)

    def activate_other(self):
        self.activate(self.other)

    def stays_shown(self, names):
        """Each window still mapped and in the normal state a while after another program
        took over (KWin hides a program's tool windows when it does, at once)."""
        windows = {name: self.window(name) for name in names}
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            for name, window in windows.items():
                state, mapped = wm_state(self.station, window), map_state(self.station, window)
                states = net_states(self.station, window)
                if state != "Normal" or mapped != "IsViewable" or "HIDDEN" in states:
                    raise Failure(f"{name} was hidden while another program was active: "
                                  f"WM_STATE {state}, {mapped}, {sorted(states)}")
            time.sleep(0.2)
        return windows

    # -- the scenarios
    def k1_settings_and_icon(self):
        s = self.station
        wait_until(self.panel_box, 20, f"{self.desktop.name}: no panel")
        # The panel before the program, once it has settled: two equal pictures.
        box = self.panel_box()

        def settled():  # drawn (not one colour) and the same in two pictures
            first = s.pixels("k1-panel-before")
            x0, y0, x1, y1 = box
            if len(first.colours(box)) < 2:
                return None
            second = s.pixels("k1-panel-before")
            return first if not self.changed_points(first, second, box) else None
        self.before = wait_until(settled, 20, "the panel does not settle")
        s.proc = s.start_program()
        settings = self.check_frame("設定")
        s.enter_settings(self.rig.broadcast, self.USER, self.port)
        items = wait_until(self.desktop.items, 20, "the program registered no item")

        seen = []

        def icon():  # the same box in two pictures running: a passing change is no icon
            now = s.pixels("k1-panel")
            points = self.changed_points(now, self.before, self.icon_box())
            seen.append(icon_in(points, now, self.before))
            return seen[-1] if len(seen) > 1 and seen[-1] == seen[-2] else None
        box = wait_until(icon, 20, "the panel shows no icon for the program")
        picture = s.pixels("k1-panel")
        self.template = (box, [[picture.rgb(x, y) for x in range(box[0], box[2] + 1)]
                               for y in range(box[1], box[3] + 1)])
        self.icon = ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
        s.screenshot(f"{self.desktop.name}-1-icon")
        return f"settings dialog allows {settings}; item {items[0]}; icon drawn at {box}"

    def find_icon_again(self):
        """The icon's centre now: some panels move it along when another icon arrives
        (lxqt-notificationd's bell after a notice). Looked for along the panel by its
        picture as first found."""
        # The pointer off the panel first: a host lights up the icon under it.
        self.station.xdo("mousemove", "400", "300")
        found = wait_until(self.icon_now, 10, "the program's icon is no longer in the panel")
        self.icon = found
        return found

    def icon_now(self):
        """Where the icon's picture stands in the panel now (its centre), or None."""
        (x0, y0, x1, y1), rows = self.template
        picture = self.station.pixels("panel-now")
        px0, _, px1, _ = self.icon_box()
        for left in sorted(range(px0, px1 - (x1 - x0)), key=lambda x: abs(x - x0)):
            if all(picture.rgb(left + dx, y0 + dy) == colour
                   for dy, row in enumerate(rows) for dx, colour in enumerate(row)):
                return (left + (x1 - x0) // 2, (y0 + y1) // 2)
        return None

    def icon_box(self):
        """Where in the panel a new icon may appear (the clock left out)."""
        return self.panel_box()

    def k2_windows_from_icon(self):
        s = self.station
        self.start_other_program()
        # The task list with the other program in it: the only entry there should be.
        box = self.task_box()

        def settled():
            first, second = s.pixels("k2-tasks-before"), s.pixels("k2-tasks-before")
            return first if not self.changed_points(first, second, box) else None
        tasks = wait_until(settled, 20, "the task list does not settle")
        # Two clicks, as a user gives them; a host that is slow under load may pass them on
        # too far apart to make a double-click, and the user clicks twice again.
        for attempt in range(3):
            x, y = self.find_icon_again()
            s.click(x, y, repeat=2)
            try:
                wait_until(lambda: all(s.visible(n) for n in self.PLACES), 8, "")
                break
            except Failure:
                if attempt == 2:
                    raise Failure("two clicks on the icon, three times, showed "
                                  f"{s.shown_windows()}") from None
        self.activate_other()
        windows = self.stays_shown(self.PLACES)
        places = {}
        for name, window in windows.items():
            places[name] = self.place(window)
            if places[name] != self.PLACES[name]:
                raise Failure(f"{name} stands at {places[name]}, not {self.PLACES[name]}")
            states = net_states(s, window)
            if not {"SKIP_TASKBAR", "SKIP_PAGER"} <= states:
                raise Failure(f"{name} is not kept out of the task bar and pager: {states}")
        # The task list as it was before the windows came: the other program's entry alone.
        def unchanged():
            now = s.pixels(f"{self.desktop.name}-2-windows")
            return len(self.changed_points(now, tasks, box)) <= 20
        try:
            wait_until(unchanged, 5, "")
        except Failure:
            raise Failure("the panel's task list changed with the windows shown (see "
                          f"{self.desktop.name}-2-windows)") from None
        return f"two clicks showed the three at {places}; they stay with another program active"

    def task_box(self):
        raise NotImplementedError

    def dismiss_notice(self):
        """Closes the notice as its reader would, where it covers the program's windows."""

    def k3_share_dialog(self):
        s = self.station
        self.open_menu()
        s.key("d")
        window = self.window("ネタ披露")
        actions = self.check_frame("ネタ披露")
        # Moved by the user, hidden with its cancel button, shown again: where it was left.
        s.xdo("windowmove", window, "150", "420")
        wanted = wait_until(lambda: (p := self.place(window)) and p[:2] != (0, 0) and
                            abs(p[0] - 150) < 40 and abs(p[1] - 420) < 60 and p, 10,
                            "the share dialog did not move")
        x, y = wanted[0], wanted[1]
        s.click(x + 284, y + 60)  # 取消
        s.wait_hidden("ネタ披露")
        self.expect_active(self.other, "the share dialog closed by 取消")
        self.activate_other()
        self.open_menu()
        s.key("d")
        window = self.window("ネタ披露")
        again = wait_until(lambda: self.place(window), 10, "no share dialog")
        if again[:2] != wanted[:2]:
            raise Failure(f"the share dialog came back at {again[:2]}, not {wanted[:2]}")
        s.screenshot(f"{self.desktop.name}-3-share")
        since = time.time()
        s.focus(window)
        s.click(again[0] + 128, again[1] + 72)  # into the text box: 取消 kept the focus
        s.type("desk")
        s.key("Return")
        trivia = wire.trivia("desk")
        wait_until(lambda: any(r[2] == trivia for r in self.rig.seen(since, s.address)), 10,
                   "no trivia through the host's menu")
        self.window(self.TRIVIA)
        # Sent with Enter (送信): the keyboard goes back, and the own trivia takes none.
        self.expect_active(self.other, "the share dialog closed by Enter")
        trivia_actions = self.check_frame(self.TRIVIA)
        self.activate_other()
        self.stays_shown([self.TRIVIA, *self.PLACES])
        s.screenshot(f"{self.desktop.name}-3-trivia")
        return (f"share dialog {actions}, back at {wanted[:2]} after cancel; trivia sent; "
                f"received-trivia dialog {trivia_actions} stays with another program active; the keyboard back with that program after 取消 and 送信")

    def k4_popup_item(self):
        s = self.station
        trivia = s.wait_visible(self.TRIVIA)
        s.focus(trivia)
        s.key("Return")
        s.wait_hidden(self.TRIVIA)
        self.expect_active(self.other, "Return on the received-trivia dialog's OK")
        s.click(*BTN_HIDE)
        for name in self.PLACES:
            s.wait_hidden(name)
        self.open_menu()
        s.key("p")  # off
        since = time.time()
        self.rig.peer_send(wire.trivia("黙って"))
        # The station answers every trivia with its count, shown windows or not.
        # Its count under whatever name it was given (xdotool may drop a kana under load).
        wait_until(lambda: any(r[2].startswith(wire.COUNT) and r[2].endswith(b":0")
                               for r in self.rig.seen(since, s.address)), 10,
                   "the station did not answer the trivia")
        shown = [n for n in [self.TRIVIA, *self.PLACES] if s.visible(n)]
        if shown:
            raise Failure(f"with the pop-up item off a trivia showed {shown}")
        self.open_menu()
        s.key("p")  # on again
        self.rig.peer_send(wire.trivia("見せて"))
        for name in [self.TRIVIA, *self.PLACES]:
            s.wait_visible(name)
        trivia = s.wait_visible(self.TRIVIA)
        s.focus(trivia)
        s.key("Return")
        s.wait_hidden(self.TRIVIA)
        return "the pop-up item turned the pop-ups off and on again"

    def k8_typing_elsewhere(self):
        """A person types in another program when a trivia comes: the keys stay there, the
        dialog stands on top, and F6 on the reaction panel is the keyboard's way to it."""
        s = self.station
        self.activate_other()
        return typing_elsewhere(
            self.rig, s, self.desktop, self.typist, self.other,
            lambda cmd: subprocess.Popen(cmd, env=s.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL),
            "suzuki ichiro desu yoroshiku ",  # a name people have, typed
            "佐々木小次郎さんから: 豆知識です", f"{self.desktop.name}-8-typing-elsewhere",
            self.activate)

    def k5_version_item(self):
        s = self.station
        self.activate_other()  # where the keyboard is to come back to
        self.open_menu()
        s.key("Up", "Up", "Return")  # the item above 終了, which has no access key
        window = self.window(self.ABOUT)
        actions = self.check_frame(self.ABOUT)
        s.screenshot(f"{self.desktop.name}-5-version")
        s.focus(window)
        s.key("Escape")
        s.wait_hidden(self.ABOUT)
        self.expect_active(self.other, "the version dialog closed by Esc")
        return f"version dialog {actions}; Esc closed it and gave the keyboard back"

    def k6_health_notice(self):

        def notices():
            text = self.desktop.calls.read_text(errors="replace")
            found = []
            for block in re.split(r"\n(?=method call )", text):
                if "member=Notify" in block:
                    strings = strings_of(block)
                    if len(strings) >= 4 and strings[0] == "Quorvel":
                        found.append((strings[2], strings[3].splitlines()[0]))
            return found
        # Two poll periods after the settings were confirmed, and the one deadline beyond.
        due = max(0.0, self.station.confirmed + 2 * POLL_PERIOD_S - time.time())
        found = wait_until(notices, due + DEADLINE_S,
                           "no health notice reached the notification service")
        # Asked after the notice: a service the bus starts on demand is there by now.
        owner = self.desktop.name_owner_command(NOTIFICATIONS)
        if self.notification_service and owner != self.notification_service:
            raise Failure(f"the notification service is {owner}, not "
                          f"{self.notification_service}")
        self.dismiss_notice()
        return f"{owner} was sent {found[0]}"

    def k8_program_key(self):
        """The program's own key from another program: the panel with the keyboard on it,
        and from there the Menu key opens the program's menu."""
        s = self.station
        s.xdo("mousemove", "400", "300")
        self.start_other_program()
        program_key_then_menu(s, self.desktop, self.other,
                              lambda: s.key("ctrl+alt+shift+h"))
        return "Ctrl+Alt+Shift+H from xmessage made the panel active; the Menu key there " \
               "opened the program's menu"

    def k7_exit(self):
        s = self.station
        self.open_menu()
        s.key("x")
        try:
            s.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end through the host's menu") from None
        s.xdo("mousemove", "400", "300")
        wait_until(lambda: not self.icon_now(), 10, "the icon is still drawn in the panel")
        s.screenshot(f"{self.desktop.name}-7-after-exit")
        # Read for the record only: a watcher may take a while to drop an item whose
        # program has gone (lxqt-panel's once still listed it ten seconds on).
        left = self.desktop.items()
        return f"Exit from the host's menu ended the program; its icon is gone (watcher lists {left})"

    def scenarios(self):
        return [
            ("1 settings dialog, then the icon in the panel", self.k1_settings_and_icon),
            # Before anyone else speaks on the LAN: the station alone is the notice's cause.
            # Straight after start-up, so that the notice comes while this waits for it, two
            # poll periods after the settings, however long the machine takes over the
            # scenarios before: a notice that came during an earlier one was gone again
            # (shown for 15 s) before anything looked for it.
            ("2 a health notice through the desktop's service", self.k6_health_notice),
            ("3 the icon opens the windows, at their places", self.k2_windows_from_icon),
            ("4 the menu's share item; the dialogs", self.k3_share_dialog),
            ("5 the menu's pop-up item", self.k4_popup_item),
            ("6 typing elsewhere when a trivia comes; F6", self.k8_typing_elsewhere),
            ("7 the menu's version item", self.k5_version_item),
            ("8 the program's key, then the menu key", self.k8_program_key),
            ("9 the menu's exit item", self.k7_exit),
        ]


