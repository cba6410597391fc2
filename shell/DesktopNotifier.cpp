/*
 * Shows and withdraws desktop notices over the session bus without waiting for replies. Showing
 * takes two calls in a row: the service's capabilities decide whether the body is escaped, then
 * the notice is sent and the number in the reply is kept under the caller's key. That number lets
 * a later notice replace this one, or a close withdraw it. Without D-Bus the methods do nothing
 * and no service is reported.
 */
#include "DesktopNotifier.h"

#ifdef QUORVEL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

// Calls without waiting: a busy service must not hold up the station's one thread.
template <typename Reply, typename F>
void whenAnswered(QObject* context, const QDBusMessage& message, F&& done)
{
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), context);
    // With the notifier as context, a reply that comes after its destruction runs nothing; the
    // watcher, its child, goes with it.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::forward<F>(done)] {
                         done(QDBusPendingReply<Reply>(*watcher));
                         watcher->deleteLater();
                     });
}
} // namespace

bool DesktopNotifier::available() const
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // One the bus starts on the first notice counts as well, as it does for every program.
    return bus.interface()->isServiceRegistered(kService) ||
           bus.interface()->activatableServiceNames().value().contains(kService);
}

void DesktopNotifier::show(int key, const QString& title, const QString& body, int msecs)
{
    // A new notice cancels a withdrawal still pending from an earlier one under this key.
    m_closeWhenShown.remove(key);
    // A service that reads markup would take "<" and "&" in a user name for some.
    whenAnswered<QStringList>(this, call(QStringLiteral("GetCapabilities")),
                              [=, this](const QDBusPendingReply<QStringList>& reply) {
                                  // A failed reply counts as no markup, so the body goes out
                                  // unescaped.
                                  const bool markup =
                                      reply.isValid() &&
                                      reply.value().contains(QStringLiteral("body-markup"));
                                  notify(key, title, body, msecs, markup);
                              });
}

void DesktopNotifier::notify(int key, const QString& title, const QString& body, int msecs,
                             bool markup)
{
    QDBusMessage message = call(QStringLiteral("Notify"));
    // The urgency hint has to travel as a byte, hence the uchar; 1 is normal.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    // Number 0 asks for a new notice, a known one replaces that notice.
    message << QStringLiteral("Quorvel") << m_ids.value(key, 0u) << QStringLiteral("dialog-warning")
            << title << (markup ? body.toHtmlEscaped() : body) << QStringList() << hints << msecs;
    whenAnswered<uint>(this, message, [this, key](const QDBusPendingReply<uint>& reply) {
        if (!reply.isValid())
            return;
        m_ids.insert(key, reply.value());
        // Withdrawn while the reply was under way: show(7), close(7), then reply 42 stores 42
        // under 7, and this close finds it. Storing must come first, or close would only mark the
        // key again.
        if (m_closeWhenShown.remove(key))
            close(key);
    });
}

void DesktopNotifier::close(int key)
{
    if (!m_ids.contains(key)) {
        m_closeWhenShown.insert(key);
        return;
    }
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    // Taking the number out makes the next show under this key open a new notice.
    message << m_ids.take(key);
    QDBusConnection::sessionBus().asyncCall(message);
}

#else // no session bus on this platform: the tray's own balloons do

bool DesktopNotifier::available() const
{
    return false;
}

void DesktopNotifier::show(int, const QString&, const QString&, int) {}

void DesktopNotifier::notify(int, const QString&, const QString&, int, bool) {}

void DesktopNotifier::close(int) {}

#endif
