#include "PictureButton.h"

#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace {
constexpr int kEdge = 3; // pixels of the button's face between its frame and the picture
}

PictureButton::PictureButton(QWidget* parent) : QPushButton(parent) {}

void PictureButton::setPictures(const QPixmap& released, const QPixmap& pressed)
{
    m_released = released;
    m_pressed = pressed;
    update();
}

void PictureButton::paintEvent(QPaintEvent*)
{
    // A push button like any other, raised and sunken while held down, with the picture
    // where its text would be.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    // A ring of the button's own face stays in view round the picture, so that the edge
    // shows raised, and sunken while the button is held down.
    const QRect inside = style()
                             ->subElementRect(QStyle::SE_PushButtonContents, &option, this)
                             .adjusted(kEdge, kEdge, -kEdge, -kEdge);
    const QPixmap& picture = shownPicture();
    const QSize size = picture.deviceIndependentSize().toSize();
    QPoint topLeft((width() - size.width()) / 2, (height() - size.height()) / 2);
    if (isDown()) {
        topLeft += QPoint(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                          style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    painter.save();
    painter.setClipRect(inside);
    painter.drawPixmap(topLeft, picture);
    painter.restore();

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
