"""What every part of the end-to-end rig shares: the one deadline of its waits, the failure
a step reports, the screen and where the program's windows stand on it, and the ending of
the processes the rig started."""
import os
import signal
import subprocess
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PORT = 5150
SCREEN_W, SCREEN_H = 1280, 800
USERS = ["alice", "ボブ", "carol"]
HUMAN_PAUSE_S = 0.6
# The one deadline of every wait on a condition: far above what a loaded two-core machine
# takes, so that only a stall misses it. Waits return as soon as the condition holds.
DEADLINE_S = 30
# A station polls the LAN this often; what it judges of the network comes in whole periods.
POLL_PERIOD_S = 15

# Places on the screen, from the windows' designed geometry on a 1280-pixel screen.
PANEL_LEFT, PANEL_TOP = SCREEN_W - 409, 303
BTN_HE = (PANEL_LEFT + 16 + 140, PANEL_TOP + 8 + 84)
BTN_HIDE = (PANEL_LEFT + 312 + 40, PANEL_TOP + 56 + 28)
FRAME_TOTAL_LEFT = SCREEN_W - 137
DISPLAY_WINDOWS = ["結果", "へぇ～", "Form1"]
TRIVIA_WINDOW = "新しいトリビアを頂戴しました。"


class Failure(Exception):
    pass


def wait_until(predicate, timeout, message, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(message)
        time.sleep(interval)



def end_processes(procs, grace_s):
    """Ends each process's group, newest first: asked to, then killed after grace_s."""
    for proc in reversed(procs):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    deadline = time.monotonic() + grace_s
    for proc in procs:
        try:
            proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()

