// The real program, started as a user starts it: without any screen it must say so in
// Japanese and end; with one it must come up and wait in the settings dialog.
#include <QProcess>
#include <QTest>

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void launch_data();
    void launch();
};

void TestLaunch::launch_data()
{
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: not set
    QTest::addColumn<bool>("keepsRunning");

    QTest::newRow("no screen at all: a Japanese hint, then the end") << QString() << false;
    QTest::newRow("a platform chosen: starts and waits for the settings")
        << u"offscreen"_qs << true;
}

void TestLaunch::launch()
{
    QFETCH(QString, platform);
    QFETCH(bool, keepsRunning);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        env.insert(u"QT_QPA_PLATFORM"_qs, platform);

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUORVEL_PROGRAM), {});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    const bool ended = program.waitForFinished(keepsRunning ? 1500 : 10000);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    if (!ended) {
        program.kill(); // ours, started above
        program.waitForFinished(5000);
    }

    QCOMPARE(!ended, keepsRunning);
    const bool hinted = errors.contains(u"画面に接続できません。"_qs);
    QCOMPARE(hinted, !keepsRunning);
    if (!keepsRunning) {
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY(program.exitCode() != 0);
    }
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
