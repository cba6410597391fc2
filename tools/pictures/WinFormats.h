#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>

// Writers for the Windows picture formats the program ships, byte by byte, because Qt
// writes neither 4-bit bitmaps nor multi-image icons.
namespace WinFormats {

// The classic 16-colour palette; black is 0, red 9, white 15.
QList<QRgb> palette16();

// A 4-bit bitmap file of an image whose colours are all in the palette.
QByteArray bitmap4(const QImage& image);
// A 24-bit bitmap file.
QByteArray bitmap24(const QImage& image);

// An icon file with one 32x32 16-colour image (alpha 0 becomes transparent) and, when
// withMonochrome is set, a second 32x32 monochrome image that is entirely transparent.
QByteArray icon16(const QImage& image, bool withMonochrome);

} // namespace WinFormats
