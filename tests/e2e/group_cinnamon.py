"""A station on Cinnamon 5.6 (its own window manager and dark grey panel along the bottom,
xapp-sn-watcher for StatusNotifier items) on Xvfb: the icon found in the dark panel's pixels
and its contrast, the panel's menu and each of its items, the windows shown by a
double-click (two Activate) at the top of the screen while another X client is active, none
in the window list, a health notice read back from Cinnamon's own notification service."""
import json
import re
from pathlib import Path

from common import SCREEN_H, SCREEN_W, Failure, wait_until
from desktops import CinnamonDesktop
import group_mate
from rig import Rig

DESCRIPTION = "Cinnamon with xapp-sn-watcher: the same checks on its dark bottom panel"
PACKAGES_NO_RECOMMENDS = ["cinnamon", "xapp-sn-watcher"]

TIME_LIMIT_S = 240
USER = "佐々木小次郎"


class Group(group_mate.Group):
    NOTIFIER = "cinnamon"
    NOTICE_BOX = (840, 72, 1140, 105)

    def find_panel(self):
        # The work area ends where the panel begins, once the panel has been drawn.
        x, y, w, h = wait_until(lambda: (lambda a: a if a[1] + a[3] < SCREEN_H else None)(
            self.desktop.work_area()), 30, "no panel along the bottom of Cinnamon's screen")
        return (None, 0, y + h, SCREEN_W, SCREEN_H - y - h)

    def menu_beside_panel(self, y, h):
        """Above a bottom panel."""
        return y + h >= self.panel[2] - 10

    def expect_work_area(self, wanted):
        # The panel is at the bottom: the windows stand at the top of the screen, as ever.
        if wanted["結果"][:2] != (0, 0):
            raise Failure(f"the work area {self.desktop.work_area()} does not start at 0, 0")

    def window_list_titles(self):
        # Cinnamon's window list applet lists the interesting windows that do not skip the
        # task bar: asked of Cinnamon itself.
        out = self.desktop.run(
            "dbus-send", "--session", "--print-reply", "--dest=org.Cinnamon", "/org/Cinnamon",
            "org.Cinnamon.Eval", "string:global.get_window_actors().map(a => a.meta_window)"
            ".filter(w => Main.isInteresting(w) && !w.is_skip_taskbar())"
            ".map(w => w.get_title())", check=False)
        m = re.search(r'boolean true\s+string "(.*)"', out, re.S)
        if not m:
            return None
        return json.loads(m.group(1).replace('\\"', '"'))

    def m1_icon_in_panel(self):
        summary = super().m1_icon_in_panel()
        if self.find_icon("m1-contrast")[5] > 110:
            raise Failure("Cinnamon's panel is not the dark one this group is about")
        return summary


def setup(rig: Rig, resources: Path):
    return group_mate.in_holder(rig, CinnamonDesktop, Group, USER, "Cinnamon")


def scenarios(group: Group):
    return [
        ("1 the icon stands out in Cinnamon's dark panel", group.m1_icon_in_panel),
        ("2 a double-click shows the windows", group.m2_double_click_shows_windows),
        ("3 the panel's menu: each item", group.m3_menu_items),
        ("4 a health notice through Cinnamon's own service", group.m4_notice),
        ("5 the program's key, then the menu key", group.m6_program_key),
        ("6 exit through the panel's menu", group.m5_exit),
    ]
