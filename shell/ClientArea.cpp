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
// The window manager frames and places a window a little after it is shown, and Qt hears
// of the place only sometimes: the real place is asked for this often, this many times.
constexpr int kLookMs = 100;
constexpr int kLooks = 15;
// Looks left out after a move, so that the window manager can carry it out first.
constexpr int kSettleLooks = 3;

class Keeper : public QObject
{
public:
    static constexpr const char* kName = "ClientAreaKeeper";

    explicit Keeper(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
        m_timer.setInterval(kLookMs);
        connect(&m_timer, &QTimer::timeout, this, &Keeper::look);
    }

    void want(const QRect& wanted) { m_wanted = wanted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            m_tries = kTries;
            m_looks = kLooks;
            m_settle = 0;
            m_timer.start();
        } else if (watched == m_window && event->type() == QEvent::Hide) {
            m_timer.stop();
        }
        return false;
    }

private:
    void look()
    {
        if (--m_looks <= 0 || m_tries == 0)
            m_timer.stop();
        if (m_settle > 0) {
            --m_settle;
            return;
        }
        const QWindow* handle = m_window->windowHandle();
        // No frame reported (no window manager, or not framed yet): nothing to make up for.
        if (!m_window->isVisible() || !handle || handle->frameMargins().isNull())
            return;
        // Asked of the window system itself: Qt's own idea of the place can lag behind.
        const QPoint actual = m_window->mapToGlobal(QPoint(0, 0));
        if (actual == m_wanted.topLeft() || m_tries == 0)
            return;
        --m_tries;
        m_settle = kSettleLooks;
        const QPoint asked = m_window->geometry().topLeft() + (m_wanted.topLeft() - actual);
        m_window->setGeometry(QRect(asked, m_window->size()));
    }

    QWidget* m_window;
    QTimer m_timer;
    QRect m_wanted;
    int m_tries = 0;
    int m_looks = 0;
    int m_settle = 0;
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
