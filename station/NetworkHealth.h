#pragma once

#include "Clock.h"
#include "Protocol.h"
#include "StationView.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <QObject>

#include <functional>
#include <memory>

// Tells a station on a quiet LAN from one nobody can hear, using only what already arrives:
// every station gets its own datagrams back, so its own poll not coming back means it is
// deaf or mute; nothing from anybody else means it is alone; a count under its own name
// from elsewhere means two people share one name; other machines heard while its own
// destination is this machine means they hear it not. Sends nothing itself.
class NetworkHealth : public QObject
{
    Q_OBJECT

public:
    using Problem = HealthNotice::Problem;
    // The machine's IPv4 addresses with their broadcast addresses.
    using Network = std::function<QList<QNetworkAddressEntry>()>;

    // How long the station waits for its own poll to come back.
    static constexpr int kEchoWaitMs = 5000;
    // Polls that must go unanswered, or pass, before a problem is told.
    static constexpr int kPollsToJudge = 2;

    explicit NetworkHealth(StationView& view, QObject* parent = nullptr);

    // Judges afresh from now on, for the settings as they stand.
    void start();
    // A datagram left from the given local port; poll: it was this station's poll.
    void sent(quint16 localPort, bool poll);
    // A datagram of a known kind arrived from the given source.
    void arrived(const QHostAddress& source, quint16 sourcePort, const Protocol::Received& what);

    bool isActive(Problem problem) const { return m_active & bit(problem); }
    int missedEchoes() const { return m_missed; }

    // The system's clock unless told otherwise; before start().
    void setClock(Clock& clock);
    // The system's interfaces unless told otherwise.
    void setNetwork(Network network) { m_network = std::move(network); }

    static QList<QNetworkAddressEntry> systemNetwork();

private:
    static int bit(Problem problem) { return 1 << int(problem); }
    void stopJudging();
    void pollSent(quint16 localPort);
    void heardAnother(const QHostAddress& source);
    void echoMissed();
    void echoReturned();
    void tryAlone();
    void begin(const HealthNotice& notice);
    void end(Problem problem);
    void refreshNetwork();
    bool isOwn(const QHostAddress& source, quint16 port) const;
    bool isLocal(const QHostAddress& address) const;
    bool echoExpected() const;
    bool reachesOnlyThisMachine() const;
    bool isOwnNameCount(const Protocol::Received& what);
    const QString& ownNameAsReceived();

    // The notice of a problem with the facts of the settings and the network filled in.
    HealthNotice notice(Problem problem) const;
    QString suggestedBroadcast() const;
    // The broadcast address of the machine's network that holds the address; else empty.
    QString broadcastOf(const QHostAddress& address) const;

    StationView& m_view;
    Network m_network = systemNetwork;
    QList<QNetworkAddressEntry> m_entries;
    int m_active = 0; // one bit per problem being told
    bool m_judging = false;
    QList<quint16> m_ownPorts; // the last few ports this station sent from, newest last
    quint16 m_pollPort = 0;
    std::unique_ptr<Clock::Alarm> m_echoAlarm;
    int m_missed = 0;
    bool m_echoSeen = false;
    int m_polls = 0;
    bool m_heardOther = false;
    int m_pollsWithoutSameName = 0;
    QString m_nameTyped;      // g_UserName, as ownNameAsReceived() was worked out for it
    QString m_nameAsReceived; // what another station under that name is heard as
};
