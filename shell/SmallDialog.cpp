/*
 * Frames the small dialogs so that a close deletes them; create them with new.
 */
#include "SmallDialog.h"

#include "DesktopWindow.h"

#include <QCloseEvent>

SmallDialog::SmallDialog() : QDialog(nullptr, DesktopWindow::fixedDialog())
{
    DesktopWindow::keepOnDesktop(this);
    setAttribute(Qt::WA_DeleteOnClose);
}

void SmallDialog::closeEvent(QCloseEvent* event)
{
    event->accept();
}
