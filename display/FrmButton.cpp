#include "FrmButton.h"

#include "DesktopWindow.h"
#include "FittedText.h"
#include "Pictures.h"
#include "Protocol.h"
#include "ReactionStation.h"
#include "SpokenNotice.h"
#include "StretchedImage.h"
#include "Twips.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

FrmButton::FrmButton(ReactionStation& station, int screenWidth, int top,
                     std::function<void()> hideAll)
    : QWidget(nullptr, DesktopWindow::borderless()), m_station(station)
{
    DesktopWindow::keepOnDesktop(this);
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
    countNotice = new SpokenNotice(this);

    const int width = Twips::px(kWidthTwips);
    setGeometry(screenWidth - width, top, width, Twips::px(kHeightTwips));

    ResetHeCounter();
    BtnHe->setPictures(
        QPixmap::fromImage(Pictures::load(Pictures::kReleasedFace, Pictures::Kind::Bitmap)),
        QPixmap::fromImage(Pictures::load(Pictures::kPressedFace, Pictures::Kind::Bitmap)));

    connect(BtnHe, &QPushButton::clicked, this, &FrmButton::IncHeCounter);
    connect(BtnHide, &QPushButton::clicked, this, [hideAll = std::move(hideAll)] { hideAll(); });
    // The boxes have fixed sizes; a larger desktop font must not cut their texts.
    FittedText::fitChildren(this);
}

bool FrmButton::event(QEvent* event)
{
    // X11 follows the Menu key's press with a context menu event of its own; the key press
    // has opened the menu already, so the second request is dropped.
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void FrmButton::keyPressEvent(QKeyEvent* event)
{
    const bool shiftF10 = event->key() == Qt::Key_F10 &&
                          event->modifiers() == Qt::KeyboardModifiers(Qt::ShiftModifier);
    if (event->key() == Qt::Key_Menu || shiftF10) {
        const QWidget* from = focusWidget() ? focusWidget() : this;
        emit menuKeyPressed(from->mapToGlobal(from->rect().center()));
        return;
    }
    if (event->key() == Qt::Key_F6 && event->modifiers() == Qt::NoModifier) {
        emit dialogKeyPressed();
        return;
    }
    if (event->key() == Qt::Key_F6 && event->modifiers() == Qt::ShiftModifier) {
        emit countsKeyPressed();
        return;
    }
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
    // Only a press is spoken: a new trivia's reset to 0 would talk over the trivia itself.
    countNotice->say(ImageHeCnt->accessibleName());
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
    // The count is a picture; a screen reader reads this instead.
    const QString spoken = QStringLiteral("へぇ %1回").arg(m_station.m_he);
    ImageHeCnt->setAccessibleName(spoken);
    // Whoever comes to the button with a screen reader hears the count with its name; a
    // press is told as it happens (IncHeCounter).
    BtnHe->setAccessibleDescription(spoken);
}

void FrmButton::takeKeyboard()
{
    show();
    raise();
    activateWindow();
    BtnHe->setFocus(Qt::OtherFocusReason);
}
