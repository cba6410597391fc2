"""A desktop's notification service for the trayer desktops: Debian's dunst on a session
bus of the station's own, what it has shown and put away, and the calls the station's
programs make of the service, read from dbus-monitor."""
import json
import re
from pathlib import Path

from common import DEADLINE_S, wait_until
from station import Station

def start_notification_service(station: Station):
    """A session bus of the station's own desktop with Debian's dunst on it, as a desktop's
    notification service. Start it before the program."""
    socket = station.rig.tmp / f"bus-{station.number}"
    station.rig.start(["dbus-daemon", "--session", f"--address=unix:path={socket}", "--nofork"],
                      f"dbus-{station.number}.log")
    wait_until(socket.exists, DEADLINE_S, "the session bus did not start")
    station.bus = f"unix:path={socket}"
    config = station.rig.tmp / f"dunstrc-{station.number}"
    config.write_text("[global]\n    font = IPAGothic 11\n    width = 620\n    height = 400\n"
                      "    origin = top-left\n    offset = 20x120\n    frame_width = 2\n")
    station.rig.start(["dunst", "-config", str(config)], f"dunst-{station.number}.log",
                      env=station.env)
    wait_until(lambda: dunstctl(station, "is-paused", check=False).strip() == "false",
               DEADLINE_S, f"dunst did not start on {station.display}")


def dunstctl(station: Station, *args, check=True):
    return station.rig.sh("dunstctl", *args, check=check, env=station.env)


def notifications_shown(station: Station) -> int:
    return int(dunstctl(station, "count", "displayed", check=False).strip() or 0)


def notification_history(station: Station) -> list[tuple[str, str, str]]:
    """What the notification service was sent and has put away: (program, summary, body)."""
    data = json.loads(dunstctl(station, "history"))["data"]
    entries = [entry for group in data for entry in group]
    return [(e["appname"]["data"], e["summary"]["data"], e["body"]["data"]) for e in entries]



def watch_notification_calls(station: Station) -> Path:
    """Records every call the station's programs make of the notification service."""
    path = station.rig.artefacts / f"notification-calls-{station.number}.log"
    station.rig.start(["dbus-monitor", "--address", station.bus,
                       "type='method_call',interface='org.freedesktop.Notifications'"],
                      path.name)
    # In place once it has become the bus's monitor: it loses its own name then.
    wait_until(lambda: "member=NameLost" in path.read_text(errors="replace"), DEADLINE_S,
               "dbus-monitor did not start")
    return path


def notification_calls(path: Path) -> list[str]:
    """The methods called so far, in order: Notify, CloseNotification, ..."""
    return re.findall(r"member=(\w+)", path.read_text(errors="replace"))
