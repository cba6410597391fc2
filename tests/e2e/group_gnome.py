"""A station on GNOME Shell 43 as Ubuntu ships it (the AppIndicator extension as the
notification area) and as Fedora ships it (no notification area at all), both headless on
Wayland, the program on the shell's Xwayland. The icon is found in the shell's black top
bar by its pixels; the shell's own menu for it opens on a click and its items are used; a
double-click, which the shell sends as one Activate, shows the windows, which stand under
the top bar while another X client is active; health notices go to the shell's own
notification service, read back from the session bus."""
import ast
import re
import subprocess
import time
from pathlib import Path

from common import DEADLINE_S, PORT, SCREEN_W, TRIVIA_WINDOW, Failure, wait_until
from desktop_checks import Typist, program_key_then_menu, typing_elsewhere
from desktops import NOTIFICATIONS, WATCHER, DesktopStation, GnomeShell
from rig import Rig
import wire

DESCRIPTION = ("GNOME Shell headless with and without the AppIndicator extension: the icon in the "
               "top bar, the shell's menu, the windows under the top bar, the shell's notices")
# The shell's remote-desktop hand (gnome_hand.py) speaks D-Bus from Python. The program runs
# on the shell's Xwayland, which Debian 13's mutter only recommends.
PACKAGES = ["python3-dbus", "python3-gi", "xwayland"]
PACKAGES_NO_RECOMMENDS = ["gnome-shell", "gnome-shell-extension-appindicator", "gjs"]

# Room for both shells' starts, each waited for up to SHELL_START_S on a slow machine.
TIME_LIMIT_S = 600
# Names people have: a romanised full name, and one in kanji, typed into the settings dialog.
USER = "Suzuki Ichiro"
PLAIN_USER = "山田太郎"
BAR_H = 32  # GNOME's top bar on a 1280 x 800 monitor
ABOUT_WINDOW = "Quorvelのﾊﾞｰｼﾞｮﾝ情報"
SAME_NAME = "も同じユーザ名「{}」を使っています。"
GNOME_NOTIFICATIONS = "org.gnome.Shell.Notifications"


# A Wayland program (GTK on the shell's Wayland socket) with a text box, in front. Maximised,
# so a click at a fixed point lands on it wherever mutter places it (mutter 48 centres it).
# It says when it gains and loses the keyboard, and what its box holds: mutter 48 leaves the
# X side's active window and input focus as they were when a Wayland window takes the
# keyboard, so only the window itself can tell.
WAYLAND_WINDOW = """
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
w = Gtk.Window(title='wayland')
box = Gtk.Entry()
w.add(box)
w.connect('notify::is-active', lambda w, _: print('active' if w.is_active() else 'inactive',
                                                  flush=True))
box.connect('changed', lambda box: print('text ' + repr(box.get_text()), flush=True))
w.maximize()
w.show_all()
box.grab_focus()
Gtk.main()
"""


class WaylandProgram:
    """The Wayland program above, started in the shell's session, read back from its log."""

    def __init__(self, rig, shell, log_name):
        self.shell, self.log = shell, rig.artefacts / log_name
        self.proc = shell.start(["/usr/bin/python3", "-c", WAYLAND_WINDOW], log_name,
                                dict(shell.env, GDK_BACKEND="wayland"))

    def lines(self):
        return self.log.read_text(errors="replace").splitlines() if self.log.exists() else []

    def keyboard(self):
        """"active" while it has the keyboard, "inactive" once it lost it, None before."""
        return next((w for w in reversed(self.lines()) if w in ("active", "inactive")), None)

    def text(self):
        return next((ast.literal_eval(line[5:]) for line in reversed(self.lines())
                     if line.startswith("text ")), "")

    def take_keyboard(self):
        """A click on it, as a user's, until it has the keyboard."""
        self.shell.move(150, 150)
        wait_until(lambda: (self.shell.tell("click 1") or True) and self.keyboard() == "active",
                   20, f"the Wayland window did not take the keyboard; the X side names "
                   f"{self.shell.root_prop('_NET_ACTIVE_WINDOW').strip()} active", interval=1)

    def end(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def gray(rgb):
    return (rgb[0] * 30 + rgb[1] * 59 + rgb[2] * 11) // 100


def expected_places(work_area):
    """The three windows as one stack at the top of the work area, at its right edge."""
    x, y, w, _ = work_area
    right = x + w
    return {"結果": (x, y, w, 69), "Form1": (right - 410, y + 69, 410, 234),
            "へぇ～": (right - 409, y + 303, 409, 192)}


class Group:
    def __init__(self, rig: Rig, hosts):
        self.rig, self.hosts = rig, hosts
        self.shell = None
        self.station = None
        self.icon = None
        self.calls = None
        self.bar_before = None
        self.plain_places = None

    # -- looking
    def bright_in_bar(self, picture):
        """Light pixels of the top bar between the clock and the shell's own indicators."""
        return {(x, y) for y in range(2, BAR_H - 2) for x in range(760, SCREEN_W - 120)
                if gray(picture.rgb(x, y)) > 128}

    def find_icon(self, name):
        new = self.bright_in_bar(self.station.pixels(name)) - self.bar_before
        if len(new) < 12:
            return None
        xs, ys = [p[0] for p in new], [p[1] for p in new]
        return min(xs), min(ys), max(xs), max(ys), len(new)

    def calls_of(self, member, since_line=0):
        lines = self.calls.read_text(errors="replace").splitlines()[since_line:]
        return [line for line in lines if f"member={member}" in line]

    def lines_so_far(self):
        return len(self.calls.read_text(errors="replace").splitlines())

    def menu_rows(self, picture):
        """The shell's menu under the icon: the centres of its rows of light text."""
        x0, x1 = max(0, self.icon[0] - 100), min(SCREEN_W, self.icon[0] + 100)

        def menu_grey(rgb):  # the menu's own dark grey, whatever lies behind it
            return 35 <= gray(rgb) <= 75 and max(rgb) - min(rgb) < 12

        def text_row(y):
            pixels = [picture.rgb(x, y) for x in range(x0, x1)]
            return (sum(1 for p in pixels if menu_grey(p)) * 2 >= len(pixels) and
                    sum(1 for p in pixels if gray(p) > 170) >= 3)
        rows = [y for y in range(BAR_H + 4, 320) if text_row(y)]
        bands, start, last = [], None, None
        for y in rows + [None]:
            if start is not None and (y is None or y - last > 3):
                if last - start >= 6:  # a line of text, not the light behind a round corner
                    bands.append((start + last) // 2)
                start = None
            if y is not None:
                start = y if start is None else start
                last = y
        return bands

    def open_host_menu(self, name):
        mark = self.lines_so_far()
        self.shell.click(*self.icon)
        wait_until(lambda: self.calls_of("AboutToShow", mark), 10,
                   "the shell asked for no menu of the icon on a click")

        def four_rows():
            rows = self.menu_rows(self.station.pixels(name))
            return rows if len(rows) == 4 else None
        return wait_until(four_rows, 10, "the shell drew no menu of four items under the icon",
                          interval=0.3)

    def popup_checked(self):
        out = self.shell.run("dbus-send", "--session", "--print-reply",
                             f"--dest={self.item_bus_name()}", "/MenuBar",
                             "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1",
                             "array:string:toggle-state", check=False)
        states = re.findall(r'"toggle-state"\s+variant\s+int32 (\d)', out)
        return states[0] if states else None

    def item_bus_name(self):
        return self.shell.items()[0].split("@")[0]

    def windows_at_places(self, wanted):
        got = {}
        for name, place in wanted.items():
            window = self.station.wait_visible(name)
            info = wait_until(lambda: self.shell.xwininfo(window), 5, f"no xwininfo of {name}")
            got[name] = info
            if info[4] != "IsViewable" or info[:4] != place:
                raise Failure(f"window \"{name}\": {info}, wanted {place} IsViewable "
                              f"(work area {self.shell.work_area()})")
            state = self.shell.xprop(window, "_NET_WM_STATE")
            if "_NET_WM_STATE_SKIP_TASKBAR" not in state or "HIDDEN" in state:
                raise Failure(f"window \"{name}\" would have a task-bar entry or is hidden: "
                              f"{state.strip()}")
        return got

    def g7_program_key(self):
        """The program's own key, typed on the session's keyboard (through mutter) while
        another X client has it: Xwayland hears it, and the shell makes the panel the
        active window; the Menu key there opens the program's menu."""
        other = self.shell.activate_other_client()
        # Control_L, Alt_L, Shift_L, h
        program_key_then_menu(self.station, self.shell, other,
                              lambda: self.shell.chord(0xffe3, 0xffe9, 0xffe1, 0x68))
        return "Ctrl+Alt+Shift+H from xmessage made the panel active under mutter; the Menu " \
               "key there opened the program's menu"

    def g8_panel_command(self):
        """With a Wayland program in front, whose keys Xwayland never hears: the command a
        GNOME custom shortcut runs (quorvel --panel) takes the keyboard from it and makes the
        panel the active window."""
        s, shell = self.station, self.shell
        # An X client active first, so that the panel's becoming active is the command's
        # doing on a shell that leaves the X side as it was for a Wayland window.
        shell.activate_other_client()
        program = WaylandProgram(self.rig, shell, "wayland-window.log")
        program.take_keyboard()

        def panel_command():
            command = shell.start([str(self.rig.program), "--panel"], "panel-command.log")
            if command.wait(timeout=30) != 0:
                raise Failure(f"quorvel --panel ended with {command.returncode}")
            wait_until(lambda: program.keyboard() == "inactive", 10,
                       "quorvel --panel left the keyboard with the Wayland window")
        program_key_then_menu(s, shell, "the Wayland window", panel_command,
                              what="quorvel --panel")
        return "quorvel --panel with a Wayland window in front took the keyboard from it and " \
               "made the panel active; the Menu key there opened the program's menu"

    def wait_notify(self, mark, text, timeout):
        def found():
            body = self.calls.read_text(errors="replace").splitlines()[mark:]
            joined = "\n".join(body)
            return joined if "member=Notify" in joined and text in joined else None
        return wait_until(found, timeout, f"no Notify with \"{text}\" reached the shell's "
                          f"notification service")

    def same_name_notice(self, user):
        """A count under the station's own name from another machine (the peer) until the
        shell's notification service is told."""
        mark = self.lines_so_far()
        deadline = time.monotonic() + 30
        text = SAME_NAME.format(user)
        while True:
            self.rig.peer_send(wire.count(user, 3))
            try:
                return self.wait_notify(mark, text, 3)
            except Failure:
                if time.monotonic() > deadline:
                    raise

    def expect_shell_service(self):
        """The notices' service is GNOME's own: the shell's notification service (a helper
        process the shell starts) owns the freedesktop name, not another daemon."""
        owner = self.shell.name_owner(NOTIFICATIONS)
        if not owner or owner != self.shell.name_owner(GNOME_NOTIFICATIONS):
            raise Failure(f"{NOTIFICATIONS} is owned by {owner} "
                          f"({self.shell.name_owner_command(NOTIFICATIONS)!r}), not by GNOME's "
                          f"own service")

    # -- GNOME with the AppIndicator extension
    def g1_icon_in_top_bar(self):
        shell = self.shell = GnomeShell(self.rig, self.hosts[0][0], appindicator=True)
        shell.start_desktop()
        self.calls = shell.monitor("gnome-calls.log", "type='method_call'")
        ns, address = self.hosts[0]
        s = self.station = DesktopStation(self.rig, shell, ns, address, USER)
        self.rig.desktops.append(s)
        self.bar_before = self.bright_in_bar(self.station.pixels("g1-bar-before"))
        s.proc = s.start_program()
        s.enter_settings(self.rig.broadcast, USER, PORT)
        items = wait_until(shell.items, 15, "the program registered no StatusNotifier item")
        owner = shell.name_owner_command(WATCHER)
        if owner != "gnome-shell":
            raise Failure(f"the watcher is owned by {owner!r}, not by the shell")
        last = [None]

        def settled():  # found, and the same in two pictures running: fully drawn
            box, last[0] = last[0], self.find_icon("g1-bar")
            return last[0] if last[0] and last[0] == box else None
        box = wait_until(settled, 20, "no icon stands out in the shell's top bar", interval=0.3)
        self.icon = ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
        picture = self.station.pixels("g1-icon-in-top-bar")
        crop = self.rig.artefacts / "g1-icon-close-up.png"
        subprocess.run(["convert", str(self.rig.artefacts / "g1-icon-in-top-bar-station1.png"),
                        "-crop", f"64x{BAR_H}+{self.icon[0] - 32}+0", "+repage", "-scale", "800%",
                        str(crop)], check=True, capture_output=True)
        bar = gray(picture.rgb(self.icon[0], 1))
        # Contrast: pixels that a person tells from the bar at a glance.
        standing_out = sum(1 for x in range(box[0], box[2] + 1) for y in range(box[1], box[3] + 1)
                           if gray(picture.rgb(x, y)) - bar >= 96)
        if standing_out < 25:
            raise Failure(f"only {standing_out} pixels of the icon stand out of the bar")
        return (f"item {items[0]} with the shell's watcher; icon at {box[:4]} in the top bar "
                f"(gray {bar}): {standing_out} pixels stand out by 96 levels; {crop.name}")

    def g2_double_click_shows_windows(self):
        s, shell = self.station, self.shell
        wanted = expected_places(shell.work_area())
        # On a busy machine the shell may take the two clicks as two single ones (the menu
        # opens and closes): a person would try again, and so does this, a few times.
        for attempt in range(3):
            mark = self.lines_so_far()
            shell.double_click(*self.icon)
            try:
                wait_until(lambda: self.calls_of("Activate", mark), 5, "")
                break
            except Failure:
                if attempt == 2:
                    raise Failure("three double-clicks on the icon, and the shell sent no "
                                  "Activate") from None
                if self.calls_of("AboutToShow", mark) and len(self.calls_of("Event", mark)) % 2:
                    shell.key(0xff1b)  # a menu left open by a single click
                # Pacing: the next two clicks well after the double-click time of these, or
                # the shell counts them on from the last.
                time.sleep(1)
        for name in wanted:
            s.wait_visible(name, 10)
        activates = self.calls_of("Activate", mark)
        if len(activates) != 1:
            raise Failure(f"the shell sent {len(activates)} Activate for a double-click")
        if shell.work_area()[1] < BAR_H:
            raise Failure(f"no top bar in the work area {shell.work_area()}")
        self.shell.activate_other_client()
        self.windows_at_places(wanted)
        s.screenshot("g2-windows-under-top-bar")
        # The panel's hide button (an X window: xdotool reaches it).
        x, y = wanted["へぇ～"][0] + 312 + 40, wanted["へぇ～"][1] + 56 + 28
        s.xdo("mousemove", str(x), str(y), "sleep", "0.1", "click", "1")
        for name in wanted:
            s.wait_hidden(name)
        return (f"one Activate for the double-click showed the three at {wanted['結果'][:2]}, "
                f"{wanted['Form1'][:2]}, {wanted['へぇ～'][:2]}, viewable and skip-taskbar "
                f"with xmessage active; the hide button hid them")

    def g3_host_menu_items(self):
        s, shell = self.station, self.shell
        rows = self.open_host_menu("g3-host-menu")
        x = self.icon[0]
        shell.click(x, rows[0])  # ポップアップ(&P): off
        wait_until(lambda: self.popup_checked() == "0", 10, "the pop-up item stayed checked")
        rows = self.open_host_menu("g3-host-menu-again")
        shell.click(x, rows[0])  # and on again
        wait_until(lambda: self.popup_checked() == "1", 10, "the pop-up item stayed unchecked")
        rows = self.open_host_menu("g3-host-menu-share")
        shell.click(x, rows[1])  # ネタ披露(&D)
        dialog = s.wait_visible("ネタ披露")
        s.xdo("windowactivate", "--sync", dialog, check=False)
        since = time.time()
        s.type("gnome")
        s.key("Return")
        announcement = wire.shared(USER)
        wait_until(lambda: any(r[2] == announcement for r in self.rig.seen(since, s.address)),
                   10, "no trivia shared through the shell's menu")
        trivia = s.wait_visible(TRIVIA_WINDOW)  # pop-up is on again
        s.xdo("windowactivate", "--sync", trivia, check=False)
        s.key("Return")
        s.wait_hidden(TRIVIA_WINDOW)
        rows = self.open_host_menu("g3-host-menu-version")
        shell.click(x, rows[2])  # バージョン情報
        about = s.wait_visible(ABOUT_WINDOW)
        place = wait_until(lambda: shell.xwininfo(about), 5, "no xwininfo of the version dialog")
        wait_until(lambda: "=" in shell.xprop(about, "_NET_FRAME_EXTENTS"), DEADLINE_S,
                   "mutter did not frame the version dialog")
        s.settled_screenshot("g3-version-dialog")  # and drawn
        s.xdo("windowactivate", "--sync", about, check=False)
        s.key("Escape")
        s.wait_hidden(ABOUT_WINDOW)
        return (f"the shell's menu: pop-up off and on again, share sent a trivia, version "
                f"dialog at {place[:2]}")

    def g4_notice_through_shell(self):
        before = self.station.pixels("g4-before-notice")
        body = self.same_name_notice(USER)
        self.expect_shell_service()
        if "Quorvel" not in body:
            raise Failure("the notice does not name the program")
        # The shell's banner slides in at the top, in the middle.
        self.station.settled_screenshot(
            "g4-notice", lambda picture: picture.differs(before, (320, BAR_H, 960, BAR_H + 80)))
        return "a count under the station's own name: Notify reached the shell's own service"

    def g5_exit_through_host_menu(self):
        s = self.station
        rows = self.open_host_menu("g5-host-menu-exit")
        self.shell.click(self.icon[0], rows[3])  # 終了(&X)
        try:
            s.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end through the shell's menu") from None
        wait_until(lambda: not self.shell.items(), 10, "the item is still registered")
        return "終了 in the shell's menu ended the program and took its item away"

    # -- GNOME without it
    def g6_plain_gnome(self):
        ns, address = self.hosts[1]
        shell = GnomeShell(self.rig, ns, appindicator=False, name="gnome-plain")
        shell.start_desktop()
        if shell.has_name(WATCHER):
            raise Failure("a StatusNotifier watcher without the extension")
        self.shell = shell
        self.calls = shell.monitor("gnome-plain-calls.log", "type='method_call'")
        s = self.station = DesktopStation(self.rig, shell, ns, address, PLAIN_USER)
        self.rig.desktops.append(s)
        s.proc = s.start_program("station-plain.log")
        s.enter_settings(self.rig.broadcast, PLAIN_USER, PORT)
        wanted = expected_places(shell.work_area())
        for name in wanted:
            s.wait_visible(name, 15)
        self.shell.activate_other_client()
        self.windows_at_places(wanted)
        s.screenshot("g6-plain-gnome-windows")
        self.same_name_notice(PLAIN_USER)
        self.expect_shell_service()
        boxes = [w for w, name, _ in s.shown_windows() if name == "Quorvel"]
        if boxes:
            raise Failure("a box as well as the notice")
        s.screenshot("g6-plain-gnome-notice")
        self.plain_places = wanted
        return (f"no tray: the three shown at once under the top bar at {wanted['結果'][:2]}; "
                f"the notice went to the shell's service, no box")

    def g7_typing_elsewhere(self):
        """Someone types in another program when a trivia comes: mutter gives the keyboard
        to no window the program shows, the dialog stands above, F6 on the panel reaches it
        and its OK gives the keyboard back."""
        s, shell = self.station, self.shell
        # Found as the station finds its own windows: apart from mutter's frame windows.
        typist = Typist(self.rig, shell.env, lambda cmd, log: shell.start(cmd, log),
                        lambda: s.visible(Typist.NAME), "typist-gnome.log")
        other = typist.window[0]
        s.activate(other)
        return typing_elsewhere(
            self.rig, s, shell, typist, other,
            lambda cmd: shell.start(cmd, f"xdotool-{len(self.rig.procs)}.log"),
            "yamada taro desu ",  # a name people have, typed
            "鈴木一郎さんから: 豆知識です", "g7-typing-elsewhere", s.activate)

    def g9_typing_in_wayland_program(self):
        """Someone types in a Wayland program, as most of GNOME's own are, when a trivia
        comes: every key stays with it, the keyboard never leaves it, and the dialog is on
        the screen above it."""
        s, shell = self.station, self.shell
        program = WaylandProgram(self.rig, shell, "wayland-typist.log")
        program.take_keyboard()
        before = s.pixels("g9-before-trivia")
        words = "yamada taro desu yoroshiku onegai shimasu "
        typed, shown_at = "", None
        for number, char in enumerate(words):
            shell.key(ord(char))  # the keysym of a Latin letter or space is its code
            typed += char
            if number == 3:
                self.rig.peer_send(wire.trivia("佐々木小次郎さんから: ひとつ豆知識です"))
            if shown_at is None and s.visible(TRIVIA_WINDOW):
                shown_at = len(typed)
            if shown_at is not None and len(typed) - shown_at >= 6:
                break
            # The next key once this one is in the box, as a person types on seeing it: a
            # key lost to the dialog shows here at once.
            try:
                wait_until(lambda: program.text() == typed, 5, "", interval=0.05)
            except Failure:
                raise Failure(f"keys typed in a Wayland program went astray when the trivia "
                              f"came: it holds {program.text()!r} of {typed!r}") from None
        dialog = s.wait_visible(TRIVIA_WINDOW)
        try:
            wait_until(lambda: program.text() == typed, 10, "")
        except Failure:
            raise Failure(f"keys typed in a Wayland program went astray when the trivia came: "
                          f"it holds {program.text()!r} of {typed!r}") from None
        if "inactive" in program.lines():
            raise Failure("the Wayland program lost the keyboard when the trivia came")
        place = wait_until(lambda: shell.xwininfo(dialog), 5, "no xwininfo of the dialog")
        x, y, w, h = place[:4]
        s.settled_screenshot("g9-trivia-above-wayland-program",
                             lambda picture: picture.differs(before, (x, y, x + w, y + h)))
        # OK clicked, as a person does with the pointer: the dialog takes the keyboard for
        # the click, and when it goes the keyboard is back with the program typed in.
        mark = len(program.lines())
        shell.click(x + w // 2, y + h - 22)
        s.wait_hidden(TRIVIA_WINDOW)
        try:
            wait_until(lambda: "inactive" in program.lines()[mark:]
                       and program.keyboard() == "active", 10, "")
        except Failure:
            raise Failure(f"after OK on the dialog the keyboard did not come back to the Wayland "
                          f"program it was typed in ({program.lines()[mark:]}); the X side "
                          f"names {shell.root_prop('_NET_ACTIVE_WINDOW').strip()} active") from None
        program.end()
        return (f"{len(typed)} keys typed through mutter reached the Wayland program, "
                f"{len(typed) - (shown_at or len(typed))} of them after the trivia's dialog "
                f"came; the dialog shows above it at {place[:2]}; the keyboard never left it; "
                f"OK clicked gave it back")

    def g8_plain_exit(self):
        s, wanted = self.station, self.plain_places
        # No notification area: the panel's right button offers the menu.
        x, y = wanted["へぇ～"][0] + 380, wanted["へぇ～"][1] + 20
        s.wait_menu(lambda: s.xdo("mousemove", str(x), str(y), "sleep", "0.1", "click", "3"))
        s.key("x")
        try:
            s.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end through the panel's menu") from None
        return "exit from the panel's menu"


def setup(rig: Rig, resources: Path):
    hosts = rig.lan_with_peer()
    return Group(rig, hosts)


def scenarios(group: Group):
    return [
        ("1 the icon stands out in GNOME's top bar", group.g1_icon_in_top_bar),
        ("2 a double-click shows the windows under the top bar", group.g2_double_click_shows_windows),
        ("3 the shell's menu: each item", group.g3_host_menu_items),
        ("4 a health notice through the shell's service", group.g4_notice_through_shell),
        ("5 the program's key from an X11 program, then the menu key", group.g7_program_key),
        ("6 quorvel --panel from a Wayland program", group.g8_panel_command),
        ("7 exit through the shell's menu", group.g5_exit_through_host_menu),
        ("8 plain GNOME: no tray, the windows, the notice", group.g6_plain_gnome),
        ("9 plain GNOME: typing elsewhere when a trivia comes; F6", group.g7_typing_elsewhere),
        ("10 plain GNOME: typing in a Wayland program when a trivia comes",
         group.g9_typing_in_wayland_program),
        ("11 plain GNOME: exit through the panel's menu", group.g8_plain_exit),
    ]
