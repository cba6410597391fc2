"""One station looked at closely: the keys on each dialog, where the share dialog comes back,
which windows carry an icon, and how the reaction button and the digits are drawn."""
import time
from pathlib import Path

from common import (BTN_HE, DEADLINE_S, DISPLAY_WINDOWS, FRAME_TOTAL_LEFT, HUMAN_PAUSE_S,
                    PANEL_LEFT, PANEL_TOP, PORT, SCREEN_H, SCREEN_W, TRIVIA_WINDOW, Failure,
                    wait_until)
from rig import Rig
from station import Station
import wire

DESCRIPTION = ("one trayer desktop looked at closely: Enter and Esc, the share dialog's place, no "
               "window icons, the button's frame and the digits' colours")

SHARE_WINDOW = "ネタ披露"
SHARE_SIZE = (321, 146)
CANCEL_IN_SHARE = (256 + 28, 40 + 20)  # the middle of 取消 in the share dialog


class Fidelity:
    def __init__(self, rig: Rig):
        self.rig = rig
        self.station: Station | None = None

    def expect_sent(self, since, data, what):
        wait_until(lambda: any(r[2] == data for r in self.rig.seen(since, self.station.address)),
                   DEADLINE_S, f"{what}: station did not send {data!r}; it sent "
                      f"{[r[2][:40] for r in self.rig.seen(since, self.station.address)]}")

    def no_icon(self, window, name):
        if self.station.has_window_icon(window):
            raise Failure(f"the window \"{name}\" carries an icon of its own")

    def s1_enter_on_ok(self):
        s = self.station
        dialog = s.wait_visible("設定")
        self.no_icon(dialog, "設定")
        s.focus(dialog)
        s.key("Tab", "ctrl+a")
        s.type(self.rig.broadcast)
        s.key("Tab", "ctrl+a")
        s.type(s.user)
        s.key("Tab", "ctrl+a")
        s.type(str(PORT))
        s.key("Tab")  # back on OK
        s.key("Return")
        s.wait_hidden("設定")
        # The port is opened just after the dialog goes: a poll before that is not heard.
        answer = self.rig.poll_answer(s, again_s=2)
        if answer[2] != wire.count(s.user, 0):
            raise Failure(f"poll after Enter on OK: the station answered {answer[2]!r}")
        return "Enter with the focus on OK confirmed the settings; the station answers polls"

    def s2_share_dialog_place(self):
        s = self.station
        s.tray_menu("d")
        dialog = s.wait_visible(SHARE_WINDOW)
        self.no_icon(dialog, SHARE_WINDOW)
        first = s.geometry(dialog)
        centred = ((SCREEN_W - SHARE_SIZE[0]) // 2, (SCREEN_H - SHARE_SIZE[1]) // 2)
        # QDialog centres by its guess of a frame, a few pixels off the exact middle.
        if abs(first[0] - centred[0]) <= 16 and abs(first[1] - centred[1]) <= 16:
            raise Failure(f"the share dialog came up centred at {first[:2]}")
        s.xdo("windowmove", dialog, "18", "28")  # where the user puts it
        wait_until(lambda: s.geometry(dialog)[:2] == (18, 28), 5, "the dialog did not move")
        s.focus(dialog)
        s.type("kept")
        s.click(18 + CANCEL_IN_SHARE[0], 28 + CANCEL_IN_SHARE[1])
        s.wait_hidden(SHARE_WINDOW)
        time.sleep(HUMAN_PAUSE_S)  # pacing: a hand's pause before the tray menu
        s.tray_menu("d")
        dialog = s.wait_visible(SHARE_WINDOW)
        again = s.geometry(dialog)
        s.screenshot("2-share-again")
        if again[:2] != (18, 28):
            raise Failure(f"hidden at 18, 28, the share dialog came back at {again[:2]}")
        since = time.time()
        s.focus(dialog)
        s.key("Return")
        self.expect_sent(since, wire.trivia("kept"), "the text typed before hiding")
        return (f"first at {first[0]}, {first[1]} (not centred); moved to 18, 28, hidden and shown "
                "there again with its text")

    def s3_trivia_dialog_keys(self):
        s = self.station
        dialog = s.wait_visible(TRIVIA_WINDOW)
        self.no_icon(dialog, TRIVIA_WINDOW)
        s.focus(dialog)
        s.key("Escape")
        # Had Esc hidden it, it would be gone by the time the station answers a poll sent
        # after the key.
        self.rig.poll_answer(s)
        if not s.visible(TRIVIA_WINDOW):
            raise Failure("Esc hid the received-trivia dialog")
        s.key("Return")
        s.wait_hidden(TRIVIA_WINDOW)
        return "Esc left the received-trivia dialog up; Enter pressed OK"

    def s4_button_and_digits(self):
        s = self.station
        for name in DISPLAY_WINDOWS:
            s.wait_visible(name)
        total_box = (FRAME_TOTAL_LEFT, 0, FRAME_TOTAL_LEFT + 137, 65)

        def drawn():  # mapped windows are drawn a moment later: the total's red digits
            picture = s.pixels("4-released")
            return picture if (255, 0, 0) in picture.colours(total_box) else None
        released = wait_until(drawn, DEADLINE_S, "the result bar drew no total", interval=0.3)
        x, y = BTN_HE
        left, top = PANEL_LEFT + 16, PANEL_TOP + 8
        ring = (left + 1, top + 20, left + 4, top + 150)
        s.xdo("mousemove", str(x), str(y), "sleep", "0.1", "mousedown", "1")

        def sunk():
            picture = s.pixels("4-pressed")
            return picture if picture.colours(ring) != released.colours(ring) else None
        try:
            wait_until(sunk, DEADLINE_S, "", interval=0.3)
        except Failure:
            raise Failure("the reaction button's edge looks the same held down") from None
        since = time.time()
        s.xdo("mouseup", "1")
        self.expect_sent(since, wire.count(s.user, 1), "a click on the button")
        white = (255, 255, 255)
        # The frame: the button's own edge, not the picture's white, down its left side.
        frame = released.colours((left, top + 20, left + 1, top + 150))
        if white in frame:
            raise Failure(f"the reaction button has no edge: its left column shows {frame}")
        for index, box_left in enumerate((8, 48, 88)):
            box = (FRAME_TOTAL_LEFT + box_left + 1, 0, FRAME_TOTAL_LEFT + box_left + 40, 65)
            colours = released.colours(box)
            if colours != {(0, 0, 0), (255, 0, 0)}:
                raise Failure(f"total digit {index} shows {len(colours)} colours, expected "
                              "only black and red")
        return "the button has a frame that sinks when held; each total digit is black and red only"

    def s5_enter_on_panel(self):
        s = self.station
        panel = s.wait_visible("へぇ～")
        s.focus(panel)
        since = time.time()
        s.key("Return")  # the focus is on the reaction button since the click
        self.expect_sent(since, wire.count(s.user, 2), "Enter on the reaction button")
        s.key("Tab", "Return")  # on 消す
        for name in DISPLAY_WINDOWS:
            s.wait_hidden(name)
        return "Enter on the reaction button counted; Enter on 消す hid the three windows"


def setup(rig: Rig, resources: Path):
    fidelity = Fidelity(rig)
    hosts = rig.lan_with_peer()
    ns, address = hosts[0]
    station = Station(rig, 1, ns, address, "eve")
    station.start_desktop()
    station.proc = station.start_program()
    rig.stations.append(station)
    fidelity.station = station
    return fidelity


def scenarios(fidelity: Fidelity):
    return [
        ("1 Enter on the settings' OK", fidelity.s1_enter_on_ok),
        ("2 share dialog keeps its place", fidelity.s2_share_dialog_place),
        ("3 keys of the received-trivia dialog", fidelity.s3_trivia_dialog_keys),
        ("4 framed button and crisp digits", fidelity.s4_button_and_digits),
        ("5 Enter on the reaction panel", fidelity.s5_enter_on_panel),
    ]
