/*
 * Encodes a QImage as the bytes of a Windows bitmap or icon, built in memory and returned as a
 * QByteArray. Pixels are first packed into padded, bottom-up rows; an info header, the palette if
 * there is one, and those rows then form one block. A bitmap puts a file header before its block,
 * while an icon puts a directory before one or two blocks. Sizes and offsets in the headers are
 * computed from the packed data, so the order of writes must match them.
 */
#include "WinFormats.h"

#include <QBuffer>
#include <QDataStream>

namespace WinFormats {

namespace {

constexpr int kInfoHeaderSize = 40;

// QDataStream starts out big-endian, so each stream must pass through here before its first
// multi-byte number. The setting stays with the stream for later writes.
QDataStream& le(QDataStream& s)
{
    s.setByteOrder(QDataStream::LittleEndian);
    return s;
}

// Rows are padded to a multiple of four bytes. Nine pixels at 24 bits are 216 bits, giving (216 +
// 31) / 32 = 7 words, or 28 bytes: 27 of colour and one of padding.
int rowBytes(int width, int bits)
{
    return ((width * bits + 31) / 32) * 4;
}

// Alpha is ignored and the match must be exact. A colour outside the palette ends the program
// instead of being rounded to a near one.
int paletteIndex(QRgb pixel)
{
    const QList<QRgb> colours = palette16();
    for (int i = 0; i < colours.size(); ++i) {
        if (qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)) == colours[i])
            return i;
    }
    qFatal("colour %08x is not in the 16-colour palette", pixel);
}

void writeInfoHeader(QDataStream& s, int width, int height, int bits, int imageBytes,
                     int coloursUsed)
{
    s << quint32(kInfoHeaderSize) << qint32(width) << qint32(height) << quint16(1) << quint16(bits)
      << quint32(0) << quint32(imageBytes) << qint32(0) << qint32(0) << quint32(coloursUsed)
      << quint32(0);
}

void writePalette(QDataStream& s, const QList<QRgb>& colours)
{
    for (QRgb c : colours)
        s << quint8(qBlue(c)) << quint8(qGreen(c)) << quint8(qRed(c)) << quint8(0);
}

// Rows bottom-up, 4 bits a pixel, high nibble first.
QByteArray pixels4(const QImage& image)
{
    const int stride = rowBytes(image.width(), 4);
    QByteArray bits(stride * image.height(), 0);
    for (int y = 0; y < image.height(); ++y) {
        char* row = bits.data() + (image.height() - 1 - y) * stride;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Transparent pixels get index 0, black, whatever their hidden colour, so they never
            // reach the fatal palette check.
            const int index = qAlpha(pixel) == 0 ? 0 : paletteIndex(pixel);
            // The OR relies on the zeroed buffer. Pixel 5 goes into the low nibble of byte 2,
            // beside pixel 4 in the high one.
            row[x / 2] = char(row[x / 2] | (x % 2 == 0 ? index << 4 : index));
        }
    }
    return bits;
}

// The AND mask: a set bit is a transparent pixel.
QByteArray mask(const QImage& image, bool allTransparent)
{
    const int stride = rowBytes(image.width(), 1);
    QByteArray bits(stride * image.height(), 0);
    for (int y = 0; y < image.height(); ++y) {
        char* row = bits.data() + (image.height() - 1 - y) * stride;
        for (int x = 0; x < image.width(); ++x) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (allTransparent || qAlpha(image.pixel(x, y)) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
    }
    return bits;
}

// The pixelOffset argument counts from the start of dib; the 14 bytes written here are added to
// it. For bitmap4 that gives 14 + 40 + 64 = 118.
QByteArray fileHeaderAnd(const QByteArray& dib, int pixelOffset)
{
    QByteArray file;
    QDataStream s(&file, QIODevice::WriteOnly);
    le(s) << quint8('B') << quint8('M') << quint32(14 + dib.size()) << quint16(0) << quint16(0)
          << quint32(14 + pixelOffset);
    s.writeRawData(dib.constData(), int(dib.size()));
    return file;
}

} // namespace

QList<QRgb> palette16()
{
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

QByteArray bitmap4(const QImage& image)
{
    const QByteArray bits = pixels4(image);
    QByteArray dib;
    QDataStream s(&dib, QIODevice::WriteOnly);
    writeInfoHeader(le(s), image.width(), image.height(), 4, int(bits.size()), 16);
    writePalette(s, palette16());
    s.writeRawData(bits.constData(), int(bits.size()));
    return fileHeaderAnd(dib, kInfoHeaderSize + 16 * 4);
}

QByteArray bitmap24(const QImage& image)
{
    const int stride = rowBytes(image.width(), 24);
    QByteArray bits(stride * image.height(), 0);
    for (int y = 0; y < image.height(); ++y) {
        char* row = bits.data() + (image.height() - 1 - y) * stride;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            row[x * 3] = char(qBlue(pixel));
            row[x * 3 + 1] = char(qGreen(pixel));
            row[x * 3 + 2] = char(qRed(pixel));
        }
    }
    QByteArray dib;
    QDataStream s(&dib, QIODevice::WriteOnly);
    writeInfoHeader(le(s), image.width(), image.height(), 24, int(bits.size()), 0);
    s.writeRawData(bits.constData(), int(bits.size()));
    return fileHeaderAnd(dib, kInfoHeaderSize);
}

QByteArray icon16(const QImage& image, bool withMonochrome)
{
    // The colour image.
    QByteArray colour;
    {
        const QByteArray xorBits = pixels4(image);
        const QByteArray andBits = mask(image, false);
        QDataStream s(&colour, QIODevice::WriteOnly);
        // An icon's header states double the height because the colour rows and the mask rows are
        // stacked.
        writeInfoHeader(le(s), image.width(), image.height() * 2, 4,
                        int(xorBits.size() + andBits.size()), 0);
        writePalette(s, palette16());
        s.writeRawData(xorBits.constData(), int(xorBits.size()));
        s.writeRawData(andBits.constData(), int(andBits.size()));
    }
    // The monochrome image: black everywhere and masked out everywhere.
    QByteArray mono;
    if (withMonochrome) {
        // Zero colour bits under a fully set mask leave the background unchanged.
        const QByteArray xorBits(rowBytes(image.width(), 1) * image.height(), 0);
        const QByteArray andBits = mask(image, true);
        QDataStream s(&mono, QIODevice::WriteOnly);
        writeInfoHeader(le(s), image.width(), image.height() * 2, 1,
                        int(xorBits.size() + andBits.size()), 0);
        writePalette(s, {qRgb(0, 0, 0), qRgb(255, 255, 255)});
        s.writeRawData(xorBits.constData(), int(xorBits.size()));
        s.writeRawData(andBits.constData(), int(andBits.size()));
    }

    const int count = withMonochrome ? 2 : 1;
    QByteArray file;
    QDataStream s(&file, QIODevice::WriteOnly);
    le(s) << quint16(0) << quint16(1) << quint16(count);
    // Six bytes of directory header plus 16 per entry: 22 for one image, 38 for two. The images
    // must follow in entry order.
    const int firstOffset = 6 + 16 * count;
    s << quint8(image.width()) << quint8(image.height()) << quint8(16) << quint8(0) << quint16(1)
      << quint16(4) << quint32(colour.size()) << quint32(firstOffset);
    if (withMonochrome) {
        s << quint8(image.width()) << quint8(image.height()) << quint8(2) << quint8(0) << quint16(1)
          << quint16(1) << quint32(mono.size()) << quint32(firstOffset + colour.size());
    }
    s.writeRawData(colour.constData(), int(colour.size()));
    s.writeRawData(mono.constData(), int(mono.size()));
    return file;
}

} // namespace WinFormats
