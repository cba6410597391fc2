#pragma once

#include <QWidget>

// Something a screen reader is to say at once, wherever the keyboard is: a notification
// (AT-SPI's role), announced as it shows. Screen readers read a changed name or
// description only of the object with the focus, and Orca cannot read the change events
// of Qt's bridge at all (it is handed the object where it expects the new text); a
// notification that shows it speaks by its name. The widget itself never shows: it is
// only told to have shown.
class SpokenNotice : public QWidget
{
    Q_OBJECT

public:
    explicit SpokenNotice(QWidget* parent);

    // Says the text: it becomes the notification's name, and the notification shows anew.
    void say(const QString& text);
};
