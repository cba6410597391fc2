"""A station on Xfce 4.18 (xfwm4, xfce4-panel with its task list and notification area along
the bottom edge, xfce4-notifyd): the program used through the panel's notification area
and its menu, its windows judged by xfwm4, nothing of it in the panel's task list."""
from pathlib import Path

from common import SCREEN_H, SCREEN_W
from desktop_checks import DesktopChecks, on_desktop
from desktops import Xfce
from rig import Rig

DESCRIPTION = "the desktop checks on Xfce (xfwm4, xfce4-panel, xfce4-notifyd)"
PACKAGES = ["xfwm4", "xfce4-panel", "xfce4-notifyd"]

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
    return on_desktop(rig, Xfce, XfceChecks)


def scenarios(checks: XfceChecks):
    return checks.scenarios()
