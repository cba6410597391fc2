#include "DisplayWindows.h"

#include <QGuiApplication>
#include <QScreen>

DisplayWindows::DisplayWindows(TriTray& station, int screenWidth, WindowHook removeCloseMenu)
    : m_station(station), m_screenWidth(screenWidth), m_removeCloseMenu(std::move(removeCloseMenu))
{
    if (m_screenWidth <= 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        m_screenWidth = screen ? screen->geometry().width() : 1024;
    }
}

DisplayWindows::~DisplayWindows() = default;

FrmResult& DisplayWindows::result()
{
    if (!m_result)
        m_result = std::make_unique<FrmResult>(m_screenWidth);
    return *m_result;
}

FrmMessage& DisplayWindows::message()
{
    if (!m_message) {
        const int top = result().height();
        m_message = std::make_unique<FrmMessage>(m_screenWidth, top);
    }
    return *m_message;
}

FrmButton& DisplayWindows::button()
{
    if (!m_button) {
        const int messageHeight = message().height();
        const int top = messageHeight + result().height();
        m_button =
            std::make_unique<FrmButton>(m_station, m_screenWidth, top, [this] { hideAll(); });
        if (m_removeCloseMenu)
            m_removeCloseMenu(m_button.get());
    }
    return *m_button;
}

void DisplayWindows::hideAll()
{
    button().hide();
    result().hide();
    message().hide();
}
