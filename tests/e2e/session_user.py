"""A session run as an unprivileged user made for the test: a home of its own (mode 0700)
with a runtime folder, its own session bus, and everything started as that user in a
station's namespace with a clean environment. Some programs refuse to run as root (Mozc,
Orca's speech), and a session of its own keeps what they write away from everything else.
The user, its processes and its home are removed with the rig."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from common import HERE, wait_until
from rig import Rig
from station import Station


class SessionUser:
    """An unprivileged user with a home of its own, and everything run as that user."""

    def __init__(self, rig: Rig, station: Station, suffix="i", extra_env=None):
        self.rig, self.station = rig, station
        self.name = f"{rig.tag}{suffix}"
        self.suffix = suffix
        self.extra_env = dict(extra_env or {})
        self.home = Path(tempfile.mkdtemp(prefix="quorvel-session-home-"))
        rig.sh("useradd", "--no-create-home", "--home-dir", str(self.home), "--shell",
               "/usr/sbin/nologin", "--user-group", self.name)
        rig.cleanups.append(self.remove)
        self.uid = int(rig.sh("id", "-u", self.name))
        self.gid = int(rig.sh("id", "-g", self.name))
        (self.home / "runtime").mkdir(mode=0o700)
        self.home.chmod(0o700)

    def own(self):
        """Gives the user everything written into its home so far."""
        for path in [self.home, *self.home.rglob("*")]:
            os.chown(path, self.uid, self.gid, follow_symlinks=False)

    @property
    def record(self):
        return (self.name, self.uid, self.gid, str(self.home))

    @property
    def reader(self):
        """The accessibility reader, copied where this user can run it: the tree may lie
        where only root reaches."""
        return self.rig.copy_for(self.record, HERE / "a11y_reader.py")

    @property
    def env(self):
        return dict(self.station.env, HOME=str(self.home), XDG_RUNTIME_DIR=str(self.home / "runtime"),
                    DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.home / 'bus'}",
                    # Settings in memory, files only on local disks: nothing of this session
                    # reaches beyond its home (no dconf writes, no gvfs FUSE mount).
                    GSETTINGS_BACKEND="memory", GIO_USE_VFS="local", GVFS_DISABLE_FUSE="1",
                    **self.extra_env)

    def command(self, *cmd, env=None):
        """cmd as this user in the station's namespace, with the session's environment."""
        return ["ip", "netns", "exec", self.station.ns, "setpriv", f"--reuid={self.uid}",
                f"--regid={self.gid}", "--clear-groups", "env", "-i",
                *[f"{k}={v}" for k, v in (env or self.env).items()], *cmd]

    def start(self, log_name, *cmd, stdout=None):
        return self.rig.start(self.command(*cmd), log_name, stdout=stdout)

    def run(self, *cmd, check=True):
        return self.rig.sh(*self.command(*cmd), check=check, timeout=60)

    def start_bus(self):
        """The session's bus, which starts what the session asks for (the accessibility
        bus among them) with the session's environment."""
        self.own()
        self.start(f"session-dbus-{self.suffix}.log", "dbus-daemon", "--session",
                   f"--address=unix:path={self.home / 'bus'}", "--nofork")
        wait_until((self.home / "bus").exists, 10, "the session bus did not start")

    def remove(self):
        # Some daemons leave the process group they were started in: every process of the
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
