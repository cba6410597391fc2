/*
 * Picks the IPv4 address the station gives as its own. The system's interfaces pass through one
 * filter, and the first usable address on a broadcast-capable interface wins in list order.
 */
#include "LocalAddress.h"

namespace LocalAddress {

bool reachesLan(const QNetworkInterface& iface)
{
    const auto flags = iface.flags();
    return flags.testFlag(QNetworkInterface::IsUp) &&
           !flags.testFlag(QNetworkInterface::IsLoopBack);
}

QString pick(const QList<QNetworkInterface>& interfaces)
{
    QString fallback;
    for (const QNetworkInterface& iface : interfaces) {
        if (!reachesLan(iface))
            continue;
        const auto flags = iface.flags();
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback())
                continue;
            if (flags.testFlag(QNetworkInterface::CanBroadcast))
                return ip.toString();
            // Only the first address without broadcast is kept, and the search goes on because a
            // later interface may still offer broadcast.
            if (fallback.isEmpty())
                fallback = ip.toString();
        }
    }
    return fallback.isEmpty() ? QStringLiteral("127.0.0.1") : fallback;
}

QString ipv4()
{
    return pick(QNetworkInterface::allInterfaces());
}

} // namespace LocalAddress
