"""One station typed into in Japanese, as Japanese Linux users type: ibus with Mozc on the
station's desktop, romaji typed with xdotool and converted. Mozc will not run as root, so the
station's session (its bus, ibus, Mozc and the program) runs as an unprivileged user with a
home of its own, made for this test and removed with it. What the boxes hold is read through
the accessibility bus, what the station sends through the peer, byte for byte."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from rig import HERE, PORT, Failure, Rig, Station, cp932, wait_until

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


class SessionUser:
    """An unprivileged user with a home of its own, and everything run as that user."""

    def __init__(self, rig: Rig, station: Station):
        self.rig, self.station = rig, station
        self.name = f"{rig.tag}i"
        self.home = Path(tempfile.mkdtemp(prefix="quorvel-input-home-"))
        rig.sh("useradd", "--no-create-home", "--home-dir", str(self.home), "--shell",
               "/usr/sbin/nologin", "--user-group", self.name)
        rig.cleanups.append(self.remove)
        self.uid = int(rig.sh("id", "-u", self.name))
        self.gid = int(rig.sh("id", "-g", self.name))
        config = self.home / ".config" / "mozc"
        config.mkdir(parents=True)
        (config / "ibus_config.textproto").write_text(MOZC_CONFIG)
        (self.home / "runtime").mkdir(mode=0o700)
        for path in [self.home, *self.home.rglob("*")]:
            os.chown(path, self.uid, self.gid)
        self.home.chmod(0o700)

    @property
    def record(self):
        return (self.name, self.uid, self.gid, str(self.home))

    @property
    def env(self):
        return dict(self.station.env, HOME=str(self.home), XDG_RUNTIME_DIR=str(self.home / "runtime"),
                    DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.home / 'bus'}",
                    IBUS_ADDRESS=f"unix:path={self.home / 'ibus'}",
                    # Settings in memory, files only on local disks: nothing of this session
                    # reaches beyond its home (no dconf writes, no gvfs FUSE mount).
                    GSETTINGS_BACKEND="memory", GIO_USE_VFS="local", GVFS_DISABLE_FUSE="1")

    def command(self, *cmd):
        """cmd as this user in the station's namespace, with the session's environment."""
        return ["ip", "netns", "exec", self.station.ns, "setpriv", f"--reuid={self.uid}",
                f"--regid={self.gid}", "--clear-groups", "env", "-i",
                *[f"{k}={v}" for k, v in self.env.items()], *cmd]

    def start(self, log_name, *cmd):
        return self.rig.start(self.command(*cmd), log_name)

    def run(self, *cmd, check=True):
        return self.rig.sh(*self.command(*cmd), check=check, timeout=60)

    def remove(self):
        # Mozc's server leaves the process group it was started in: every process of the
        # user is ended by its id, then the user and its home go.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pids = [int(p) for p in subprocess.run(["pgrep", "-u", str(self.uid)],
                                                   capture_output=True, text=True).stdout.split()]
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 5
            while pids and time.monotonic() < deadline and subprocess.run(
                    ["pgrep", "-u", str(self.uid)], capture_output=True).returncode == 0:
                time.sleep(0.1)
        subprocess.run(["userdel", self.name], capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)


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
        # Family name and given name converted one at a time, as names are typed: Mozc 2.29's
        # dictionary has no 山田太郎 for the whole reading (its first candidate is katakana,
        # then 山田太朗), while やまだ and たろう convert to 山田 and 太郎 in 2.28 and 2.29.
        s.type("yamada")
        s.key("space")   # convert; the next letters confirm it
        s.type("tarou")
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
        return f"yamada + tarou became {NAME}; the peer read {mine!r}; address and port as typed"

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
    user.start("session-dbus.log", "dbus-daemon", "--session",
               f"--address=unix:path={user.home / 'bus'}", "--nofork")
    wait_until((user.home / "bus").exists, 10, "the session bus did not start")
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
