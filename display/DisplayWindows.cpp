#include "DisplayWindows.h"

#include "PrimaryScreen.h"

namespace {

DisplayWindows::ScreenSource screenOf(int width)
{
    if (width <= 0)
        return PrimaryScreen::geometry;
    return [width] { return QRect(0, 0, width, 768); }; // the height places nothing
}

// Each window lays itself out on a screen whose top-left corner is 0, 0; the screen it is
// created on may lie elsewhere on the desktop, right of or below another monitor.
void putOnScreen(QWidget& window, const QRect& screen)
{
    window.setGeometry(window.geometry().translated(screen.topLeft()));
}

} // namespace

DisplayWindows::DisplayWindows(ReactionStation& station, int screenWidth,
                               WindowHook removeCloseMenu)
    : DisplayWindows(station, screenOf(screenWidth), std::move(removeCloseMenu))
{
}

DisplayWindows::DisplayWindows(ReactionStation& station, ScreenSource screen,
                               WindowHook removeCloseMenu)
    : m_station(station), m_screen(std::move(screen)), m_removeCloseMenu(std::move(removeCloseMenu))
{
}

DisplayWindows::~DisplayWindows() = default;

FrmResult& DisplayWindows::result()
{
    if (!m_result) {
        const QRect screen = m_screen();
        m_result = std::make_unique<FrmResult>(screen.width());
        putOnScreen(*m_result, screen);
    }
    return *m_result;
}

FrmMessage& DisplayWindows::message()
{
    if (!m_message) {
        const int top = result().height();
        const QRect screen = m_screen();
        m_message = std::make_unique<FrmMessage>(screen.width(), top);
        putOnScreen(*m_message, screen);
    }
    return *m_message;
}

FrmButton& DisplayWindows::button()
{
    if (!m_button) {
        const int messageHeight = message().height();
        const int top = messageHeight + result().height();
        const QRect screen = m_screen();
        m_button =
            std::make_unique<FrmButton>(m_station, screen.width(), top, [this] { hideAll(); });
        putOnScreen(*m_button, screen);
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
