/*
 * Checks by which route a health notice reaches the user, and that ending it clears every trace
 * the test can see. Each data row sets whether a notification service answers and whether a tray
 * icon is set, and names the expected route. The test raises one notice, compares the fake
 * service's call log, the visible message boxes and the tooltip, then ends the notice and compares
 * them again.
 */
#include "HealthNotices.h"
#include "HealthTexts.h"
#include "Pictures.h"

#include <QApplication>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A notification service that answers or not, and remembers what it was asked.
class FakeNotifier : public DesktopNotifier
{
public:
    FakeNotifier(bool answers, QStringList& calls) : m_answers(answers), m_calls(calls) {}

    bool available() const override { return m_answers; }
    void show(int key, const QString& title, const QString& body, int) override
    {
        // The two strings go in with one arg call, so a percent sequence inside the title is not
        // taken for a placeholder.
        m_calls << u"show %1 %2: %3"_s.arg(key).arg(title, body);
    }
    void close(int key) override { m_calls << u"close %1"_s.arg(key); }

private:
    bool m_answers;
    // Refers to the test's own list, which must outlive this object; the test declares it before
    // the notices that own the fake.
    QStringList& m_calls;
};

QList<QMessageBox*> visibleBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes << box;
    return boxes;
}

} // namespace

class TestHealthNotices : public QObject
{
    Q_OBJECT

private slots:
    void theServiceFirstThenTheBalloonThenTheBox_data();
    void theServiceFirstThenTheBalloonThenTheBox();
};

void TestHealthNotices::theServiceFirstThenTheBalloonThenTheBox_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("trayIcon");
    QTest::addColumn<QString>("route");
    // Plasma, Xfce, LXQt, MATE, Cinnamon, GNOME with its extension.
    QTest::newRow("service and tray icon: the service") << true << true << u"service"_s;
    // Plain GNOME: a service, no notification area.
    QTest::newRow("service without a tray icon: the service") << true << false << u"service"_s;
    // This route is recognised by elimination: no show call is logged and no box is visible.
    QTest::newRow("tray icon without a service: the balloon") << false << true << u"balloon"_s;
    QTest::newRow("neither: the box") << false << false << u"box"_s;
}

void TestHealthNotices::theServiceFirstThenTheBalloonThenTheBox()
{
    QFETCH(bool, service);
    QFETCH(bool, trayIcon);
    QFETCH(QString, route);
    QStringList calls;
    HealthNotices notices(u"Quorvel"_s, std::make_unique<FakeNotifier>(service, calls));
    QSystemTrayIcon tray(Pictures::applicationIcon());
    if (trayIcon) {
        tray.show();
        notices.setTray(&tray);
    }
    HealthNotice notice;
    notice.problem = HealthNotice::Problem::Alone;
    notice.target = u"10.9.9.255"_s;
    notice.port = 5150;
    notices.began(notice);
    const int key = int(HealthNotice::Problem::Alone);
    const QString details = HealthTexts::details(notice);
    // An unavailable service must not be asked to show anything, so the other two routes expect an
    // empty log.
    QCOMPARE(calls, route == u"service"_s
                        ? QStringList{u"show %1 Quorvel: %2"_s.arg(QString::number(key), details)}
                        : QStringList{});
    QCOMPARE(visibleBoxes().size(), route == u"box"_s ? 1 : 0);
    QCOMPARE(bool(notices.box(notice.problem)), route == u"box"_s);
    if (QMessageBox* box = notices.box(notice.problem))
        QCOMPARE(box->text(), details);
    QCOMPARE(notices.toolTip(), u"Quorvel\n"_s + HealthTexts::summary(notice));
    if (trayIcon)
        QCOMPARE(tray.toolTip(), notices.toolTip());

    calls.clear();
    notices.ended(notice.problem);
    QCOMPARE(calls, QStringList{u"close %1"_s.arg(key)}); // whatever showed it
    // Retries while events are processed, so a box that goes away only through the event loop
    // still passes.
    QTRY_VERIFY(visibleBoxes().isEmpty());
    QCOMPARE(notices.toolTip(), u"Quorvel"_s);
}

// Supplies the application object that the widgets need.
QTEST_MAIN(TestHealthNotices)
#include "tst_healthnotices.moc"
