#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

// A key that reaches the program wherever the keyboard is on the desktop: the program's
// windows stay out of the task bar and of Alt+Tab, so a keyboard user needs a way to them.
// On X11 the key is grabbed on the root window (a passive grab, as desktops' own shortcut
// daemons take theirs), with and without Num Lock and Caps Lock. Where the platform is
// not X11, or another program holds the key already, there is no such key and nothing
// else changes.
class GlobalShortcut : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Ctrl+Alt+Shift+H: three modifiers, so that no program's own key is taken from it.
    static constexpr quint32 kKeysym = 0x68; // XK_h
    static constexpr const char* kDescription = "Ctrl+Alt+Shift+H";

    explicit GlobalShortcut(std::function<void()> pressed, QObject* parent = nullptr);
    ~GlobalShortcut() override;

    // Whether the key is the program's: grabbed on the X server.
    bool active() const { return m_keycode != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void release();

    std::function<void()> m_pressed;
    quint8 m_keycode = 0;
    quint32 m_root = 0;
};
