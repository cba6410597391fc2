/*
 * Reads the primary screen's rectangles afresh on each call, and answers 1024 by 768 at the origin
 * without a screen.
 */
#include "PrimaryScreen.h"

#include <QGuiApplication>
#include <QScreen>

namespace PrimaryScreen {

QRect geometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

QRect workArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

} // namespace PrimaryScreen
