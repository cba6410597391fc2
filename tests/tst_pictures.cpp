/*
 * Checks the program's numbered pictures at two levels: the stored bytes, read by hand for sizes
 * and colour depths, and the decoded images, examined pixel by pixel. Helpers fetch a picture's
 * file through Pictures::path, pick apart the icon directory and bitmap headers, and collect the
 * colours in an image. The tests then cover count icons, digit bitmaps, button faces, the
 * application icon, the tray icon derived from it and the desktop PNGs. They share no state, so
 * each one loads what it needs.
 */
#include "Drawings.h"
#include "Pictures.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

using Pictures::Kind;

namespace {

// Returns the raw file, because its headers hold depths and entry counts that a decoded QImage
// need not show. A file that can't be opened gives an empty array.
QByteArray fileBytes(int number, Kind kind)
{
    QFile file(Pictures::path(number, kind));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads little-endian, as icon and bitmap files store their numbers, whatever the host's byte
// order. There is no range check: the caller must see to it that two bytes exist at the offset.
quint16 u16(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

qint32 i32(const QByteArray& b, int at)
{
    return qFromLittleEndian<qint32>(b.constData() + at);
}

// One directory entry of an icon file; offset counts from the start of the file to that image's
// own header.
struct IconEntry
{
    int width, height, bitCount, offset;
};

// Walks the icon directory: a 6-byte header (zero, type 1, count), then 16 bytes per entry, so
// entry 1 starts at byte 22. A short or foreign header gives an empty list, which the callers
// catch by comparing the size before they index.
QList<IconEntry> iconEntries(const QByteArray& b)
{
    QList<IconEntry> entries;
    if (b.size() < 6 || u16(b, 0) != 0 || u16(b, 2) != 1)
        return entries;
    for (int i = 0; i < u16(b, 4); ++i) {
        const int at = 6 + 16 * i;
        // Width and height are single bytes, so 256 doesn't fit and the format writes it as 0.
        const int w = quint8(b[at]) == 0 ? 256 : quint8(b[at]);
        const int h = quint8(b[at + 1]) == 0 ? 256 : quint8(b[at + 1]);
        entries.append({w, h, u16(b, at + 6), i32(b, at + 12)});
    }
    return entries;
}

// Looks for one fully opaque pixel of this colour; the alpha of the colour passed in is ignored.
bool hasColour(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255 &&
                (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                return true;
    return false;
}

// Collects the colour of each pixel that isn't fully clear. Alpha is then forced to 255, so a
// half-transparent black and a solid black count as one colour, and a stray tint on a smoothed
// edge still shows up as an extra one.
QSet<QRgb> opaqueColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                colours.insert(image.pixel(x, y) | 0xff000000);
    return colours;
}

} // namespace

// A failed QCOMPARE or QVERIFY leaves its test function at once, so the size checks also guard the
// indexing that follows them.
class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void countPicturesAreTwoImageIcons();
    void countPicturesShowOnlyTwentyInRed();
    void countPicturesHaveSoftTransparentCorners();
    void digitPicturesAreFourBitRedOnBlack();
    void buttonFacesDifferOnlyAboveTheDrum();
    void applicationIconIsBlackOnTransparent();
    void trayIconKeepsTheStrokesInsideALightOutline();
    void trayIconStandsOutOnDarkAndLightPanels_data();
    void trayIconStandsOutOnDarkAndLightPanels();
    void desktopIconsAreTheApplicationIconDrawnAtEachSize_data();
    void desktopIconsAreTheApplicationIconDrawnAtEachSize();
    void numbersOutsideTheSetGiveEmptyPictures_data();
    void numbersOutsideTheSetGiveEmptyPictures();
};

void TestPictures::countPicturesAreTwoImageIcons()
{
    for (int count = 0; count <= 20; ++count) {
        const QByteArray bytes = fileBytes(100 + count, Kind::Icon);
        const QList<IconEntry> entries = iconEntries(bytes);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].width, 32);
        QCOMPARE(entries[0].height, 32);
        QCOMPARE(entries[0].bitCount, 4);
        QCOMPARE(entries[1].bitCount, 1);
        // An image starts with a 40-byte bitmap header whose bit count is at byte 14. It must
        // agree with the depth the directory states.
        QCOMPARE(u16(bytes, entries[0].offset + 14), quint16(4)); // the image's own header
        QCOMPARE(u16(bytes, entries[1].offset + 14), quint16(1));
        const QImage image = Pictures::load(100 + count, Kind::Icon);
        QCOMPARE(image.size(), QSize(32, 32));
    }
    // The monochrome image exists but shows nothing.
    QImageReader reader(Pictures::path(120, Kind::Icon));
    // Images are numbered from 0 in the reader, so this picks the second one; it has to come
    // before read().
    QVERIFY(reader.jumpToImage(1));
    QCOMPARE(opaqueColours(reader.read()).size(), 0);
}

void TestPictures::countPicturesShowOnlyTwentyInRed()
{
    const QRgb red = qRgb(255, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    const QRgb black = qRgb(0, 0, 0);
    QSet<QByteArray> distinct;
    for (int count = 0; count <= 20; ++count) {
        const QImage image = Pictures::load(100 + count, Kind::Icon);
        const QSet<QRgb> colours = opaqueColours(image);
        // Comparing whole sets rules out blended shades as well: 19 must give exactly black and
        // white, 20 exactly black and red.
        const QSet<QRgb> expected = {black, count == 20 ? red : white};
        QCOMPARE(colours, expected);
        distinct.insert(
            QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    QCOMPARE(distinct.size(), 21); // every count looks different
    // 0 is drawn as 00: its tens half matches the ones half.
    const QImage zero = Pictures::load(100, Kind::Icon);
    // The halves are 15 columns apart: x 2 to 14 against x 17 to 29, both over rows 2 to 29.
    QCOMPARE(zero.copy(2, 2, 13, 28), zero.copy(17, 2, 13, 28));
}

void TestPictures::countPicturesHaveSoftTransparentCorners()
{
    for (int count : {0, 19, 20}) {
        const QImage image = Pictures::load(100 + count, Kind::Icon);
        // dx and dy point inwards from each corner. For (31, 0) they are -1 and 1: (31, 0), (30,
        // 0) and (31, 1) must be clear, while (29, 0) and (30, 1) must be solid.
        for (const auto& [x, y, dx, dy] :
             {std::tuple{0, 0, 1, 1}, {31, 0, -1, 1}, {0, 31, 1, -1}, {31, 31, -1, -1}}) {
            QCOMPARE(qAlpha(image.pixel(x, y)), 0);
            QCOMPARE(qAlpha(image.pixel(x + dx, y)), 0);
            QCOMPARE(qAlpha(image.pixel(x, y + dy)), 0);
            QCOMPARE(qAlpha(image.pixel(x + 2 * dx, y)), 255);
            QCOMPARE(qAlpha(image.pixel(x + dx, y + dy)), 255);
        }
    }
}

void TestPictures::digitPicturesAreFourBitRedOnBlack()
{
    QSet<QByteArray> distinct;
    for (int digit = 0; digit <= 9; ++digit) {
        const QByteArray bytes = fileBytes(5100 + digit, Kind::Bitmap);
        QCOMPARE(bytes.left(2), QByteArray("BM"));
        // Bitmap files have a 14-byte file header before the image header, which puts width at
        // byte 18, height at 22 and bit count at 28.
        QCOMPARE(i32(bytes, 18), 9);
        QCOMPARE(i32(bytes, 22), 13);
        QCOMPARE(u16(bytes, 28), quint16(4));
        const QImage image = Pictures::load(5100 + digit, Kind::Bitmap);
        QCOMPARE(image.size(), QSize(9, 13));
        QCOMPARE(opaqueColours(image), (QSet<QRgb>{qRgb(0, 0, 0), qRgb(255, 0, 0)}));
        for (int x = 0; x < 9; ++x) { // the black margin
            QCOMPARE(image.pixel(x, 0) & 0xffffff, 0u);
            QCOMPARE(image.pixel(x, 12) & 0xffffff, 0u);
        }
        for (int y = 0; y < 13; ++y) {
            QCOMPARE(image.pixel(0, y) & 0xffffff, 0u);
            QCOMPARE(image.pixel(8, y) & 0xffffff, 0u);
        }
        // The byte array takes a copy of the pixels, so the set stays valid after the image goes
        // out of scope.
        distinct.insert(
            QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    QCOMPARE(distinct.size(), 10); // zero has a picture of its own, not a blank
}

void TestPictures::buttonFacesDifferOnlyAboveTheDrum()
{
    const QImage released = Pictures::load(6000, Kind::Bitmap);
    const QImage pressed = Pictures::load(6001, Kind::Bitmap);
    for (int number : {6000, 6001}) {
        const QByteArray bytes = fileBytes(number, Kind::Bitmap);
        QCOMPARE(i32(bytes, 18), 320);
        QCOMPARE(i32(bytes, 22), 180);
        QCOMPARE(u16(bytes, 28), quint16(24));
    }
    QCOMPARE(released.size(), QSize(320, 180));
    // The drum's top edge is at row 112: everything from there down is the same.
    const int drumTop = 112;
    // Compares the lower 68 rows, 112 to 179. Moving the drum in the drawing means changing
    // drumTop too.
    QCOMPARE(released.copy(0, drumTop, 320, 180 - drumTop),
             pressed.copy(0, drumTop, 320, 180 - drumTop));
    QVERIFY(released.copy(0, 0, 320, drumTop) != pressed.copy(0, 0, 320, drumTop));
    // The colours named for the drawing are there, and the edges are clear.
    for (const QImage& face : {released, pressed}) {
        QVERIFY(hasColour(face, qRgb(51, 204, 255)));
        QVERIFY(hasColour(face, qRgb(255, 255, 204)));
        for (int x = 0; x < 320; ++x) {
            // The full value is compared, alpha included, so the border must be opaque white.
            QCOMPARE(face.pixel(x, 0), qRgb(255, 255, 255));
            QCOMPARE(face.pixel(x, 179), qRgb(255, 255, 255));
        }
        for (int y = 0; y < 180; ++y) {
            QCOMPARE(face.pixel(0, y), qRgb(255, 255, 255));
            QCOMPARE(face.pixel(319, y), qRgb(255, 255, 255));
        }
    }
}

void TestPictures::applicationIconIsBlackOnTransparent()
{
    const QList<IconEntry> entries = iconEntries(fileBytes(1, Kind::Icon));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].bitCount, 4);
    const QImage icon = Pictures::load(1, Kind::Icon);
    QCOMPARE(icon.size(), QSize(32, 32));
    QCOMPARE(opaqueColours(icon), QSet<QRgb>{qRgb(0, 0, 0)});
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QVERIFY(!Pictures::applicationIcon().isNull());
}

// Rebuilds the expected tray picture from the application icon, pixel by pixel. A single stroke
// pixel at (5, 5) would call for white on its eight neighbours, diagonals included, and nothing
// further out.
void TestPictures::trayIconKeepsTheStrokesInsideALightOutline()
{
    const QImage strokes = Pictures::load(1, Kind::Icon).convertToFormat(QImage::Format_ARGB32);
    const QImage tray = Pictures::trayImage();
    QCOMPARE(tray.size(), strokes.size());
    QCOMPARE(opaqueColours(tray), (QSet<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    int outline = 0;
    for (int y = 0; y < tray.height(); ++y) {
        for (int x = 0; x < tray.width(); ++x) {
            const QRgb was = strokes.pixel(x, y);
            const QRgb is = tray.pixel(x, y);
            if (qAlpha(was) > 0) {
                QCOMPARE(is, was); // every stroke pixel stays black
                continue;
            }
            bool nextToStroke = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    nextToStroke = nextToStroke || (strokes.valid(x + dx, y + dy) &&
                                                    qAlpha(strokes.pixel(x + dx, y + dy)) > 0);
            // White exactly around the strokes; the rest of the square stays clear.
            QCOMPARE(is, nextToStroke ? qRgba(255, 255, 255, 255) : was);
            outline += nextToStroke;
        }
    }
    QVERIFY(outline > 0);
    QCOMPARE(qAlpha(tray.pixel(0, 0)), 0);
}

void TestPictures::trayIconStandsOutOnDarkAndLightPanels_data()
{
    QTest::addColumn<QColor>("panel");
    QTest::addColumn<int>("size"); // as the panel draws it
    const QList<std::pair<const char*, QColor>> panels = {
        {"GNOME's black top bar", QColor(0, 0, 0)},
        {"Cinnamon's dark grey panel", QColor(55, 55, 55)},
        {"Xfce's light panel", QColor(246, 245, 244)},
        {"a white panel", QColor(255, 255, 255)}};
    for (const auto& [name, colour] : panels)
        for (int size : {32, 24, 22, 16})
            QTest::addRow("%s, %d pixels", name, size) << colour << size;
}

// Counts the pixels that contrast with the panel and compares them with what black strokes of the
// same size achieve on white.
void TestPictures::trayIconStandsOutOnDarkAndLightPanels()
{
    QFETCH(QColor, panel);
    QFETCH(int, size);
    // A picture as a panel shows it: scaled to its icon size, over a background.
    const auto shownOn = [size](const QImage& icon, const QColor& background) {
        // A new QImage has undefined contents, so the fill must come before the icon is blended
        // over it.
        QImage shown(size, size, QImage::Format_RGB32);
        shown.fill(background);
        QPainter painter(&shown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, size, size), icon);
        return shown;
    };
    // Pixels a person tells from the background at a glance.
    const auto standingOut = [size](const QImage& shown, const QColor& background) {
        int count = 0;
        // Grey runs from 0 to 255, so the panel decides which part counts. On grey 55 a pixel
        // needs 151 or more, which only the light outline reaches; on white it needs 159 or less,
        // which the strokes supply.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                count += std::abs(qGray(shown.pixel(x, y)) - qGray(background.rgb())) >= 96;
        return count;
    };
    // What the panel is handed for its size, as Qt picks it from the tray icon.
    const QImage tray = Pictures::trayIcon().pixmap(QSize(size, size)).toImage();
    // QIcon may return a smaller pixmap than requested, and scaling that up would distort the
    // count.
    QCOMPARE(tray.size(), QSize(size, size));
    // The measure: the black strokes drawn at that size on a white panel, where they read
    // well (the desktop icon of that size).
    const QImage strokes = size == 32 ? Pictures::load(1, Kind::Icon)
                                      : QImage(QStringLiteral(":/pictures/1-%1.png").arg(size));
    const int wanted = standingOut(shownOn(strokes, Qt::white), Qt::white);
    // With nothing to measure against, the limit below would be 0 and an invisible icon would
    // pass.
    QVERIFY(wanted > 0);
    // Outline and strokes blend at their smoothed edges: three quarters of it is plenty.
    const int shown = standingOut(shownOn(tray, panel), panel);
    // Multiplying avoids rounding: for 50 wanted pixels, 38 pass (152 against 150) and 37 fail
    // (148).
    QVERIFY2(shown * 4 >= wanted * 3,
             qPrintable(u"%1 pixels stand out, the strokes on white %2"_s.arg(shown).arg(wanted)));
}

void TestPictures::desktopIconsAreTheApplicationIconDrawnAtEachSize_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d pixels", size) << size;
}

void TestPictures::desktopIconsAreTheApplicationIconDrawnAtEachSize()
{
    QFETCH(int, size);
    const QString file = QStringLiteral(QUORVEL_RESOURCES "/1-%1.png").arg(size);
    // Converted to ARGB32 because QImage comparison also looks at the format, not just the pixels.
    const QImage committed = QImage(file).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!committed.isNull(), qPrintable(file));
    QCOMPARE(committed.size(), QSize(size, size));
    // What is committed is what the generator draws now: the same strokes at this size.
    QCOMPARE(committed, Drawings::applicationIcon(size));
    QCOMPARE(qAlpha(committed.pixel(0, 0)), 0);
    QSet<QRgb> colours;
    // Smoothed edges may vary in alpha only; beneath it, each visible pixel must be pure black.
    for (QRgb c : opaqueColours(committed))
        colours.insert(c & 0xffffff);
    QCOMPARE(colours, QSet<QRgb>{0});
    if (size == 32)
        QCOMPARE(committed, Pictures::load(1, Kind::Icon).convertToFormat(QImage::Format_ARGB32));
}

// The rows sit just outside the valid ranges (99 and 121 around 100 to 120, 5110 after 5109) or
// pair a valid number with the wrong kind.
void TestPictures::numbersOutsideTheSetGiveEmptyPictures_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("kind");

    QTest::newRow("count below 0") << 99 << int(Kind::Icon);
    QTest::newRow("count above 20") << 121 << int(Kind::Icon);
    QTest::newRow("count as bitmap") << 100 << int(Kind::Bitmap);
    QTest::newRow("digit as icon") << 5100 << int(Kind::Icon);
    QTest::newRow("digit 10") << 5110 << int(Kind::Bitmap);
    QTest::newRow("between the faces") << 6002 << int(Kind::Bitmap);
}

void TestPictures::numbersOutsideTheSetGiveEmptyPictures()
{
    QFETCH(int, number);
    QFETCH(int, kind);
    QVERIFY(!Pictures::exists(number, Kind(kind)));
#ifdef QT_NO_DEBUG
    // Compiled only where QT_NO_DEBUG is defined; other builds check exists() alone.
    QVERIFY(Pictures::load(number, Kind(kind)).isNull());
#endif
}

// The tray icon test goes through QPixmap, which needs a QGuiApplication, so the guiless main
// would not do here.
QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
