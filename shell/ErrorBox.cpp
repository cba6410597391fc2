/*
 * Runs a text-only modal box in a nested event loop, so the caller blocks until it closes.
 */
#include "ErrorBox.h"

#include "DesktopWindow.h"

#include <QAbstractButton>
#include <QMessageBox>

void showErrorBox(QWidget* parent, const QString& message)
{
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("エラー"));
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    // Must follow setStandardButtons, which creates the button; before it, box.buttons() would be
    // empty.
    removeButtonIcons(box);
    DesktopWindow::keepOnDesktop(&box);
    box.exec();
}

void removeButtonIcons(QMessageBox& box)
{
    for (QAbstractButton* button : box.buttons())
        button->setIcon(QIcon());
}
