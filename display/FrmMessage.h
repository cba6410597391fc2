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
    // The log keeps the newest lines within both bounds; the oldest go first. Anyone on the
    // network can send lines, each up to a datagram long, as fast as the wire allows.
    static constexpr int kMaxLines = 10000;
    static constexpr qsizetype kMaxCharacters = 4000000;

    FrmMessage(int screenWidth, int top);

    // Puts the line above all earlier ones; the log is not shown by it.
    void insertLine(const QString& line);

    QListWidget* ListMessage;

    // Characters in all lines kept now.
    qsizetype characters() const { return m_characters; }

private:
    qsizetype m_characters = 0;
};
