#include "FrmProp.h"

#include "ClientArea.h"
#include "Cp932.h"
#include "DesktopWindow.h"
#include "ErrorBox.h"
#include "FittedText.h"
#include "MenuControl.h"
#include "PrimaryScreen.h"
#include "Settings.h"

#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QLabel>

#include <limits>

FrmProp::FrmProp(const QString& localAddress, SettingsRules::HostLookupLater lookUp)
    : QDialog(nullptr, DesktopWindow::fixedDialog()), m_lookUp(std::move(lookUp))
{
    DesktopWindow::keepOnDesktop(this);
    setWindowTitle(QStringLiteral("設定"));
    RemoveCloseMenu(this);

    auto label = [this](const QString& text, int y) {
        auto* l = new QLabel(text, this);
        l->setGeometry(16, y, 97, 17);
        return l;
    };
    QLabel* addrLabel = label(QStringLiteral("ブロードキャスト"), 8);
    QLabel* userLabel = label(QStringLiteral("ユーザ名"), 48);
    QLabel* portLabel = label(QStringLiteral("ポート番号"), 88);

    TextAddr = new QLineEdit(localAddress, this);
    TextAddr->setGeometry(128, 8, 137, 25);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setGeometry(312, 8, 81, 25);
    OKButton->setAutoDefault(false);
    OKButton->setDefault(false);
    TextUser = new QLineEdit(QStringLiteral("ユーザ名"), this);
    TextUser->setGeometry(128, 48, 137, 25);
    TextPort = new QLineEdit(QStringLiteral("5150"), this);
    TextPort->setGeometry(128, 88, 57, 25);
    TextPort->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Beside the port's short box, the one free row of the dialog.
    lblLooking = new QLabel(QStringLiteral("ホスト名を調べています…"), this);
    lblLooking->setGeometry(200, 92, 193, 17);
    lblLooking->hide();

    // The boxes take text of any length; what is too long is refused with its own message.
    for (QLineEdit* box : {TextAddr, TextUser, TextPort})
        box->setMaxLength(std::numeric_limits<int>::max());
    // Each label names its box, for a screen reader too.
    addrLabel->setBuddy(TextAddr);
    userLabel->setBuddy(TextUser);
    portLabel->setBuddy(TextPort);
    // An address and a port are typed in ASCII: a Japanese input method left on would
    // turn 5150 into ５１５０ and "." into "。". These two boxes take keys, never its text.
    TextAddr->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
    TextPort->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    for (QLineEdit* box : {TextAddr, TextPort}) {
        box->setAttribute(Qt::WA_InputMethodEnabled, false);
        box->installEventFilter(this); // QLineEdit tells the input method it takes text anyway
    }

    setTabOrder(OKButton, TextAddr);
    setTabOrder(TextAddr, TextUser);
    setTabOrder(TextUser, TextPort);
    setTabOrder(TextPort, OKButton);

    ClientArea::place(this,
                      QRect(184, 250, 402, 129).translated(PrimaryScreen::geometry().topLeft()));
    setFixedSize(402, 129);
    OKButton->setFocus();

    connect(OKButton, &QPushButton::clicked, this, &FrmProp::OKButton_Click);
    m_lookingTimer.setSingleShot(true);
    connect(&m_lookingTimer, &QTimer::timeout, lblLooking, &QWidget::show);
    // A box changed while its name is looked up: the answer would be for a text no longer
    // there. The next OK looks up what the boxes hold then.
    for (QLineEdit* box : {TextAddr, TextUser, TextPort})
        connect(box, &QLineEdit::textChanged, this, &FrmProp::stopLooking);
    // The boxes have fixed sizes; a larger desktop font must not cut their texts.
    FittedText::fitChildren(this);
}

void FrmProp::reject() {}

bool FrmProp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::InputMethodQuery && (watched == TextAddr || watched == TextPort)) {
        auto* query = static_cast<QInputMethodQueryEvent*>(event);
        watched->event(query); // the box's own answers: hints, cursor, surrounding text
        if (query->queries().testFlag(Qt::ImEnabled))
            query->setValue(Qt::ImEnabled, false);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void FrmProp::keyPressEvent(QKeyEvent* event)
{
    // OK is no default button, so Enter in a text box confirms nothing; but with the focus
    // on OK itself, Enter presses it, as it does any focused button on the desktop.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && focusWidget() == OKButton) {
        OKButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FrmProp::OKButton_Click()
{
    if (m_looking)
        return; // this press's settings are the ones still waiting for their address
    const SettingsRules::Verdict verdict =
        SettingsRules::check(TextAddr->text(), TextUser->text(), TextPort->text());
    if (verdict.needsLookup())
        startLookup(verdict);
    else
        conclude(verdict);
}

void FrmProp::startLookup(const SettingsRules::Verdict& verdict)
{
    m_looking = true;
    m_waiting = verdict;
    const quint64 attempt = ++m_attempt;
    m_lookingTimer.start(kLookingShownAfterMs);
    // The answer may come at once, from inside this call.
    m_lookUp(verdict.hostName, this,
             [this, attempt](const QList<QHostAddress>& found) { lookedUp(attempt, found); });
}

void FrmProp::lookedUp(quint64 attempt, const QList<QHostAddress>& found)
{
    if (!m_looking || attempt != m_attempt)
        return; // given up when a box changed
    stopLooking();
    conclude(SettingsRules::withFound(m_waiting, found));
}

void FrmProp::stopLooking()
{
    m_looking = false;
    m_lookingTimer.stop();
    lblLooking->hide();
}

void FrmProp::conclude(const SettingsRules::Verdict& verdict)
{
    if (!verdict.accepted) {
        showErrorBox(this, refusalText(verdict.broken, verdict.character));
        return;
    }
    const SettingsRules::Accepted& a = *verdict.accepted;
    Settings::store(a.broadcastAddr, a.port, a.userName, a.destination);
    accept();
}

QString FrmProp::refusalText(SettingsRules::Rule broken, char32_t character)
{
    using Rule = SettingsRules::Rule;
    switch (broken) {
    case Rule::NoAddress:
        return QStringLiteral("ブロードキャストアドレスを入力してください。");
    case Rule::NoPort:
        return QStringLiteral("ポート番号を入力してください。");
    case Rule::NoUser:
        return QStringLiteral("ユーザ名を入力してください。");
    case Rule::BadPort:
        return QStringLiteral("ポート番号には1から32767までの数字を入力してください。");
    case Rule::ColonInUser:
        return QStringLiteral("ユーザ名に「:」は使えません。");
    case Rule::LongUser:
        return QStringLiteral("ユーザ名は256文字以内で入力してください。");
    case Rule::ControlInUser:
        return QStringLiteral("ユーザ名に制御文字は使えません。");
    case Rule::UnwritableUser:
        return QStringLiteral("ユーザ名に使えない文字があります。%1").arg(Cp932::named(character));
    case Rule::NotIPv4:
        return QStringLiteral("IPv6 のアドレスは使えません。ブロードキャストアドレスには "
                              "192.168.1.255 のような IPv4 のアドレスかホスト名を"
                              "入力してください。");
    case Rule::LongHostName:
        return QStringLiteral("ホスト名が長すぎます。ホスト名は全体で253文字以内、"
                              "「.」で区切った一つ一つは63文字以内で入力してください。");
    case Rule::UnknownAddress:
        return QStringLiteral("ブロードキャストアドレスが見つかりません。ホスト名を確かめるか、"
                              "192.168.1.255 のような IPv4 のアドレスを入力してください。");
    }
    return {};
}
