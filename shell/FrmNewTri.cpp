#include "FrmNewTri.h"

#include "ClientArea.h"
#include "FittedText.h"
#include "PrimaryScreen.h"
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
    // A trivia that replaces the one on show is announced as the first one was.
    if (isVisible() && !m_announcedByShow) {
        QAccessibleEvent announce(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&announce);
    }
    m_announcedByShow = false;
}

void FrmNewTri::showEvent(QShowEvent* event)
{
    SmallDialog::showEvent(event);
    // Showing tells screen readers; they read the text the station puts in right after.
    m_announcedByShow = true;
}

void FrmNewTri::reject() {}
