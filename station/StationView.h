#pragma once

#include <QString>
#include <QtGlobal>

// Something about the network that the user should know: the station cannot hear itself,
// hears nobody else, hears another station under its own user name, or hears others while
// what it sends stays on its own machine. The facts only; the windows put them into words.
struct HealthNotice
{
    enum class Problem
    {
        NoEcho,
        Alone,
        SameName,
        OnlyThisMachine
    };

    Problem problem = Problem::NoEcho;
    // Where every datagram goes: the address as the user typed it, the IPv4 address it
    // stands for when that reads otherwise (a host name; else empty), and the port.
    QString target;
    QString resolvedTarget;
    qint16 port = 0;
    bool multicast = false; // the target is a multicast group
    // The broadcast address of the network the machine is on (for OnlyThisMachine, of the
    // network the other stations were heard on); empty when it has none.
    QString suggestedBroadcast;
    // SameName: the other station's IPv4 address, and the user name both go by.
    QString otherStation;
    QString userName;
};

// What the station needs of the windows. The station calls nothing else of them, so it can
// run with no display at all; the program's windows implement this, tests record it.
class StationView
{
public:
    virtual ~StationView() = default;

    // The reaction panel's counter back to 0 (it announces nothing).
    virtual void ResetHeCounter() = 0;
    // A count datagram's user and count text, both as received, for the result bar.
    virtual void SetHeListUser(const QString& strUser, const QString& strHe) = 0;
    // A message line, on top of the message log; the log is not shown by it.
    virtual void insertMessage(const QString& line) = 0;

    // The pop-up set for a new trivia; the station calls these in this order.
    virtual void showMessageLog() = 0;
    virtual void showResultBar() = 0;
    virtual void showReactionPanel() = 0;
    virtual void showTriviaDialog() = 0;
    virtual void setTriviaText(const QString& text) = 0;

    // Around datagrams read off the network in one go, handled one by one in between: a
    // view may draw once for all of them, as long as it then shows what it would have.
    virtual void datagramsBegin() {}
    virtual void datagramsEnd() {}

    // A network problem began (told once per beginning) or is over. A view that shows no
    // network health may leave both alone.
    virtual void healthProblemBegan(const HealthNotice& notice) { Q_UNUSED(notice); }
    virtual void healthProblemEnded(HealthNotice::Problem problem) { Q_UNUSED(problem); }
};

// What the start-up needs of the program around the station.
class StationHost
{
public:
    virtual ~StationHost() = default;

    // Shows the settings dialog modally; returns once the settings are stored.
    virtual void askSettings() = 0;
    virtual void addTrayIcon() = 0;
    // The receiving port could not be opened; the user is told before settings are asked again.
    virtual void reportBindFailure(qint16 port, const QString& reason) = 0;
};
