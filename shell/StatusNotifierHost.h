#pragma once

// What the StatusNotifier host in this session does with clicks on the icon. Most hosts
// (Plasma, LXQt, Xfce's panel) send one Activate for every left click, so a double-click
// arrives as two. GNOME Shell's AppIndicator extension opens the icon's menu on a single
// click and sends one Activate for a whole double-click: waiting there for a second one
// would leave the windows out of reach.
namespace StatusNotifierHost {

// Whether the host sends a double-click as one Activate. Asked of the session bus: the
// process that owns the StatusNotifier watcher. False without a bus or a watcher.
bool foldsDoubleClick();

} // namespace StatusNotifierHost
