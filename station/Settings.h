#pragma once

#include <QHostAddress>
#include <QString>

// The three settings every part of the program runs on. They are asked for at every start,
// stored once by the settings dialog before the station binds its port, and never change.
extern QString g_BroadcastAddr; // destination host of every datagram, as typed
extern qint16 g_Port;           // the one UDP port: destination and local port
extern QString g_UserName;      // this station's only identity on the wire

namespace Settings {

// Stores the settings together with the destination already resolved from
// g_BroadcastAddr, so that no send ever waits for a name lookup.
void store(const QString& broadcastAddr, qint16 port, const QString& userName,
           const QHostAddress& destination);

QHostAddress destination();

} // namespace Settings
