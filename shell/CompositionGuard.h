#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

// Keeps an input method's composition that the user erased out of the text. Qt 6.4's ibus
// input context remembers the last composition it showed and, when the focus moves on,
// puts it into the box the focus leaves, also after the user erased it with BackSpace (the
// engine hides an emptied composition instead of emptying it, and the context forgets
// only what it is told to empty). Qt's input handling stays as it is: when a box's
// composition ends with nothing put in, the input method is reset, which is what the
// erasure meant, and the context forgets it too.
class CompositionGuard : public QObject
{
    Q_OBJECT

public:
    // reset: what resetting the input method is; the application's input method when empty.
    explicit CompositionGuard(std::function<void()> reset = {}, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_reset;
    QPointer<QObject> m_composing; // the object a composition is shown in, if any
};
