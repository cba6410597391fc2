#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Window places and sizes are designed in twips, 15 to the pixel at 96 dots per inch.
// They become Qt's logical pixels, which Qt itself scales on high-density screens.
namespace Twips {

constexpr int kPerPixel = 15;

constexpr int px(int twips)
{
    return (twips + (twips >= 0 ? kPerPixel / 2 : -kPerPixel / 2)) / kPerPixel;
}

constexpr int twips(int pixels)
{
    return pixels * kPerPixel;
}

inline QRect rect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

} // namespace Twips
