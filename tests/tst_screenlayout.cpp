// Two monitors, the primary one right of and lower than the other, so that it starts at
// 1280, 200 and not at 0, 0 (the screen layout is given to Qt's offscreen platform by
// tests/data/two_screens.json, which adds its screens in the order of their names, the
// first being the primary one). Every window belongs on the primary screen.
#include "DisplayWindows.h"
#include "FrmNewTri.h"
#include "FrmProp.h"
#include "MemoryLan.h"
#include "RecordingView.h"
#include "TriTray.h"
#include "frmAbout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
const QRect kPrimary(1280, 200, 1920, 1080);
}

class TestScreenLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void displayWindowsLieOnThePrimaryScreen();
    void dialogsLieOnThePrimaryScreen();
};

void TestScreenLayout::initTestCase()
{
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kPrimary);
}

void TestScreenLayout::displayWindowsLieOnThePrimaryScreen()
{
    MemoryLan lan;
    RecordingView view;
    TriTray station(view, lan.socket(), lan.socket());
    DisplayWindows windows(station);
    FrmButton& panel = windows.button();
    const int right = kPrimary.right() + 1;
    QCOMPARE(windows.result().geometry(), QRect(1280, 200, 1920, 69));
    QCOMPARE(windows.message().geometry(), QRect(right - 410, 200 + 69, 410, 234));
    QCOMPARE(panel.geometry(), QRect(right - 409, 200 + 303, 409, 192));
    for (QWidget* window :
         {static_cast<QWidget*>(&windows.result()), static_cast<QWidget*>(&windows.message()),
          static_cast<QWidget*>(&panel)}) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->screen(), QGuiApplication::primaryScreen());
    }
}

void TestScreenLayout::dialogsLieOnThePrimaryScreen()
{
    FrmNewTri trivia;
    frmAbout about;
    FrmProp settings(u"10.0.0.1"_s);
    QCOMPARE(trivia.geometry(), QRect(1280 + 184, 200 + 250, 340, 155));
    QCOMPARE(about.geometry(), QRect(1280 + 156, 200 + 129, 382, 190));
    QCOMPARE(settings.geometry(), QRect(1280 + 184, 200 + 250, 402, 129));
    for (QWidget* dialog : {static_cast<QWidget*>(&trivia), static_cast<QWidget*>(&about),
                            static_cast<QWidget*>(&settings)}) {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->screen(), QGuiApplication::primaryScreen());
        dialog->hide();
    }
}

QTEST_MAIN(TestScreenLayout)
#include "tst_screenlayout.moc"