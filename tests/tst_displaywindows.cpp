#include "Cp932.h"
#include "DisplayWindows.h"
#include "MemoryLan.h"
#include "Pictures.h"
#include "RecordingView.h"
#include "Settings.h"
#include "TriTray.h"

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using Pictures::Kind;

namespace {

// The display windows of one station on an in-memory LAN, for a screen of the given width.
struct DisplaySet
{
    explicit DisplaySet(int screenWidth = 1280)
        : station(view, lan.socket(), lan.socket()), windows(station, screenWidth)
    {
        Settings::store(u"10.9.9.255"_qs, 5150, u"太郎"_qs, QHostAddress(u"10.9.9.255"_qs));
    }

    MemoryLan lan;
    RecordingView view;
    TriTray station;
    DisplayWindows windows;
};

QImage shown(const QLabel* label)
{
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage picture(int number, Kind kind)
{
    return Pictures::load(number, kind).convertToFormat(QImage::Format_ARGB32);
}

QString totalDigits(FrmResult& bar)
{
    QString digits;
    for (int index : {2, 1, 0}) {
        for (int d = 0; d <= 9; ++d) {
            if (shown(bar.ImageTotal[size_t(index)]) == picture(5100 + d, Kind::Bitmap)) {
                digits += QString::number(d);
                break;
            }
        }
    }
    return digits;
}

} // namespace

class TestDisplayWindows : public QObject
{
    Q_OBJECT

private slots:
    void windowsTakeTheirPlaces_data();
    void windowsTakeTheirPlaces();
    void askingForThePanelCreatesTheWindowsAboveItHidden();
    void framesAndCaptions();
    void resultBarFollowsCounts_data();
    void resultBarFollowsCounts();
    void hugeTotalShows999AndTellsTheRest();
    void updateScrollsEntryIntoViewButNewEntryDoesNot();
    void twentyPressesCountUpWithThanksBeforeTwenty();
    void resetFromTwentyStartsOver();
    void holdingTheButtonShowsThePressedFace();
    void creatingThePanelSendsNothing();
    void hideButtonHidesAllThreeAndKeepsContents();
    void messageLogPutsNewestOnTopAsPlainText();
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
    FrmButton& panel = d.windows.button();
    FrmResult& bar = d.windows.result();
    FrmMessage& log = d.windows.message();

    QCOMPARE(bar.geometry(), QRect(0, 0, width, 69));
    QCOMPARE(bar.ResultListView->geometry(), QRect(0, 0, width - 137, 65));
    QCOMPARE(bar.FrameTotal->geometry(), QRect(width - 137, 0, 137, 65));
    QCOMPARE(bar.ImageTotal[2]->geometry(), QRect(8, 0, 41, 65));
    QCOMPARE(bar.ImageTotal[1]->geometry(), QRect(48, 0, 41, 65));
    QCOMPARE(bar.ImageTotal[0]->geometry(), QRect(88, 0, 41, 65));

    QCOMPARE(log.geometry(), QRect(width - 410, 69, 410, 234));
    QCOMPARE(log.ListMessage->geometry(), QRect(0, 0, 409, 232));

    // 3510 + 1035 twips down, right edge on the screen's right edge.
    QCOMPARE(panel.geometry(), QRect(width - 409, 303, 409, 192));
    QCOMPARE(panel.BtnHe->geometry(), QRect(16, 8, 281, 169));
    QCOMPARE(panel.BtnHide->geometry(), QRect(312, 56, 81, 57));
    QCOMPARE(panel.ImageHeCnt->geometry(), QRect(312, 120, 81, 57));
}

void TestDisplayWindows::askingForThePanelCreatesTheWindowsAboveItHidden()
{
    DisplaySet d;
    QVERIFY(!d.windows.hasResult() && !d.windows.hasMessage() && !d.windows.hasButton());
    d.windows.button();
    QVERIFY(d.windows.hasResult() && d.windows.hasMessage() && d.windows.hasButton());
    QVERIFY(!d.windows.result().isVisible());
    QVERIFY(!d.windows.message().isVisible());
    QVERIFY(!d.windows.button().isVisible());
    QCOMPARE(totalDigits(d.windows.result()), u"000"_qs);
}

void TestDisplayWindows::framesAndCaptions()
{
    DisplaySet d;
    const QList<std::pair<QWidget*, QString>> windows = {{&d.windows.result(), u"結果"_qs},
                                                         {&d.windows.message(), u"Form1"_qs},
                                                         {&d.windows.button(), u"へぇ～"_qs}};
    for (const auto& [window, caption] : windows) {
        QCOMPARE(window->windowTitle(), caption);
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window->windowType(), Qt::Tool); // no task bar entry
    }
    QVERIFY(d.windows.button().BtnHe->isDefault());
    QCOMPARE(d.windows.button().BtnHide->text(), u"消す"_qs);
}

void TestDisplayWindows::resultBarFollowsCounts_data()
{
    QTest::addColumn<QStringList>("updates"); // "user|count"
    QTest::addColumn<QStringList>("entries"); // "user|count" in list order
    QTest::addColumn<QString>("total");

    QTest::newRow("first count adds an entry")
        << QStringList{u"花子|3"_qs} << QStringList{u"花子|3"_qs} << u"003"_qs;
    QTest::newRow("same user updates, no new entry")
        << QStringList{u"花子|3"_qs, u"花子|9"_qs} << QStringList{u"花子|9"_qs} << u"009"_qs;
    QTest::newRow("3 and 20 make 023")
        << QStringList{u"a|3"_qs, u"b|20"_qs} << QStringList{u"a|3"_qs, u"b|20"_qs} << u"023"_qs;
    QTest::newRow("back to 0 keeps the entry, total falls")
        << QStringList{u"a|3"_qs, u"b|20"_qs, u"b|0"_qs} << QStringList{u"a|3"_qs, u"b|0"_qs}
        << u"003"_qs;
    QTest::newRow("first-heard order, never sorted")
        << QStringList{u"zz|1"_qs, u"aa|2"_qs, u"zz|4"_qs, u"mm|5"_qs}
        << QStringList{u"zz|4"_qs, u"aa|2"_qs, u"mm|5"_qs} << u"011"_qs;
    QTest::newRow("names differ by case") << QStringList{u"Ann|1"_qs, u"ann|2"_qs}
                                          << QStringList{u"Ann|1"_qs, u"ann|2"_qs} << u"003"_qs;
    QTest::newRow("empty name is a name")
        << QStringList{u"|5"_qs} << QStringList{u"|5"_qs} << u"005"_qs;
    QTest::newRow("fraction rounds down")
        << QStringList{u"a|19.9"_qs} << QStringList{u"a|19"_qs} << u"019"_qs;
    QTest::newRow("counts outside 0..20 change nothing")
        << QStringList{u"a|4"_qs, u"a|21"_qs, u"a|-1"_qs, u"a|x"_qs, u"b|99"_qs}
        << QStringList{u"a|4"_qs} << u"004"_qs;
    QTest::newRow("markup in a name is just text")
        << QStringList{u"<b>x</b>|2"_qs} << QStringList{u"<b>x</b>|2"_qs} << u"002"_qs;
}

void TestDisplayWindows::resultBarFollowsCounts()
{
    QFETCH(QStringList, updates);
    QFETCH(QStringList, entries);
    QFETCH(QString, total);
    DisplaySet d;
    FrmResult& bar = d.windows.result();
    for (const QString& update : updates) {
        const QStringList parts = update.split(u'|');
        bar.SetHeListUser(parts[0], parts[1]);
    }
    QStringList listed;
    for (int row = 0; row < bar.ResultListView->count(); ++row) {
        const QListWidgetItem* item = bar.ResultListView->item(row);
        const int count = FrmResult::countOf(item);
        listed << item->text() + u'|' + QString::number(count);
        // The entry shows the count picture for its count.
        QCOMPARE(item->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
                 picture(100 + count, Kind::Icon));
    }
    QCOMPARE(listed, entries);
    QCOMPARE(totalDigits(bar), total);
}

void TestDisplayWindows::hugeTotalShows999AndTellsTheRest()
{
    DisplaySet d;
    FrmResult& bar = d.windows.result();
    for (int user = 0; user < 50; ++user)
        bar.SetHeListUser(QString::number(user), u"20"_qs);
    QCOMPARE(totalDigits(bar), u"999"_qs);
    QVERIFY(bar.FrameTotal->toolTip().contains(u"1000"_qs));
    bar.SetHeListUser(u"0"_qs, u"19"_qs);
    QCOMPARE(totalDigits(bar), u"999"_qs);
    QVERIFY(bar.FrameTotal->toolTip().isEmpty());
}

void TestDisplayWindows::updateScrollsEntryIntoViewButNewEntryDoesNot()
{
    DisplaySet d(800);
    FrmResult& bar = d.windows.result();
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    for (int user = 0; user < 60; ++user)
        bar.SetHeListUser(u"user%1"_qs.arg(user), u"1"_qs);
    QListWidget* list = bar.ResultListView;
    const auto inView = [list](int row) {
        return list->viewport()->rect().contains(list->visualItemRect(list->item(row)));
    };
    QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
    QCOMPARE(list->verticalScrollBar()->value(), 0); // sixty new entries, none scrolled to
    QVERIFY(!inView(59));
    bar.SetHeListUser(u"user59"_qs, u"2"_qs);
    QTRY_VERIFY(inView(59));
    const int before = list->verticalScrollBar()->value();
    bar.SetHeListUser(u"new one"_qs, u"2"_qs);
    QCOMPARE(list->verticalScrollBar()->value(), before);
    bar.SetHeListUser(u"user0"_qs, u"2"_qs);
    QTRY_VERIFY(inView(0));
}

void TestDisplayWindows::twentyPressesCountUpWithThanksBeforeTwenty()
{
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    QStringList expected;
    for (int press = 1; press <= 20; ++press) {
        QTest::mouseClick(panel.BtnHe, Qt::LeftButton);
        if (press == 20)
            expected << u"[MS]太郎様、満へぇ～ありがとうございます。"_qs;
        expected << u"[HE]太郎:%1"_qs.arg(press);
        QCOMPARE(panel.shownCountPicture(), 100 + press);
    }
    QCOMPARE(d.lan.sentTexts(), expected);
    QCOMPARE(d.station.m_he, qint16(20));
    QCOMPARE(shown(panel.ImageHeCnt), picture(120, Kind::Icon));

    QTest::mouseClick(panel.BtnHe, Qt::LeftButton); // the 21st
    QCOMPARE(d.lan.sentTexts(), expected);
    QCOMPARE(d.station.m_he, qint16(20));
}

void TestDisplayWindows::resetFromTwentyStartsOver()
{
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    d.station.m_he = 20;
    panel.SetHeCounter();
    panel.ResetHeCounter();
    QCOMPARE(d.station.m_he, qint16(0));
    QCOMPARE(shown(panel.ImageHeCnt), picture(100, Kind::Icon));
    QVERIFY(d.lan.sentTexts().isEmpty()); // the panel's reset announces nothing
    QTest::mouseClick(panel.BtnHe, Qt::LeftButton);
    QCOMPARE(d.lan.sentTexts(), QStringList{u"[HE]太郎:1"_qs});
}

void TestDisplayWindows::holdingTheButtonShowsThePressedFace()
{
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const QImage released = QPixmap::fromImage(picture(6000, Kind::Bitmap)).toImage();
    const QImage pressed = QPixmap::fromImage(picture(6001, Kind::Bitmap)).toImage();
    QCOMPARE(panel.BtnHe->shownPicture().toImage(), released);
    QTest::mousePress(panel.BtnHe, Qt::LeftButton);
    QCOMPARE(panel.BtnHe->shownPicture().toImage(), pressed);
    QVERIFY(d.lan.sentTexts().isEmpty()); // held down is not yet a press
    QTest::mouseRelease(panel.BtnHe, Qt::LeftButton);
    QCOMPARE(panel.BtnHe->shownPicture().toImage(), released);
    QCOMPARE(d.lan.sentTexts(), QStringList{u"[HE]太郎:1"_qs});
    // What the user sees: the face centred, cut at the button's edges.
    const QImage grabbed = panel.BtnHe->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint offset((320 - 281) / 2, (180 - 169) / 2);
    for (const QPoint at : {QPoint(140, 84), QPoint(60, 120), QPoint(200, 40)})
        QCOMPARE(grabbed.pixel(at), released.pixel(at + offset));
}

void TestDisplayWindows::creatingThePanelSendsNothing()
{
    DisplaySet d;
    d.station.m_he = 5;
    d.windows.button();
    QCOMPARE(d.station.m_he, qint16(0));
    QCOMPARE(d.windows.button().shownCountPicture(), 100);
    QCoreApplication::processEvents();
    QVERIFY(d.lan.sent.isEmpty());
}

void TestDisplayWindows::hideButtonHidesAllThreeAndKeepsContents()
{
    DisplaySet d;
    d.windows.result().SetHeListUser(u"a"_qs, u"5"_qs);
    d.windows.message().insertLine(u"line"_qs);
    d.windows.result().show();
    d.windows.button().show();
    d.windows.message().show();
    QTest::mouseClick(d.windows.button().BtnHide, Qt::LeftButton);
    QVERIFY(!d.windows.button().isVisible());
    QVERIFY(!d.windows.result().isVisible());
    QVERIFY(!d.windows.message().isVisible());
    QCOMPARE(d.windows.result().ResultListView->count(), 1);
    QCOMPARE(d.windows.message().ListMessage->count(), 1);
    QVERIFY(d.lan.sent.isEmpty());
}

void TestDisplayWindows::messageLogPutsNewestOnTopAsPlainText()
{
    DisplaySet d;
    FrmMessage& log = d.windows.message();
    log.insertLine(u"first"_qs);
    log.insertLine(u""_qs);
    log.insertLine(u"<b>third</b>"_qs);
    QCOMPARE(log.ListMessage->count(), 3);
    QCOMPARE(log.ListMessage->item(0)->text(), u"<b>third</b>"_qs);
    QCOMPARE(log.ListMessage->item(1)->text(), u""_qs);
    QCOMPARE(log.ListMessage->item(2)->text(), u"first"_qs);
    QVERIFY(!log.isVisible());
}

QTEST_MAIN(TestDisplayWindows)
#include "tst_displaywindows.moc"
