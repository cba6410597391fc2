"""One station typed into in Japanese, as Japanese Linux users type: ibus with Mozc on the
station's desktop, romaji typed with xdotool and converted. Mozc will not run as root, so the
station's session (its bus, ibus, Mozc and the program) runs as an unprivileged user with a
home of its own, made for this test and removed with it. What the boxes hold is read through
the accessibility bus, what the station sends through the peer, byte for byte."""
import json
import time
from pathlib import Path

from rig import HERE, PORT, Failure, Rig, Station, cp932, wait_until
from session_user import SessionUser

TIME_LIMIT_S = 180
APP = "quorvel"
NAME = "山田太郎"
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


class Group:
    def __init__(self, rig: Rig, station: Station, user: SessionUser):
        self.rig, self.station, self.user = rig, station, user

    def boxes(self):
        """Every text box of the program on show: {(window, name): text}."""
        out = self.user.run("/usr/bin/python3", str(HERE / "a11y_reader.py"), "texts", APP,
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
        s.proc = s.start_program(user=self.user.record, extra_env=dict(
            self.user.env, QT_IM_MODULE="ibus", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
        s.focus(s.wait_visible("設定"))
        # The address and the port take keys, not the input method: what is typed with Mozc
        # on is there as typed, at once, with no composition to confirm.
        s.key("Tab", "ctrl+a")
        s.type(address)
        self.wait_box("設定", "ブロードキャスト", address, "the address typed with Mozc on")
        s.key("Tab", "ctrl+a")
        s.type("yamadatarou")
        s.key("space")   # convert
        s.key("Return")  # confirm the conversion, and nothing else
        self.wait_box("設定", "ユーザ名", NAME, "the name converted from romaji")
        s.key("Tab", "ctrl+a")
        s.type(str(PORT))
        self.wait_box("設定", "ポート番号", str(PORT), "the port typed with Mozc on")
        s.key("Tab", "space")  # OK
        s.wait_hidden("設定")
        mine = b"[HE]" + cp932(NAME) + b":0"
        wait_until(lambda: (self.rig.peer_send(b"[US]") or True) and
                   any(r[2] == mine for r in self.rig.seen(0, s.address)), 10,
                   f"no count under the converted name; the station sent "
                   f"{[r[2] for r in self.rig.seen(0, s.address)]}")
        return f"yamadatarou became {NAME}; the peer read {mine!r}; address and port as typed"

    def i2_trivia(self):
        s = self.station
        s.tray_menu("d")
        s.focus(s.wait_visible("ネタ披露"))
        since = time.time()
        s.type("toribia")
        s.key("space")
        s.key("Return")  # confirms the conversion: sends nothing
        self.wait_box("ネタ披露", "ネタ", "トリビア", "the trivia converted from romaji")
        if not s.visible("ネタ披露") or self.sent(since, b"[TR]"):
            raise Failure(f"Enter that confirmed a conversion sent {self.sent(since, b'[TR]')!r}")
        s.type("desu")
        s.key("Return")  # confirms the kana as they are
        self.wait_box("ネタ披露", "ネタ", TRIVIA, "the kana confirmed")
        s.key("Return")  # now Enter sends
        announcement = b"[MS]" + cp932(NAME + "様より新しいトリビアを頂戴しました。")
        wait_until(lambda: announcement in self.sent(since, b"[MS]"), 10,
                   f"the trivia was not shared; the station sent "
                   f"{[r[2] for r in self.rig.seen(since, s.address)]}")
        trivia = self.sent(since, b"[TR]")
        if trivia != [b"[TR]" + cp932(TRIVIA)]:
            raise Failure(f"the station sent the trivia {trivia!r}")
        return f"toribia + desu became {TRIVIA}; Enter in a composition confirmed only it; " \
               f"the peer read {trivia[0]!r} and {announcement!r}"


def setup(rig: Rig, resources: Path):
    hosts = rig.create_lan()
    rig.start_peer(hosts[4][0])
    ns, address = hosts[0]
    station = Station(rig, 1, ns, address, NAME)
    station.start_desktop()
    rig.stations.append(station)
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
    return Group(rig, station, user)


def scenarios(group: Group):
    return [
        ("1 the user name typed in romaji", group.i1_user_name),
        ("2 a trivia typed in romaji", group.i2_trivia),
    ]
