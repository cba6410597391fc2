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
        return QObject::eventFilter(watched, event);
    }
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
    // The system menu is asked for without resetting it; the results are of no use here.
    HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(window->winId()), FALSE);
    RemoveMenu(menu, SC_CLOSE, MF_BYCOMMAND);
#endif
}
