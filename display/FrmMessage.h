#pragma once

#include <QListWidget>
#include <QWidget>

// The message log under the result bar: every message line heard, newest on top.
class FrmMessage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidthTwips = 6150;
    static constexpr int kHeightTwips = 3510;

    FrmMessage(int screenWidth, int top);

    // Puts the line above all earlier ones; the log is not shown by it.
    void insertLine(const QString& line);

    QListWidget* ListMessage;
};
