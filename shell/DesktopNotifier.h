#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

// The desktop's own notification service (org.freedesktop.Notifications on the session
// bus), where the desktop runs one: its notices look like every other program's, and they
// can be taken back. Where there is none, available() says so and the caller falls back.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether this session has a notification service, running or ready to be started.
    virtual bool available() const;
    // Shows a notice under a key of the caller's, replacing the one shown under it before.
    virtual void show(int key, const QString& title, const QString& body, int msecs);
    // Takes the notice back, if the service still shows it.
    virtual void close(int key);

private:
    void notify(int key, const QString& title, const QString& body, int msecs, bool markup);

    QHash<int, uint> m_ids;     // the service's number for each key's notice
    QSet<int> m_closeWhenShown; // taken back before the service had answered
};
