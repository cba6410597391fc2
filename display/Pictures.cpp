#include "Pictures.h"

#include <QImageReader>
#include <QPainter>

// The pictures live in a static library; referencing their initialiser keeps the linker
// from dropping them.
static void initPictureResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    Q_UNUSED(done);
}

namespace Pictures {

bool exists(int number, Kind kind)
{
    if (kind == Kind::Icon)
        return number == kApplicationIcon || (number >= kFirstCount && number <= kFirstCount + 20);
    return (number >= kFirstDigit && number <= kFirstDigit + 9) || number == kReleasedFace ||
           number == kPressedFace;
}

QString path(int number, Kind kind)
{
    initPictureResources();
    return QStringLiteral(":/pictures/%1.%2").arg(number).arg(kind == Kind::Icon ? u"ico" : u"bmp");
}

QImage load(int number, Kind kind)
{
    if (!exists(number, kind)) {
        Q_ASSERT_X(false, "Pictures::load", "no such picture");
        return {};
    }
    // Only the file's own format: left to guess, Qt asks every image plugin installed whether
    // it reads the file before trying its own bitmap reader, and so loads the JPEG and GIF
    // plugins and libjpeg for nothing (170 KB of their code resident, and their loading).
    QImageReader reader(path(number, kind), kind == Kind::Icon ? "ico" : "bmp");
    reader.setAutoDetectImageFormat(false);
    if (kind == Kind::Bitmap)
        return reader.read();
    // An icon file may hold a monochrome image beside the colour one; take the richest.
    QImage best;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        if (best.isNull() || image.depth() > best.depth())
            best = image;
    }
    return best;
}

QIcon applicationIcon()
{
    return QIcon(QPixmap::fromImage(load(kApplicationIcon, Kind::Icon)));
}

QImage trayImage(int size)
{
    QImageReader png(QStringLiteral(":/pictures/1-%1.png").arg(size), "png");
    png.setAutoDetectImageFormat(false); // as in load()
    const QImage strokes = (size == 32 ? load(kApplicationIcon, Kind::Icon) : png.read())
                               .convertToFormat(QImage::Format_ARGB32);
    // A white halo as opaque as the strokes next to it, and the strokes drawn over it.
    QImage outlined(strokes.size(), QImage::Format_ARGB32);
    outlined.fill(Qt::transparent);
    for (int y = 0; y < strokes.height(); ++y) {
        for (int x = 0; x < strokes.width(); ++x) {
            int alpha = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (strokes.valid(x + dx, y + dy))
                        alpha = std::max(alpha, qAlpha(strokes.pixel(x + dx, y + dy)));
            outlined.setPixel(x, y, qRgba(255, 255, 255, alpha));
        }
    }
    QPainter painter(&outlined);
    painter.drawImage(0, 0, strokes);
    return outlined;
}

QIcon trayIcon()
{
    QIcon icon;
    for (int size : kTraySizes)
        icon.addPixmap(QPixmap::fromImage(trayImage(size)));
    return icon;
}

} // namespace Pictures
