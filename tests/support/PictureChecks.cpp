/*
 * Turns labels, numbered pictures and whole widgets into images of one pixel format, so that tests
 * can compare them with ==.
 */
#include "PictureChecks.h"

#include "FrmResult.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

namespace PictureChecks {

QImage shown(const QLabel* label)
{
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage picture(int number, Pictures::Kind kind)
{
    return Pictures::load(number, kind).convertToFormat(QImage::Format_ARGB32);
}

QSet<QRgb> coloursOf(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) == 255)
                colours.insert(argb.pixel(x, y));
    return colours;
}

QImage renderedAt(QWidget* widget, qreal ratio, QColor background)
{
    // A widget of 100 by 20 at ratio 2 gives an image of 200 by 40 pixels, still painted in
    // logical coordinates.
    QImage image(widget->size() * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    // DrawChildren alone leaves out the widget's own window background, so the given colour shows
    // wherever nothing is painted.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QString totalDigits(FrmResult& bar)
{
    QString digits;
    // Index 2 holds the hundreds. A label that matches no digit picture adds nothing, so the
    // result can be shorter than three characters.
    for (int index : {2, 1, 0}) {
        for (int d = 0; d <= 9; ++d) {
            if (shown(bar.ImageTotal[size_t(index)]) == picture(5100 + d, Pictures::Kind::Bitmap)) {
                digits += QString::number(d);
                break;
            }
        }
    }
    return digits;
}

void addPixelRatioRows(const QString& what)
{
    QTest::addColumn<qreal>("ratio");
    for (const qreal ratio : {1.0, 2.0, 3.0})
        QTest::newRow(qPrintable(QStringLiteral("%1 at %2x").arg(what).arg(ratio))) << ratio;
}

} // namespace PictureChecks
