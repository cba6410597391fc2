#pragma once

#include "SettingsRules.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

// The settings dialog shown at every start. OK is the only way out: it stores the three
// settings once they pass every check, or says what to correct and stays open.
class FrmProp : public QDialog
{
    Q_OBJECT

public:
    explicit FrmProp(const QString& localAddress,
                     SettingsRules::Resolver resolve = SettingsRules::resolveDestination);

    QLineEdit* TextAddr;
    QLineEdit* TextUser;
    QLineEdit* TextPort;
    QPushButton* OKButton;

    // What the user is told of a broken rule; character: the one code page 932 cannot write.
    static QString refusalText(SettingsRules::Rule broken, char32_t character = 0);

public slots:
    void reject() override; // Esc does not close it

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OKButton_Click();

    SettingsRules::Resolver m_resolve;
};
