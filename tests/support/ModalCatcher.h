#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Watches for message boxes while a test runs code that opens them modally: records the
// title, text, buttons and icon of each, then presses its OK button as a user would.
class ModalCatcher : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
        int buttons = 0;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat format = Qt::AutoText;
    };

    ModalCatcher();

    QList<Box> boxes;

private:
    void poll();
    QTimer m_timer;
};

class QWidget;
// Types text into a widget one character at a time, as key presses that carry the text;
// unlike QTest::keyClicks it takes any character, not only ASCII.
void typeText(QWidget* widget, const QString& text);
