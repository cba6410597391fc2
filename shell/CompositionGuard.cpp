#include "CompositionGuard.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>

CompositionGuard::CompositionGuard(std::function<void()> reset, QObject* parent)
    : QObject(parent), m_reset(std::move(reset))
{
    if (!m_reset)
        m_reset = [] { QGuiApplication::inputMethod()->reset(); };
}

bool CompositionGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::InputMethod)
        return false;
    const auto* composition = static_cast<const QInputMethodEvent*>(event);
    if (!composition->preeditString().isEmpty()) {
        m_composing = watched;
    } else if (!composition->commitString().isEmpty()) {
        m_composing = nullptr;
    } else if (m_composing == watched) {
        // Emptied with nothing put in. The reset waits until this event has been handled;
        // the keys after it wait on the input method, so it comes before any of them.
        m_composing = nullptr;
        QMetaObject::invokeMethod(
            this, [this] { m_reset(); }, Qt::QueuedConnection);
    }
    return false;
}
