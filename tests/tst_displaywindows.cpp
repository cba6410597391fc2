// The three display windows together: each is created on first use, hidden and in its
// place under the ones above it, and the panel's hide button hides all three.
#include "DisplaySet.h"
#include "PictureChecks.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace PictureChecks;

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for its namesake. Each test makes its own windows, so no count, text or
// visibility carries over to the next.
class TestDisplayWindows : public QObject
{
    Q_OBJECT

private slots:
    void windowsTakeTheirPlaces_data();
    void windowsTakeTheirPlaces();
    void placesComeFromTheScreenAsEachWindowIsCreated_data();
    void placesComeFromTheScreenAsEachWindowIsCreated();
    void askingForThePanelCreatesTheWindowsAboveItHidden();
    void framesAndCaptions();
    void hideButtonHidesAllThreeAndKeepsContents();
};

void TestDisplayWindows::windowsTakeTheirPlaces_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("1280 wide") << 1280;
    QTest::newRow("1920 wide") << 1920;
    QTest::newRow("800 wide") << 800;
}

void TestDisplayWindows::windowsTakeTheirPlaces()
{
    QFETCH(int, width);
    DisplaySet d(width);
    // Asking for the panel first makes the bar and the log as well, so the next two calls return
    // windows that already exist.
    FrmButton& panel = d.windows.button();
    FrmResult& bar = d.windows.result();
    FrmMessage& log = d.windows.message();

    QCOMPARE(bar.geometry(), QRect(0, 0, width, 69));
    // The bar is split between list and total: at 1280 wide the list takes 1280 - 137 = 1143
    // pixels and the total starts at x = 1143.
    QCOMPARE(bar.ResultListView->geometry(), QRect(0, 0, width - 137, 65));
    QCOMPARE(bar.FrameTotal->geometry(), QRect(width - 137, 0, 137, 65));
    // The digit pictures are indexed from the right and keep their places whatever the width.
    // Neighbours share one pixel column: number 2 covers x 8 to 48, and number 1 starts at 48.
    QCOMPARE(bar.ImageTotal[2]->geometry(), QRect(8, 0, 41, 65));
    QCOMPARE(bar.ImageTotal[1]->geometry(), QRect(48, 0, 41, 65));
    QCOMPARE(bar.ImageTotal[0]->geometry(), QRect(88, 0, 41, 65));

    // The log starts where the 69-pixel bar ends and stops at 69 + 234 = 303, where the panel
    // begins. At 1280 wide it starts at x = 870, one pixel left of the panel, which is one pixel
    // narrower.
    QCOMPARE(log.geometry(), QRect(width - 410, 69, 410, 234));
    QCOMPARE(log.ListMessage->geometry(), QRect(0, 0, 409, 232));

    // 3510 + 1035 twips down, right edge on the screen's right edge.
    QCOMPARE(panel.geometry(), QRect(width - 409, 303, 409, 192));
    QCOMPARE(panel.BtnHe->geometry(), QRect(16, 8, 281, 169));
    QCOMPARE(panel.BtnHide->geometry(), QRect(312, 56, 81, 57));
    QCOMPARE(panel.ImageHeCnt->geometry(), QRect(312, 120, 81, 57));
}

void TestDisplayWindows::placesComeFromTheScreenAsEachWindowIsCreated_data()
{
    QTest::addColumn<QRect>("atStart");  // the screen when the windows' owner is made
    QTest::addColumn<QRect>("atCreate"); // the screen when the windows are first used
    QTest::newRow("same screen") << QRect(0, 0, 1280, 1024) << QRect(0, 0, 1280, 1024);
    // Only a row whose two rectangles differ can tell a screen read at first use from one read
    // when the owner was made.
    QTest::newRow("resolution changed before first use")
        << QRect(0, 0, 1024, 768) << QRect(0, 0, 1920, 1080);
    QTest::newRow("primary right of another monitor")
        << QRect(1280, 0, 1920, 1080) << QRect(1280, 0, 1920, 1080);
    QTest::newRow("primary below and right of another monitor")
        << QRect(0, 0, 1024, 768) << QRect(1600, 240, 1280, 1024);
    QTest::newRow("primary left of another monitor")
        << QRect(-1920, 0, 1920, 1080) << QRect(-1920, 0, 1920, 1080);
    // The work area a desktop's panels leave: GNOME's top bar, MATE's top panel, a top
    // panel and a dock on the left.
    QTest::newRow("work area under a 32-pixel top bar")
        << QRect(0, 32, 1280, 768) << QRect(0, 32, 1280, 768);
    QTest::newRow("work area under a 25-pixel top panel, bottom panel too")
        << QRect(0, 25, 1280, 750) << QRect(0, 25, 1280, 750);
    QTest::newRow("work area under a top panel and right of a dock")
        << QRect(0, 0, 1280, 800) << QRect(64, 27, 1216, 773);
}

void TestDisplayWindows::placesComeFromTheScreenAsEachWindowIsCreated()
{
    QFETCH(QRect, atStart);
    QFETCH(QRect, atCreate);
    MemoryLan lan;
    RecordingView view;
    TriTray station(view, lan.socket(), lan.socket());
    QRect screen = atStart;
    // The function captures screen by reference, so the assignment on the next line is what the
    // windows get when they ask for their place. screen is declared before windows and so outlives
    // it.
    DisplayWindows windows(station, [&screen] { return screen; });
    screen = atCreate;
    FrmButton& panel = windows.button();
    const QPoint origin = atCreate.topLeft();
    // QRect::right() is the last column inside, x + width - 1, hence the + 1. For the screen at x
    // = 1600, 1280 wide, this is 2879 + 1 = 2880, which puts the panel at 2880 - 409 = 2471.
    const int right = atCreate.right() + 1;
    QCOMPARE(windows.result().geometry(), QRect(origin, QSize(atCreate.width(), 69)));
    // A child's geometry is relative to its parent, so the screen's origin must not enter here.
    QCOMPARE(windows.result().FrameTotal->geometry(), QRect(atCreate.width() - 137, 0, 137, 65));
    QCOMPARE(windows.message().geometry(), QRect(right - 410, origin.y() + 69, 410, 234));
    QCOMPARE(panel.geometry(), QRect(right - 409, origin.y() + 303, 409, 192));
    // One stack inside the area: none covers another, and nothing stands outside it.
    const QList<QWidget*> stack = {&windows.result(), &windows.message(), &panel};
    for (QWidget* window : stack)
        QVERIFY2(atCreate.contains(window->geometry()), qPrintable(window->windowTitle()));
    QVERIFY(!windows.result().geometry().intersects(windows.message().geometry()));
    QVERIFY(!windows.message().geometry().intersects(panel.geometry()));
}

void TestDisplayWindows::askingForThePanelCreatesTheWindowsAboveItHidden()
{
    DisplaySet d;
    // The has functions only look, while the accessors create, so these checks must come before
    // the first accessor call.
    QVERIFY(!d.windows.hasResult() && !d.windows.hasMessage() && !d.windows.hasButton());
    d.windows.button();
    QVERIFY(d.windows.hasResult() && d.windows.hasMessage() && d.windows.hasButton());
    QVERIFY(!d.windows.result().isVisible());
    QVERIFY(!d.windows.message().isVisible());
    QVERIFY(!d.windows.button().isVisible());
    QCOMPARE(totalDigits(d.windows.result()), u"000"_s);
}

void TestDisplayWindows::framesAndCaptions()
{
    DisplaySet d;
    const QList<std::pair<QWidget*, QString>> windows = {{&d.windows.result(), u"結果"_s},
                                                         {&d.windows.message(), u"Form1"_s},
                                                         {&d.windows.button(), u"へぇ～"_s}};
    for (const auto& [window, caption] : windows) {
        QCOMPARE(window->windowTitle(), caption);
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    }
    QVERIFY(d.windows.button().BtnHe->isDefault());
    QCOMPARE(d.windows.button().BtnHide->text(), u"消す"_s);
}

void TestDisplayWindows::hideButtonHidesAllThreeAndKeepsContents()
{
    DisplaySet d;
    d.windows.result().SetHeListUser(u"a"_s, u"5"_s);
    d.windows.message().insertLine(u"line"_s);
    d.windows.result().show();
    d.windows.button().show();
    d.windows.message().show();
    QTest::mouseClick(d.windows.button().BtnHide, Qt::LeftButton);
    QVERIFY(!d.windows.button().isVisible());
    QVERIFY(!d.windows.result().isVisible());
    QVERIFY(!d.windows.message().isVisible());
    // Had hiding destroyed the windows, these accessors would make new, empty ones and the counts
    // would be 0.
    QCOMPARE(d.windows.result().ResultListView->count(), 1);
    QCOMPARE(d.windows.message().ListMessage->count(), 1);
    QVERIFY(d.lan.sent.isEmpty());
}

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestDisplayWindows)
#include "tst_displaywindows.moc"
