// The real program, started as a user starts it: without any screen, or with a display that
// does not answer, it must say so in Japanese and end; --help and --version answer with no
// display at all; with a screen it must come up and wait in the settings dialog.
#include "Version.h"

#include <QProcess>
#include <QTcpServer>
#include <QTest>

namespace {
const QString kNoScreen = u"画面に接続できません。"_qs;
constexpr int kSilentDisplay = -1; // a display whose server takes the connection and says nothing
} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void launch_data();
    void launch();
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
    QTest::addColumn<bool>("keepsRunning");
    QTest::addColumn<int>("status");  // 0, or 1 for any failure
    QTest::addColumn<QString>("out"); // part of standard output
    QTest::addColumn<QString>("err"); // part of standard error

    QTest::newRow("no screen at all: a Japanese hint, then the end")
        << QStringList() << QString() << 0 << false << 1 << QString() << kNoScreen;
    QTest::newRow("a display nobody serves: the same hint")
        << QStringList() << QString() << 379 << false << 1 << QString() << kNoScreen;
    QTest::newRow("a display that takes the call and never answers: the same hint")
        << QStringList() << QString() << kSilentDisplay << false << 1 << QString() << kNoScreen;
    QTest::newRow("the user's platform on a display nobody serves: the same hint")
        << QStringList() << u"xcb"_qs << 379 << false << 1 << QString() << kNoScreen;
    QTest::newRow("a platform chosen: starts and waits for the settings")
        << QStringList() << u"offscreen"_qs << 0 << true << 0 << QString() << QString();
    QTest::newRow("--version with no display: the dialog's version line")
        << QStringList{u"--version"_qs} << QString() << 0 << false << 0
        << u"Quorvel ﾊﾞｰｼﾞｮﾝ %1\n"_qs.arg(QLatin1String(Version::kText)) << QString();
    QTest::newRow("-h with a display nobody serves: the help")
        << QStringList{u"-h"_qs} << QString() << 379 << false << 0 << u"--version"_qs << QString();
    QTest::newRow("an unknown option: Qt's parser answers in Japanese")
        << QStringList{u"--bogus"_qs} << u"offscreen"_qs << 0 << false << 1 << QString()
        << u"'bogus' は未知のオプションです。"_qs;
}

void TestLaunch::launch()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, display);
    QFETCH(bool, keepsRunning);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        env.insert(u"QT_QPA_PLATFORM"_qs, platform);
    QTcpServer silent; // on loopback only; it accepts and never writes a byte
    if (display == kSilentDisplay) {
        for (int n = 320; n < 360 && !silent.isListening(); ++n)
            silent.listen(QHostAddress::LocalHost, quint16(6000 + n));
        QVERIFY(silent.isListening());
        env.insert(u"DISPLAY"_qs, u"127.0.0.1:%1"_qs.arg(silent.serverPort() - 6000));
    } else if (display > 0) {
        env.insert(u"DISPLAY"_qs, u":%1"_qs.arg(display));
    }

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUORVEL_PROGRAM), arguments);
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    const bool ended = program.waitForFinished(keepsRunning ? 1500 : 15000);
    if (!ended) {
        program.kill(); // ours, started above
        program.waitForFinished(5000);
    }
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    const QString errors = QString::fromUtf8(program.readAllStandardError());

    QCOMPARE(!ended, keepsRunning);
    QVERIFY2(out.isEmpty() || output.contains(out), qPrintable(output));
    QVERIFY2(err.isEmpty() || errors.contains(err), qPrintable(errors));
    if (err != kNoScreen)
        QVERIFY2(!errors.contains(kNoScreen), qPrintable(errors));
    // Nothing of Qt's own English abort comes through.
    QVERIFY2(!errors.contains(u"could not connect to display"_qs), qPrintable(errors));
    if (!keepsRunning) {
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode() != 0, status != 0);
    }
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
