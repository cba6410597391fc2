#pragma once

class QWidget;

// Labels and buttons whose boxes have fixed sizes, designed for a 9-point font at 96 dots
// per inch. A desktop whose default font is larger (GNOME's Cantarell 11, KDE's Noto Sans
// 10, a raised DPI) would cut their texts at the box's edge. Each such control keeps the
// desktop's font where its text fits and otherwise gets the largest smaller size of the
// same font in which the whole text fits its box.
namespace FittedText {

// One label or push button, with its text and its final size already set.
void fit(QWidget* control);

// Every label and push button inside the window; one hidden explicitly (a status line shown
// later) as it is first shown.
void fitChildren(QWidget* window);

} // namespace FittedText
