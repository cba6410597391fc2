#pragma once

#include "SettingsRules.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

// The settings dialog shown at every start. OK is the only way out: it stores the three
// settings once they pass every check, or says what to correct and stays open. A host name
// is looked up without waiting: the dialog goes on taking input, and says so when the
// lookup takes longer than a moment.
class FrmProp : public QDialog
{
    Q_OBJECT

public:
    // How long a lookup runs before the dialog says that it is looking.
    static constexpr int kLookingShownAfterMs = 300;

    explicit FrmProp(const QString& localAddress,
                     SettingsRules::HostLookupLater lookUp = SettingsRules::lookUpHostLater);

    QLineEdit* TextAddr;
    QLineEdit* TextUser;
    QLineEdit* TextPort;
    QPushButton* OKButton;
    QLabel* lblLooking; // shown while a lookup takes long

    // Whether a host name typed as the address is being looked up.
    bool isLookingUp() const { return m_looking; }

    // What the user is told of a broken rule; character: the one code page 932 cannot write.
    static QString refusalText(SettingsRules::Rule broken, char32_t character = 0);

public slots:
    void reject() override; // Esc does not close it

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OKButton_Click();
    void startLookup(const SettingsRules::Verdict& verdict);
    void lookedUp(quint64 attempt, const QList<QHostAddress>& found);
    void stopLooking();
    void conclude(const SettingsRules::Verdict& verdict);

    SettingsRules::HostLookupLater m_lookUp;
    bool m_looking = false;
    quint64 m_attempt = 0;            // which press of OK a lookup answers
    SettingsRules::Verdict m_waiting; // the settings of that press, waiting for the address
    QTimer m_lookingTimer;
};
