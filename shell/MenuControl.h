#pragma once

class QWidget;

// Takes the Close command away from a window: its window menu loses the item where the
// platform has one, and wherever the window manager would close it (title bar button,
// Alt+F4) the request is turned down. The program can still hide the window.
void RemoveCloseMenu(QWidget* window);
