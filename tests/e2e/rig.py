"""The end-to-end rig: a LAN of network namespaces on one bridge (lan.py), stations with the
real program on Xvfb desktops with a notification-area host (station.py, xserver.py),
real input through xdotool, screenshots through ImageMagick (pictures.py), and a plain UDP
peer that records every datagram with its source and sends any bytes. Only the
namespaces' own addresses and loopback are ever sent to.

Everything the rig creates is removed in cleanup(), also when a step fails.
"""
import os
import random
import shutil
import subprocess
import tempfile
import threading
from pathlib import Path

from common import Failure, end_processes
from lan import Lan, remove_namespaces
from xserver import hold_display, remove_x_locks_of


class Rig(Lan):
    def __init__(self, program: Path, artefacts: Path):
        self.program = program
        self.artefacts = artefacts
        self.tag = f"qv{os.getpid() % 100000}"
        self.octet = random.randint(16, 250)
        self.subnet = f"10.77.{self.octet}"
        self.broadcast = f"{self.subnet}.255"
        self.namespaces: list[str] = []
        self.procs: list[subprocess.Popen] = []
        self.tmp = Path(tempfile.mkdtemp(prefix="quorvel-e2e-"))
        self.peer = None
        self.records: list[tuple[float, str, bytes]] = []
        self.lock = threading.Lock()
        self.stations: list = []
        self.desktops: list = []  # every station with a screen, for failure shots
        self.cleanups: list = []  # run first at cleanup, newest first: what a group added
        self.held_locks: list[Path] = []  # X display numbers kept from being taken

    # -- helpers
    def sh(self, *cmd, check=True, env=None, timeout=30):
        result = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f"command failed: {' '.join(cmd)}: {result.stderr.strip()}")
        return result.stdout

    def start(self, cmd, log_name, env=None, stdin=None, stdout=None):
        log = open(self.artefacts / log_name, "wb")
        proc = subprocess.Popen(cmd, env=env, stdin=stdin, stdout=stdout or log, stderr=log,
                                start_new_session=True)
        self.procs.append(proc)
        return proc

    def hold_display(self, number):
        """Keeps an X display number from being taken (a lock file in this process's name);
        removed in cleanup()."""
        lock = hold_display(number)
        if lock:
            self.held_locks.append(lock)

    def copy_for(self, user, source: Path) -> Path:
        """A copy of one of the tree's files (the program, a script) in an unprivileged
        user's home, where that user can run it: the tree itself may lie where only root
        reaches, as a clone under a 0700 folder does (mktemp -d, Debian's home folders).
        The program needs nothing else of the tree: its pictures are built into it."""
        folder = Path(user[3]) / "tree"
        folder.mkdir(mode=0o755, exist_ok=True)
        os.chown(folder, user[1], user[2])
        copy = folder / source.name
        if not copy.exists():
            shutil.copy2(source, copy)
            os.chown(copy, user[1], user[2])
        return copy

    def stations_to_photograph(self):
        return list(self.desktops)

    # -- teardown
    def cleanup(self):
        for step in reversed(self.cleanups):
            try:
                step()
            except Exception as error:  # the rest is removed all the same
                print(f"e2e: cleanup step failed: {error}", flush=True)
        if self.peer and self.peer.poll() is None:
            try:
                self.peer.stdin.write(b"quit\n")
                self.peer.stdin.flush()
            except OSError:
                pass
        end_processes(self.procs, 5)
        remove_namespaces(self.namespaces)
        for lock in self.held_locks:
            lock.unlink(missing_ok=True)
        remove_x_locks_of(self.procs)
        shutil.rmtree(self.tmp, ignore_errors=True)


