"""A station on LXQt 1.2 (openbox, lxqt-panel with its default plugins along the bottom
edge, lxqt-notificationd): the program used through the panel's status notifier and its
menu, its windows judged by openbox, nothing of it in the panel's task bar."""
from pathlib import Path

from common import DEADLINE_S, SCREEN_H, SCREEN_W, wait_until
from desktop_checks import DesktopChecks, on_desktop
from desktops import Lxqt
from rig import Rig

DESCRIPTION = "the desktop checks on LXQt (openbox, lxqt-panel, lxqt-notificationd)"
PACKAGES = ["lxqt-panel", "openbox", "lxqt-notificationd"]

TIME_LIMIT_S = 180


class LxqtChecks(DesktopChecks):
    # Openbox keeps minimising in its window menu whatever the frame asks; no button.
    minimise_offered = True
    notification_service = "lxqt-notificati"  # the kernel keeps 15 characters of the name
    PANEL_H = 32

    def panel_box(self):
        return 0, SCREEN_H - self.PANEL_H, SCREEN_W, SCREEN_H

    def icon_box(self):
        # The status notifier and the tray icons beside it; the clock (which turns) left out.
        return SCREEN_W - 300, SCREEN_H - self.PANEL_H, SCREEN_W - 80, SCREEN_H

    def task_box(self):
        # The task bar: right of the desktop switcher and the quick launcher.
        return 260, SCREEN_H - self.PANEL_H, SCREEN_W - 300, SCREEN_H


    def dismiss_notice(self):
        # The notice stands at the top right, over the reaction panel: its close box.
        s = self.station
        notices = wait_until(lambda: [g for w in s.xdo("search", "--onlyvisible", "--class",
                                                         "notificationd", check=False).split()
                                      if (g := s.geometry(w)) and g[3] > 60], DEADLINE_S,
                             "lxqt-notificationd shows no notice")
        for x, y, w, h in notices:
            s.click(x + w - 22, y + 22)
        wait_until(lambda: not s.xdo("search", "--onlyvisible", "--class", "notificationd",
                                     check=False).split(), 10, "the notice did not close")


def setup(rig: Rig, resources: Path):
    return on_desktop(rig, Lxqt, LxqtChecks)


def scenarios(checks: LxqtChecks):
    return checks.scenarios()
