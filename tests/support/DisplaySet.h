#pragma once

#include "DisplayWindows.h"
#include "MemoryLan.h"
#include "RecordingView.h"
#include "Settings.h"
#include "TriTray.h"

// The display windows of one station on an in-memory LAN, for a screen of the given width:
// the panel's presses go out as datagrams, and its Enter and hide button reach the windows
// above it.
struct DisplaySet
{
    explicit DisplaySet(int screenWidth = 1280)
        : station(view, lan.socket(), lan.socket()), windows(station, screenWidth)
    {
        Settings::store(QStringLiteral("10.9.9.255"), 5150, QStringLiteral("太郎"),
                        QHostAddress(QStringLiteral("10.9.9.255")));
    }

    MemoryLan lan;
    RecordingView view;
    TriTray station;
    DisplayWindows windows;
};
