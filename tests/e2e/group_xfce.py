"""A station on Xfce 4.18 (xfwm4, xfce4-panel with its task list and notification area along
the bottom edge, xfce4-notifyd): the program used through the panel's notification area
and its menu, its windows judged by xfwm4, nothing of it in the panel's task list."""
from pathlib import Path

from common import PORT, SCREEN_H, SCREEN_W
from desktop_checks import DesktopChecks
from desktops import Xfce
from rig import Rig
from station import Station

TIME_LIMIT_S = 180


class XfceChecks(DesktopChecks):
    minimise_offered = False
    notification_service = "xfce4-notifyd"
    PANEL_H = 32

    def panel_box(self):
        return 0, SCREEN_H - self.PANEL_H, SCREEN_W, SCREEN_H

    def icon_box(self):
        # The notification area, at the right end.
        return SCREEN_W - 300, SCREEN_H - self.PANEL_H, SCREEN_W, SCREEN_H

    def task_box(self):
        return 0, SCREEN_H - self.PANEL_H, SCREEN_W - 300, SCREEN_H


def setup(rig: Rig, resources: Path):
    hosts = rig.create_lan()
    rig.start_peer(hosts[4][0])
    ns, address = hosts[0]
    station = Station(rig, 1, ns, address, DesktopChecks.USER, notifier=True)
    station.start_desktop_only()
    desktop = Xfce(rig, station)
    desktop.start_desktop()
    rig.stations.append(station)
    return XfceChecks(rig, station, desktop, PORT)


def scenarios(checks: XfceChecks):
    return checks.scenarios()
