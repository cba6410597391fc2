// Every window of the program as a window manager sees it: a window of its own (never a
// tool window, which KWin hides while another program is active), borderless or with a
// fixed dialog frame that offers no minimise or maximise, and back on the screen should the
// window manager minimise it after all (there is no task bar entry to bring it back).
#include "DesktopWindow.h"
#include "DisplayWindows.h"
#include "DottedResolver.h"
#include "FrmNeta.h"
#include "FrmNewTri.h"
#include "FrmProp.h"
#include "MemoryLan.h"
#include "RecordingView.h"
#include "Settings.h"
#include "TriTray.h"
#include "frmAbout.h"

#include <QApplication>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

enum class Frame
{
    Borderless,
    FixedDialog
};

// One of each window, made on demand; the display windows come from the set the program uses.
struct Windows
{
    Windows() : station(view, lan.socket(), lan.socket()), display(station, 1280)
    {
        Settings::store(u"10.9.9.255"_s, 5150, u"太郎"_s, QHostAddress(u"10.9.9.255"_s));
    }

    QWidget* make(const QString& name)
    {
        if (name == u"結果")
            return &display.result();
        if (name == u"Form1")
            return &display.message();
        if (name == u"へぇ～")
            return &display.button();
        if (name == u"設定")
            return own(new FrmProp(u"192.168.10.20"_s, resolveDottedOnly));
        if (name == u"ネタ披露")
            return own(new FrmNeta(station));
        if (name == u"新しいトリビアを頂戴しました。")
            return own(new FrmNewTri());
        return own(new frmAbout());
    }

    QWidget* own(QWidget* window)
    {
        dialogs.emplace_back(window);
        return window;
    }

    MemoryLan lan;
    RecordingView view;
    TriTray station;
    DisplayWindows display;
    std::vector<std::unique_ptr<QWidget>> dialogs;
};

} // namespace

Q_DECLARE_METATYPE(Frame)

class TestDesktopWindow : public QObject
{
    Q_OBJECT

private slots:
    void eachWindowStandsOnItsOwn_data();
    void eachWindowStandsOnItsOwn();
    void aMinimisedWindowComesBack_data();
    void aMinimisedWindowComesBack();
    void aHiddenWindowStaysHiddenWhenMinimised();
};

void TestDesktopWindow::eachWindowStandsOnItsOwn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Frame>("frame");
    QTest::newRow("result bar") << u"結果"_s << Frame::Borderless;
    QTest::newRow("message log") << u"Form1"_s << Frame::Borderless;
    QTest::newRow("reaction panel") << u"へぇ～"_s << Frame::Borderless;
    QTest::newRow("settings") << u"設定"_s << Frame::FixedDialog;
    QTest::newRow("share") << u"ネタ披露"_s << Frame::FixedDialog;
    QTest::newRow("received trivia") << u"新しいトリビアを頂戴しました。"_s << Frame::FixedDialog;
    QTest::newRow("version") << u"Quorvelのﾊﾞｰｼﾞｮﾝ情報"_s << Frame::FixedDialog;
}

void TestDesktopWindow::eachWindowStandsOnItsOwn()
{
    QFETCH(QString, name);
    QFETCH(Frame, frame);
    Windows w;
    QWidget* window = w.make(name);
    QCOMPARE(window->windowTitle(), name);
    const Qt::WindowFlags flags = window->windowFlags();
#ifdef Q_OS_WIN
    // On Windows a tool window is what keeps every one of them out of the task bar.
    const Qt::WindowType ownWindow = Qt::Tool;
    const Qt::WindowType dialog = Qt::Tool;
#else
    const Qt::WindowType ownWindow = Qt::Window;
    const Qt::WindowType dialog = Qt::Dialog;
#endif
    if (frame == Frame::Borderless) {
        QCOMPARE(window->windowType(), ownWindow);
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        return;
    }
    QCOMPARE(window->windowType(), dialog);
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint)); // only the buttons asked for
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::FramelessWindowHint));
    QCOMPARE(window->minimumSize(), window->maximumSize()); // nothing to maximise to
    QVERIFY(!window->minimumSize().isEmpty());
}

void TestDesktopWindow::aMinimisedWindowComesBack_data()
{
    eachWindowStandsOnItsOwn_data();
}

void TestDesktopWindow::aMinimisedWindowComesBack()
{
    QFETCH(QString, name);
    Windows w;
    QWidget* window = w.make(name);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QRect place = window->geometry();
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    QTRY_VERIFY(!window->isMinimized());
    QVERIFY(window->isVisible());
    QCOMPARE(window->geometry(), place);
}

void TestDesktopWindow::aHiddenWindowStaysHiddenWhenMinimised()
{
    Windows w;
    QWidget& bar = w.display.result();
    bar.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!bar.isMinimized());
    QVERIFY(!bar.isVisible());
}

QTEST_MAIN(TestDesktopWindow)
#include "tst_desktopwindow.moc"