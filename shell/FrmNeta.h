#pragma once

#include "SmallDialog.h"

#include <QPlainTextEdit>
#include <QPushButton>

class TriTray;

// The share dialog: a trivia text and the button that sends it to every station.
// OK and Cancel only hide it, so the text is there again next time; its close button
// destroys it.
class FrmNeta : public SmallDialog
{
    Q_OBJECT

public:
    explicit FrmNeta(TriTray& station);

    QPlainTextEdit* TextNeta;
    QPushButton* BtnCancel;
    QPushButton* BtnOK;

    // The text as the wire carries it: line breaks as CR LF.
    QString wireText() const;

public slots:
    void reject() override; // Esc does nothing here

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SendNeta();

    TriTray& m_station;
};
