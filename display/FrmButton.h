#pragma once

#include "PictureButton.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

class ReactionStation;
class SpokenNotice;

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
    // Says the count a press reached, for whoever pressed without seeing the picture.
    SpokenNotice* countNotice;

    // The count picture shown now, by number, for tests.
    int shownCountPicture() const { return m_shownPicture; }

    // Puts the keyboard on the reaction button: the window becomes the active one.
    void takeKeyboard();

signals:
    // The Menu key or Shift+F10: the keyboard's way to the tray menu, which a pointer
    // reaches through the notification area. globalPos is where the menu is to open.
    void menuKeyPressed(const QPoint& globalPos);
    // F6: the keyboard's way to a dialog of the program that is open beside the panel (a
    // received trivia comes up without taking the keyboard from whoever is typing); with
    // none open, to the counts as Shift+F6.
    void dialogKeyPressed();
    // Shift+F6: the keyboard's way to the other users' counts and the total in the result
    // bar, which otherwise never takes the keyboard.
    void countsKeyPressed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ReactionStation& m_station;
    int m_shownPicture = 0;
};
