#pragma once

#include <QList>
#include <QNetworkInterface>
#include <QString>

namespace LocalAddress {

// Whether the local network can be reached through an interface: it is up and it is not
// loopback. The one filter for the own address and for the network the station judges.
bool reachesLan(const QNetworkInterface& iface);

// The IPv4 address of an interface that is up and not loopback, preferring one that can
// broadcast; "127.0.0.1" when there is none.
QString ipv4();

// The choice itself, over a given list of interfaces.
QString pick(const QList<QNetworkInterface>& interfaces);

} // namespace LocalAddress
