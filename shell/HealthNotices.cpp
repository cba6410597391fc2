/*
 * Tells the user when a network problem starts and clears the traces when it ends. began() stores
 * the problem's tip line, then sends the full text by one route: the notifier if available, else
 * the balloon of a visible tray icon, else a message box. ended() doesn't know which route was
 * taken, so it tries to undo each one. The problem value ties them together as map key and
 * notification id.
 */
#include "HealthNotices.h"

#include "DesktopWindow.h"
#include "ErrorBox.h"
#include "HealthTexts.h"

#include <QApplication>
#include <QStyle>

HealthNotices::HealthNotices(QString title, std::unique_ptr<DesktopNotifier> notifier,
                             QObject* parent)
    : QObject(parent), m_title(std::move(title)),
      m_notifier(notifier ? std::move(notifier) : std::make_unique<DesktopNotifier>())
{
}

HealthNotices::~HealthNotices()
{
    // The boxes have no parent, so they are deleted here. One the user closed has deleted itself
    // and left a null QPointer, which delete ignores.
    for (const QPointer<QMessageBox>& box : std::as_const(m_boxes))
        delete box;
}

void HealthNotices::setTray(QSystemTrayIcon* tray)
{
    m_tray = tray;
    // Problems that began before the icon existed get into its tip here.
    if (m_tray)
        m_tray->setToolTip(toolTip());
}

void HealthNotices::began(const HealthNotice& notice)
{
    // Stored before toolTip() runs, because that reads m_lines.
    m_lines.insert(notice.problem, HealthTexts::summary(notice));
    const QString details = HealthTexts::details(notice);
    const bool tray = m_tray && m_tray->isVisible();
    if (tray)
        m_tray->setToolTip(toolTip());
    if (m_notifier->available()) {
        m_notifier->show(int(notice.problem), m_title, details, kShownMs);
    } else if (tray) {
        m_tray->showMessage(m_title, details, warningIcon(), kShownMs);
        m_balloon = notice.problem;
    } else {
        showBox(notice.problem, details);
    }
}

void HealthNotices::ended(HealthNotice::Problem problem)
{
    m_lines.remove(problem);
    if (m_tray)
        m_tray->setToolTip(toolTip());
    m_notifier->close(int(problem));
    // Another problem's newer balloon must stay up, so only a matching one is taken down.
    if (m_balloon == problem) {
        m_balloon.reset();
        if (m_tray)
            m_tray->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 0); // takes it down
    }
    if (QMessageBox* box = m_boxes.take(problem))
        box->close();
}

const QIcon& HealthNotices::warningIcon()
{
    static const QIcon icon = [] {
        const QIcon themed = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        QIcon pictures; // the sizes a balloon draws it at, on screens of one and two pixel ratios
        for (int size : {16, 22, 32, 48, 64})
            pictures.addPixmap(themed.pixmap(size));
        return pictures;
    }();
    return icon;
}

QString HealthNotices::toolTip() const
{
    // Lines follow the map's key order, not the order in which the problems began.
    QString tip = m_title;
    for (const QString& line : m_lines)
        tip += u'\n' + line;
    return tip;
}

void HealthNotices::showBox(HealthNotice::Problem problem, const QString& details)
{
    // Not modal: a box that waits for an answer would stall every datagram behind it.
    auto* box = new QMessageBox(QMessageBox::NoIcon, m_title, details, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    removeButtonIcons(*box);
    DesktopWindow::keepOnDesktop(box);
    // A problem that begins again replaces its box, so it never has two.
    if (QMessageBox* old = m_boxes.value(problem))
        old->close();
    m_boxes.insert(problem, box);
    box->show();
}
