#include "NetworkHealth.h"

#include "Cp932.h"
#include "LocalAddress.h"
#include "Settings.h"

#include <QNetworkInterface>

#include <algorithm>

namespace {
// The sending socket keeps its port from send to send; should it ever be opened anew, what
// is still in flight from the last few ports is this station's all the same.
constexpr qsizetype kOwnPortsKept = 16;

QHostAddress plainIPv4(const QHostAddress& address)
{
    bool ok = false;
    const quint32 ip = address.toIPv4Address(&ok);
    return ok ? QHostAddress(ip) : address;
}
} // namespace

NetworkHealth::NetworkHealth(StationView& view, QObject* parent) : QObject(parent), m_view(view)
{
    setClock(Clock::system());
}

void NetworkHealth::setClock(Clock& clock)
{
    m_echoAlarm = clock.alarm([this] { echoMissed(); });
}

QList<QNetworkAddressEntry> NetworkHealth::systemNetwork()
{
    QList<QNetworkAddressEntry> entries;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!LocalAddress::reachesLan(iface))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                entries << entry;
        }
    }
    return entries;
}

void NetworkHealth::start()
{
    stopJudging();
    m_judging = true;
    m_ownPorts.clear();
    m_pollPort = 0;
    m_echoAlarm->stop();
    m_missed = 0;
    m_echoSeen = false;
    m_polls = 0;
    m_heardOther = false;
    m_pollsWithoutSameName = 0;
    refreshNetwork();
}

void NetworkHealth::sent(quint16 localPort, bool poll)
{
    if (!m_judging)
        return;
    if (localPort == 0) {
        // Without the port its own datagrams look like anybody's: better say nothing.
        stopJudging();
        return;
    }
    m_ownPorts.removeOne(localPort);
    m_ownPorts.append(localPort);
    if (m_ownPorts.size() > kOwnPortsKept)
        m_ownPorts.removeFirst();
    if (poll)
        pollSent(localPort);
}

void NetworkHealth::stopJudging()
{
    m_judging = false;
    m_echoAlarm->stop();
    for (Problem problem :
         {Problem::NoEcho, Problem::Alone, Problem::SameName, Problem::OnlyThisMachine})
        end(problem);
}

void NetworkHealth::pollSent(quint16 localPort)
{
    ++m_polls;
    refreshNetwork(); // addresses come and go with the network; a poll period is often enough
    if (isActive(Problem::SameName) && ++m_pollsWithoutSameName >= kPollsToJudge)
        end(Problem::SameName);
    if (echoExpected()) {
        if (m_echoAlarm->isActive()) { // the last poll is still out: it counts as lost
            m_echoAlarm->stop();
            echoMissed();
        }
        m_pollPort = localPort;
        m_echoAlarm->start(kEchoWaitMs);
    }
    tryAlone();
}

void NetworkHealth::arrived(const QHostAddress& source, quint16 sourcePort,
                            const Protocol::Received& what)
{
    if (!m_judging)
        return;
    if (source.isNull() || sourcePort == 0) {
        // A receiver that cannot say where datagrams come from cannot show the echo either.
        stopJudging();
        return;
    }
    if (isOwn(source, sourcePort)) {
        if (what.kind == Protocol::Kind::Poll && sourcePort == m_pollPort)
            echoReturned();
        return;
    }
    m_heardOther = true;
    end(Problem::Alone);
    heardAnother(source);
    if (!isOwnNameCount(what))
        return;
    m_pollsWithoutSameName = 0;
    if (isActive(Problem::SameName))
        return;
    HealthNotice sameName = notice(Problem::SameName);
    sameName.otherStation = plainIPv4(source).toString();
    sameName.userName = g_UserName;
    begin(sameName);
}

void NetworkHealth::heardAnother(const QHostAddress& source)
{
    // A station on this machine may well hear what stays on it; one elsewhere never does.
    if (isActive(Problem::OnlyThisMachine) || isLocal(source) || !reachesOnlyThisMachine())
        return;
    HealthNotice oneWay = notice(Problem::OnlyThisMachine);
    const QString heardOn = broadcastOf(source);
    if (!heardOn.isEmpty())
        oneWay.suggestedBroadcast = heardOn;
    begin(oneWay);
}

void NetworkHealth::echoMissed()
{
    ++m_missed;
    if (m_missed < kPollsToJudge || isActive(Problem::NoEcho))
        return;
    begin(notice(Problem::NoEcho));
}

void NetworkHealth::echoReturned()
{
    m_echoAlarm->stop();
    m_missed = 0;
    m_echoSeen = true;
    end(Problem::NoEcho);
    tryAlone();
}

void NetworkHealth::tryAlone()
{
    if (m_heardOther || isActive(Problem::Alone) || m_polls < kPollsToJudge)
        return;
    // Where the station should hear itself, silence from the others means something only
    // while it does.
    if (echoExpected() && (!m_echoSeen || m_missed > 0))
        return;
    begin(notice(Problem::Alone));
}

void NetworkHealth::begin(const HealthNotice& notice)
{
    m_active |= bit(notice.problem);
    m_view.healthProblemBegan(notice);
}

void NetworkHealth::end(Problem problem)
{
    if (!isActive(problem))
        return;
    m_active &= ~bit(problem);
    m_view.healthProblemEnded(problem);
}

void NetworkHealth::refreshNetwork()
{
    m_entries = m_network ? m_network() : QList<QNetworkAddressEntry>{};
}

bool NetworkHealth::isOwn(const QHostAddress& source, quint16 port) const
{
    return m_ownPorts.contains(port) && isLocal(source);
}

bool NetworkHealth::isLocal(const QHostAddress& address) const
{
    const QHostAddress ip = plainIPv4(address);
    if (ip.isLoopback())
        return true;
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&](const QNetworkAddressEntry& entry) { return entry.ip() == ip; });
}

bool NetworkHealth::echoExpected() const
{
    // Broadcasts, groups and this machine itself send everything back; another host's
    // unicast address never does.
    const QHostAddress destination = plainIPv4(Settings::destination());
    if (destination.isNull())
        return false;
    if (destination.isMulticast() || destination == QHostAddress(QHostAddress::Broadcast) ||
        isLocal(destination))
        return true;
    return std::any_of(
        m_entries.cbegin(), m_entries.cend(),
        [&](const QNetworkAddressEntry& entry) { return entry.broadcast() == destination; });
}

bool NetworkHealth::reachesOnlyThisMachine() const
{
    // The address of one of its own interfaces, loopback, and 0.0.0.0 (which the system
    // takes for this machine) never leave it, whatever answers the station gets back.
    const QHostAddress destination = plainIPv4(Settings::destination());
    if (destination.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return destination == QHostAddress(QHostAddress::AnyIPv4) || isLocal(destination);
}

bool NetworkHealth::isOwnNameCount(const Protocol::Received& what)
{
    return what.kind == Protocol::Kind::Count && what.count &&
           what.count->user == ownNameAsReceived() && Protocol::readCount(what.count->count);
}

const QString& NetworkHealth::ownNameAsReceived()
{
    // A name is one name as it travels: code page 932 writes a few characters as the
    // look-alikes Japanese readers take them for (¥ as \, 〜 as ～), so another station
    // under the name typed here arrives under those, and a name compared as typed would
    // never meet itself.
    if (m_nameAsReceived.isNull() || m_nameTyped != g_UserName) {
        m_nameTyped = g_UserName;
        const Cp932::Encoded wire = Cp932::encode(g_UserName);
        m_nameAsReceived = wire.ok() ? Cp932::decode(wire.bytes) : g_UserName;
    }
    return m_nameAsReceived;
}

HealthNotice NetworkHealth::notice(Problem problem) const
{
    HealthNotice notice;
    notice.problem = problem;
    notice.target = g_BroadcastAddr;
    const QString resolved = plainIPv4(Settings::destination()).toString();
    if (resolved != g_BroadcastAddr)
        notice.resolvedTarget = resolved;
    notice.port = g_Port;
    notice.multicast = Settings::destination().isMulticast();
    notice.suggestedBroadcast = suggestedBroadcast();
    return notice;
}

QString NetworkHealth::broadcastOf(const QHostAddress& source) const
{
    const QHostAddress ip = plainIPv4(source);
    for (const QNetworkAddressEntry& entry : m_entries) {
        if (!entry.broadcast().isNull() && ip.isInSubnet(entry.ip(), entry.prefixLength()))
            return entry.broadcast().toString();
    }
    return {};
}

QString NetworkHealth::suggestedBroadcast() const
{
    for (const QNetworkAddressEntry& entry : m_entries) {
        if (!entry.broadcast().isNull() && !entry.ip().isLoopback())
            return entry.broadcast().toString();
    }
    return {};
}
