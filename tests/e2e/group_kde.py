"""A station on KDE Plasma 5.27 on X11 (kwin_x11 with its default options, plasmashell with
its default panel along the bottom edge): the program used through Plasma's own tray and
menu, its windows judged by KWin."""
from pathlib import Path

from common import SCREEN_H, SCREEN_W
from desktop_checks import DesktopChecks, on_desktop
from desktops import Kde
from rig import Rig

DESCRIPTION = "the desktop checks on KDE Plasma on X11 (kwin_x11, plasmashell)"
PACKAGES = ["plasma-workspace", "kwin-x11"]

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
    return on_desktop(rig, Kde, KdeChecks)


def scenarios(checks: KdeChecks):
    return checks.scenarios()
