#pragma once

#include "PictureButton.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

class ReactionStation;

// The reaction panel: the big reaction button, this station's own count, and the button
// that hides the three display windows.
class FrmButton : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidthTwips = 6135;
    static constexpr int kHeightTwips = 2880;

    // hideAll hides the panel, the result bar and the message log, in that order.
    FrmButton(ReactionStation& station, int screenWidth, int top, std::function<void()> hideAll);

    void IncHeCounter();
    void ResetHeCounter();
    void SetHeCounter();

    PictureButton* BtnHe;
    QPushButton* BtnHide;
    QLabel* ImageHeCnt;

    // The count picture shown now, by number, for tests.
    int shownCountPicture() const { return m_shownPicture; }

signals:
    // The Menu key or Shift+F10: the keyboard's way to the tray menu, which a pointer
    // reaches through the notification area. globalPos is where the menu is to open.
    void menuKeyPressed(const QPoint& globalPos);
    // F6: the keyboard's way to a dialog of the program that is open beside the panel (a
    // received trivia comes up without taking the keyboard from whoever is typing).
    void dialogKeyPressed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ReactionStation& m_station;
    int m_shownPicture = 0;
};
