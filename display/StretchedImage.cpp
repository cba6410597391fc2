/*
 * Paints the label's pixmap over its contents rectangle with smoothing off; a label without a
 * pixmap is painted by QLabel itself.
 */
#include "StretchedImage.h"

#include <QPainter>

StretchedImage::StretchedImage(QWidget* parent) : QLabel(parent)
{
    setScaledContents(true);
}

void StretchedImage::paintEvent(QPaintEvent* event)
{
    const QPixmap shown = pixmap();
    if (shown.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPixmap(contentsRect(), shown);
}
