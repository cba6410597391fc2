#include "FittedText.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>

namespace FittedText {

namespace {

// Below this a text would be whole but no longer readable; the box is too small then.
constexpr qreal kSmallestPoints = 6.0;
constexpr int kSmallestPixels = 8;
constexpr qreal kPointStep = 0.5;

struct Box
{
    QString text;
    int flags = 0; // how the control draws its text
    QSize room;    // what its box leaves for the text
};

Box boxOf(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->textFormat() == Qt::RichText || label->wordWrap() || !label->pixmap().isNull())
            return {};
        const int margin = label->margin();
        const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        return {label->text(), 0, room.size()};
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        return {button->text(), Qt::TextShowMnemonic, room.size()};
    }
    return {};
}

bool fitsIn(const QFont& font, const Box& box)
{
    const QSize text = QFontMetrics(font).size(box.flags, box.text);
    return text.width() <= box.room.width() && text.height() <= box.room.height();
}

} // namespace

void fit(QWidget* control)
{
    const Box box = boxOf(control);
    if (box.text.isEmpty())
        return;
    QFont font = control->font();
    if (fitsIn(font, box))
        return;
    const bool byPoints = font.pointSizeF() > 0;
    while (!fitsIn(font, box)) {
        if (byPoints) {
            if (font.pointSizeF() - kPointStep < kSmallestPoints)
                break;
            font.setPointSizeF(font.pointSizeF() - kPointStep);
        } else {
            if (font.pixelSize() - 1 < kSmallestPixels)
                break;
            font.setPixelSize(font.pixelSize() - 1);
        }
    }
    control->setFont(font);
}

void fitChildren(QWidget* window)
{
    for (QLabel* label : window->findChildren<QLabel*>())
        fit(label);
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        fit(button);
}

} // namespace FittedText
