#include "GlobalShortcut.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#ifdef QUORVEL_HAVE_XCB
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#endif

namespace {

#ifdef QUORVEL_HAVE_XCB
constexpr uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;
// Caps Lock and Num Lock (Mod2 on every common keyboard map) change the state of a press;
// the key is grabbed under each of their combinations.
constexpr std::array<uint16_t, 4> kLocks = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                            XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The first key code whose keyboard map carries the key symbol, or 0.
xcb_keycode_t keycodeOf(xcb_connection_t* connection, quint32 keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(
            connection,
            xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr),
        &std::free);
    if (!mapping)
        return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    for (int code = 0; code < count; ++code) {
        for (int i = 0; i < perCode; ++i) {
            if (keysyms[code * perCode + i] == keysym)
                return static_cast<xcb_keycode_t>(setup->min_keycode + code);
        }
    }
    return 0;
}
#endif

} // namespace

GlobalShortcut::GlobalShortcut(std::function<void()> pressed, QObject* parent)
    : QObject(parent), m_pressed(std::move(pressed))
{
#ifdef QUORVEL_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const xcb_keycode_t keycode = keycodeOf(connection, kKeysym);
    if (keycode == 0)
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    bool granted = true;
    for (uint16_t locks : kLocks) {
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(connection, 1, root, kModifiers | locks, keycode,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Another client that grabbed the key first keeps it (BadAccess).
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            std::free(error);
            granted = false;
        }
    }
    m_root = root;
    m_keycode = keycode;
    if (!granted) {
        release();
        return;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

GlobalShortcut::~GlobalShortcut()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    release();
}

void GlobalShortcut::release()
{
#ifdef QUORVEL_HAVE_XCB
    if (m_keycode == 0)
        return;
    if (xcb_connection_t* connection = x11Connection()) {
        for (uint16_t locks : kLocks)
            xcb_ungrab_key(connection, m_keycode, m_root, kModifiers | locks);
        xcb_flush(connection);
    }
    m_keycode = 0;
#endif
}

bool GlobalShortcut::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
#ifdef QUORVEL_HAVE_XCB
    if (eventType != "xcb_generic_event_t" || m_keycode == 0)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (press->detail != m_keycode || press->event != m_root ||
        (press->state & kModifiers) != kModifiers)
        return false;
    // Qt takes the press's time as the user's last action once this filter lets it pass;
    // the windows ask to be made active after that, so the window manager sees a request
    // that follows the key and grants it.
    QTimer::singleShot(0, this, [this] { m_pressed(); });
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}
