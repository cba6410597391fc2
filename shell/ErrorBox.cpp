#include "ErrorBox.h"

#include "SettingsRules.h"

#include <QMessageBox>

void showErrorBox(QWidget* parent, const QString& message)
{
    QMessageBox box(parent);
    box.setWindowTitle(SettingsRules::kTitle);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
