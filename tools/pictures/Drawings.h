#pragma once

#include <QImage>

// The program's pictures, drawn the same way every time.
namespace Drawings {

// 32x32 two-digit seven-segment count, 0..20; white segments, red for 20.
QImage countPicture(int count);
// 9x13 red one-pixel seven-segment digit on black.
QImage digitPicture(int digit);
// 320x180 reaction button, released (dome cap) or pressed (flat cap).
QImage buttonFace(bool pressed);
// 32x32 application icon: the reaction word in thin black strokes on transparency.
QImage applicationIcon();
// The same strokes drawn afresh at size x size pixels (32 gives the icon above), smoothed,
// for desktops that show the icon bigger or smaller.
QImage applicationIcon(int size);

} // namespace Drawings
