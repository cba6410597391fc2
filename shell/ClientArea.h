#pragma once

#include <QRect>

class QWidget;

// Client areas at fixed places on the screen, whatever frame the window manager adds.
// Some window managers (mutter on Xwayland among them) put the frame where the client area
// was asked for, which leaves the client area a title bar lower. Once the window manager
// reports the frame it gave, the window is moved so that the client area stands where it
// was wanted. Without a window manager, or with one that honours the place, nothing moves.
namespace ClientArea {

// Sets the window's client area to `wanted` (screen coordinates) and puts it back there
// in the moments after every show, should the window manager's frame push it aside.
void place(QWidget* window, const QRect& wanted);

} // namespace ClientArea
