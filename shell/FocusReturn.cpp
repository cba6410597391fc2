#include "FocusReturn.h"

#include "DesktopWindow.h"
#include "StartUp.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {
constexpr qsizetype kRemembered = 16;

QWidget* ownWindow(WId window)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->internalWinId() == window)
            return widget;
    return nullptr;
}
} // namespace

FocusReturn::FocusReturn()
    // Only on X (Xwayland): Wine passes a Linux Wayland session's environment on to the
    // Windows build, whose window manager names none active only between two windows.
    : m_waylandSession(QGuiApplication::platformName() == QLatin1String("xcb") &&
                       StartUp::currentSession(0, nullptr).isWayland())
{
    // The program's own windows through Qt, every program's through the window manager.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        // A menu has the keyboard only while it is open.
        if (window && window->type() != Qt::Popup)
            noteActive(window->winId());
    });
    // The window manager's word for every program's windows. None on a Wayland session is
    // a Wayland program's window (mutter 43 names none then); elsewhere a moment between two.
    const auto fromWindowManager = [this](WId window) {
        if (window || m_waylandSession)
            noteActive(window);
    };
    fromWindowManager(DesktopWindow::activeWindow());
    DesktopWindow::watchActiveWindow(this, fromWindowManager);
}

void FocusReturn::watch(QWidget* dialog)
{
    dialog->installEventFilter(this);
    connect(dialog, &QObject::destroyed, this, [this](QObject* gone) { m_before.remove(gone); });
}

void FocusReturn::noteActive(WId window)
{
    m_recent.removeAll(window);
    m_recent.append(window);
    if (m_recent.size() > kRemembered)
        m_recent.removeFirst();
}

bool FocusReturn::eventFilter(QObject* watched, QEvent* event)
{
    auto* dialog = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::WindowActivate: {
        // Qt and the window manager may tell of the dialog itself in either order.
        QList<WId> before = m_recent;
        before.removeAll(dialog->internalWinId());
        m_before.insert(dialog, before);
        break;
    }
    case QEvent::WindowDeactivate:
        // Hidden while it had the keyboard (Qt tells of that before the hide itself), or left
        // for another window, which keeps the keyboard then.
        if (dialog->isHidden())
            giveBack(dialog);
        else
            m_before.remove(dialog);
        break;
    case QEvent::Hide:
        if (dialog->isActiveWindow())
            giveBack(dialog);
        break;
    default:
        break;
    }
    return false;
}

void FocusReturn::giveBack(QWidget* dialog)
{
    if (!m_before.contains(dialog))
        return;
    const QList<WId> candidates = m_before.take(dialog);
    m_recent.removeAll(dialog->internalWinId());
    // The newest that is still there: a window closed meanwhile is passed over.
    for (qsizetype i = candidates.size() - 1; i >= 0; --i) {
        const WId window = candidates.at(i);
        // A Wayland program had it: only the compositor can give it back, and does (mutter
        // to the window that had the keyboard last), if no X window asks for it first.
        if (!window)
            return;
        if (QWidget* own = ownWindow(window)) {
            if (own->isVisible()) {
                own->activateWindow();
                // Also asked as a task bar asks: xfwm4 weighs Qt's own request against the
                // time of the user's last input and gives the keyboard to a window of its
                // own instead when the dialog's key came first.
                DesktopWindow::activateOther(window);
                DesktopWindow::askAgainWhenWithdrawn(dialog->internalWinId(), window);
                return;
            }
        } else if (DesktopWindow::activateOther(window)) {
            DesktopWindow::askAgainWhenWithdrawn(dialog->internalWinId(), window);
            return;
        }
    }
}
