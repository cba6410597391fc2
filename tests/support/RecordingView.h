#pragma once

#include "StationView.h"

#include <QList>
#include <QStringList>

#include <functional>

// Records every call the station makes of its windows, one line per call.
class RecordingView : public StationView
{
public:
    void ResetHeCounter() override { calls << QStringLiteral("ResetHeCounter"); }
    void SetHeListUser(const QString& strUser, const QString& strHe) override;
    void insertMessage(const QString& line) override;
    void showMessageLog() override { calls << QStringLiteral("showMessageLog"); }
    void showResultBar() override { calls << QStringLiteral("showResultBar"); }
    void showReactionPanel() override { calls << QStringLiteral("showReactionPanel"); }
    void showTriviaDialog() override { calls << QStringLiteral("showTriviaDialog"); }
    void setTriviaText(const QString& text) override;
    void healthProblemBegan(const HealthNotice& notice) override;
    void healthProblemEnded(HealthNotice::Problem problem) override;

    QStringList calls;
    // Network health apart from the window calls: "began(NoEcho)", "ended(NoEcho)", ...
    QStringList health;
    QList<HealthNotice> notices; // every notice that began, in order
};

// The problem's name as the recorder writes it.
QString problemName(HealthNotice::Problem problem);

// Records the start-up's calls; askSettings runs the given step, as the dialog would.
class RecordingHost : public StationHost
{
public:
    void askSettings() override;
    void addTrayIcon() override { calls << QStringLiteral("addTrayIcon"); }
    void reportBindFailure(qint16 port, const QString& reason) override;

    std::function<void(int attempt)> onAskSettings;
    QStringList calls;
    QString lastReason;

private:
    int m_attempts = 0;
};
