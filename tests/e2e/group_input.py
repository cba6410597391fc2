"""Stations typed into in Japanese, as Japanese Linux users type: ibus with Mozc on one
station's desktop, fcitx5 with Mozc on another's, romaji typed with xdotool and converted.
Mozc will not run as root, so each station's session (its bus, the input method, Mozc and
the program) runs as an unprivileged user with a home of its own, made for this test and
removed with it. What the boxes hold is read through the accessibility bus, what the
stations send through the peer, byte for byte."""
import json
import re
import time
from pathlib import Path

from common import PORT, Failure, wait_until
from rig import Rig
from session_user import SessionUser
from station import Station
import wire

DESCRIPTION = ("romaji typed and converted by ibus and fcitx5 with Mozc into the name and a "
               "trivia, checked on the wire byte for byte")
PACKAGES = ["ibus", "ibus-mozc", "at-spi2-core", "python3-pyatspi"]
PACKAGES_NO_RECOMMENDS = ["fcitx5", "fcitx5-mozc", "fcitx5-frontend-qt6"]

TIME_LIMIT_S = 300
APP = "quorvel"
TRIVIA = "トリビアです"
MOZC_CONFIG = """engines {
  name : "mozc-jp"
  longname : "Mozc"
  layout : "default"
  layout_variant : ""
  layout_option : ""
  rank : 80
}
active_on_launch: True
"""
# fcitx5 with Mozc as the one input method of its one group, on in every new box.
FCITX5_PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM=mozc

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=mozc
Layout=

[GroupOrder]
0=Default
"""
FCITX5_CONFIG = """[Behavior]
ActiveByDefault=True
ShareInputState=No
"""


class Typist:
    """One station and the session of its user, with one input method."""

    def __init__(self, station: Station, user: SessionUser, method, name, romaji):
        self.station, self.user = station, user
        self.method = method  # QT_IM_MODULE
        self.name, self.romaji = name, romaji


class Group:
    def __init__(self, rig: Rig, typists: list[Typist]):
        self.rig, self.typists = rig, typists
        self.use(typists[0])

    def use(self, typist: Typist):
        self.typist, self.station, self.user = typist, typist.station, typist.user

    def contexts(self):
        """fcitx5's input contexts, from its own list (DebugInfo on its controller): every
        one's id, the ids of those holding the focus, and the list as fcitx5 wrote it."""
        info = self.user.run(
            "dbus-send", "--session", "--print-reply=literal", "--dest=org.fcitx.Fcitx5",
            "/controller", "org.fcitx.Fcitx.Controller1.DebugInfo", check=False)
        found = re.findall(r"IC \[([0-9a-f]+)\] .*focus:(\d)", info)
        return {ic for ic, _ in found}, {ic for ic, focus in found if focus == "1"}, info

    def contexts_before(self):
        """fcitx5's contexts before a window is asked for (for method_ready); None with ibus."""
        return self.contexts()[0] if self.typist.method == "fcitx" else None

    def method_ready(self, window, before=None):
        """Waits until the input method has taken the box with the focus in `window`, a
        window opened after fcitx5's contexts were `before` (None: one shown before, whose
        context fcitx5 has). fcitx5 makes an input context for each new window when it first
        has the focus, on its own time: a key typed before then goes in as it is. Its state
        (fcitx5-remote) is that of the context it focused last, which may be the window
        before's, so the wait is also for the new window's context: one holding the focus,
        or one that was not there before (fcitx5's Qt module tells it of the focus only if
        the window has the focus when the context is made; keys reach the context all the
        same). ibus has one engine for the whole session."""
        if self.typist.method != "fcitx":
            return
        seen = {}

        def taken():
            every, focused, seen["info"] = self.contexts()
            new = before is None or bool(every - before)
            return (bool(focused) or new) and \
                self.user.run("fcitx5-remote", check=False).strip() == "2"
        try:
            wait_until(taken, 15, "", interval=0.2)
        except Failure:
            raise Failure(f"fcitx5 did not take the box with the focus in {window}; its "
                          f"contexts: {seen.get('info', '').strip()!r}") from None

    def focused_button(self, window):
        """The name of the focused push button in the window, or None."""
        out = self.user.run("/usr/bin/python3", str(self.user.reader), "tree", APP,
                            check=False)
        try:
            windows = json.loads(out) or []
        except ValueError:
            return None

        def walk(node):
            if node["role"] == "push button" and "focused" in node["states"]:
                return node["name"]
            for child in node["children"]:
                found = walk(child)
                if found:
                    return found
            return None
        return next((walk(w) for w in windows if w["name"] == window and walk(w)), None)

    def boxes(self):
        """Every text box of the program on show: {(window, name): text}."""
        out = self.user.run("/usr/bin/python3", str(self.user.reader), "texts", APP,
                            check=False)
        try:
            return {(w, n): t for w, n, t in json.loads(out)}
        except ValueError:
            return {}

    def wait_box(self, window, name, text, what):
        seen = {}

        def holds():
            seen.update(self.boxes())
            return seen.get((window, name)) == text
        try:
            wait_until(holds, 15, "", interval=0.3)
        except Failure:
            raise Failure(f"{what}: the box {name} of {window} holds "
                          f"{seen.get((window, name))!r}, not {text!r}") from None

    def sent(self, since, tag):
        return [r[2] for r in self.rig.seen(since, self.station.address) if r[2].startswith(tag)]

    def i1_user_name(self):
        s, address = self.station, self.rig.broadcast
        before = self.contexts_before()
        s.proc = s.start_program(user=self.user.record, extra_env=dict(
            self.user.env, QT_IM_MODULE=self.typist.method, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
        s.focus(s.wait_visible("設定"))
        # The address and the port take keys, not the input method: what is typed with Mozc
        # on is there as typed, at once, with no composition to confirm.
        s.key("Tab", "ctrl+a")
        s.type(address)
        self.wait_box("設定", "ブロードキャスト", address, "the address typed with Mozc on")
        s.key("Tab", "ctrl+a")
        self.method_ready("設定", before)
        # Family name and given name converted one at a time, as names are typed: Mozc 2.29's
        # dictionary has no 山田太郎 for the whole reading (its first candidate is katakana,
        # then 山田太朗), while やまだ and たろう convert to 山田 and 太郎 in 2.28 and 2.29.
        for number, word in enumerate(self.typist.romaji):
            if number:
                s.key("space")   # convert; the next letters confirm it
            s.type(word)
        s.key("space")   # convert
        s.key("Return")  # confirm the conversion, and nothing else
        self.wait_box("設定", "ユーザ名", s.user, "the name converted from romaji")
        s.key("Tab", "ctrl+a")
        s.type(str(PORT))
        self.wait_box("設定", "ポート番号", str(PORT), "the port typed with Mozc on")
        s.key("Tab", "space")  # OK
        s.wait_hidden("設定")
        mine = wire.count(s.user, 0)
        wait_until(lambda: (self.rig.peer_send(wire.POLL) or True) and
                   any(r[2] == mine for r in self.rig.seen(0, s.address)), 10,
                   f"no count under the converted name; the station sent "
                   f"{[r[2] for r in self.rig.seen(0, s.address)]}")
        return (f"{self.typist.method}: {' + '.join(self.typist.romaji)} became {s.user}; the "
                f"peer read {mine!r}; address and port as typed")

    def i2_trivia(self):
        s = self.station
        before = self.contexts_before()
        s.tray_menu("d")
        s.focus(s.wait_visible("ネタ披露"))
        self.method_ready("ネタ披露", before)
        since = time.time()
        s.type("toribia")
        s.key("space")
        s.key("Return")  # confirms the conversion: sends nothing
        self.wait_box("ネタ披露", "ネタ", "トリビア", "the trivia converted from romaji")
        if not s.visible("ネタ披露") or self.sent(since, wire.TRIVIA):
            raise Failure(f"Enter that confirmed a conversion sent {self.sent(since, wire.TRIVIA)!r}")
        s.type("desu")
        s.key("Return")  # confirms the kana as they are
        self.wait_box("ネタ披露", "ネタ", TRIVIA, "the kana confirmed")
        s.key("Return")  # now Enter sends
        announcement = wire.shared(s.user)
        wait_until(lambda: announcement in self.sent(since, wire.MESSAGE), 10,
                   f"the trivia was not shared; the station sent "
                   f"{[r[2] for r in self.rig.seen(since, s.address)]}")
        trivia = self.sent(since, wire.TRIVIA)
        if trivia != [wire.trivia(TRIVIA)]:
            raise Failure(f"the station sent the trivia {trivia!r}")
        return f"{self.typist.method}: toribia + desu became {TRIVIA}; Enter in a composition " \
               f"confirmed only it; the peer read {trivia[0]!r} and {announcement!r}"

    def i3_erased_composition(self):
        s = self.station
        s.tray_menu("d")
        s.focus(s.wait_visible("ネタ披露"))
        self.wait_box("ネタ披露", "ネタ", TRIVIA, "the text kept from the last opening")
        self.method_ready("ネタ披露")
        s.type("toribia")
        s.key(*["BackSpace"] * 4)  # とりびあ, one kana a press
        s.key("Tab")
        # The focus has moved once the button has it; whatever the input method made of the
        # composition on its way out is in the box by then.
        wait_until(lambda: self.focused_button("ネタ披露") == "送信", 15,
                   f"Tab did not reach 送信; the focus is on {self.focused_button('ネタ披露')!r}")
        self.wait_box("ネタ披露", "ネタ", TRIVIA,
                      f"{self.typist.method}: a composition erased with BackSpace, then Tab")
        s.key("Tab", "Return")  # 取消
        s.wait_hidden("ネタ披露")
        return f"{self.typist.method}: toribia erased with BackSpace left {TRIVIA!r} as it was"



def ibus_session(rig: Rig, station: Station) -> SessionUser:
    user = SessionUser(rig, station)
    user.extra_env["IBUS_ADDRESS"] = f"unix:path={user.home / 'ibus'}"
    config = user.home / ".config" / "mozc"
    config.mkdir(parents=True)
    (config / "ibus_config.textproto").write_text(MOZC_CONFIG)
    user.start_bus()
    user.start("ibus.log", "ibus-daemon", "--panel=disable", "--emoji-extension=disable",
               "--config=disable", f"--address=unix:path={user.home / 'ibus'}")

    def mozc_chosen():
        user.run("ibus", "engine", "mozc-jp", check=False)
        return user.run("ibus", "engine", check=False).strip() == "mozc-jp"
    wait_until(mozc_chosen, 20, "ibus did not take Mozc as its engine", interval=0.5)
    return user


def fcitx5_session(rig: Rig, station: Station) -> SessionUser:
    user = SessionUser(rig, station, suffix="f")
    config = user.home / ".config" / "fcitx5"
    config.mkdir(parents=True)
    (config / "profile").write_text(FCITX5_PROFILE)
    (config / "config").write_text(FCITX5_CONFIG)
    user.start_bus()
    # Without its panel (classicui): its icon would share the notification area with the
    # station's. Conversions show in the box itself all the same.
    user.start("fcitx5.log", "fcitx5",
               "--disable=wayland,notificationitem,notifications,classicui,kimpanel")

    def on_bus():
        return user.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.fcitx.Fcitx5", check=False).find("true") >= 0
    wait_until(on_bus, 20, "fcitx5 did not come onto the session bus", interval=0.5)
    return user


def setup(rig: Rig, resources: Path):
    hosts = rig.lan_with_peer()
    typists = []
    for number, (method, name, romaji, session) in enumerate([
            ("ibus", "山田太郎", ("yamada", "tarou"), ibus_session),
            # Mozc's first candidate for すずき alone is スズキ: this name goes in whole.
            ("fcitx", "鈴木一郎", ("suzukiichirou",), fcitx5_session)], start=1):
        ns, address = hosts[number - 1]
        station = Station(rig, number, ns, address, name)
        station.start_desktop()
        rig.stations.append(station)
        typists.append(Typist(station, session(rig, station), method, name, romaji))
    return Group(rig, typists)


def scenarios(group: Group):
    ibus, fcitx5 = group.typists

    def on(typist, step):
        def run():
            group.use(typist)
            return step()
        return run
    return [
        ("1 the user name typed in romaji", on(ibus, group.i1_user_name)),
        ("2 a trivia typed in romaji", on(ibus, group.i2_trivia)),
        ("3 a composition erased with BackSpace is not put in the box",
         on(ibus, group.i3_erased_composition)),
        ("4 fcitx5: the user name typed in romaji", on(fcitx5, group.i1_user_name)),
        ("5 fcitx5: a trivia typed in romaji", on(fcitx5, group.i2_trivia)),
        ("6 fcitx5: a composition erased with BackSpace is not put in the box",
         on(fcitx5, group.i3_erased_composition)),
    ]
