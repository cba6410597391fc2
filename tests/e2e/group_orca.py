"""One station used as a blind user uses it: Orca itself, from Debian's packages, with
speech-dispatcher and espeak-ng, on the station's desktop (Xvfb, openbox, trayer), in a
Japanese session of an unprivileged user made for the test (ja_JP.UTF-8 built with
localedef into the session's own locale folder), and the keyboard only. What Orca would say
is read from its debug log, which it writes into a pseudo-terminal and so line by line as
it speaks: every string it hands to speech is logged as SPEECH OUTPUT. Each scenario is one
thing a user does, judged by what Orca says."""
import os
import re
import shutil
import threading
import time
import tty
from pathlib import Path

from common import DEADLINE_S, PORT, TRIVIA_WINDOW, Failure, wait_until
from rig import Rig
from session_user import SessionUser
from station import Station
import wire
from xserver import openbox_ready

DESCRIPTION = "what Orca itself says at each step a blind user takes, in ja_JP.UTF-8"
PACKAGES = ["locales", "openbox"]
PACKAGES_NO_RECOMMENDS = ["orca", "speech-dispatcher", "espeak-ng", "speech-dispatcher-espeak-ng"]

TIME_LIMIT_S = 300
NAME = "山田太郎"
OTHERS = {"佐々木小次郎": 7, "Suzuki Ichiro": 5}
PANEL = "へぇ～"
# The keys the program offers: to the panel from anywhere, to the bar's counts from the panel.
TO_PANEL = "ctrl+alt+shift+h"
TO_COUNTS = "F6"
# The row whose behaviour another change brings; set this to leave it out.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'\s*(?:\{.*\}| voice=.*)?$")
LOG_ENTRY = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - ")


class Speech:
    """What Orca says, from its debug log as it writes it."""

    def __init__(self, rig: Rig, user: SessionUser):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)  # lines as Orca writes them, no carriage returns added
        self.path = os.ttyname(self.slave)
        os.chown(self.path, user.uid, user.gid)
        self.said: list[tuple[float, str]] = []
        self.log = open(rig.artefacts / "orca-debug.log", "wb")
        self.lock = threading.Lock()
        self.open_utterance = None
        threading.Thread(target=self._read, daemon=True).start()
        rig.cleanups.append(self.close)

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            try:
                self.log.write(chunk)
            except ValueError:  # closed at the end of the run
                return
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                self._take(line.decode(errors="replace"))

    def _take(self, line):
        # An utterance with a line break in it (a trivia of two lines) goes on over the
        # log's next lines, each indented under the first.
        if self.open_utterance is not None and not LOG_ENTRY.match(line):
            line = self.open_utterance + " " + line.strip()
        self.open_utterance = None
        m = SPOKEN.search(line)
        if m:
            with self.lock:
                self.said.append((time.time(), m.group(1)))
        elif "SPEECH OUTPUT: '" in line:
            self.open_utterance = line

    def close(self):
        for fd in (self.slave, self.master):
            try:
                os.close(fd)
            except OSError:
                pass
        self.log.close()

    def mark(self) -> int:
        with self.lock:
            return len(self.said)

    def since(self, mark) -> list[str]:
        with self.lock:
            return [text for _, text in self.said[mark:]]

    def wait(self, mark, wanted, what, timeout=15):
        """Waits until everything in wanted has been said since mark, each in an utterance of
        its own or within one; returns what was said."""
        def heard():
            said = self.since(mark)
            return all(any(w in s for s in said) for w in wanted) and said
        try:
            return wait_until(heard, timeout, "", interval=0.2)
        except Failure:
            raise Failure(f"{what}: Orca did not say {[w for w in wanted if not any(w in s for s in self.since(mark))]}; "
                          f"it said {self.since(mark)}") from None

    def quiet(self, mark, unwanted, what, settle=3):
        """Checks that nothing in unwanted was said since mark, after Orca had time to."""
        deadline = time.monotonic() + settle
        while time.monotonic() < deadline:
            said = self.since(mark)
            bad = [s for s in said if any(u in s for u in unwanted)]
            if bad:
                raise Failure(f"{what}: Orca said {bad}")
            time.sleep(0.2)


class Group:
    def __init__(self, rig: Rig, station: Station, user: SessionUser, speech: Speech):
        self.rig, self.station, self.user, self.speech = rig, station, user, speech
        # What Orca says for a button: at-spi2-core's role name in the session's language.
        # 2.46 names it "push button", translated プッシュボタン; 2.56 names it "button", which
        # its Japanese translation does not have, so Orca says "button" there.
        self.button = user.run("/usr/bin/python3", str(user.reader), "role",
                               "push_button").strip()

    def press(self, *keys):
        # One key at a time, as a person presses them: Orca speaks each in turn.
        for key in keys:
            self.station.key(key)
            time.sleep(0.15)

    def active_window_name(self):
        out = self.station.xdo("getactivewindow", "getwindowname", check=False)
        return out.strip()

    def wait_active(self, name, what):
        wait_until(lambda: self.active_window_name() == name, DEADLINE_S,
                   f"{what}: the active window is {self.active_window_name()!r}, not {name!r}")

    def focus_panel_for_the_test(self):
        """Puts the keyboard on the reaction panel the way a window manager does, so that a
        scenario about the panel does not depend on the program's own way there."""
        s = self.station
        if not s.visible(PANEL):
            s.double_click_tray()
        panel = s.wait_visible(PANEL)
        if self.active_window_name() == PANEL:
            return
        mark = self.speech.mark()
        s.xdo("windowactivate", "--sync", panel, check=False)
        self.wait_active(PANEL, "the panel activated by the window manager")
        self.speech.wait(mark, [PANEL], "the panel activated")

    def o1_settings(self):
        s = self.station
        mark = self.speech.mark()
        s.proc = s.start_program(user=self.user.record, extra_env=self.user.env)
        dialog = s.wait_visible("設定")
        s.xdo("windowactivate", "--sync", dialog, check=False)
        self.speech.wait(mark, ["設定"], "the settings dialog opened")
        heard = []
        for label, value in [("ブロードキャスト", self.rig.broadcast), ("ユーザ名", NAME),
                             ("ポート番号", str(PORT))]:
            mark = self.speech.mark()
            self.press("Tab")
            self.speech.wait(mark, [label], f"Tab to the box {label}")
            s.key("ctrl+a")
            s.type(value)
            heard.append(label)
        mark = self.speech.mark()
        self.press("Tab")
        self.speech.wait(mark, ["OK", self.button], "Tab to OK")
        self.press("space")
        s.wait_hidden("設定")
        self.rig.poll_answer(s)
        return f"設定 and each box by its label ({', '.join(heard)}), then OK {self.button}"

    def o2_reach_panel(self):
        s = self.station
        # Another program has the keyboard: the panel is one key away all the same.
        other = s.start_x_client(["xmessage", "-name", "other", "-geometry", "+40+500",
                                  "他のプログラムです"], "xmessage.log")
        window = wait_until(lambda: s.xdo("search", "--onlyvisible", "--class", "xmessage",
                                          check=False).split(), DEADLINE_S,
                            "xmessage did not appear")[0]
        s.xdo("windowactivate", "--sync", window, check=False)
        wait_until(lambda: self.active_window_name() != PANEL, DEADLINE_S,
                   "another program did not take the keyboard")
        mark = self.speech.mark()
        self.press(TO_PANEL)
        said = self.speech.wait(mark, [PANEL, self.button], f"{TO_PANEL} from another program")
        self.wait_active(PANEL, TO_PANEL)
        other.terminate()
        return f"{TO_PANEL} from another program: Orca said {said}"

    def o3_own_count(self):
        self.focus_panel_for_the_test()
        said = []
        for count in (1, 2, 3):
            mark = self.speech.mark()
            self.press("space")
            said += self.speech.wait(mark, [f"へぇ {count}回"], f"Space number {count} on {PANEL}")
        return f"Space three times: Orca said {said}"

    def o4_counts(self):
        s = self.station
        for user, count in OTHERS.items():
            self.rig.peer_send(wire.count(user, count))
        own = int(self.rig.poll_answer(s)[2].rsplit(b":", 1)[1])
        total = sum(OTHERS.values()) + own
        self.focus_panel_for_the_test()
        mark = self.speech.mark()
        self.press(TO_COUNTS)
        first = self.speech.wait(mark, [NAME, f"へぇ {own}回"], f"{TO_COUNTS} on the panel")
        said = list(first)
        for user, count in OTHERS.items():
            mark = self.speech.mark()
            self.press("Right")
            said += self.speech.wait(mark, [user, f"へぇ {count}回"], f"Right to {user}")
        mark = self.speech.mark()
        self.press("Tab")
        said += self.speech.wait(mark, [f"合計 {total}"], "Tab to the total")
        mark = self.speech.mark()
        self.press("Escape")
        said += self.speech.wait(mark, [PANEL], "Escape from the bar")
        self.wait_active(PANEL, "Escape from the bar")
        return f"Orca said {said}"

    def o5_menu(self):
        s = self.station
        said = []
        for key in ("Menu", "shift+F10"):
            self.focus_panel_for_the_test()
            mark = self.speech.mark()
            s.wait_menu(lambda: self.press(key))
            said += self.speech.wait(mark, ["ポップアップ"], f"{key} on the panel")
            mark = self.speech.mark()
            self.press("Down")
            said += self.speech.wait(mark, ["ネタ披露"], f"Down in the menu opened by {key}")
            self.press("Escape")
            wait_until(lambda: not s.menus(), DEADLINE_S, f"the menu of {key} stayed open")
        return f"Orca said {said}"

    def o6_trivia(self):
        s = self.station
        mark = self.speech.mark()
        text = "佐々木小次郎様のトリビアです"
        self.rig.peer_send(wire.trivia(text))
        said = self.speech.wait(mark, [TRIVIA_WINDOW, text], "a trivia arrived")
        s.wait_visible(TRIVIA_WINDOW)
        return f"Orca said {said}"

    def o7_focus_back(self):
        s = self.station
        self.focus_panel_for_the_test()
        if not s.visible(TRIVIA_WINDOW):
            self.rig.peer_send(wire.trivia("二つ目のトリビアです"))
        dialog = s.wait_visible(TRIVIA_WINDOW)
        s.xdo("windowactivate", "--sync", dialog, check=False)
        self.wait_active(TRIVIA_WINDOW, "the trivia dialog")
        mark = self.speech.mark()
        self.press("Return")
        said = self.speech.wait(mark, [PANEL], "Return on the trivia dialog's OK")
        self.wait_active(PANEL, "Return on the trivia dialog's OK")
        for button, keys in (("取消", ["Tab", "Tab", "Return"]), ("送信", ["Return"])):
            s.wait_menu(lambda: self.press("Menu"))
            s.menu_key("d")
            s.wait_visible("ネタ披露")
            self.wait_active("ネタ披露", "the share dialog")
            mark = self.speech.mark()
            self.press(*keys)
            s.wait_hidden("ネタ披露")
            said += self.speech.wait(mark, [PANEL], f"{button} in the share dialog")
            self.wait_active(PANEL, f"{button} in the share dialog")
        return f"Orca said {said}"


def start_orca(rig: Rig, user: SessionUser) -> Speech:
    # The machine has no sound card: speech-dispatcher plays into ALSA's null device, or the
    # speech module waits on an audio output that never comes, and Orca on it.
    config = user.home / ".config" / "speech-dispatcher"
    shutil.copytree("/etc/speech-dispatcher", config)
    with open(config / "speechd.conf", "a") as conf:
        conf.write('\nAudioOutputMethod "alsa"\nAudioALSADevice "null"\n')
    speech = Speech(rig, user)
    prefs = user.home / "orca-prefs"
    prefs.mkdir()
    user.own()
    user.start("orca.log", "orca", "--debug-file", speech.path, "--user-prefs", str(prefs))
    # Orca says that it has started once it listens.
    speech.wait(0, [""], "Orca did not start", timeout=DEADLINE_S * 2)
    return speech


def setup(rig: Rig, resources: Path):
    hosts = rig.lan_with_peer()
    ns, address = hosts[0]
    station = Station(rig, 1, ns, address, NAME)
    station.start_desktop_only()
    rig.start(["openbox"], "openbox.log", env=station.env)
    wait_until(lambda: openbox_ready(rig, station.env), DEADLINE_S, "openbox did not start")
    station.start_trayer()
    rig.stations.append(station)
    user = SessionUser(rig, station, suffix="o")
    locales = user.home / "locale"
    locales.mkdir()
    rig.sh("localedef", "-i", "ja_JP", "-f", "UTF-8", str(locales / "ja_JP.UTF-8"), timeout=120)
    user.extra_env.update(LANG="ja_JP.UTF-8", LOCPATH=str(locales))
    user.start_bus()
    speech = start_orca(rig, user)
    return Group(rig, station, user, speech)


def scenarios(group: Group):
    rows = [
        ("1 the settings dialog, Tab through it", group.o1_settings),
        ("2 the reaction panel reached from another program", group.o2_reach_panel),
        ("3 Space on へぇ～ says the own count", group.o3_own_count),
        ("4 the counts and the total from the panel", group.o4_counts),
        ("5 the menu keys open the menu on its first item", group.o5_menu),
        ("6 a trivia arrives", group.o6_trivia),
    ]
    rows.append(("7 the keyboard goes back where it was", group.o7_focus_back))
    return rows
