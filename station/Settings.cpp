/*
 * Holds the settings in process-wide variables, which one call replaces together.
 */
#include "Settings.h"

QString g_BroadcastAddr;
qint16 g_Port = 0;
QString g_UserName;

namespace {
// Null until store() runs; private here, so it changes only along with g_BroadcastAddr.
QHostAddress s_destination;
}

namespace Settings {

void store(const QString& broadcastAddr, qint16 port, const QString& userName,
           const QHostAddress& destination)
{
    g_BroadcastAddr = broadcastAddr;
    g_Port = port;
    g_UserName = userName;
    s_destination = destination;
}

QHostAddress destination()
{
    return s_destination;
}

} // namespace Settings
