#include "Pictures.h"

#include <QImageReader>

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
    QImageReader reader(path(number, kind));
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

QImage trayImage()
{
    const QImage strokes =
        load(kApplicationIcon, Kind::Icon).convertToFormat(QImage::Format_ARGB32);
    QImage outlined = strokes;
    const auto opaque = [&strokes](int x, int y) {
        return x >= 0 && y >= 0 && x < strokes.width() && y < strokes.height() &&
               qAlpha(strokes.pixel(x, y)) > 0;
    };
    for (int y = 0; y < strokes.height(); ++y) {
        for (int x = 0; x < strokes.width(); ++x) {
            if (opaque(x, y))
                continue;
            bool nextToStroke = false;
            for (int dy = -1; dy <= 1 && !nextToStroke; ++dy)
                for (int dx = -1; dx <= 1 && !nextToStroke; ++dx)
                    nextToStroke = opaque(x + dx, y + dy);
            if (nextToStroke)
                outlined.setPixel(x, y, qRgba(255, 255, 255, 255));
        }
    }
    return outlined;
}

QIcon trayIcon()
{
    return QIcon(QPixmap::fromImage(trayImage()));
}

} // namespace Pictures
