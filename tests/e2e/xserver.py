"""The X side of the rig: Xvfb servers on display numbers of their own and the lock files
that keep those numbers apart from other X servers, and what the tests read of an X server:
its top-level windows, a window's client area and frame, a picture of the screen put
together window by window, whether openbox has taken the screen."""
import os
import re
import select
import subprocess
import time
from pathlib import Path

from common import DEADLINE_S, SCREEN_H, SCREEN_W, Failure, end_processes

# An X server on a loaded machine can take long to set up its screen; one that has said
# nothing after this is stuck, and another is started in its place, a few times at most.
XVFB_START_S = 2 * DEADLINE_S
XVFB_ATTEMPTS = 3


def start_xvfb(start, log_name, extra=()):
    """Starts an Xvfb on a display number of its own and returns it with the number. `start`
    starts a process as the rig's start() does (command, log name, stdout).

    Xvfb picks the number itself (-displayfd: the lowest whose socket it can take, so two
    starting at once never get the same one) and says which on its output. It
    writes no lock file for a number picked that way, and X servers that are given a number
    or pick one by the lock files (mutter's Xwayland, xvfb-run, an `Xvfb :N`) would try to
    take it again: the lock is written for it, in its name, as soon as it has told its
    number. One that tells nothing in time, or ends first, is ended and another started,
    each with a log of its own."""
    failures = []
    for attempt in range(1, XVFB_ATTEMPTS + 1):
        log = log_name if attempt == 1 else log_name.replace(".log", f"-{attempt}.log")
        xvfb = start(["Xvfb", "-displayfd", "1", "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                      "-nolisten", "tcp", "-noreset", *extra], log, stdout=subprocess.PIPE)
        number, why = read_display_number(xvfb, XVFB_START_S)
        if number is not None:
            claim_display(number, xvfb.pid)
            return xvfb, number
        failures.append(f"{log}: {why}")
        end_processes([xvfb], 5)
    raise Failure(f"Xvfb did not start in {XVFB_ATTEMPTS} attempts: {'; '.join(failures)}")


def read_display_number(xvfb, timeout):
    """The number an Xvfb started with -displayfd 1 tells on its output (it may come in
    pieces), or None and why not."""
    told = b""
    deadline = time.monotonic() + timeout
    while not told.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([xvfb.stdout], [], [], left)[0]:
            return None, f"told no display number within {timeout} s"
        chunk = os.read(xvfb.stdout.fileno(), 16)
        if not chunk:
            return None, f"ended (status {xvfb.wait()}) before it told its display number"
        told += chunk
    return int(told), ""


def claim_display(number, pid):
    """Writes the X lock file of a display number in the name of the X server that has it,
    as X servers write their own; left alone when another is there already. Removed with
    the server's other locks once it has ended (remove_x_locks_of)."""
    try:
        with open(f"/tmp/.X{number}-lock", "x") as lock:
            lock.write(f"{pid:>10}\n")
    except FileExistsError:
        pass


def remove_x_locks_of(procs):
    """Removes the X lock files that name one of these processes, all ended by now: those
    written in an Xvfb's name (claim_display), and any an X server left behind."""
    ours = {str(proc.pid) for proc in procs if proc.poll() is not None}
    for lock in Path("/tmp").glob(".X*-lock"):
        try:
            if lock.read_text().strip() in ours:
                lock.unlink()
        except OSError:
            pass



def hold_display(number):
    """Keeps an X display number from being taken, with a lock file as X servers write it
    (this process's id). Returns the lock to remove once done, or None when the number is
    taken already."""
    path = Path(f"/tmp/.X{number}-lock")
    try:
        with open(path, "x") as lock:
            lock.write(f"{os.getpid():>10}\n")
    except FileExistsError:
        return None
    return path


def x_windows(rig, env):
    """The X server's top-level windows, top of the stack first: (id, name, x, y, w, h)."""
    return top_level_windows(rig.sh("xwininfo", "-root", "-children", env=env))


def top_level_windows(tree):
    """The top-level windows in xwininfo's list of the root's children, as x_windows()."""
    windows = []
    for line in tree.splitlines():
        m = re.match(r'\s+(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)).*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s',
                     line)
        if m:
            wid, name, w, h, x, y = m.groups()
            windows.append((wid, name or "", int(x), int(y), int(w), int(h)))
    return windows


def client_area(rig, env, window):
    """Where a window's client area stands on the screen. xdotool adds the offset inside the
    window manager's frame a second time, so this reads xwininfo's absolute corner."""
    info = read_xwininfo(rig.sh("xwininfo", "-id", str(window), check=False, env=env))
    return info[:4] if info else None


def read_xwininfo(out):
    """xwininfo's absolute corner, size and map state, as (x, y, w, h, state), or None."""
    values = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("w", "Width"), ("h", "Height"), ("state", "Map State")):
        m = re.search(rf"{label}:\s+(\S+)", out)
        if m:
            values[key] = m.group(1)
    if len(values) < 5:
        return None
    return (int(values["x"]), int(values["y"]), int(values["w"]), int(values["h"]),
            values["state"])


def frame_extents(rig, env, window):
    """The frame the window manager reports (left, right, top, bottom), None before it does."""
    out = rig.sh("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False, env=env)
    m = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", out)
    return tuple(int(v) for v in m.groups()) if m else None


def compose_screenshot(rig, env, path: Path, width=SCREEN_W, height=SCREEN_H):
    """A picture of every mapped top-level X window at its place, frames included, bottom
    of the stack first. For an X server whose root window cannot be read as a whole
    (Xwayland keeps each window's picture apart)."""
    layers = []
    for index, (wid, name, x, y, w, h) in enumerate(reversed(x_windows(rig, env))):
        if w <= 8 or h <= 8 or name == "mutter guard window":
            continue
        if "IsViewable" not in rig.sh("xwininfo", "-id", wid, check=False, env=env):
            continue
        piece = rig.tmp / f"layer-{index}.png"
        if subprocess.run(["import", "-window", wid, str(piece)], env=env,
                          capture_output=True).returncode == 0:
            layers += [str(piece), "-geometry", f"+{x}+{y}", "-composite"]
    subprocess.run(["convert", "-size", f"{width}x{height}", "xc:#3d3846", *layers, str(path)],
                   check=True, capture_output=True)
    return path



def openbox_ready(rig, env) -> bool:
    """Whether openbox has taken the screen. It names itself (_NET_SUPPORTING_WM_CHECK) early
    in its start, and a window mapped before the rest of its start is done is never shown;
    its list of clients comes once it has taken over the windows already there."""
    return "_NET_CLIENT_LIST(WINDOW)" in rig.sh("xprop", "-root", "_NET_CLIENT_LIST",
                                                check=False, env=env)

