/*
 * Lets a second process bring up the running program's panel over the D-Bus session bus. The
 * constructor claims the name and exports the object; ask(), run in the other process, calls
 * ShowPanel there, which runs the stored callback. Built without D-Bus, nothing is offered and
 * ask() only prints its message and fails.
 */
#include "PanelService.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#ifdef QUORVEL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

namespace {

void say(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

PanelService::PanelService(std::function<void()> showPanel, QObject* parent)
    : QObject(parent), m_showPanel(std::move(showPanel))
{
#ifdef QUORVEL_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Fails when another process owns the name; m_offered then stays false and the destructor
    // leaves the bus alone.
    if (!bus.registerService(QString::fromLatin1(kService)))
        return;
    // Only slots marked Q_SCRIPTABLE are exported.
    m_offered = bus.registerObject(QString::fromLatin1(kPath), this,
                                   QDBusConnection::ExportScriptableSlots);
#endif
}

PanelService::~PanelService()
{
#ifdef QUORVEL_HAVE_DBUS
    if (m_offered) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(kPath));
        bus.unregisterService(QString::fromLatin1(kService));
    }
#endif
}

void PanelService::ShowPanel()
{
    m_showPanel();
}

int PanelService::ask()
{
#ifdef QUORVEL_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QString service = QString::fromLatin1(kService);
        QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(kPath),
                                                           service, QStringLiteral("ShowPanel"));
        // Waits at most 10 seconds. An error or a timeout comes back as another message type and
        // leads to the failure text below.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return EXIT_SUCCESS;
    }
#endif
    say(QStringLiteral("Quorvel: 動いている Quorvel が見つかりません。先に quorvel を起動し、"
                       "設定ダイアログで OK を押してください。\n"));
    return EXIT_FAILURE;
}
