#pragma once

#include "FrmButton.h"
#include "FrmMessage.h"
#include "FrmResult.h"

#include <functional>
#include <memory>

class ReactionStation;

// Hands out the three display windows, each created on first use, hidden and already in
// its place. Asking for a window below another creates the one above first, since its
// place is worked out from the heights above it.
class DisplayWindows
{
public:
    using WindowHook = std::function<void(QWidget*)>;
    // Where on the desktop the windows are placed (the primary screen's work area), asked
    // for as each one is created.
    using ScreenSource = std::function<QRect()>;

    // screenWidth 0 means the primary screen's work area; any other, a screen of that width
    // at 0, 0.
    // removeCloseMenu runs on the panel as it is created.
    DisplayWindows(ReactionStation& station, int screenWidth = 0, WindowHook removeCloseMenu = {});
    DisplayWindows(ReactionStation& station, ScreenSource screen, WindowHook removeCloseMenu = {});
    ~DisplayWindows();

    FrmResult& result();
    FrmMessage& message();
    FrmButton& button();

    bool hasResult() const { return bool(m_result); }
    bool hasMessage() const { return bool(m_message); }
    bool hasButton() const { return bool(m_button); }

    // The reaction panel's hide button: panel, bar, log.
    void hideAll();

private:
    ReactionStation& m_station;
    ScreenSource m_screen;
    WindowHook m_removeCloseMenu;
    std::unique_ptr<FrmResult> m_result;
    std::unique_ptr<FrmMessage> m_message;
    std::unique_ptr<FrmButton> m_button;
};
