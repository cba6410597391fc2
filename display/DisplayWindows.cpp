#include "DisplayWindows.h"

#include "PrimaryScreen.h"

namespace {

DisplayWindows::ScreenSource screenOf(int width)
{
    // The three stand as one stack at the top of the work area: under a top panel rather
    // than under it or pushed down by the window manager onto each other.
    if (width <= 0)
        return PrimaryScreen::workArea;
    return [width] { return QRect(0, 0, width, 768); }; // the height places nothing
}

// Each window lays itself out on a screen whose top-left corner is 0, 0; the work area it
// is created in may lie elsewhere on the desktop: right of or below another monitor, below
// a top panel, right of a left one.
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
        // F6 goes from the panel to the counts in the bar and back.
        FrmButton* panel = m_button.get();
        FrmResult* bar = &result();
        QObject::connect(panel, &FrmButton::countsKeyPressed, bar, &FrmResult::beginKeyboardReview);
        QObject::connect(bar, &FrmResult::keyboardReviewEnded, panel, &FrmButton::takeKeyboard);
    }
    return *m_button;
}

void DisplayWindows::hideAll()
{
    button().hide();
    result().hide();
    message().hide();
}
