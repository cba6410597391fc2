#include "DesktopWindow.h"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>

#ifdef QUORVEL_HAVE_XCB
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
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

// The name the running window manager gives itself (EWMH's supporting-WM check window).
QByteArray windowManagerName(xcb_connection_t* connection)
{
    auto windowProperty = [connection](xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 64);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection, cookie, nullptr), &std::free);
        if (!reply || reply->type != type)
            return QByteArray();
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    };
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const QByteArray check =
        windowProperty(root, atom(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.size() != sizeof(xcb_window_t))
        return QByteArray();
    xcb_window_t wm = XCB_WINDOW_NONE;
    std::memcpy(&wm, check.constData(), sizeof wm);
    return windowProperty(wm, atom(connection, "_NET_WM_NAME"), atom(connection, "UTF8_STRING"));
}

// Cinnamon's window manager (Muffin) lists every dialog in the task bar, skip-taskbar or
// not, while it leaves out a normal window that asks to be (measured on Cinnamon 5.6; KWin,
// xfwm4, openbox, marco and mutter leave out both). There a dialog says it is a normal
// window; its frame still offers what the dialog's hints allow.
void typeAsNormalForMuffin(xcb_connection_t* connection, xcb_window_t id)
{
    static const xcb_atom_t type = atom(connection, "_NET_WM_WINDOW_TYPE");
    static const xcb_atom_t dialog = atom(connection, "_NET_WM_WINDOW_TYPE_DIALOG");
    static const xcb_atom_t normal = atom(connection, "_NET_WM_WINDOW_TYPE_NORMAL");
    if (!windowManagerName(connection).contains("Muffin"))
        return;
    const auto cookie = xcb_get_property(connection, 0, id, type, XCB_ATOM_ATOM, 0, 16);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4 ||
        *static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get())) != dialog)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32, 1, &normal);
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
    typeAsNormalForMuffin(connection, id);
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

xcb_window_t rootWindow(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

xcb_window_t readActiveWindow(xcb_connection_t* connection)
{
    static const xcb_atom_t active = atom(connection, "_NET_ACTIVE_WINDOW");
    const auto cookie =
        xcb_get_property(connection, 0, rootWindow(connection), active, XCB_ATOM_WINDOW, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// Hears the root window's _NET_ACTIVE_WINDOW change. The root's events are asked for on top
// of those Qt asks for already (an event mask is per client, and a new one replaces it).
class ActiveWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    ActiveWatch(QObject* owner, xcb_connection_t* connection, std::function<void(WId)> changed)
        : QObject(owner), m_connection(connection), m_root(rootWindow(connection)),
          m_active(atom(connection, "_NET_ACTIVE_WINDOW")), m_changed(std::move(changed))
    {
        const auto cookie = xcb_get_window_attributes(connection, m_root);
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(connection, cookie, nullptr), &std::free);
        const uint32_t mask = (reply ? reply->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~ActiveWatch() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window == m_root && notify->atom == m_active) {
            // Read once the event is handled: no round trip inside Qt's event reading.
            QMetaObject::invokeMethod(
                this, [this] { m_changed(readActiveWindow(m_connection)); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    xcb_atom_t m_active;
    std::function<void(WId)> m_changed;
};

// Whether the keyboard is in `window` or in a window inside it (a program may give it to a
// child of its top-level window).
bool focusIn(xcb_connection_t* connection, xcb_window_t window)
{
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr),
        &std::free);
    if (!focus)
        return false;
    xcb_window_t inner = focus->focus;
    const xcb_window_t root = rootWindow(connection);
    constexpr int kLevels = 8; // top-level windows lie a few levels below the root at most
    for (int level = 0; level < kLevels && inner != XCB_WINDOW_NONE && inner != root; ++level) {
        if (inner == window)
            return true;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, inner), nullptr),
            &std::free);
        if (!tree)
            return false;
        inner = tree->parent;
    }
    return false;
}

// Waits for the window manager to give a hidden window back to the root window (it
// withdraws it: ICCCM 4.1.4), then asks for the window the keyboard belongs in once more,
// should the window manager have given it elsewhere meanwhile. Goes after that, or when the
// window manager never says so.
class WithdrawWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    WithdrawWatch(xcb_connection_t* connection, xcb_window_t gone, xcb_window_t wanted)
        : QObject(qApp), m_connection(connection), m_root(rootWindow(connection)), m_gone(gone),
          m_wanted(wanted)
    {
        // A window manager on a loaded machine may take seconds; one that never reparents
        // (none that frames windows) is not waited for forever.
        constexpr int kWaitMs = 10000;
        QTimer::singleShot(kWaitMs, this, [this] { deleteLater(); });
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~WithdrawWatch() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (m_done || type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_REPARENT_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (notify->window != m_gone || notify->parent != m_root)
            return false;
        m_done = true;
        // Asked once the event is handled: no round trip inside Qt's event reading. The
        // window manager passed the keyboard on, if at all, before it gave the window back,
        // so the server knows where it is by now.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!focusIn(m_connection, m_wanted))
                    activateOther(m_wanted);
                deleteLater();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    xcb_window_t m_gone;
    xcb_window_t m_wanted;
    bool m_done = false;
};
#endif

#ifdef QUORVEL_HAVE_XCB
// Runs a step once, when the window is first exposed, and goes.
class ExposedOnce : public QObject
{
public:
    ExposedOnce(QWindow* window, std::function<void()> step)
        : QObject(window), m_window(window), m_step(std::move(step))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
            m_step();
            deleteLater();
            m_window->removeEventFilter(this);
        }
        return false;
    }

private:
    QWindow* m_window;
    std::function<void()> m_step;
};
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

WId activeWindow()
{
#ifdef QUORVEL_HAVE_XCB
    if (xcb_connection_t* connection = x11Connection())
        return readActiveWindow(connection);
#endif
    return 0;
}

void watchActiveWindow(QObject* owner, std::function<void(WId)> changed)
{
#ifdef QUORVEL_HAVE_XCB
    if (xcb_connection_t* connection = x11Connection())
        new ActiveWatch(owner, connection, std::move(changed));
#else
    Q_UNUSED(owner);
    Q_UNUSED(changed);
#endif
}

bool activateOther(WId window)
{
#ifdef QUORVEL_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window)
        return false;
    const auto id = static_cast<xcb_window_t>(window);
    const auto cookie = xcb_get_window_attributes(connection, id);
    xcb_generic_error_t* gone = nullptr; // the window was destroyed meanwhile
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(connection, cookie, &gone), &std::free);
    std::free(gone);
    if (!reply || reply->map_state != XCB_MAP_STATE_VIEWABLE)
        return false;
    // Source 2 (EWMH): the request of a pager or task bar, on the user's behalf, which window
    // managers honour without weighing it against focus stealing.
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = atom(connection, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(connection, 0, rootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    return true;
#else
    Q_UNUSED(window);
    return false;
#endif
}

void askAgainWhenWithdrawn(WId gone, WId window)
{
#ifdef QUORVEL_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    if (!connection || !gone || !window)
        return;
    // The last hiding of a window counts: a watch left from an earlier one would ask for
    // the window of then. One entry per dialog that ever went, each gone once it has asked.
    static QHash<xcb_window_t, QPointer<WithdrawWatch>> watches;
    const auto hidden = static_cast<xcb_window_t>(gone);
    delete watches.value(hidden).data();
    watches.insert(hidden,
                   new WithdrawWatch(connection, hidden, static_cast<xcb_window_t>(window)));
#else
    Q_UNUSED(gone);
    Q_UNUSED(window);
#endif
}

void bringForwardAsAsked(QWidget* window)
{
#ifdef QUORVEL_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    QWindow* handle = window->windowHandle();
    if (!connection || !handle)
        return;
    const auto send = [connection, window] {
        static const xcb_atom_t active = atom(connection, "_NET_ACTIVE_WINDOW");
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = static_cast<xcb_window_t>(window->winId());
        message.type = active;
        message.data.data32[0] = 2; // from a pager: the user asked for it
        message.data.data32[1] = XCB_CURRENT_TIME;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
    };
    if (handle->isExposed()) {
        send();
        return;
    }
    // A window manager takes the request only for a window it manages: once it is mapped.
    auto* once = new ExposedOnce(handle, send);
    Q_UNUSED(once);
#else
    Q_UNUSED(window);
#endif
}

} // namespace DesktopWindow
