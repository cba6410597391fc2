#include "SmallDialog.h"

#include <QCloseEvent>

SmallDialog::SmallDialog()
    : QDialog(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

void SmallDialog::closeEvent(QCloseEvent* event)
{
    event->accept();
}
