"""A station on KDE Plasma 5.27 on X11 (kwin_x11 with its default options, plasmashell with
its default panel along the bottom edge): the program used through Plasma's own tray and
menu, its windows judged by KWin."""
from pathlib import Path

from common import PORT, SCREEN_H, SCREEN_W
from desktop_checks import DesktopChecks
from desktops import Kde
from rig import Rig
from station import Station

TIME_LIMIT_S = 180


class KdeChecks(DesktopChecks):
    minimise_offered = True  # KWin ignores the frame's hint, the program restores it
    notification_service = "plasmashell"
    PANEL_H = 44

    def panel_box(self):
        return 0, SCREEN_H - self.PANEL_H, SCREEN_W, SCREEN_H

    def icon_box(self):
        # The system tray, the clock (which turns) left out.
        return SCREEN_W - 400, SCREEN_H - self.PANEL_H, SCREEN_W - 160, SCREEN_H

    def task_box(self):
        return 0, SCREEN_H - self.PANEL_H, SCREEN_W - 400, SCREEN_H


def setup(rig: Rig, resources: Path):
    hosts = rig.create_lan()
    rig.start_peer(hosts[4][0])
    ns, address = hosts[0]
    station = Station(rig, 1, ns, address, DesktopChecks.USER, notifier=True)
    station.start_desktop_only()
    desktop = Kde(rig, station)
    desktop.start_desktop()
    rig.stations.append(station)
    return KdeChecks(rig, station, desktop, PORT)


def scenarios(checks: KdeChecks):
    return checks.scenarios()
