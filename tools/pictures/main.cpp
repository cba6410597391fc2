// Writes every picture of the program into the folder given, named by picture number.
#include "Drawings.h"
#include "WinFormats.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

// Replaces a file of the same name but does not create the folder: if that is missing, the open
// fails. A failure is reported here with its reason, so callers need only keep the result.
bool write(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    // A short write counts as a failure too, hence the comparison with the full size.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(file.fileName()),
                     qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// Encodes in memory, so that PNGs go through write() like the other formats.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QGuiApplication, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // Gathered with &=, which always evaluates its right side, so one failed file does not stop
    // the rest.
    bool ok = true;
    // Counts 0 to 20 become 100.ico to 120.ico.
    for (int count = 0; count <= 20; ++count)
        ok &= write(dir, QStringLiteral("%1.ico").arg(100 + count),
                    WinFormats::icon16(Drawings::countPicture(count), true));
    for (int digit = 0; digit <= 9; ++digit)
        ok &= write(dir, QStringLiteral("%1.bmp").arg(5100 + digit),
                    WinFormats::bitmap4(Drawings::digitPicture(digit)));
    ok &= write(dir, QStringLiteral("6000.bmp"), WinFormats::bitmap24(Drawings::buttonFace(false)));
    ok &= write(dir, QStringLiteral("6001.bmp"), WinFormats::bitmap24(Drawings::buttonFace(true)));
    ok &=
        write(dir, QStringLiteral("1.ico"), WinFormats::icon16(Drawings::applicationIcon(), false));
    // The same icon for desktop menus, one size each as the icon theme wants them.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        ok &=
            write(dir, QStringLiteral("1-%1.png").arg(size), png(Drawings::applicationIcon(size)));
    return ok ? 0 : 1;
}
