#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The one way the program refuses an input the user can correct: a box titled "エラー"
// with the message as plain text, a single OK button and no icon. Returns when it closes.
void showErrorBox(QWidget* parent, const QString& message);

// Takes off the pictures some desktop styles put on a box's standard buttons: the
// program's boxes are text only.
void removeButtonIcons(QMessageBox& box);
