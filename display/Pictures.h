#pragma once

#include <QIcon>
#include <QImage>

// Every count, digit and button face is a picture loaded by number and kind.
namespace Pictures {

enum class Kind
{
    Icon,
    Bitmap
};

inline constexpr int kApplicationIcon = 1;
inline constexpr int kFirstCount = 100;  // count c is 100 + c, c in 0..20
inline constexpr int kFirstDigit = 5100; // digit d is 5100 + d
inline constexpr int kReleasedFace = 6000;
inline constexpr int kPressedFace = 6001;

bool exists(int number, Kind kind);

// A new image of the picture. A number or kind outside the set is a programming error:
// debug builds stop on it, release builds get an empty image.
QImage load(int number, Kind kind);

// The application icon as an icon, for the windows.
QIcon applicationIcon();

// The application icon as the notification area shows it: its black strokes with a white
// outline one pixel wide, so that it stands out on a dark panel (GNOME's black top bar,
// Cinnamon's dark grey) as it does on a light one. Picture 1 itself stays as it is. Panels
// draw their icons at 16 to 24 pixels: the strokes drawn at those sizes (the desktop
// icons) get their own outline there, since a scaled-down 32-pixel one blurs into grey.
inline constexpr int kTraySizes[] = {16, 22, 24, 32};
QImage trayImage(int size = 32);
QIcon trayIcon();

// The file behind a picture, for tests and tools.
QString path(int number, Kind kind);

} // namespace Pictures
