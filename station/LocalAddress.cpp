#include "LocalAddress.h"

namespace LocalAddress {

QString pick(const QList<QNetworkInterface>& interfaces)
{
    QString fallback;
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback())
                continue;
            if (flags.testFlag(QNetworkInterface::CanBroadcast))
                return ip.toString();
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
