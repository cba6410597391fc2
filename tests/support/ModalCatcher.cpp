/*
 * Answers modal message boxes from a timer, which keeps firing inside the nested event loop that a
 * modal box runs, and sends typed characters straight to a widget.
 */
#include "ModalCatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

ModalCatcher::ModalCatcher()
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalCatcher::poll);
    m_timer.start();
}

void ModalCatcher::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box not yet visible is left for a later poll, so it is recorded once, when it can be
    // clicked.
    if (!box || !box->isVisible())
        return;
    boxes.append({box->windowTitle(), box->text(), int(box->buttons().size()), box->icon(),
                  box->textFormat()});
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        QTest::mouseClick(ok, Qt::LeftButton);
    else
        box->reject();
}

void typeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}
