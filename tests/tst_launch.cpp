// The real program, started as a user starts it: without any screen, or with a display that
// is not there or turns it away, it must say so in Japanese and end; a display that takes
// the call and is slow to answer is waited for, with a word to the user; --help and
// --version answer with no display at all; with a screen it must come up and wait in the
// settings dialog, also on screens that start over whenever their last client leaves.
#include "Version.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(localserver)
#include <QLocalSocket>
#endif
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <optional>

#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {
const QString kNoScreen = u"画面に接続できません。"_s;
const QString kWaiting = u"の応答を待っています。"_s;
// Displays on loopback that the test itself plays.
constexpr int kSilentDisplay = -1;   // takes the connection and says nothing
constexpr int kRefusingDisplay = -2; // takes the connection and closes it at once
constexpr int kLateDisplay = -3;     // a real X server behind a link that answers late
constexpr int kOwnDisplay = -4;      // an Xvfb of the test's own, answering at once
// Generous: a loaded machine, or a sanitizer build, starts slowly.
constexpr int kDeadlineMs = 60000;
// Longer than the program waits before it tells the user it is waiting.
constexpr int kLateMs = 4500;

#if QT_CONFIG(localserver)
// Stands on a TCP display number and hands every connection, after a delay, to the X
// server on a local socket: an X server on a machine too loaded to answer at once.
class LateDisplay : public QObject
{
public:
    LateDisplay(QTcpServer& server, QString xSocket) : m_xSocket(std::move(xSocket))
    {
        connect(&server, &QTcpServer::newConnection, this, [this, &server] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                ++connections;
                QPointer<QTcpSocket> held(client);
                QTimer::singleShot(kLateMs, this, [this, held] {
                    if (held)
                        relay(held);
                });
            }
        });
    }

    int connections = 0;
    int relayed = 0;

private:
    void relay(QTcpSocket* client)
    {
        auto* x = new QLocalSocket(client);
        x->connectToServer(m_xSocket);
        if (!x->waitForConnected(10000)) {
            client->abort();
            return;
        }
        ++relayed;
        const auto pass = [](QIODevice* from, QIODevice* to) { to->write(from->readAll()); };
        connect(client, &QTcpSocket::readyRead, x, [=] { pass(client, x); });
        connect(x, &QLocalSocket::readyRead, client, [=] { pass(x, client); });
        connect(x, &QLocalSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, x, &QLocalSocket::disconnectFromServer);
        pass(client, x);
    }

    QString m_xSocket;
};
#else
// Qt built without local sockets (the Windows build, where this test is skipped).
class LateDisplay : public QObject
{
public:
    LateDisplay(QTcpServer&, QString) {}
    int connections = 0;
    int relayed = 0;
};
#endif

bool listenOnDisplay(QTcpServer& server)
{
    for (int n = 320; n < 360 && !server.isListening(); ++n)
        server.listen(QHostAddress::LocalHost, quint16(6000 + n));
    return server.isListening();
}

#ifdef Q_OS_LINUX
// The CPU time the process has used so far, in clock ticks; nothing once it is gone.
std::optional<qint64> cpuTicks(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The fields after the command's name in parentheses: state is the first, then
    // utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// Whether one of the process's own sockets is a UDP socket with a port of its own.
bool holdsUdpPort(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QDir fds(u"/proc/%1/fd"_s.arg(pid));
    for (const QString& fd :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t length =
            ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        const QByteArray link(target, length > 0 ? int(length) : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes << link.mid(8, link.size() - 9);
    }
    QFile udp(u"/proc/%1/net/udp"_s.arg(pid));
    if (!udp.open(QIODevice::ReadOnly))
        return false;
    udp.readLine(); // the heading
    while (!udp.atEnd()) {
        const QList<QByteArray> f = udp.readLine().simplified().split(' ');
        if (f.size() > 9 && inodes.contains(f[9]) && !f[1].endsWith(":0000"))
            return true;
    }
    return false;
}

// The system call the process's main thread waits in, by number; -1 when it is not waiting
// in one (or is gone).
long waitingIn(qint64 pid)
{
    QFile file(u"/proc/%1/syscall"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool number = false;
    const long call = file.readAll().split(' ').value(0).trimmed().toLong(&number);
    return number ? call : -1;
}

// The program waits for the user: it has settled (no CPU time over half a second) and has
// opened no port yet, as it does only once the settings are confirmed.
bool waitsForTheUser(qint64 pid)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kDeadlineMs) {
        const auto before = cpuTicks(pid);
        QTest::qSleep(500);
        const auto after = cpuTicks(pid);
        if (!before || !after)
            return false; // it ended
        if (*after == *before)
            return !holdsUdpPort(pid);
    }
    return false;
}

#endif

// Whether the X server takes clients yet: it tells its number before it has set up its
// screen, and a loaded machine may take a while over that.
bool serverAnswers(const QString& display)
{
    QProcess xwininfo;
    xwininfo.start(u"xwininfo"_s, {u"-display"_s, display, u"-root"_s});
    return xwininfo.waitForFinished(10000) && xwininfo.exitStatus() == QProcess::NormalExit &&
           xwininfo.exitCode() == 0;
}

// Whether a window of this name is mapped on the X display.
bool windowShown(const QString& display, const QString& name)
{
    QProcess xwininfo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LANG"_s, u"C.UTF-8"_s);
    xwininfo.setProcessEnvironment(env);
    xwininfo.start(u"xwininfo"_s, {u"-display"_s, display, u"-root"_s, u"-tree"_s});
    if (!xwininfo.waitForFinished(10000))
        return false;
    return QString::fromUtf8(xwininfo.readAllStandardOutput()).contains(u"\"%1\""_s.arg(name));
}

// What the program is given to start on a screen of the test's own.
void onOwnScreen(QProcessEnvironment& env, const QString& display)
{
    env.insert(u"DISPLAY"_s, display);
    // No session bus on this screen: left unset, libdbus would start one through the
    // display, and it would outlive the test.
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quorvel-test-bus"_s);
    // libxkbcommon-x11, a system library, reads the keymap's names with strndup past
    // where their buffer ends, within a bound it knows to hold; strict string checking
    // reports that on every start on X. Everything else stays checked.
    QString asan = env.value(u"ASAN_OPTIONS"_s);
    if (!asan.isEmpty())
        env.insert(u"ASAN_OPTIONS"_s,
                   asan.replace(u"strict_string_checks=1"_s, u"strict_string_checks=0"_s));
}

// Everything that chooses a window system, taken out: the test says where the program goes.
QProcessEnvironment withoutWindowSystem()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    return env;
}

#ifdef Q_OS_LINUX
// Reads the display number an Xvfb started with -displayfd 1 tells on its output.
QString displayOf(QProcess& xvfb, const QDeadlineTimer& deadline)
{
    QByteArray number;
    while (!number.endsWith('\n') && !deadline.hasExpired() && xvfb.state() == QProcess::Running) {
        xvfb.waitForReadyRead(100);
        number += xvfb.readAllStandardOutput();
    }
    return number.endsWith('\n') ? u":"_s + QString::fromLatin1(number.trimmed()) : QString();
}
#endif
} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void launch_data();
    void launch();
    void startsOnServersThatResetWhenTheLastClientLeaves();
};

void TestLaunch::launch_data()
{
#ifdef Q_OS_WIN
    QSKIP("starts the program as a Unix desktop does (DISPLAY, X servers, UTF-8 on the "
          "terminal); the Windows program is started under Wine by the end-to-end tier");
#endif
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: not set
    QTest::addColumn<int>("display");      // DISPLAY=:N; 0: not set
    QTest::addColumn<QString>("waitFor");  // on standard error, before it is judged running
    QTest::addColumn<bool>("keepsRunning");
    QTest::addColumn<int>("status");  // 0, or 1 for any failure
    QTest::addColumn<QString>("out"); // part of standard output
    QTest::addColumn<QString>("err"); // part of standard error

    QTest::newRow("no screen at all: a Japanese hint, then the end")
        << QStringList() << QString() << 0 << QString() << false << 1 << QString() << kNoScreen;
    QTest::newRow("a display nobody serves: the same hint")
        << QStringList() << QString() << 379 << QString() << false << 1 << QString() << kNoScreen;
    QTest::newRow("a display that turns the call away: the same hint at once")
        << QStringList() << QString() << kRefusingDisplay << QString() << false << 1 << QString()
        << kNoScreen;
    QTest::newRow("a display that takes the call and says nothing: waited for, and said so")
        << QStringList() << QString() << kSilentDisplay << kWaiting << true << 0 << QString()
        << kWaiting;
    QTest::newRow("the user's X on a silent display: waited for too")
        << QStringList() << u"xcb"_s << kSilentDisplay << kWaiting << true << 0 << QString()
        << kWaiting;
    QTest::newRow("a display that answers late: said so, then the settings dialog")
        << QStringList() << QString() << kLateDisplay << kWaiting << true << 0 << QString()
        << kWaiting;
    QTest::newRow("the user's platform on a display nobody serves: the same hint")
        << QStringList() << u"xcb"_s << 379 << QString() << false << 1 << QString() << kNoScreen;
    QTest::newRow("a platform chosen: starts and waits for the settings")
        << QStringList() << u"offscreen"_s << 0 << QString() << true << 0 << QString() << QString();
    QTest::newRow("a screen: the settings dialog comes up and waits")
        << QStringList() << QString() << kOwnDisplay << QString() << true << 0 << QString()
        << QString();
    QTest::newRow("--version with no display: the dialog's version line")
        << QStringList{u"--version"_s} << QString() << 0 << QString() << false << 0
        << u"Quorvel ﾊﾞｰｼﾞｮﾝ %1\n"_s.arg(QLatin1String(Version::kText)) << QString();
    QTest::newRow("-h with a display nobody serves: the help")
        << QStringList{u"-h"_s} << QString() << 379 << QString() << false << 0 << u"--version"_s
        << QString();
    QTest::newRow("--panel with no station on the session bus: what to do, then the end")
        << QStringList{u"--panel"_s} << QString() << 0 << QString() << false << 1 << QString()
        << u"動いている Quorvel が見つかりません。先に quorvel を起動し"_s;
    QTest::newRow("an unknown option: Qt's parser answers in Japanese")
        << QStringList{u"--bogus"_s} << u"offscreen"_s << 0 << QString() << false << 1 << QString()
        << u"'bogus' は未知のオプションです。"_s;
}

void TestLaunch::launch()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, display);
    QFETCH(QString, waitFor);
    QFETCH(bool, keepsRunning);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcessEnvironment env = withoutWindowSystem();
    if (!platform.isEmpty())
        env.insert(u"QT_QPA_PLATFORM"_s, platform);
    // A session bus of nobody's: a station running on the user's own must not answer.
    if (arguments.contains(u"--panel"_s))
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/quorvel-test-bus"_s);
    QTcpServer played; // on loopback only
    QProcess xServer;
    std::unique_ptr<LateDisplay> late;
    if (display == kLateDisplay) {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        // It picks a free display number itself and writes it to standard output.
        xServer.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s,
                             u"0"_s, u"1024x768x24"_s});
        QVERIFY(xServer.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(xServer.canReadLine() || xServer.state() != QProcess::Running,
                                 30000);
        bool ok = false;
        const int number = xServer.readLine().trimmed().toInt(&ok);
        QVERIFY2(ok, "Xvfb did not start");
        late = std::make_unique<LateDisplay>(played, u"/tmp/.X11-unix/X%1"_s.arg(number));
    } else if (display == kRefusingDisplay) {
        connect(&played, &QTcpServer::newConnection, &played, [&played] {
            while (QTcpSocket* client = played.nextPendingConnection())
                client->abort();
        });
    }
    if (display < 0 && display != kOwnDisplay) {
        // The silent one accepts and never writes a byte.
        QVERIFY(listenOnDisplay(played));
        env.insert(u"DISPLAY"_s, u"127.0.0.1:%1"_s.arg(played.serverPort() - 6000));
    } else if (display > 0) {
        env.insert(u"DISPLAY"_s, u":%1"_s.arg(display));
    }

    // Ours; it picks a free display number and tells it on its output. Without -noreset it
    // starts over each time its last client leaves, and refuses clients while it does.
    QProcess xvfb;
    const auto endXvfb = qScopeGuard([&xvfb] {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    });
    if (display == kOwnDisplay) {
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty() ||
            QStandardPaths::findExecutable(u"xwininfo"_s).isEmpty())
            QSKIP("needs Xvfb and xwininfo (the test command installs them)");
        xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x800x24"_s,
                               u"-nolisten"_s, u"tcp"_s, u"-noreset"_s});
        QVERIFY2(xvfb.waitForStarted(10000), qPrintable(xvfb.errorString()));
        QByteArray number;
        QElapsedTimer clock;
        clock.start();
        while (!number.endsWith('\n') && clock.elapsed() < kDeadlineMs &&
               xvfb.state() == QProcess::Running) {
            xvfb.waitForReadyRead(1000);
            number += xvfb.readAllStandardOutput();
        }
        QVERIFY2(number.endsWith('\n'), "Xvfb told no display number");
        const QString ownDisplay = u":"_s + QString::fromLatin1(number.trimmed());
        // The program gives a display a few seconds to answer; this one answers first.
        clock.restart();
        bool answers = false;
        while (!(answers = serverAnswers(ownDisplay)) && clock.elapsed() < kDeadlineMs)
            QTest::qWait(100);
        QVERIFY2(answers, "Xvfb never took a client");
        onOwnScreen(env, ownDisplay);
    }

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUORVEL_PROGRAM), arguments);
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    QString errorsSoFar;
    if (!waitFor.isEmpty()) {
        const QDeadlineTimer deadline(30000);
        while (!errorsSoFar.contains(waitFor) && program.state() == QProcess::Running &&
               !deadline.hasExpired()) {
            program.waitForReadyRead(100);
            QCoreApplication::processEvents(); // the played display's connections
            errorsSoFar += QString::fromUtf8(program.readAllStandardError());
        }
        QVERIFY2(errorsSoFar.contains(waitFor), qPrintable(errorsSoFar));
    }
    if (late) {
        // It comes up once the server has answered: its own connection for the windows is
        // relayed after the probe's, and the program is still there to use it.
        QTRY_VERIFY_WITH_TIMEOUT(late->relayed >= 2 || program.state() != QProcess::Running, 60000);
    }
    bool waits = false;
    bool shown = false;
    if (keepsRunning) {
#ifdef Q_OS_LINUX
        QUdpSocket own; // the probe must see a port where there is one
        QVERIFY(own.bind(QHostAddress::LocalHost, 0));
        QVERIFY(holdsUdpPort(QCoreApplication::applicationPid()));
        own.close();
#endif
        if (display == kOwnDisplay) {
            QElapsedTimer clock;
            clock.start();
            while (!shown && clock.elapsed() < kDeadlineMs &&
                   program.state() == QProcess::Running) {
                shown = windowShown(env.value(u"DISPLAY"_s), u"設定"_s);
                if (!shown)
                    program.waitForFinished(200);
            }
        }
#ifdef Q_OS_LINUX
        waits = waitsForTheUser(program.processId());
        // Up on its screen, it waits in Qt's own event loop (ppoll), not in GLib's (poll).
        if (waits && display == kOwnDisplay)
            QCOMPARE(waitingIn(program.processId()), long(SYS_ppoll));
#else
        waits = program.state() == QProcess::Running; // no /proc to look into
#endif
    }
    // The played displays answer from this thread's event loop.
    const QDeadlineTimer ends(keepsRunning ? 1500 : 15000);
    while (program.state() != QProcess::NotRunning && !ends.hasExpired()) {
        program.waitForFinished(20);
        QCoreApplication::processEvents();
    }
    const bool ended = program.state() == QProcess::NotRunning;
    if (!ended) {
        program.kill(); // ours, started above
        program.waitForFinished(5000);
    }
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    const QString errors = errorsSoFar + QString::fromUtf8(program.readAllStandardError());

    QCOMPARE(!ended, keepsRunning);
    QVERIFY2(waits == keepsRunning, qPrintable(u"not waiting for the user; it said: "_s + errors));
    if (display == kOwnDisplay)
        QVERIFY2(shown, "no window 設定 on the screen");
    QVERIFY2(out.isEmpty() || output.contains(out), qPrintable(output));
    QVERIFY2(err.isEmpty() || errors.contains(err), qPrintable(errors));
    if (err != kNoScreen)
        QVERIFY2(!errors.contains(kNoScreen), qPrintable(errors));
    // A display that is not there, or turns the program away, is told at once.
    if (err == kNoScreen)
        QVERIFY2(!errors.contains(kWaiting), qPrintable(errors));
    // Nothing of Qt's own English abort comes through.
    QVERIFY2(!errors.contains(u"could not connect to display"_s), qPrintable(errors));
    if (xServer.state() != QProcess::NotRunning) {
        xServer.terminate(); // ours, started above
        if (!xServer.waitForFinished(10000))
            xServer.kill();
    }
    if (!keepsRunning) {
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode() != 0, status != 0);
    }
}

// An X server whose only client is the program (a bare Xvfb, xinit, a kiosk session) starts
// over whenever its last client leaves, and drops the connections it has while it does. The
// program talks to the server before Qt does, to tell a server that is not there from a slow
// one: that talk must not be the server's last client leaving just as Qt's connection comes.
// Twenty starts, each on a server of its own with no other client until the program has
// settled (any client of the test's own would keep the server from starting over).
void TestLaunch::startsOnServersThatResetWhenTheLastClientLeaves()
{
#ifndef Q_OS_LINUX
    QSKIP("needs X servers and /proc");
#else
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"xwininfo"_s).isEmpty())
        QSKIP("needs Xvfb and xwininfo (the test command installs them)");
    constexpr int kStarts = 20;
    std::vector<std::unique_ptr<QProcess>> servers;
    std::vector<std::unique_ptr<QProcess>> programs;
    const auto endAll = qScopeGuard([&] {
        for (auto& program : programs) {
            program->kill(); // ours, started below
            program->waitForFinished(5000);
        }
        for (auto& server : servers) {
            server->terminate(); // ours; it removes its lock file and socket as it ends
            if (!server->waitForFinished(5000))
                server->kill();
        }
    });
    const QDeadlineTimer deadline(kDeadlineMs);
    for (int i = 0; i < kStarts; ++i) {
        auto& xvfb = servers.emplace_back(std::make_unique<QProcess>());
        // Without -noreset: it starts over each time its last client leaves.
        xvfb->start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s,
                                u"-nolisten"_s, u"tcp"_s});
        QVERIFY2(xvfb->waitForStarted(10000), qPrintable(xvfb->errorString()));
    }
    QStringList displays;
    for (auto& xvfb : servers) {
        displays << displayOf(*xvfb, deadline);
        QVERIFY2(!displays.last().isEmpty(), "Xvfb told no display number");
    }
    for (const QString& display : std::as_const(displays)) {
        auto& program = programs.emplace_back(std::make_unique<QProcess>());
        QProcessEnvironment env = withoutWindowSystem();
        onOwnScreen(env, display);
        program->setProcessEnvironment(env);
        program->start(QStringLiteral(QUORVEL_PROGRAM), {});
        QVERIFY2(program->waitForStarted(10000), qPrintable(program->errorString()));
    }

    // Asked for its windows, a server also counts the one who asks as a client, and starts
    // over as it leaves when that was the last one: asking before the program's own
    // connection stands would bring about what is tested. That connection stands once the
    // program waits in Qt's event loop (ppoll; the probe and Qt's connecting wait in poll).
    QStringList failed;
    for (size_t i = 0; i < programs.size(); ++i) {
        QProcess& program = *programs[i];
        while (program.state() == QProcess::Running && !deadline.hasExpired() &&
               waitingIn(program.processId()) != long(SYS_ppoll))
            program.waitForFinished(20);
        bool shown = false;
        while (!shown && program.state() == QProcess::Running && !deadline.hasExpired()) {
            shown = windowShown(displays[int(i)], u"設定"_s);
            if (!shown)
                program.waitForFinished(100);
        }
        if (!shown)
            failed << u"%1: %2"_s.arg(displays[int(i)],
                                      QString::fromUtf8(program.readAllStandardError()).trimmed());
    }
    QVERIFY2(
        failed.isEmpty(),
        qPrintable(u"no settings dialog on %1 of %2 screens:\n"_s.arg(failed.size()).arg(kStarts) +
                   failed.join(u'\n')));
#endif
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"