#pragma once

#include <Qt>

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

} // namespace DesktopWindow
