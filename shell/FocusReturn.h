#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWindow>

class QWidget;

// Gives the keyboard back when one of the program's dialogs goes away: to the window that
// had it before the dialog took it, the program's own (the reaction panel) or another
// program's. Without it the window manager picks one after its own rules, and some leave
// the keyboard with no window at all, which a screen reader hears as silence.
class FocusReturn : public QObject
{
    Q_OBJECT

public:
    FocusReturn();

    // Follows the dialog: where the keyboard was when it became active, and whether it
    // still has it when it is hidden or closed.
    void watch(QWidget* dialog);

    // The windows that had the keyboard, most recent last; on a Wayland session a 0 where
    // a Wayland program had it.
    const QList<WId>& recent() const { return m_recent; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void noteActive(WId window);
    void giveBack(QWidget* dialog);

    // On a Wayland session the X side sees only X windows: a window manager names none
    // active while a Wayland program has the keyboard. That is kept as a 0 in the lists.
    bool m_waylandSession = false;
    QList<WId> m_recent;
    QHash<QObject*, QList<WId>> m_before; // per dialog: those that had it before, newest last
};
