/*
 * Writes each call as a line of text, so a test can compare both the order and the arguments of
 * what the station did. Health events go to a list of their own and leave the sequence of window
 * calls undisturbed.
 */
#include "RecordingView.h"

void RecordingView::SetHeListUser(const QString& strUser, const QString& strHe)
{
    calls << QStringLiteral("SetHeListUser(%1|%2)").arg(strUser, strHe);
}

void RecordingView::insertMessage(const QString& line)
{
    calls << QStringLiteral("insertMessage(%1)").arg(line);
}

void RecordingView::setTriviaText(const QString& text)
{
    calls << QStringLiteral("setTriviaText(%1)").arg(text);
}

void RecordingView::healthProblemBegan(const HealthNotice& notice)
{
    health << QStringLiteral("began(%1)").arg(problemName(notice.problem));
    notices << notice;
}

void RecordingView::healthProblemEnded(HealthNotice::Problem problem)
{
    health << QStringLiteral("ended(%1)").arg(problemName(problem));
}

QString problemName(HealthNotice::Problem problem)
{
    switch (problem) {
    case HealthNotice::Problem::NoEcho:
        return QStringLiteral("NoEcho");
    case HealthNotice::Problem::Alone:
        return QStringLiteral("Alone");
    case HealthNotice::Problem::SameName:
        return QStringLiteral("SameName");
    case HealthNotice::Problem::OnlyThisMachine:
        return QStringLiteral("OnlyThisMachine");
    }
    // Reached only by a value outside the four cases, which is then recorded with an empty name.
    return {};
}

void RecordingHost::askSettings()
{
    calls << QStringLiteral("askSettings");
    // The callback gets the number of earlier calls, 0 the first time, so a test can give a
    // different answer on each attempt. With no callback set, the call is only recorded and
    // counted.
    if (onAskSettings)
        onAskSettings(m_attempts);
    ++m_attempts;
}

void RecordingHost::reportBindFailure(qint16 port, const QString& reason)
{
    calls << QStringLiteral("reportBindFailure(%1)").arg(port);
    lastReason = reason;
}
