#pragma once

#include <QDialog>

// The frame and close rule of the program's small dialogs: a title bar with a close button
// only, fixed size, no task bar entry; the close button destroys the dialog.
class SmallDialog : public QDialog
{
    Q_OBJECT

public:
    SmallDialog();

protected:
    // QDialog would route the close button through reject(), which each dialog gives a
    // meaning of its own; a close destroys the dialog instead.
    void closeEvent(QCloseEvent* event) override;
};
