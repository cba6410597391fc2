#include "StatusNotifierHost.h"

#ifdef QUORVEL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

namespace StatusNotifierHost {

bool foldsDoubleClick()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // The extension keeps the watcher inside the shell's own process.
    const QDBusReply<uint> pid =
        bus.interface()->servicePid(QStringLiteral("org.kde.StatusNotifierWatcher"));
    if (!pid.isValid())
        return false;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
    if (!comm.open(QIODevice::ReadOnly))
        return false;
    return comm.readAll().trimmed() == "gnome-shell";
}

} // namespace StatusNotifierHost

#else // no session bus: no StatusNotifier host either

namespace StatusNotifierHost {

bool foldsDoubleClick()
{
    return false;
}

} // namespace StatusNotifierHost

#endif
