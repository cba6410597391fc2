#include "Drawings.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include <array>

namespace Drawings {

namespace {

// Segments a..g of each digit.
constexpr std::array<unsigned, 10> kSegments = {
    0b0111111, 0b0000110, 0b1011011, 0b1001111, 0b1100110,
    0b1101101, 0b1111101, 0b0000111, 0b1111111, 0b1101111,
};

bool lit(int digit, int segment)
{
    return (kSegments[size_t(digit)] >> segment) & 1u;
}

// One digit in the box [left, right] x [top, bottom], segments `thick` pixels thick. The
// vertical segments run the full half height, so lit segments join without gaps.
void drawDigit(QImage& image, int digit, int left, int top, int right, int bottom, int thick,
               QRgb colour)
{
    const int midTop = (top + bottom) / 2 - thick / 2;
    const int midBottom = midTop + thick - 1;
    auto fill = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                image.setPixel(x, y, colour);
    };
    if (lit(digit, 0)) // a
        fill(left, top, right, top + thick - 1);
    if (lit(digit, 1)) // b
        fill(right - thick + 1, top, right, midBottom);
    if (lit(digit, 2)) // c
        fill(right - thick + 1, midTop, right, bottom);
    if (lit(digit, 3)) // d
        fill(left, bottom - thick + 1, right, bottom);
    if (lit(digit, 4)) // e
        fill(left, midTop, left + thick - 1, bottom);
    if (lit(digit, 5)) // f
        fill(left, top, left + thick - 1, midBottom);
    if (lit(digit, 6)) // g
        fill(left, midTop, right, midBottom);
}

const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kRed = qRgb(255, 0, 0);

} // namespace

QImage countPicture(int count)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(kBlack);
    const QRgb clear = qRgba(0, 0, 0, 0);
    for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
        const int dx = x == 0 ? 1 : -1;
        const int dy = y == 0 ? 1 : -1;
        image.setPixel(x, y, clear);
        image.setPixel(x + dx, y, clear);
        image.setPixel(x, y + dy, clear);
    }
    const QRgb colour = count == 20 ? kRed : kWhite;
    drawDigit(image, count / 10, 3, 3, 13, 28, 3, colour);
    drawDigit(image, count % 10, 18, 3, 28, 28, 3, colour);
    return image;
}

QImage digitPicture(int digit)
{
    QImage image(9, 13, QImage::Format_RGB32);
    image.fill(kBlack);
    drawDigit(image, digit, 1, 1, 7, 11, 1, kRed);
    return image;
}

namespace {

const QColor kSky(51, 204, 255);
const QColor kCream(255, 255, 204);
constexpr double kCentre = 160;
constexpr double kDrumRx = 118;
constexpr double kDrumRy = 26;
constexpr double kDrumTop = 112;    // centre line of the drum's top ellipse
constexpr double kDrumBottom = 146; // centre line of its bottom ellipse
constexpr double kCapRx = 82;
constexpr double kCapRy = 17;

// Fills area in cream and draws only the lines of outline, so closing edges stay unseen.
void fillAndOutline(QPainter& p, const QPainterPath& area, const QPainterPath& outline)
{
    const QPen pen = p.pen();
    p.setPen(Qt::NoPen);
    p.setBrush(kCream);
    p.drawPath(area);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
}

void drawDrum(QPainter& p)
{
    QPainterPath body;
    body.moveTo(kCentre - kDrumRx, kDrumTop);
    body.lineTo(kCentre - kDrumRx, kDrumBottom);
    body.arcTo(QRectF(kCentre - kDrumRx, kDrumBottom - kDrumRy, 2 * kDrumRx, 2 * kDrumRy), 180,
               180);
    body.lineTo(kCentre + kDrumRx, kDrumTop);
    body.arcTo(QRectF(kCentre - kDrumRx, kDrumTop - kDrumRy, 2 * kDrumRx, 2 * kDrumRy), 0, -180);
    p.setBrush(kSky);
    p.drawPath(body);
    p.drawEllipse(QPointF(kCentre, kDrumTop), kDrumRx, kDrumRy);

    // Four lamps along the curved front, narrower towards the sides.
    p.setBrush(Qt::white);
    for (const double angle : {-0.95, -0.32, 0.32, 0.95}) {
        const double x = kCentre + kDrumRx * 0.82 * std::sin(angle);
        const double y = (kDrumTop + kDrumBottom) / 2 + kDrumRy * 0.8 * std::cos(angle) + 2;
        p.drawEllipse(QPointF(x, y), 9 * std::cos(angle) + 2, 5);
    }
}

// The cap's socket: the front half of its base ellipse, the same in both faces. Only the
// arc is outlined; the cap above continues it without a seam.
void drawCapBase(QPainter& p)
{
    const QRectF base(kCentre - kCapRx, kDrumTop - kCapRy, 2 * kCapRx, 2 * kCapRy);
    QPainterPath front;
    front.moveTo(kCentre - kCapRx, kDrumTop);
    front.arcTo(base, 180, 180);
    fillAndOutline(p, front, front);
}

void drawCapTop(QPainter& p, bool pressed)
{
    QPainterPath outline;
    outline.moveTo(kCentre - kCapRx, kDrumTop);
    if (pressed) {
        const double rim = kDrumTop - 12;
        outline.lineTo(kCentre - kCapRx, rim);
        outline.arcTo(QRectF(kCentre - kCapRx, rim - kCapRy, 2 * kCapRx, 2 * kCapRy), 180, -180);
        outline.lineTo(kCentre + kCapRx, kDrumTop);
    } else {
        outline.cubicTo(kCentre - kCapRx, -8, kCentre + kCapRx, -8, kCentre + kCapRx, kDrumTop);
    }
    QPainterPath area = outline;
    area.closeSubpath();
    fillAndOutline(p, area, outline);
    if (pressed) {
        const double rim = kDrumTop - 12;
        p.setBrush(kCream);
        p.drawEllipse(QPointF(kCentre, rim), kCapRx, kCapRy);
    } else {
        // A soft highlight on the dome.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 240));
        p.drawEllipse(QPointF(kCentre - 32, 52), 14, 9);
    }
}

} // namespace

QImage buttonFace(bool pressed)
{
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 2.5));
        drawDrum(p);
        drawCapBase(p);
        // The cap is drawn only above the drum's centre line, so both faces are the same
        // pixel for pixel below it and pressing shows nothing but the cap sinking.
        p.setClipRect(QRectF(0, 0, 320, kDrumTop));
        drawCapTop(p, pressed);
    }
    return image;
}

namespace {

// The reaction word へぇ～ as strokes on a 32-unit grid; every size of the icon is drawn
// from these same strokes.
const std::array<QPolygon, 4> kIconStrokes = {
    QPolygon({{1, 19}, {4, 15}, {6, 12}, {7, 12}, {9, 15}, {12, 19}, {14, 22}}), // へ
    QPolygon(QList<QPoint>{{18, 11}, {20, 12}}), // ぇ: the short tick, then the small え
    QPolygon({{16, 16}, {21, 15}, {17, 21}, {16, 23}, {19, 19}, {20, 22}, {23, 23}}),
    QPolygon({{24, 18}, {25, 16}, {27, 16}, {28, 18}, {29, 19}, {30, 18}, {31, 15}}), // ～
};

} // namespace

QImage applicationIcon()
{
    // The program's own icon: 16 colours, so one-pixel strokes without smoothing.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 0));
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 1));
    for (const QPolygon& stroke : kIconStrokes)
        p.drawPolyline(stroke);
    return image;
}

QImage applicationIcon(int size)
{
    if (size == 32)
        return applicationIcon();
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 0));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The strokes stay as thin as on the small icon, in proportion; below 32 pixels a
    // stroke keeps one pixel's width so that it does not fade out.
    const double scale = size / 32.0;
    // The 32-unit grid names pixels; their centres are half a unit in.
    p.scale(scale, scale);
    p.translate(0.5, 0.5);
    p.setPen(
        QPen(Qt::black, std::max(1.0, scale) / scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const QPolygon& stroke : kIconStrokes)
        p.drawPolyline(stroke);
    return image;
}

} // namespace Drawings
