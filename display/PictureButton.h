#pragma once

#include <QPixmap>
#include <QPushButton>

// A push button that shows one picture, centred and unscaled, and another while it is
// held down. A picture larger than the button is cut at the inside of its edge.
class PictureButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PictureButton(QWidget* parent = nullptr);

    void setPictures(const QPixmap& released, const QPixmap& pressed);
    // The picture shown now.
    const QPixmap& shownPicture() const { return isDown() ? m_pressed : m_released; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_released;
    QPixmap m_pressed;
};
