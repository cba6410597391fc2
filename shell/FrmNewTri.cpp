#include "FrmNewTri.h"

#include "ClientArea.h"
#include "FittedText.h"
#include "PrimaryScreen.h"
#include "SpokenNotice.h"
#include "Twips.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// A trivia comes unasked, as an alert does: screen readers speak an alert (its name, then
// its description, the text) when it shows, whichever window has the focus.
QAccessibleInterface* alertFor(const QString& className, QObject* object)
{
    if (className == QLatin1String("FrmNewTri") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

FrmNewTri::FrmNewTri()
{
    static const bool alertsInstalled = (QAccessible::installFactory(alertFor), true);
    Q_UNUSED(alertsInstalled);
    setWindowTitle(QStringLiteral("新しいトリビアを頂戴しました。"));
    // A trivia comes while people type elsewhere: it stands above their windows, and the
    // keys they type stay where they type them (a space would press OK and lose both).
    // The mouse or F6 on the reaction panel brings the keyboard here.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);

    TextTri = new QPlainTextEdit(this);
    TextTri->setGeometry(Twips::rect(360, 240, 4335, 1455));
    TextTri->setReadOnly(true);
    TextTri->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TextTri->setFrameShape(QFrame::NoFrame);
    TextTri->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextTri->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextTri->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TextTri->setTabChangesFocus(true);
    TextTri->setAccessibleName(QStringLiteral("トリビア"));
    // The text box is see-through like the dialog behind it.
    TextTri->viewport()->setAutoFillBackground(false);
    TextTri->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setGeometry(Twips::rect(1920, 1800, 1215, 375));
    OKButton->setDefault(true);

    m_arrivalNotice = new SpokenNotice(this);

    setTabOrder(OKButton, TextTri);
    const QPoint onScreen(Twips::px(2760), Twips::px(3750));
    ClientArea::place(this, QRect(PrimaryScreen::geometry().topLeft() + onScreen,
                                  QSize(Twips::px(5100), Twips::px(2325))));
    setFixedSize(Twips::px(5100), Twips::px(2325));
    OKButton->setFocus();

    connect(OKButton, &QPushButton::clicked, this, &QWidget::hide);
    // The boxes have fixed sizes; a larger desktop font must not cut their texts.
    FittedText::fitChildren(this);
}

void FrmNewTri::setTriviaText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    TextTri->setPlainText(shown);
    setAccessibleDescription(shown);
}

void FrmNewTri::present(const QString& text)
{
    setTriviaText(text);
    if (!isVisible()) {
        show(); // Qt tells screen readers of the show
    } else {
        // Already on show: a second show() is told to screen readers by some Qt versions
        // and not by others, so the program tells them itself, once.
        raise();
        QAccessibleEvent announce(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&announce);
    }
    m_arrivalNotice->say(windowTitle() + QLatin1Char('\n') + TextTri->toPlainText());
}

void FrmNewTri::reject() {}
