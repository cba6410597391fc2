#include "FrmButton.h"

#include "Pictures.h"
#include "Protocol.h"
#include "ReactionStation.h"
#include "StretchedImage.h"
#include "Twips.h"

#include <QKeyEvent>

FrmButton::FrmButton(ReactionStation& station, int screenWidth, int top,
                     std::function<void()> hideAll)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_station(station)
{
    setWindowTitle(QStringLiteral("へぇ～"));

    BtnHe = new PictureButton(this);
    BtnHe->setGeometry(Twips::rect(240, 120, 4215, 2535));
    BtnHe->setDefault(true);
    BtnHe->setAccessibleName(QStringLiteral("へぇ～"));
    BtnHide = new QPushButton(QStringLiteral("消す"), this);
    BtnHide->setGeometry(Twips::rect(4680, 840, 1215, 855));
    // With the focus on it, Enter presses the hide button, as it does any focused button.
    BtnHide->setAutoDefault(true);
    ImageHeCnt = new StretchedImage(this);
    ImageHeCnt->setGeometry(Twips::rect(4680, 1800, 1215, 855));
    setTabOrder(BtnHe, BtnHide);

    const int width = Twips::px(kWidthTwips);
    setGeometry(screenWidth - width, top, width, Twips::px(kHeightTwips));

    ResetHeCounter();
    BtnHe->setPictures(
        QPixmap::fromImage(Pictures::load(Pictures::kReleasedFace, Pictures::Kind::Bitmap)),
        QPixmap::fromImage(Pictures::load(Pictures::kPressedFace, Pictures::Kind::Bitmap)));

    connect(BtnHe, &QPushButton::clicked, this, &FrmButton::IncHeCounter);
    connect(BtnHide, &QPushButton::clicked, this, [hideAll = std::move(hideAll)] { hideAll(); });
}

void FrmButton::keyPressEvent(QKeyEvent* event)
{
    // BtnHe is the window's default button: an Enter that no focused button took is its.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        BtnHe->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FrmButton::IncHeCounter()
{
    if (m_station.m_he >= Protocol::kMaxCount)
        return;
    ++m_station.m_he;
    if (m_station.m_he == Protocol::kMaxCount)
        m_station.SendMessage();
    SetHeCounter();
    m_station.SendHe();
}

void FrmButton::ResetHeCounter()
{
    m_station.m_he = 0;
    SetHeCounter();
}

void FrmButton::SetHeCounter()
{
    m_shownPicture = Pictures::kFirstCount + m_station.m_he;
    ImageHeCnt->setPixmap(QPixmap::fromImage(Pictures::load(m_shownPicture, Pictures::Kind::Icon)));
}
