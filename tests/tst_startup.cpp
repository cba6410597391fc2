// Before the first window: Qt's own texts in Japanese, the choice of window system in a
// Wayland session, and what is left on the command line once Qt has taken its options.
#include "FrmProp.h"
#include "StartUp.h"
#include "UdpSocket.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Tells the test body which text to produce. The table cannot hold the text itself, because the
// sockets and widgets that show it are made only while the row runs.
enum class QtText
{
    BindReason,
    ContextMenuEntry,
    StandardButton
};
}
// The macro has to stand at global scope, so the unnamed namespace is closed before it.
Q_DECLARE_METATYPE(QtText)

class TestStartUp : public QObject
{
    Q_OBJECT

    static void addSessions();

private slots:
    void initTestCase();
    void qtTextsAreJapanese_data();
    void qtTextsAreJapanese();
    void platform_data();
    void platform();
    void onWindowsNoSessionVariableMatters_data();
    void onWindowsNoSessionVariableMatters();
    void leftoverArguments_data();
    void leftoverArguments();
};

// Runs before the tests. If the translation cannot be loaded the others are not run, so its
// absence is reported once and not as three wrong texts.
void TestStartUp::initTestCase()
{
    // The program runs in whatever locale the desktop has; the test runs in C.
    QVERIFY2(StartUp::loadQtJapanese(*qApp), "qtbase_ja.qm is not installed");
}

void TestStartUp::qtTextsAreJapanese_data()
{
    QTest::addColumn<QtText>("what");
    QTest::addColumn<QString>("japanese");

    QTest::newRow("the system's reason when the port is taken")
        << QtText::BindReason << u"バインドアドレスは既に使われています"_s;
    QTest::newRow("the first entry of a settings text box's context menu")
        << QtText::ContextMenuEntry << u"元に戻す(&U)"_s;
    QTest::newRow("a standard button") << QtText::StandardButton << u"キャンセル"_s;
}

void TestStartUp::qtTextsAreJapanese()
{
    QFETCH(QtText, what);
    QFETCH(QString, japanese);

    QString shown;
    switch (what) {
    case QtText::BindReason: {
        // Stays in scope to the end of the case; if it were destroyed earlier the port would be
        // free again and the second Bind would succeed.
        UdpSocket holder; // another program on the port
        quint16 port = 0;
        // Looks for a port that is free on this machine. The loop ends with the first successful
        // Bind, which leaves its number in port; after 100 failures port is still 0 and the next
        // check stops the test.
        for (quint16 p = 47150; p < 47250 && !port; ++p)
            port = holder.Bind(p) ? p : 0;
        QVERIFY(port);
        UdpSocket second;
        QVERIFY(!second.Bind(port));
        shown = second.errorString();
        break;
    }
    case QtText::ContextMenuEntry: {
        FrmProp prop(u"10.0.0.1"_s, {});
        // Qt leaves the deletion of this menu to the caller, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(prop.TextAddr->createStandardContextMenu());
        QVERIFY(!menu->actions().isEmpty());
        // An entry's text may carry its shortcut after a tab, as in "text\tCtrl+Z". Only the part
        // before the tab is compared, since the key is not part of the translation.
        shown = menu->actions().first()->text().section(u'\t', 0, 0); // without its key
        break;
    }
    case QtText::StandardButton: {
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        shown = box.button(QDialogButtonBox::Cancel)->text();
        break;
    }
    }
    QCOMPARE(shown, japanese);
}

void TestStartUp::platform_data()
{
#if !defined(Q_OS_UNIX) || defined(Q_OS_MACOS)
    // A skip in the data function skips the whole test, so platform() does not run without rows.
    QSKIP("X11 and Wayland sessions, and the choice between them, exist on Linux and the BSDs");
#endif
    addSessions();
}

// The table shared by platform() and onWindowsNoSessionVariableMatters(). It is not a slot, so
// QTest does not take it for a test. The first six columns describe a session, and the last two
// hold what is expected on Linux and the BSDs; the Windows test does not fetch those two.
void TestStartUp::addSessions()
{
    QTest::addColumn<QByteArray>("choice"); // QT_QPA_PLATFORM
    QTest::addColumn<bool>("argument");     // -platform given
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<bool>("xAnswers");
    QTest::addColumn<QByteArray>("platform"); // what the program asks Qt for; empty: Qt's
    QTest::addColumn<bool>("reachable");

    QTest::newRow("Wayland session with Xwayland: X, so the windows keep their places")
        << QByteArray() << false << "wayland"_ba
        << "wayland-0"_ba
        << ":0"_ba << true << "xcb"_ba << true;
    QTest::newRow("Wayland display without a session type: X all the same")
        << QByteArray() << false << QByteArray() << "wayland-0"_ba
        << ":0"_ba << true << "xcb"_ba << true;
    // DISPLAY alone is not enough to choose X: the server has to answer. When it does not, the
    // program asks for nothing, and the session still counts as reachable through its Wayland
    // display.
    QTest::newRow("Wayland session whose X server is silent: Qt's own choice")
        << QByteArray() << false << "wayland"_ba
        << "wayland-0"_ba
        << ":0"_ba << false << QByteArray() << true;
    QTest::newRow("Wayland session without any X server: Qt's own choice")
        << QByteArray() << false << "wayland"_ba
        << "wayland-0"_ba << QByteArray() << false << QByteArray() << true;
    QTest::newRow("the user chose Wayland: that wins") << "wayland"_ba << false << "wayland"_ba
                                                       << "wayland-0"_ba
                                                       << ":0"_ba << true << QByteArray() << true;
    // Only the fact that the option was given is passed on, not its value, so even with an X
    // server that answers nothing may be preferred over it.
    QTest::newRow("the user chose on the command line: that wins")
        << QByteArray() << true << "wayland"_ba
        << "wayland-0"_ba
        << ":0"_ba << true << QByteArray() << true;
    QTest::newRow("the user chose X: the server is asked, so a slow one is waited for")
        << "xcb"_ba << false << "x11"_ba << QByteArray() << ":0"_ba << true << QByteArray() << true;
    // Differs from the row above only in the silent server. The choice of X is still left alone,
    // but the screen is reported as out of reach.
    QTest::newRow("the user chose X on a display that does not answer: no screen")
        << "xcb"_ba << false << "x11"_ba << QByteArray() << ":0"_ba << false << QByteArray()
        << false;
    QTest::newRow("X11 session: Qt's own choice")
        << QByteArray() << false << "x11"_ba << QByteArray() << ":0"_ba << true << QByteArray()
        << true;
    QTest::newRow("a display that does not answer: no screen")
        << QByteArray() << false << "x11"_ba << QByteArray() << ":0"_ba << false << QByteArray()
        << false;
    QTest::newRow("no display at all: no screen")
        << QByteArray() << false << QByteArray() << QByteArray() << QByteArray() << false
        << QByteArray() << false;
}

void TestStartUp::platform()
{
    QFETCH(QByteArray, choice);
    QFETCH(bool, argument);
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, display);
    QFETCH(bool, xAnswers);
    QFETCH(QByteArray, platform);
    QFETCH(bool, reachable);

    // The values are matched to the members of Session by position alone, so their order here has
    // to follow its declaration.
    const StartUp::Session session{choice, argument, sessionType, wayland, display};
    int asked = 0;
    // Counts how often the X server is asked. Both functions get the same lambda, so the count
    // covers the two calls together.
    const auto answers = [&] {
        ++asked;
        return xAnswers;
    };
    QCOMPARE(StartUp::preferredPlatform(session, answers), platform);
    QCOMPARE(StartUp::screenReachable(session, answers), reachable);
    // Holds for the rows with Wayland chosen or -platform given. With "xcb" chosen the server may
    // be asked, because whether the screen can be reached depends on it.
    if ((!choice.isEmpty() && choice != "xcb") || argument)
        QCOMPARE(asked, 0); // the user's choice is not second-guessed
}

// The same sessions seen from a Windows program (under Wine they are all there): Qt's own
// window system, always reachable, and no X server asked.
void TestStartUp::onWindowsNoSessionVariableMatters_data()
{
#ifndef Q_OS_WIN
    QSKIP("Windows has one window system; on this platform the session decides (platform())");
#endif
    addSessions();
}

void TestStartUp::onWindowsNoSessionVariableMatters()
{
    QFETCH(QByteArray, choice);
    QFETCH(bool, argument);
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, display);
    QFETCH(bool, xAnswers);

    const StartUp::Session session{choice, argument, sessionType, wayland, display};
    int asked = 0;
    const auto answers = [&] {
        ++asked;
        return xAnswers;
    };
    // The same result for every row, even those where the Linux rules would choose "xcb" or find
    // no screen.
    QCOMPARE(StartUp::preferredPlatform(session, answers), QByteArray());
    QVERIFY(StartUp::screenReachable(session, answers));
    QCOMPARE(asked, 0);
}

// The first entry is the program's own name, so a list of one means that nothing is left over. A
// bare word is refused just like an unknown option, even when it looks like a port.
void TestStartUp::leftoverArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("refused");

    QTest::newRow("none: the program starts") << QStringList{u"quorvel"_s} << false;
    QTest::newRow("an option nobody knows") << QStringList{u"quorvel"_s, u"--bogus"_s} << true;
    QTest::newRow("a stray word") << QStringList{u"quorvel"_s, u"5150"_s} << true;
}

void TestStartUp::leftoverArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, refused);
    // An empty optional means that the program goes on; a value is the exit status to end with.
    const std::optional<int> status = StartUp::refuseUnknownArguments(arguments);
    QCOMPARE(status.has_value(), refused);
    // A refusal has to be visible to the calling shell, so the status must not be 0, which means
    // success.
    if (status)
        QVERIFY(*status != 0);
}

// A QApplication is needed here, because the tests create a dialog, a menu and a button box.
QTEST_MAIN(TestStartUp)
#include "tst_startup.moc"
