#include "NetworkHealth.h"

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
    for (Problem problem : {Problem::NoEcho, Problem::Alone, Problem::SameName})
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
    if (!isOwnNameCount(what))
        return;
    m_pollsWithoutSameName = 0;
    if (isActive(Problem::SameName))
        return;
    const QString other = plainIPv4(source).toString();
    begin(Problem::SameName,
          QStringLiteral("同じユーザ名のステーションがあります（%1）").arg(other),
          QStringLiteral("ほかのステーション（%1）も同じユーザ名「%2」を使っています。"
                         "結果の表示では二人を区別できません。"
                         "どちらかが別のユーザ名で起動し直してください。")
              .arg(other, g_UserName));
}

void NetworkHealth::echoMissed()
{
    ++m_missed;
    if (m_missed < kPollsToJudge || isActive(Problem::NoEcho))
        return;
    begin(Problem::NoEcho,
          QStringLiteral("自分の送信が戻ってきません（%1、ポート %2）").arg(target()).arg(g_Port),
          noEchoDetails());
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
    begin(Problem::Alone, QStringLiteral("ほかのステーションが見つかりません"), aloneDetails());
}

void NetworkHealth::begin(Problem problem, const QString& summary, const QString& details)
{
    m_active |= bit(problem);
    m_view.healthProblemBegan({problem, summary, details});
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

bool NetworkHealth::isOwnNameCount(const Protocol::Received& what) const
{
    if (what.kind != Protocol::Kind::Count)
        return false;
    const qsizetype n = g_UserName.size();
    if (what.payload.size() <= n || what.payload.at(n) != u':' ||
        QStringView(what.payload).first(n) != g_UserName)
        return false;
    const auto fields = Protocol::splitCount(what.payload);
    return fields && Protocol::readCount(fields->count);
}

QString NetworkHealth::target() const
{
    const QString resolved = plainIPv4(Settings::destination()).toString();
    if (resolved.isEmpty() || resolved == g_BroadcastAddr)
        return g_BroadcastAddr;
    return QStringLiteral("%1（%2）").arg(g_BroadcastAddr, resolved);
}

QString NetworkHealth::suggestedBroadcast() const
{
    for (const QNetworkAddressEntry& entry : m_entries) {
        if (!entry.broadcast().isNull() && !entry.ip().isLoopback())
            return entry.broadcast().toString();
    }
    return {};
}

QString NetworkHealth::portHint() const
{
    return QStringLiteral("  Ubuntu などの ufw: sudo ufw allow %1/udp\n"
                          "  Fedora などの firewalld: sudo firewall-cmd --add-port=%1/udp")
        .arg(g_Port);
}

QString NetworkHealth::noEchoDetails() const
{
    QString address;
    const QString suggestion = suggestedBroadcast();
    if (Settings::destination().isMulticast())
        address = QStringLiteral("マルチキャストグループを使うときは、"
                                 "このネットワークがマルチキャストを通すことも確かめてください。");
    else if (suggestion.isEmpty())
        address = QStringLiteral("ブロードキャストアドレスはこのネットワークのもの"
                                 "でなければなりません。");
    else
        address = QStringLiteral("ブロードキャストアドレスはこのネットワークのもの"
                                 "でなければなりません（このネットワークでは %1）。")
                      .arg(suggestion);
    return QStringLiteral("自分の送ったデータが戻ってきません。このステーションは"
                          "ネットワークで送信か受信ができていないようです。\n"
                          "試した送信先: %1 のポート %2（UDP）\n"
                          "よくある原因はファイアウォールです。UDP のポート %2 を開けてください。\n"
                          "%3\n%4")
        .arg(target())
        .arg(g_Port)
        .arg(portHint(), address);
}

QString NetworkHealth::aloneDetails() const
{
    QString shared;
    const QString suggestion = suggestedBroadcast();
    if (Settings::destination().isMulticast())
        shared = QStringLiteral("同じマルチキャストグループ（%1）").arg(target());
    else if (suggestion.isEmpty())
        shared = QStringLiteral("同じブロードキャストアドレス");
    else
        shared = QStringLiteral("同じブロードキャストアドレス（このネットワークでは %1）")
                     .arg(suggestion);
    return QStringLiteral("ほかのステーションが見つかりません。\n"
                          "送信先: %1 のポート %2（UDP）\n"
                          "ほかの人も%3と同じポート番号 %2 で起動しているか確かめてください。\n"
                          "ファイアウォールがポートを閉じていることもあります。開けるには:\n%4")
        .arg(target())
        .arg(g_Port)
        .arg(shared, portHint());
}
