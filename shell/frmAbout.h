#pragma once

#include "SmallDialog.h"
#include "Version.h"

#include <QLabel>
#include <QPushButton>

// The version dialog. OK, Enter, Esc and its close button all destroy it.
class frmAbout : public SmallDialog
{
    Q_OBJECT

public:
    static constexpr int kMajor = Version::kMajor;
    static constexpr int kMinor = Version::kMinor;
    static constexpr int kRevision = Version::kRevision;

    frmAbout();

    // "ﾊﾞｰｼﾞｮﾝ " and the version: the line the dialog shows, also what --version prints.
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
