"""One station read as a screen reader reads it: the program on a desktop session bus with
the accessibility bus of at-spi2-core (QT_LINUX_ACCESSIBILITY_ALWAYS_ON, as when a reader
runs), its windows' trees read through pyatspi as Orca reads them, a trivia from the LAN
heard as an event, and the keyboard's way to the tray menu from the reaction panel."""
import json
import subprocess
import threading
import time
from pathlib import Path

from common import HERE, PORT, TRIVIA_WINDOW, Failure, wait_until
from rig import Rig
from station import Station
import wire

DESCRIPTION = ("every window read as Orca reads it, a received trivia heard as an alert, the tray "
               "menu from the keyboard")
PACKAGES = ["at-spi2-core", "python3-pyatspi"]

TIME_LIMIT_S = 180
USER = "読み上げ"
APP = "quorvel"
READER = ["/usr/bin/python3", str(HERE / "a11y_reader.py")]


def nodes(tree, window=None):
    """Every object of the tree as (window name, role, name, description, states)."""
    for node in tree:
        top = window if window is not None else node["name"]
        yield top, node["role"], node["name"], node["description"], node["states"]
        yield from nodes(node["children"], top)


class Group:
    def __init__(self, rig: Rig, station: Station):
        self.rig, self.station = rig, station
        self.heard: list[dict] = []
        self.listener = None

    def tree(self):
        out = self.rig.sh(*READER, "tree", APP, env=self.station.env, timeout=60)
        return json.loads(out) or []

    def read_until(self, wanted, what, timeout=15):
        """Reads the trees again until every (window, role, name, description) in wanted is
        in them: the bridge tells of new windows a little after they are mapped."""
        last = []

        def complete():
            last[:] = [n[:4] for n in nodes(self.tree())]
            return all(any(all(w is None or w == v for w, v in zip(want, n)) for n in last)
                       for want in wanted)
        try:
            wait_until(complete, timeout, "", interval=0.5)
        except Failure:
            missing = [w for w in wanted
                       if not any(all(x is None or x == v for x, v in zip(w, n)) for n in last)]
            raise Failure(f"{what}: a screen reader does not find {missing}; it reads {last}")
        return last

    def a1_settings(self):
        s = self.station
        s.proc = s.start_program(extra_env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        s.wait_visible("設定")
        read = self.read_until([("設定", "text", "ブロードキャスト", None),
                                ("設定", "text", "ユーザ名", None),
                                ("設定", "text", "ポート番号", None),
                                ("設定", "push button", "OK", None)], "the settings dialog")
        texts = [n[2] for n in read if n[0] == "設定" and n[1] == "text"]
        if texts != ["ブロードキャスト", "ユーザ名", "ポート番号"]:
            raise Failure(f"the settings dialog's boxes read {texts}")
        s.enter_settings(self.rig.broadcast, USER, PORT)
        s.wait_hidden("設定")
        return f"the three boxes read by their labels: {texts}"

    def a2_counts(self):
        s = self.station
        s.double_click_tray()
        s.wait_visible("へぇ～")
        self.rig.peer_send(wire.count("花子", 7))
        mine = wire.count(USER, 0)
        wait_until(lambda: (self.rig.peer_send(wire.POLL) or True) and
                   any(r[2] == mine for r in self.rig.seen(0, s.address)), 10,
                   "the station did not answer a poll")
        self.read_until([("結果", None, "花子", "へぇ 7回"), ("結果", None, USER, "へぇ 0回"),
                         ("結果", None, "合計 7", None), ("へぇ～", None, "へぇ 0回", None),
                         ("へぇ～", "push button", "へぇ～", None),
                         ("へぇ～", "push button", "消す", None), ("メッセージ", None, None, None)],
                        "the display windows")
        return ("each bar entry reads its count (花子: へぇ 7回), the total reads 合計 7, the "
                "panel's count へぇ 0回, the log メッセージ")

    def a3_share_dialog(self):
        s = self.station
        s.tray_menu("d")
        dialog = s.wait_visible("ネタ披露")
        self.read_until([("ネタ披露", "text", "ネタ", None),
                         ("ネタ披露", "push button", "取消", None)], "the share dialog")
        s.focus(dialog)
        since = time.time()
        s.type("x")
        s.key("Tab", "Tab", "Return")  # on 取消
        s.wait_hidden("ネタ披露")
        s.tray_menu("d")
        s.focus(s.wait_visible("ネタ披露"))
        s.key("Return")  # the text has the focus again, and Enter in it sends
        announcement = wire.shared(USER)
        wait_until(lambda: any(r[2] == announcement for r in self.rig.seen(since, s.address)), 10,
                   "Enter in the reopened share dialog sent nothing")
        sent = [r[2] for r in self.rig.seen(since, s.address) if r[2].startswith(wire.TRIVIA)]
        if sent != [wire.trivia("x")]:
            raise Failure(f"the station sent the trivia {sent!r}: Enter on 取消 sent it")
        return "the text reads ネタ; Enter on 取消 sent nothing, Enter in the text reopened sent"

    def _read_listener(self):
        for line in self.listener.stdout:
            text = line.decode(errors="replace").strip()
            if text == "ready":
                self.heard.append({"ready": True})
            elif text:
                self.heard.append(json.loads(text))

    def heard_trivia(self, text, since):
        return [e for e in self.heard[since:]
                if e.get("type") == "object:state-changed:showing" and e.get("detail1") == 1
                and e.get("role") == "alert" and e.get("description") == text]

    def a4_trivia_heard(self):
        s = self.station
        # Our own trivia popped the dialog up; a user closes it before the next one comes.
        s.focus(s.wait_visible(TRIVIA_WINDOW))
        s.key("Return")
        s.wait_hidden(TRIVIA_WINDOW)
        self.listener = self.rig.start([*READER, "listen", APP], "a11y-listener.log",
                                       env=self.station.env, stdout=subprocess.PIPE)
        threading.Thread(target=self._read_listener, daemon=True).start()
        wait_until(lambda: self.heard and self.heard[0].get("ready"), 20,
                   "the accessibility listener did not start")
        first = "豆知識です"
        mark = len(self.heard)
        self.rig.peer_send(wire.trivia(first))
        wait_until(lambda: self.heard_trivia(first, mark), 15,
                   f"no screen reader event carried the trivia; heard {self.heard[mark:]}")
        self.read_until([(TRIVIA_WINDOW, "alert", TRIVIA_WINDOW, first),
                         (TRIVIA_WINDOW, None, "トリビア", None)], "the trivia dialog")
        second = "二つ目\r\nの行"
        mark = len(self.heard)
        self.rig.peer_send(wire.trivia(second))
        wait_until(lambda: self.heard_trivia("二つ目\nの行", mark), 15,
                   f"the trivia that replaced one on show was not heard; heard {self.heard[mark:]}")
        return ("a trivia from the LAN was heard as an alert shown with its text; one that "
                "replaced it on show was heard too")


    def a5_menu_keys(self):
        s = self.station
        for name in ["新しいトリビアを頂戴しました。"]:
            if s.visible(name):
                s.focus(s.wait_visible(name))
                s.key("Return")
                s.wait_hidden(name)
        panel = s.wait_visible("へぇ～")
        opened = []
        for key in ["Menu", "shift+F10"]:
            s.focus(panel)
            s.wait_menu(lambda: s.key(key))
            s.key("Escape")
            wait_until(lambda: not any(n == "Quorvel" and g and g[2] > 48 and g[3] > 48
                                       for _, n, g in s.shown_windows()), 5,
                       f"the tray menu opened by {key} did not close on Escape")
            opened.append(key)
        return f"{' and '.join(opened)} on the panel opened the tray menu, beside a tray icon"


def setup(rig: Rig, resources: Path):
    hosts = rig.lan_with_peer()
    ns, address = hosts[0]
    station = Station(rig, 1, ns, address, USER)
    station.start_desktop()
    # The desktop's session bus, which starts the accessibility bus when the program asks
    # for it. Services it starts take its environment: the session's own home and runtime
    # folder, so the accessibility bus's socket is this test's alone.
    runtime = rig.tmp / "session-runtime"
    runtime.mkdir(mode=0o700)
    socket = rig.tmp / "session-bus"
    rig.start(["dbus-daemon", "--session", f"--address=unix:path={socket}", "--nofork"],
              "session-dbus.log", env=dict(station.env, XDG_RUNTIME_DIR=str(runtime)))
    wait_until(socket.exists, 10, "the session bus did not start")
    station.bus = f"unix:path={socket}"
    rig.stations.append(station)
    return Group(rig, station)


def scenarios(group: Group):
    return [
        ("1 the settings dialog reads as labelled boxes", group.a1_settings),
        ("2 the counts read as words", group.a2_counts),
        ("3 the share dialog: named text, Enter on 取消 cancels", group.a3_share_dialog),
        ("4 a received trivia is heard", group.a4_trivia_heard),
        ("5 the menu keys open the tray menu from the panel", group.a5_menu_keys),
    ]
