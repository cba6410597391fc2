#pragma once

#include <QRect>

namespace PrimaryScreen {

// Where the primary screen lies on the desktop, origin included: beside another monitor
// it need not start at 0, 0. Asked for as each window is created, so a change of
// resolution or of monitors before then is honoured.
QRect geometry();

} // namespace PrimaryScreen
