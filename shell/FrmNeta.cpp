#include "FrmNeta.h"

#include "ErrorBox.h"
#include "FittedText.h"
#include "Protocol.h"
#include "SendFailureText.h"
#include "TriTray.h"
#include "Twips.h"

#include <QKeyEvent>
#include <QWindow>

FrmNeta::FrmNeta(TriTray& station) : m_station(station)
{
    setWindowTitle(QStringLiteral("ネタ披露"));

    TextNeta = new QPlainTextEdit(this);
    TextNeta->setGeometry(Twips::rect(120, 240, 3615, 1695));
    TextNeta->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextNeta->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextNeta->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    TextNeta->setTabChangesFocus(true);
    TextNeta->installEventFilter(this);
    TextNeta->setAccessibleName(QStringLiteral("ネタ"));

    BtnOK = new QPushButton(QStringLiteral("送信"), this);
    BtnOK->setGeometry(Twips::rect(3840, 1320, 855, 615));
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    BtnCancel->setGeometry(Twips::rect(3840, 600, 855, 615));
    // With the focus on it, Enter presses 取消, as it does any focused button: a user who
    // tabbed there to back out must not broadcast the text.
    BtnCancel->setAutoDefault(true);

    setTabOrder(TextNeta, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
    setFixedSize(Twips::px(4815), Twips::px(2190));
    TextNeta->setFocus();

    connect(BtnOK, &QPushButton::clicked, this, [this] { SendNeta(); });
    connect(BtnCancel, &QPushButton::clicked, this, &QWidget::hide);
    // The boxes have fixed sizes; a larger desktop font must not cut their texts.
    FittedText::fitChildren(this);
}

void FrmNeta::reject() {}

void FrmNeta::showEvent(QShowEvent* event)
{
    // QDialog would centre the dialog on every show. Its first place is the window system's
    // default for a new window; after that it comes back where the user left it.
    QWidget::showEvent(event);
    // Whichever button was used last, typing goes into the text again.
    TextNeta->setFocus();
}

void FrmNeta::hideEvent(QHideEvent* event)
{
    SmallDialog::hideEvent(event);
    // Pin the place it had, so that the next show asks the window manager for it (the
    // position hint) instead of letting it place the dialog anew. Asked of the native
    // window: QWidget::move() to the place the widget already has changes nothing there.
    if (QWindow* window = windowHandle())
        window->setPosition(window->position());
}

bool FrmNeta::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TextNeta && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter sends, as everywhere in this dialog; Ctrl+Enter types the line break.
            if (key->modifiers().testFlag(Qt::ControlModifier))
                TextNeta->insertPlainText(QStringLiteral("\n"));
            else
                BtnOK->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString FrmNeta::wireText() const
{
    QString text = TextNeta->toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

void FrmNeta::SendNeta()
{
    const QString text = wireText();
    if (!text.isEmpty()) {
        const Protocol::Outgoing encoded = Protocol::encode(Protocol::triviaText(text));
        if (encoded.unwritable) {
            showErrorBox(this, SendFailureText::unwritable(*encoded.unwritable));
            return;
        }
        if (encoded.tooLong()) {
            showErrorBox(this, QStringLiteral("ネタが長すぎます。"));
            return;
        }
        m_station.SendTri(text);
    }
    hide();
}
