#pragma once

#include <QRect>

namespace PrimaryScreen {

// Where the primary screen lies on the desktop, origin included: beside another monitor
// it need not start at 0, 0. Asked for as each window is created, so a change of
// resolution or of monitors before then is honoured.
QRect geometry();

// The part of the primary screen that the desktop's panels leave to windows (the work
// area): a top panel takes the strip at its top edge, and a window put there would be
// covered by it or pushed below it by the window manager.
QRect workArea();

} // namespace PrimaryScreen
