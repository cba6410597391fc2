#pragma once

#include "SmallDialog.h"

#include <QLabel>
#include <QPushButton>

// The version dialog. OK, Enter, Esc and its close button all destroy it.
class frmAbout : public SmallDialog
{
    Q_OBJECT

public:
    static constexpr int kMajor = 0;
    static constexpr int kMinor = 96;
    static constexpr int kRevision = 0;

    frmAbout();

    // "ﾊﾞｰｼﾞｮﾝ 0.96.0": the line the dialog shows, also what --version prints.
    static QString versionLine();

    QLabel* picIcon;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QPushButton* cmdOK;

public slots:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
