#include "RecordingView.h"

void RecordingView::setHeListUser(const QString& strUser, const QString& strHe)
{
    calls << QStringLiteral("setHeListUser(%1|%2)").arg(strUser, strHe);
}

void RecordingView::insertMessage(const QString& line)
{
    calls << QStringLiteral("insertMessage(%1)").arg(line);
}

void RecordingView::setTriviaText(const QString& text)
{
    calls << QStringLiteral("setTriviaText(%1)").arg(text);
}

void RecordingHost::askSettings()
{
    calls << QStringLiteral("askSettings");
    if (onAskSettings)
        onAskSettings(m_attempts);
    ++m_attempts;
}

void RecordingHost::reportBindFailure(qint16 port, const QString& reason)
{
    calls << QStringLiteral("reportBindFailure(%1)").arg(port);
    lastReason = reason;
}
