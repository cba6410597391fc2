#include "DesktopWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#ifdef QUORVEL_HAVE_XCB
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#endif

namespace DesktopWindow {

namespace {

#ifdef QUORVEL_HAVE_XCB
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The X connection Qt holds, where the program runs on X11 (not offscreen,
// nor in a Wayland session, where there are no such hints).
xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Adds skip-taskbar and skip-pager to the window's _NET_WM_STATE while it is not mapped
// yet: that is where a window asks for states before it is managed. Qt merges the states it
// writes itself into what it finds there, and the window manager takes the property away
// when the window is withdrawn, so it is written again before every show.
void askToBeLeftOut(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    static const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    static const std::array<xcb_atom_t, 2> wanted = {atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                                     atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    const auto id = static_cast<xcb_window_t>(window->winId());

    QList<xcb_atom_t> states;
    const auto cookie = xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i)
            states.append(values[i]);
    }
    for (xcb_atom_t one : wanted) {
        if (one != XCB_ATOM_NONE && !states.contains(one))
            states.append(one);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.constData());
}

// Whether the window manager holds the window minimised (ICCCM's WM_STATE Iconic).
bool iconic(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    static const xcb_atom_t wmState = atom(connection, "WM_STATE");
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto cookie = xcb_get_property(connection, 0, id, wmState, wmState, 0, 2);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    constexpr uint32_t kIconicState = 3;
    return reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4 &&
           *static_cast<const uint32_t*>(xcb_get_property_value(reply.get())) == kIconicState;
}

// Mapping a minimised window again asks the window manager to bring it back (ICCCM 4.1.4).
void askToBringBack(QWidget* window)
{
    if (xcb_connection_t* connection = x11Connection()) {
        xcb_map_window(connection, static_cast<xcb_window_t>(window->winId()));
        xcb_flush(connection);
    }
}
#endif

class Keeper : public QObject
{
public:
    explicit Keeper(QWidget* window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Show && m_window->isWindow()) {
            // Never shown minimised: a window hidden while minimised comes back whole.
            if (m_window->isMinimized())
                m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
#ifdef QUORVEL_HAVE_XCB
            // The show event comes before the window is mapped.
            askToBeLeftOut(m_window);
#endif
        } else if (event->type() == QEvent::WindowStateChange && m_window->isMinimized()) {
#ifdef QUORVEL_HAVE_XCB
            if (x11Connection()) {
                // Asked of the window manager itself, once it is done with minimising: Qt
                // may hear of it (from _NET_WM_STATE) before the window is iconic, and Qt's
                // own way back rewrites _NET_WM_STATE with the window manager's old
                // "hidden" in it. Qt learns the new state from the window manager.
                for (int ms : {0, 300, 1500}) {
                    QTimer::singleShot(ms, m_window, [window = m_window] {
                        if (window->isVisible() && iconic(window))
                            askToBringBack(window);
                    });
                }
                return false;
            }
#endif
            // A window that is hidden meanwhile stays hidden, and only loses the state.
            QTimer::singleShot(0, m_window, [window = m_window] {
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            });
        }
        return false;
    }

private:
    QWidget* m_window;
};

} // namespace

Qt::WindowFlags borderless()
{
#ifdef Q_OS_WIN
    // On Windows a tool window is what stays out of the task bar.
    return Qt::Tool | Qt::FramelessWindowHint;
#else
    return Qt::Window | Qt::FramelessWindowHint;
#endif
}

Qt::WindowFlags fixedDialog()
{
#ifdef Q_OS_WIN
    const Qt::WindowFlags type = Qt::Tool;
#else
    const Qt::WindowFlags type = Qt::Dialog;
#endif
    return type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
           Qt::MSWindowsFixedSizeDialogHint;
}

void keepOnDesktop(QWidget* window)
{
    new Keeper(window);
}

} // namespace DesktopWindow
