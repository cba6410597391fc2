#pragma once

#include "Pictures.h"

#include <QColor>
#include <QImage>
#include <QSet>
#include <QString>

class FrmResult;
class QLabel;
class QWidget;

// Reading back what the windows' pictures show, for the window tests.
namespace PictureChecks {

// What a label shows, in one format to compare.
QImage shown(const QLabel* label);
// A picture by number, in the same format.
QImage picture(int number, Pictures::Kind kind);
// The colours of a picture, the transparent ones left out.
QSet<QRgb> coloursOf(const QImage& image);
// The widget as a screen of the given pixel ratio shows it, over a background of its own.
QImage renderedAt(QWidget* widget, qreal ratio, QColor background);
// The result bar's total as its three digit pictures read, hundreds first.
QString totalDigits(FrmResult& bar);

// The data column "ratio" (device pixels to the logical pixel) with a row for each ratio a
// screen may have, named "<what> at 2x".
void addPixelRatioRows(const QString& what);

} // namespace PictureChecks
