#include "ClientArea.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ClientArea {

namespace {

// Moves that may be spent on one show; a window manager that keeps its own idea of the
// place wins after that, rather than a window jumping about.
constexpr int kTries = 3;
// The frame's size may be reported a little after the window appears.
constexpr int kLateLookMs = 300;

class Keeper : public QObject
{
public:
    static constexpr const char* kName = "ClientAreaKeeper";

    explicit Keeper(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
    }

    void want(const QRect& wanted)
    {
        m_wanted = wanted;
        m_asked = wanted.topLeft();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            m_tries = kTries;
            m_asked = m_wanted.topLeft();
            QTimer::singleShot(kLateLookMs, this, [this] { look(); });
            break;
        case QEvent::Move:
            look();
            break;
        case QEvent::Hide:
            // The user may have moved it; the next show keeps that place.
            if (m_tries == 0 || m_window->geometry().topLeft() == m_wanted.topLeft())
                m_wanted.moveTopLeft(m_window->geometry().topLeft());
            m_tries = 0;
            break;
        default:
            break;
        }
        return false;
    }

private:
    void look()
    {
        if (m_tries == 0 || !m_window->isVisible())
            return;
        const QPoint actual = m_window->geometry().topLeft();
        if (actual == m_wanted.topLeft()) {
            m_tries = 0; // in its place: from now on the user's to move
            return;
        }
        // Our own request coming back as it was asked, before the window manager's answer.
        if (actual == m_asked)
            return;
        const QWindow* handle = m_window->windowHandle();
        if (!handle || handle->frameMargins().isNull())
            return;
        --m_tries;
        m_asked += m_wanted.topLeft() - actual;
        m_window->setGeometry(QRect(m_asked, m_window->size()));
    }

    QWidget* m_window;
    QRect m_wanted;
    QPoint m_asked;
    int m_tries = 0;
};

} // namespace

void place(QWidget* window, const QRect& wanted)
{
    auto* keeper = dynamic_cast<Keeper*>(
        window->findChild<QObject*>(QLatin1String(Keeper::kName), Qt::FindDirectChildrenOnly));
    if (!keeper)
        keeper = new Keeper(window);
    keeper->want(wanted);
    window->setGeometry(wanted);
}

} // namespace ClientArea
