#pragma once

#include <Qt>

// The frame of the program's small dialogs: a title bar with a close button only, fixed
// size, and no task bar entry.
inline constexpr Qt::WindowFlags kDialogFrame = Qt::Tool | Qt::CustomizeWindowHint |
                                                Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                Qt::MSWindowsFixedSizeDialogHint;
