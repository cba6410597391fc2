"""A station in a GNOME Wayland session (mutter headless, Xwayland beside it, Qt's Wayland
plugin installed): the program goes to Xwayland by itself so that its windows keep their
places, every client area stands where it belongs, and with no notification area in such a
session it shows its windows as it does on any desktop without one. The user's own choice
of platform wins."""
import os
import signal
import subprocess
import time
from pathlib import Path

from common import DEADLINE_S, DISPLAY_WINDOWS, PORT, SCREEN_W, TRIVIA_WINDOW, Failure, wait_until
from desktops import GnomeSession
from rig import Rig
from station import Station
import wire
from xserver import client_area, compose_screenshot, frame_extents

DESCRIPTION = ("GNOME's mutter headless on Wayland: the program takes Xwayland by itself, client "
               "areas at their places under mutter's frames")
PACKAGES = ["mutter", "xwayland", "qt6-wayland"]

TIME_LIMIT_S = 240
USER = "ウェイ"

# Client areas as the windows are designed, on a 1280 x 800 screen.
SETTINGS_AREA = (184, 250, 402, 129)
TRIVIA_AREA = (184, 250, 340, 155)
ABOUT_AREA = (156, 129, 382, 190)
ABOUT_WINDOW = "Quorvelのﾊﾞｰｼﾞｮﾝ情報"
DISPLAY_AREAS = {
    "結果": (0, 0, SCREEN_W, 69),  # the result bar across the top
    "Form1": (SCREEN_W - 410, 69, 410, 234),  # the message log under it
    "へぇ～": (SCREEN_W - 409, 303, 409, 192),  # the reaction panel under the log
}


class WaylandStation(Station):
    """A station whose desktop is the GNOME session rather than an Xvfb of its own."""

    def __init__(self, rig: Rig, session: GnomeSession, ns, address):
        super().__init__(rig, 1, ns, address, USER)
        self.session = session
        self.display = session.display

    @property
    def env(self):
        return dict(self.session.env)

    def start_program(self, log_name=None, extra=None):
        env = dict(self.env, **(extra or {}))  # the session's own: no platform chosen
        return self.rig.start(["ip", "netns", "exec", self.ns, "env", "-i",
                               *[f"{k}={v}" for k, v in env.items()], str(self.rig.program)],
                              log_name or "station-1.log")

    def screenshot(self, name) -> Path:
        return compose_screenshot(self.rig, self.env,
                                  self.rig.artefacts / f"{name}-station{self.number}.png")

    def area(self, name, wanted):
        """The client area: `wanted` as soon as it gets there, else where it stands at the
        deadline."""
        return self._settled_area(self.wait_visible(name), wanted)

    def framed_area(self, name, wanted):
        """The client area once the window manager has framed the window and the program
        has had its moment to make up for the frame, as area(); and the frame."""
        window = self.wait_visible(name)
        frame = wait_until(lambda: (f := frame_extents(self.rig, self.env, window)) and f[2] > 0
                           and f, DEADLINE_S, f"mutter reported no frame for \"{name}\"")
        return self._settled_area(window, wanted), frame

    def _settled_area(self, window, wanted):
        deadline = time.monotonic() + DEADLINE_S / 2
        while True:
            area = client_area(self.rig, self.env, window)
            if area == wanted or time.monotonic() > deadline:
                return area
            time.sleep(0.1)


class Group:
    def __init__(self, rig: Rig, session: GnomeSession, station: WaylandStation):
        self.rig, self.session, self.station = rig, session, station

    def expect(self, what, got, wanted):
        if got != wanted:
            raise Failure(f"{what}: client area at {got}, expected {wanted}")

    def check_display_windows(self):
        for name, wanted in DISPLAY_AREAS.items():
            got = self.station.area(name, wanted)
            self.expect(f"window \"{name}\"", got, wanted)

    def w1_user_choice_wins(self):
        s = self.station
        proc = s.start_program("station-wayland-choice.log",
                               {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DEBUG": "client"})
        log = self.rig.artefacts / "station-wayland-choice.log"
        try:
            wait_until(lambda: "set_title" in log.read_text(errors="replace") and
                       "設定" in log.read_text(errors="replace"), DEADLINE_S * 2,
                       "the program chose no native Wayland window for the settings")
            if proc.poll() is not None:
                raise Failure("the program ended on the Wayland platform")
            if s.visible("設定"):
                raise Failure("QT_QPA_PLATFORM=wayland was overridden: the settings are on X")
        finally:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=DEADLINE_S)
        return "QT_QPA_PLATFORM=wayland kept: native Wayland settings window, none on Xwayland"

    def w2_settings_in_place(self):
        s = self.station
        s.proc = s.start_program()
        # The first window of a program in a fresh session comes slowest on a loaded machine.
        s.wait_visible("設定", DEADLINE_S * 2)
        got, frame = s.framed_area("設定", SETTINGS_AREA)
        self.expect("settings dialog", got, SETTINGS_AREA)
        s.screenshot("w2-settings")
        return f"settings on Xwayland with a {frame[2]}-pixel title bar, client area at {got[:2]}"

    def w3_no_tray_fallback(self):
        s = self.station
        since = time.time()
        window = s.wait_visible("設定")
        s.xdo("windowactivate", "--sync", window)
        s.enter_settings(self.rig.broadcast, USER, PORT)
        for name in DISPLAY_WINDOWS:
            s.wait_visible(name)
        self.check_display_windows()
        if s.proc.poll() is not None:
            raise Failure("the program ended without a notification area")
        sent = self.rig.seen(since, s.address)
        if sent:
            raise Failure(f"the station sent during start-up: {sent}")
        return "no notification area: bar, log and panel shown at their places at once"

    def w4_trivia_in_place(self):
        s = self.station
        since = time.time()
        self.rig.peer_send(wire.trivia("ウェイランドでもへぇ～"))
        answer = wire.count(USER, 0)
        wait_until(lambda: any(r[2] == answer for r in self.rig.seen(since, s.address)),
                   DEADLINE_S,
                   "the station did not answer the trivia with its count 0")
        got, frame = s.framed_area(TRIVIA_WINDOW, TRIVIA_AREA)
        self.expect("received-trivia dialog", got, TRIVIA_AREA)
        self.check_display_windows()
        shot = s.screenshot("wayland-session")
        return (f"trivia dialog framed ({frame[2]}-pixel title) with its client area at "
                f"{got[:2]}; bar, log, panel in place; {shot.name}")

    def w5_trivia_again(self):
        s = self.station
        window = s.wait_visible(TRIVIA_WINDOW)
        s.xdo("windowactivate", "--sync", window)
        s.key("Return")
        s.wait_hidden(TRIVIA_WINDOW)
        self.rig.peer_send(wire.trivia("二つ目"))
        got, _ = s.framed_area(TRIVIA_WINDOW, TRIVIA_AREA)
        self.expect("received-trivia dialog shown again", got, TRIVIA_AREA)
        self.check_display_windows()
        s.screenshot("w5-trivia-again")
        return f"hidden by OK and shown by the next trivia, client area again at {got[:2]}"


    def w6_version_and_exit(self):
        s = self.station
        s.wait_visible("へぇ～")
        x, y = DISPLAY_AREAS["へぇ～"][0] + 380, DISPLAY_AREAS["へぇ～"][1] + 20
        # Without a notification area the panel's right button opens the tray menu.
        s.wait_menu(lambda: s.xdo("mousemove", str(x), str(y), "sleep", "0.1", "click", "3"))
        s.key("Down", "Down", "Down", "Return")  # the version item has no access key
        got, frame = s.framed_area(ABOUT_WINDOW, ABOUT_AREA)
        self.expect("version dialog", got, ABOUT_AREA)
        s.screenshot("w6-version")
        s.xdo("windowactivate", "--sync", s.wait_visible(ABOUT_WINDOW))
        s.key("Escape")
        s.wait_hidden(ABOUT_WINDOW)
        s.wait_menu(lambda: s.xdo("mousemove", str(x), str(y), "sleep", "0.1", "click", "3"))
        s.menu_key("x")
        try:
            s.proc.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end through the panel's menu") from None
        return f"version dialog framed with its client area at {got[:2]}; Esc closed it; Exit ended"


def setup(rig: Rig, resources: Path):
    hosts = rig.lan_with_peer()
    session = GnomeSession(rig)
    session.start_desktop()
    ns, address = hosts[0]
    station = WaylandStation(rig, session, ns, address)
    rig.desktops.append(station)
    rig.stations.append(station)
    return Group(rig, session, station)


def scenarios(group: Group):
    return [
        ("1 the user's own platform wins", group.w1_user_choice_wins),
        ("2 settings dialog in place on Xwayland", group.w2_settings_in_place),
        ("3 no notification area: the windows at their places", group.w3_no_tray_fallback),
        ("4 a trivia: every client area in place", group.w4_trivia_in_place),
        ("5 the trivia dialog shown again in place", group.w5_trivia_again),
        ("6 version dialog in place, exit through the panel's menu", group.w6_version_and_exit),
    ]
