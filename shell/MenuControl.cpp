#include "MenuControl.h"

#include <QCloseEvent>
#include <QWidget>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

// Turns down every request to close the window. Qt does not mark the window manager's
// close as coming from outside, so none is let through; the program only ever hides these
// windows (a dialog's accept() closes past this filter with one of its own).
class CloseGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
#ifdef Q_OS_WIN
        // Qt makes a new native window when it shows the widget for the first time and
        // whenever its flags change: each one gets its own window menu.
        if (event->type() == QEvent::WinIdChange && watched->isWidgetType())
            removeCloseItem(static_cast<QWidget*>(watched));
#endif
        return QObject::eventFilter(watched, event);
    }

public:
#ifdef Q_OS_WIN
    static void removeCloseItem(QWidget* window)
    {
        const WId id = window->internalWinId();
        if (!id)
            return;
        // The menu is asked for without resetting it. A window without a title bar has
        // none: there is nothing to take away then.
        if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(id), FALSE))
            RemoveMenu(menu, SC_CLOSE, MF_BYCOMMAND);
    }
#endif
};

} // namespace

void RemoveCloseMenu(QWidget* window)
{
    if (!window)
        return;
    if (!window->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        window->setWindowFlags(window->windowFlags() | Qt::CustomizeWindowHint |
                               Qt::WindowTitleHint);
        window->setWindowFlag(Qt::WindowCloseButtonHint, false);
    }
    window->installEventFilter(new CloseGuard(window));
#ifdef Q_OS_WIN
    CloseGuard::removeCloseItem(window); // a window already shown
#endif
}
