#pragma once

#include "DesktopNotifier.h"
#include "StationView.h"

#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

// How the user hears of the network's health: a notice when a problem begins through the
// desktop's notification service whenever one answers (with or without a tray icon: GNOME
// has a service and no notification area), else the tray's balloon, and only with neither
// a box that does not wait for an answer; and a line under the program's name in the tray
// tip for as long as it lasts.
class HealthNotices : public QObject
{
    Q_OBJECT

public:
    static constexpr int kShownMs = 15000;

    // The desktop's notification service, unless the caller brings another.
    explicit HealthNotices(QString title, std::unique_ptr<DesktopNotifier> notifier = {},
                           QObject* parent = nullptr);
    ~HealthNotices() override;

    // The notification area's icon, once there is one.
    void setTray(QSystemTrayIcon* tray);

    void began(const HealthNotice& notice);
    void ended(HealthNotice::Problem problem);

    // The tray tip: the program's name, then one line per problem that lasts.
    QString toolTip() const;
    // The box shown for a problem without a notification area, while it is up.
    QMessageBox* box(HealthNotice::Problem problem) const { return m_boxes.value(problem); }

    // The warning sign of the tray's balloons, looked up in the icon theme once a run and
    // kept as pictures. Handing the balloon QSystemTrayIcon::Warning instead makes Qt search
    // the theme for it at every balloon, and again as the balloon is laid out and drawn:
    // hundreds of failed look-ups each time on a desktop whose theme has no such icon.
    static const QIcon& warningIcon();

private:
    void showBox(HealthNotice::Problem problem, const QString& details);

    QString m_title;
    QPointer<QSystemTrayIcon> m_tray;
    QMap<HealthNotice::Problem, QString> m_lines;
    QMap<HealthNotice::Problem, QPointer<QMessageBox>> m_boxes;
    // The problem whose balloon the tray may still show; the tray has only one.
    std::optional<HealthNotice::Problem> m_balloon;
    std::unique_ptr<DesktopNotifier> m_notifier;
};
