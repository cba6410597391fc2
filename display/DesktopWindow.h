#pragma once

#include <QWindow>
#include <Qt>

#include <functional>

class QObject;
class QWidget;

// How the program's windows stand before a window manager. No window is a tool window of
// another (KWin hides the tool windows of a program that is not active, and the program is
// hardly ever active: it shows counts while people work elsewhere); none is listed in a
// task bar or pager; a window the window manager minimises comes straight back, since with
// no task bar entry nothing could bring it back.
namespace DesktopWindow {

// A borderless window of its own: the result bar, the message log, the reaction panel.
Qt::WindowFlags borderless();

// A fixed dialog frame whose title bar has a close button only: no minimise or maximise.
Qt::WindowFlags fixedDialog();

// Keeps `window` out of task bars and pagers at every show, and back on the screen should
// it be minimised.
void keepOnDesktop(QWidget* window);

// The window the window manager names active (_NET_ACTIVE_WINDOW), any program's; 0 when
// none is, or where the window system does not say (offscreen, Wayland, Windows).
WId activeWindow();

// Calls `changed` with the newly active window each time the window manager names another
// one, for as long as `owner` lives. Only on X11; elsewhere it is never called.
void watchActiveWindow(QObject* owner, std::function<void(WId)> changed);

// Asks the window manager to make another program's window active, as a task bar does when
// it is clicked. False where that cannot be asked, or the window is no longer on the screen.
bool activateOther(WId window);
// Asks once more for `window` (as activateOther does) when the window manager has taken
// `gone`, a window just hidden while it had the keyboard, off the screen, should the
// keyboard not be in `window` then. A window manager that reads the hidden window's
// unmapping only after the request for `window` (xfwm4 on a busy machine) still counts the
// hidden window as focused then and passes the keyboard on by its own rule, which puts
// another program's window before the program's own. Asked at that one moment only, the
// answer to the program's own hiding: whatever the user does later stands. Nothing where
// the platform is not X11.
void askAgainWhenWithdrawn(WId gone, WId window);
// Asks the window manager to make the shown window the active one on the user's behalf,
// as a task bar does: for a request that comes with no key or click of the program's own
// (the command line's), which a window manager guarding the focus would otherwise refuse.
// Nothing where the platform is not X11.
void bringForwardAsAsked(QWidget* window);

} // namespace DesktopWindow
