#include "FittedText.h"

#include <QAbstractButton>
#include <QEvent>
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

// Fits a control that was hidden when its window was built, as it is first shown. Measuring
// a text loads the fonts of its scripts, and the first text of a script is a fontconfig
// search through every installed font (12 ms of start-up with 2,618 fonts for the settings
// dialog's hidden line, the only hiragana on it): a control nobody sees yet need not pay
// that before its window is on the screen.
class FitWhenShown final : public QObject
{
public:
    explicit FitWhenShown(QWidget* control) : QObject(control)
    {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            fit(static_cast<QWidget*>(watched));
            deleteLater();
        }
        return false;
    }
};

void fitNowOrWhenShown(QWidget* control)
{
    if (control->isHidden())
        new FitWhenShown(control); // owned by the control
    else
        fit(control);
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
        fitNowOrWhenShown(label);
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        fitNowOrWhenShown(button);
}

} // namespace FittedText
