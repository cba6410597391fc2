#pragma once

#include <QLabel>

// An image control that stretches its picture to fill it, pixel by pixel: the digit and
// count pictures are small seven-segment drawings meant to be seen as coarse blocks, which
// smooth scaling would blur into a haze of in-between colours.
class StretchedImage : public QLabel
{
    Q_OBJECT

public:
    explicit StretchedImage(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
