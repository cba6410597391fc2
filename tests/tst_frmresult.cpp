#include "Cp932.h"
#include "FrmResult.h"
#include "PictureChecks.h"
#include "Pictures.h"
#include "Program.h"
#include "Settings.h"
#include "UdpSocket.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QUdpSocket>

#include <numeric>
#include <utility>

using namespace Qt::StringLiterals;

using namespace PictureChecks;
using Pictures::Kind;

namespace {

constexpr int kScreenWidth = 800; // five entries a row: sixty entries need scrolling

QString user(int i)
{
    return u"user%1"_s.arg(i);
}

// Everything the bar shows: entries with their pictures, the total's pictures, where the
// list stands.
struct Shown
{
    QStringList entries; // "label|count|picture matches"
    QList<QImage> digits;
    int total = 0;
    int vertical = 0;
    int horizontal = 0;
    bool totalIsSum = false;

    explicit Shown(FrmResult& bar)
    {
        QApplication::processEvents(); // the layout and scrolling a turn of the loop does
        QListWidget* list = bar.ResultListView;
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem* item = list->item(row);
            const int count = FrmResult::countOf(item);
            const bool picture =
                item->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32) ==
                Pictures::load(100 + count, Pictures::Kind::Icon)
                    .convertToFormat(QImage::Format_ARGB32);
            entries << u"%1|%2|%3"_s.arg(item->text()).arg(count).arg(picture);
        }
        for (const QLabel* label : bar.ImageTotal)
            digits << label->pixmap().toImage();
        total = bar.shownTotal();
        // The total kept as counts come must be the sum of what the entries show.
        int sum = 0;
        for (int row = 0; row < list->count(); ++row)
            sum += FrmResult::countOf(list->item(row));
        totalIsSum = std::min(sum, 999) == total;
        vertical = list->verticalScrollBar()->value();
        horizontal = list->horizontalScrollBar()->value();
    }

    bool operator==(const Shown&) const = default;
};

char* toString(const Shown& s)
{
    return QTest::toString(u"total %1, scrolled to %2/%3, entries %4"_s.arg(s.total)
                               .arg(s.horizontal)
                               .arg(s.vertical)
                               .arg(s.entries.join(u' ')));
}

struct Update
{
    QString user;
    QString count;
};

// A bar on screen with `listed` users heard already, each at count 1.
std::unique_ptr<FrmResult> shownBar(int listed)
{
    auto bar = std::make_unique<FrmResult>(kScreenWidth);
    bar->show();
    if (!QTest::qWaitForWindowExposed(bar.get()))
        return nullptr;
    for (int i = 0; i < listed; ++i)
        bar->SetHeListUser(user(i), u"1"_s);
    QApplication::processEvents();
    return bar;
}

// The pixels of the bar as its window holds them (its backing store), not as it would draw
// them afresh: what was left on screen.
QImage onScreen(FrmResult& bar)
{
    QApplication::processEvents();
    return bar.screen()->grabWindow(bar.winId()).toImage();
}

// Collects the regions the list's viewport is asked to paint.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

QString painted(const QRegion& region)
{
    const QRect r = region.boundingRect();
    return u"painted %1x%2 at %3, %4"_s.arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress);
    return probe.localPort();
}

// The style's own drawing of an entry given the whole of its cell in the list's grid: how
// every label is to look, cut only where the cell ends, whatever the other entries are.
class CellDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return static_cast<const QListView*>(parent())->gridSize();
    }
};

} // namespace

class TestFrmResult : public QObject
{
    Q_OBJECT

private slots:
    void burstShowsWhatOneByOneWould_data();
    void burstShowsWhatOneByOneWould();
    void burstReadInOneTurnIsDrawnOnce();
    void burstReadInTwoTurnsIsDrawnOnce();
    void floodIsDrawnOnceAFrame();
    void burstPaintsOnlyWhatChanged_data();
    void burstPaintsOnlyWhatChanged();
    void keepsAtMostTenThousandEntries_data();
    void keepsAtMostTenThousandEntries();
    void entriesLookAsTheStyleDrawsThem();
    void everyLabelIsDrawnWholeInItsCell_data();
    void everyLabelIsDrawnWholeInItsCell();
    void tooltipsShowOverInactiveBarAsPlainText_data();
    void tooltipsShowOverInactiveBarAsPlainText();
    void resultBarFollowsCounts_data();
    void resultBarFollowsCounts();
    void hugeTotalShows999AndTellsTheRest();
    void updateScrollsEntryIntoViewButNewEntryDoesNot();
    void scrollingUnderTheRestingPointer();
    void scrollsAndPaintsWhereTheEntriesNowStand();
    void enlargedPicturesAreWholePixelBlocks_data();
    void enlargedPicturesAreWholePixelBlocks();
    void enlargedDigitsKeepTheirOwnColours_data();
    void enlargedDigitsKeepTheirOwnColours();
};

void TestFrmResult::burstShowsWhatOneByOneWould_data()
{
    QTest::addColumn<int>("listed");
    QTest::addColumn<QList<Update>>("burst");

    const auto counts = [](std::initializer_list<int> users, int count) {
        QList<Update> updates;
        for (int u : users)
            updates.append({user(u), QString::number(count)});
        return updates;
    };
    QTest::newRow("one update far down scrolls to it") << 60 << QList<Update>{{user(55), u"4"_s}};
    // Scrolling to an entry depends on where the view stands: down to 55 first leaves 30
    // above the view, so it ends at the top; from the start it would end at the bottom.
    QTest::newRow("where the view ends depends on the order") << 60 << counts({55, 30}, 2);
    QTest::newRow("all over the list, back to the top")
        << 60 << counts({5, 59, 30, 0, 45, 12, 0}, 3);
    QTest::newRow("new names are appended without scrolling")
        << 60 << QList<Update>{{user(40), u"2"_s}, {u"new a"_s, u"5"_s}, {u"new b"_s, u"20"_s}};
    QTest::newRow("only new names leave the view where it was")
        << 60 << QList<Update>{{u"x"_s, u"1"_s}, {u"y"_s, u"2"_s}};
    QTest::newRow("a count there and back keeps the picture")
        << 60 << QList<Update>{{user(7), u"9"_s}, {user(7), u"1"_s}};
    QTest::newRow("bad counts in between change nothing")
        << 60 << QList<Update>{{user(9), u"21"_s}, {user(50), u"x"_s}, {user(3), u"20"_s}};
    QTest::newRow("a new name updated again in the same burst")
        << 10 << QList<Update>{{u"late"_s, u"3"_s}, {u"late"_s, u"8"_s}};
    QList<Update> poll;
    QRandomGenerator random(8); // the same answers every run
    for (int i = 0; i < 200; ++i)
        poll.append({user(int(random.bounded(70))), QString::number(random.bounded(21))});
    QTest::newRow("answers to polls, some from new users") << 60 << poll;
}

void TestFrmResult::burstShowsWhatOneByOneWould()
{
    QFETCH(int, listed);
    QFETCH(QList<Update>, burst);
    auto oneByOne = shownBar(listed);
    auto held = shownBar(listed);
    QVERIFY(oneByOne && held);
    QCOMPARE(Shown(*held), Shown(*oneByOne));

    for (const Update& u : burst)
        oneByOne->SetHeListUser(u.user, u.count);
    const int before = held->presentations();
    held->holdPresentation();
    for (const Update& u : burst)
        held->SetHeListUser(u.user, u.count);
    held->releasePresentation();

    // Within a frame of the last showing, it waits for the frame; once, either way.
    QTRY_VERIFY(!held->presentationPending());
    QCOMPARE(held->presentations(), before + 1);
    const Shown shown(*held);
    QVERIFY(shown.totalIsSum);
    QCOMPARE(shown, Shown(*oneByOne));
    // Scrolled once by the sum of the steps, the pixels are those of every step taken.
    QCOMPARE(onScreen(*held), onScreen(*oneByOne));
}

void TestFrmResult::burstReadInTwoTurnsIsDrawnOnce()
{
    // A LAN's answers to a poll, the first turn finding only a few of them: every entry
    // changes, and the answers come in the order of the last burst, which left the list at
    // the bottom. Shown in parts, the list would scroll up to where the first part ends and
    // back down, drawing the whole view twice.
    auto bar = shownBar(60);
    QVERIFY(bar);
    QScrollBar* vertical = bar->ResultListView->verticalScrollBar();
    for (int i = 0; i < 60; ++i)
        bar->SetHeListUser(user(i), u"2"_s);
    QApplication::processEvents();
    const int bottom = vertical->value();
    QVERIFY(bottom > 0);
    QTest::qWait(2 * FrmResult::kFrameMs); // the burst comes well after the last showing
    int moves = 0;
    connect(vertical, &QScrollBar::valueChanged, this, [&moves] { ++moves; });
    const int before = bar->presentations();
    const auto turn = [&bar](int from, int to) {
        bar->holdPresentation();
        for (int i = from; i < to; ++i)
            bar->SetHeListUser(user(i), u"3"_s);
        bar->releasePresentation();
    };
    QElapsedTimer clock;
    clock.start();
    turn(0, 3);
    QApplication::processEvents(); // the turn of the event loop between two reads
    turn(3, 60);
    const bool inTime = clock.elapsed() < FrmResult::kSettleMs;
    QTRY_VERIFY(!bar->presentationPending());
    if (!inTime)
        QSKIP("the machine took longer than the wait between the two turns");
    QCOMPARE(bar->presentations(), before + 1);
    QCOMPARE(moves, 0);
    QCOMPARE(vertical->value(), bottom);
    QCOMPARE(FrmResult::countOf(bar->ResultListView->item(0)), 3);
}

void TestFrmResult::floodIsDrawnOnceAFrame()
{
    // Bursts one right after the other, as a flood is read: each is held and released like
    // the station's, and they are shown together, a frame apart, ending as one by one.
    auto oneByOne = shownBar(60);
    auto flooded = shownBar(60);
    QVERIFY(oneByOne && flooded);
    QRandomGenerator random(11);
    const int before = flooded->presentations();
    QElapsedTimer clock;
    clock.start();
    constexpr int kBursts = 300;
    for (int b = 0; b < kBursts; ++b) {
        flooded->holdPresentation();
        // Small and large ones, as a flood is read.
        const int counts = b % 2 ? 3 : 40;
        for (int i = 0; i < counts; ++i) {
            const Update u{user(int(random.bounded(64))), QString::number(random.bounded(21))};
            flooded->SetHeListUser(u.user, u.count);
            oneByOne->SetHeListUser(u.user, u.count);
        }
        flooded->releasePresentation();
        QApplication::processEvents(); // the turn of the event loop between two reads
    }
    const qint64 took = clock.elapsed();
    QTRY_VERIFY(!flooded->presentationPending());
    const int shown = flooded->presentations() - before;
    // A showing at most every frame, the first at once and the last after the flood.
    QVERIFY2(shown <= took / FrmResult::kFrameMs + 2,
             qPrintable(u"%1 showings in %2 ms"_s.arg(shown).arg(took)));
    QVERIFY(shown >= 1);
    const Shown state(*flooded);
    QVERIFY(state.totalIsSum);
    QCOMPARE(state, Shown(*oneByOne));
    QCOMPARE(onScreen(*flooded), onScreen(*oneByOne));
}

void TestFrmResult::burstPaintsOnlyWhatChanged_data()
{
    QTest::addColumn<QList<Update>>("burst");
    QTest::addColumn<int>("paintedEntry"); // the one entry painted again; -1: none

    // The bar starts at the top, user0 in view, every count 1.
    QTest::newRow("nothing") << QList<Update>{} << -1;
    QTest::newRow("repeated counts far down and back: nothing painted")
        << QList<Update>{{user(55), u"1"_s}, {user(30), u"1"_s}, {user(0), u"1"_s}} << -1;
    QTest::newRow("a count changed out of view, back at the top: nothing painted")
        << QList<Update>{{user(55), u"7"_s}, {user(0), u"1"_s}} << -1;
    QTest::newRow("a count changed in view: that entry only")
        << QList<Update>{{user(55), u"1"_s}, {user(1), u"6"_s}} << 1;
    QTest::newRow("the same count again in view: nothing painted")
        << QList<Update>{{user(2), u"1"_s}, {user(2), u"1"_s}} << -1;
}

void TestFrmResult::burstPaintsOnlyWhatChanged()
{
    QFETCH(QList<Update>, burst);
    QFETCH(int, paintedEntry);
    auto bar = shownBar(60);
    QVERIFY(bar);
    QListWidget* list = bar->ResultListView;
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    QVERIFY(list->verticalScrollBar()->maximum() > 0); // the burst's entries lie out of view
    PaintWatch watch(list->viewport());
    // Until a turn of the event loop paints nothing more (the layout, then its painting).
    const auto settle = [&watch] {
        for (int turn = 0; turn < 20; ++turn) {
            watch.painted = QRegion();
            QApplication::processEvents();
            if (watch.painted.isEmpty())
                return true;
        }
        return false;
    };
    QVERIFY(settle());
    const QRect listOnScreen = list->geometry();
    const QImage before = onScreen(*bar).copy(listOnScreen);
    // Reading the window's pixels may make a platform paint it again (Windows does).
    QVERIFY(settle());
    bar->holdPresentation();
    for (const Update& u : burst)
        bar->SetHeListUser(u.user, u.count);
    bar->releasePresentation();
    QTRY_VERIFY(!bar->presentationPending());
    QApplication::processEvents();

    QCOMPARE(list->verticalScrollBar()->value(), 0);
    if (paintedEntry < 0) {
        QVERIFY2(watch.painted.isEmpty(), qPrintable(painted(watch.painted)));
        QCOMPARE(onScreen(*bar).copy(listOnScreen), before);
    } else {
        const QRect entry = list->visualItemRect(list->item(paintedEntry));
        QVERIFY(!watch.painted.isEmpty());
        QVERIFY2(entry.contains(watch.painted.boundingRect()), qPrintable(painted(watch.painted)));
    }
}

void TestFrmResult::burstReadInOneTurnIsDrawnOnce()
{
    // The whole road: datagrams queued on a real socket, read in one turn of the event loop,
    // through the station into the bar.
    auto socket = std::make_unique<UdpSocket>();
    UdpSocket* svrSoc = socket.get();
    Program::Options options;
    options.svrSoc = std::move(socket);
    options.screenWidth = kScreenWidth;
    Program program(std::move(options));
    const quint16 port = freePort();
    Settings::store(u"127.0.0.1"_s, qint16(port), u"me"_s, QHostAddress(QHostAddress::LocalHost));
    QVERIFY2(program.station().BindSvrSoc(), qPrintable(program.station().bindError()));
    int received = 0;
    connect(svrSoc, &DatagramSocket::DataArrival, this, [&] { ++received; });

    auto reference = shownBar(60);
    QVERIFY(reference);
    FrmResult& bar = program.windows().result();
    for (int i = 0; i < 60; ++i)
        bar.SetHeListUser(user(i), u"1"_s);
    program.showResultBar();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QApplication::processEvents();
    QCOMPARE(Shown(bar), Shown(*reference));

    QList<Update> burst;
    QRandomGenerator random(9);
    for (int i = 0; i < 150; ++i) // well inside what one turn reads and any receive buffer holds
        burst.append({user(int(random.bounded(66))), QString::number(random.bounded(21))});
    QUdpSocket peer;
    for (const Update& u : burst) {
        peer.writeDatagram(Cp932::encode(u"[HE]%1:%2"_s.arg(u.user, u.count)).bytes,
                           QHostAddress::LocalHost, port);
        reference->SetHeListUser(u.user, u.count);
    }
    const int before = bar.presentations();
    QTRY_COMPARE(received, int(burst.size()));
    QTRY_VERIFY(!bar.presentationPending());
    QCOMPARE(bar.presentations(), before + 1);
    QCOMPARE(Shown(bar), Shown(*reference));
}

void TestFrmResult::keepsAtMostTenThousandEntries_data()
{
    QTest::addColumn<int>("names");
    QTest::newRow("9,999 names, all listed, room for one more") << 9999;
    QTest::newRow("10,000 names, all listed, full") << 10000;
    QTest::newRow("10,001 names, the last one dropped") << 10001;
}

void TestFrmResult::keepsAtMostTenThousandEntries()
{
    QFETCH(int, names);
    FrmResult bar(1280);
    for (int i = 0; i < names; ++i)
        bar.SetHeListUser(user(i), u"1"_s);
    const int listed = std::min(names, FrmResult::kMaxEntries);
    QCOMPARE(bar.ResultListView->count(), listed);
    QCOMPARE(bar.FrameTotal->toolTip(), u"合計 %1"_s.arg(listed));
    QCOMPARE(bar.ResultListView->item(listed - 1)->text(), user(listed - 1));

    // Listed names keep updating, the first and the last alike.
    bar.SetHeListUser(user(0), u"20"_s);
    bar.SetHeListUser(user(listed - 1), u"0"_s);
    QCOMPARE(FrmResult::countOf(bar.ResultListView->item(0)), 20);
    QCOMPARE(FrmResult::countOf(bar.ResultListView->item(listed - 1)), 0);
    QCOMPARE(bar.FrameTotal->toolTip(), u"合計 %1"_s.arg(listed + 19 - 1));

    // A name not heard before gets in only while there is room.
    bar.SetHeListUser(u"newcomer"_s, u"5"_s);
    const bool room = listed < FrmResult::kMaxEntries;
    QCOMPARE(bar.ResultListView->count(), listed + (room ? 1 : 0));
    QCOMPARE(bar.FrameTotal->toolTip(), u"合計 %1"_s.arg(listed + 18 + (room ? 5 : 0)));
}

void TestFrmResult::entriesLookAsTheStyleDrawsThem()
{
    // The bar draws its entries itself, for speed; side by side with the style's own
    // drawing of each entry in its cell they must not differ by a pixel, markup shown as
    // the characters it is.
    const QStringList names = {u"太郎"_s,
                               u"<font size=7><b>BIG</b></font><hr>"_s,
                               u"とても長い名前のユーザーさんです"_s,
                               u""_s,
                               u"a"_s,
                               u"&amp; <i>"_s,
                               u"W W W W W W W W W W"_s};
    auto own = shownBar(0);
    auto styled = shownBar(0);
    QVERIFY(own && styled);
    styled->ResultListView->setItemDelegate(new CellDelegate(styled->ResultListView));
    for (int i = 0; i < names.size(); ++i) {
        own->SetHeListUser(names[i], QString::number(i * 3));
        styled->SetHeListUser(names[i], QString::number(i * 3));
    }
    QApplication::processEvents();
    const QImage drawn = own->ResultListView->viewport()->grab().toImage();
    QCOMPARE(drawn, styled->ResultListView->viewport()->grab().toImage());
    QVERIFY(drawn != FrmResult(kScreenWidth).ResultListView->viewport()->grab().toImage());
}

void TestFrmResult::everyLabelIsDrawnWholeInItsCell_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("turnBetween"); // each name heard in a turn of its own

    // Names of one to eight Japanese characters, Latin names short and long; the longest of
    // each kind are wider than a cell.
    const QStringList japanese = {u"萌"_s,           u"田中"_s,           u"林真理"_s,
                                  u"山田太郎"_s,     u"リナックス"_s,     u"佐々木小次郎"_s,
                                  u"長谷川美千代"_s, u"わたなべけんじ"_s, u"いしかわけんいち"_s};
    const QStringList latin = {u"alice"_s, u"Suzuki Ichiro"_s, u"Watanabe Kentaro"_s,
                               u"Alexandra Konstantinopoulou"_s};
    const QStringList seen = {u"alice"_s, u"山田太郎"_s, u"リナックス"_s, u"佐々木小次郎"_s,
                              u"Suzuki Ichiro"_s};
    // Shortest first, names of one length in the order above. Not std::stable_sort: clang 20
    // and later take its use of get_temporary_buffer inside Debian 12's libstdc++ for a
    // deprecated call of this file's.
    const QStringList all = japanese + latin;
    QList<qsizetype> order(all.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&all](qsizetype a, qsizetype b) {
        return std::pair(all[a].size(), a) < std::pair(all[b].size(), b);
    });
    QStringList shortestFirst;
    for (const qsizetype index : order)
        shortestFirst << all[index];
    QStringList longestFirst = shortestFirst;
    std::reverse(longestFirst.begin(), longestFirst.end());
    QStringList shortLast = japanese + latin;
    shortLast.removeOne(u"萌"_s);
    shortLast << u"萌"_s;

    for (const bool turn : {true, false}) {
        const char* how = turn ? "one by one" : "in one burst";
        QTest::addRow("alice first, then longer names, %s", how) << seen << turn;
        QTest::addRow("the longest name first, %s", how)
            << (QStringList{seen.last()} + seen.mid(0, 4)) << turn;
        QTest::addRow("shortest first, %s", how) << shortestFirst << turn;
        QTest::addRow("longest first, %s", how) << longestFirst << turn;
        QTest::addRow("Japanese, then Latin, one character last, %s", how) << shortLast << turn;
    }
}

void TestFrmResult::everyLabelIsDrawnWholeInItsCell()
{
    QFETCH(QStringList, names);
    QFETCH(bool, turnBetween);

    // Wide enough for every name in one line, so that nothing scrolls.
    const int width = FrmResult::kFrameTotalWidth + 96 * int(names.size() + 1);
    FrmResult bar(width);
    FrmResult expected(width);
    expected.ResultListView->setItemDelegate(new CellDelegate(expected.ResultListView));
    for (FrmResult* shown : {&bar, &expected}) {
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
    }
    for (int i = 0; i < names.size(); ++i) {
        for (FrmResult* shown : {&bar, &expected}) {
            shown->SetHeListUser(names[i], QString::number(i));
            if (turnBetween)
                QApplication::processEvents();
        }
    }
    QApplication::processEvents();
    QListWidget* list = bar.ResultListView;
    const int cell = list->gridSize().width();
    for (int row = 0; row < list->count(); ++row) {
        const int given = list->visualItemRect(list->item(row)).width();
        QVERIFY2(given == cell,
                 qPrintable(u"%1 is drawn in %2 of its %3 pixels"_s.arg(list->item(row)->text())
                                .arg(given)
                                .arg(cell)));
    }
    QCOMPARE(list->viewport()->grab().toImage(),
             expected.ResultListView->viewport()->grab().toImage());
}

void TestFrmResult::tooltipsShowOverInactiveBarAsPlainText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("users"); // more names at 20, so that the total passes 999
    QTest::addColumn<bool>("overTotal");
    QTest::addColumn<QString>("expected");

    const QString markup = u"<font size=7><b>BIG</b></font><hr>"_s;
    QTest::newRow("markup in a name shows literally") << markup << 0 << false << markup;
    QTest::newRow("a long cut-off name shows whole")
        << u"とても長い名前のユーザーさんです"_s << 0 << false
        << u"とても長い名前のユーザーさんです"_s;
    QTest::newRow("a name with an ampersand and spaces")
        << u"a &amp; b  <i>c"_s << 0 << false << u"a &amp; b  <i>c"_s;
    QTest::newRow("the total past 999") << markup << 50 << true << u"合計 1000"_s;
}

void TestFrmResult::tooltipsShowOverInactiveBarAsPlainText()
{
    QFETCH(QString, name);
    QFETCH(int, users);
    QFETCH(bool, overTotal);
    QFETCH(QString, expected);

    FrmResult bar(kScreenWidth);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    bar.SetHeListUser(name, u"0"_s);
    for (int i = 0; i < users; ++i)
        bar.SetHeListUser(user(i), u"20"_s);
    // Another window has the focus, as it always has on a desktop: the bar never takes it.
    QWidget other;
    other.setGeometry(100, 300, 200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!bar.isActiveWindow());

    QToolTip::hideText();
    QWidget* target = overTotal ? bar.FrameTotal : bar.ResultListView->viewport();
    const QPoint at =
        overTotal ? bar.FrameTotal->rect().center()
                  : bar.ResultListView->visualItemRect(bar.ResultListView->item(0)).center();
    QTest::mouseMove(target, at - QPoint(1, 1));
    QTest::mouseMove(target, at);
    QTRY_VERIFY(QToolTip::isVisible());
    // Drawn as Qt draws a tooltip: what reads as rich text is rendered, so the rendering
    // must come out as the plain name.
    QTextDocument rendered;
    if (Qt::mightBeRichText(QToolTip::text()))
        rendered.setHtml(QToolTip::text());
    else
        rendered.setPlainText(QToolTip::text());
    QCOMPARE(rendered.toPlainText(), expected);
    QToolTip::hideText();
}

void TestFrmResult::resultBarFollowsCounts_data()
{
    QTest::addColumn<QStringList>("updates"); // "user|count"
    QTest::addColumn<QStringList>("entries"); // "user|count" in list order
    QTest::addColumn<QString>("total");

    QTest::newRow("first count adds an entry")
        << QStringList{u"花子|3"_s} << QStringList{u"花子|3"_s} << u"003"_s;
    QTest::newRow("same user updates, no new entry")
        << QStringList{u"花子|3"_s, u"花子|9"_s} << QStringList{u"花子|9"_s} << u"009"_s;
    QTest::newRow("3 and 20 make 023")
        << QStringList{u"a|3"_s, u"b|20"_s} << QStringList{u"a|3"_s, u"b|20"_s} << u"023"_s;
    QTest::newRow("back to 0 keeps the entry, total falls")
        << QStringList{u"a|3"_s, u"b|20"_s, u"b|0"_s} << QStringList{u"a|3"_s, u"b|0"_s}
        << u"003"_s;
    QTest::newRow("first-heard order, never sorted")
        << QStringList{u"zz|1"_s, u"aa|2"_s, u"zz|4"_s, u"mm|5"_s}
        << QStringList{u"zz|4"_s, u"aa|2"_s, u"mm|5"_s} << u"011"_s;
    QTest::newRow("names differ by case")
        << QStringList{u"Ann|1"_s, u"ann|2"_s} << QStringList{u"Ann|1"_s, u"ann|2"_s} << u"003"_s;
    QTest::newRow("empty name is a name")
        << QStringList{u"|5"_s} << QStringList{u"|5"_s} << u"005"_s;
    QTest::newRow("fraction rounds down")
        << QStringList{u"a|19.9"_s} << QStringList{u"a|19"_s} << u"019"_s;
    QTest::newRow("counts outside 0..20 change nothing")
        << QStringList{u"a|4"_s, u"a|21"_s, u"a|-1"_s, u"a|x"_s, u"b|99"_s} << QStringList{u"a|4"_s}
        << u"004"_s;
    QTest::newRow("markup in a name is just text")
        << QStringList{u"<b>x</b>|2"_s} << QStringList{u"<b>x</b>|2"_s} << u"002"_s;
}

void TestFrmResult::resultBarFollowsCounts()
{
    QFETCH(QStringList, updates);
    QFETCH(QStringList, entries);
    QFETCH(QString, total);
    FrmResult bar(1280);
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

void TestFrmResult::hugeTotalShows999AndTellsTheRest()
{
    FrmResult bar(1280);
    for (int user = 0; user < 50; ++user)
        bar.SetHeListUser(QString::number(user), u"20"_s);
    QCOMPARE(totalDigits(bar), u"999"_s);
    QVERIFY(bar.FrameTotal->toolTip().contains(u"1000"_s));
    bar.SetHeListUser(u"0"_s, u"19"_s);
    QCOMPARE(totalDigits(bar), u"999"_s);
    QVERIFY(bar.FrameTotal->toolTip().isEmpty());
}

void TestFrmResult::updateScrollsEntryIntoViewButNewEntryDoesNot()
{
    FrmResult bar(800);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    for (int user = 0; user < 60; ++user)
        bar.SetHeListUser(u"user%1"_s.arg(user), u"1"_s);
    QListWidget* list = bar.ResultListView;
    const auto inView = [list](int row) {
        return list->viewport()->rect().contains(list->visualItemRect(list->item(row)));
    };
    QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
    QCOMPARE(list->verticalScrollBar()->value(), 0); // sixty new entries, none scrolled to
    QVERIFY(!inView(59));
    bar.SetHeListUser(u"user59"_s, u"2"_s);
    QTRY_VERIFY(inView(59));
    const int before = list->verticalScrollBar()->value();
    bar.SetHeListUser(u"new one"_s, u"2"_s);
    QCOMPARE(list->verticalScrollBar()->value(), before);
    bar.SetHeListUser(u"user0"_s, u"2"_s);
    QTRY_VERIFY(inView(0));
}

// The pointer rests over the bar while counts scroll it. The list must not look for the
// pointer at every scroll (on X a round trip each time, which is how a list view moves its
// hover highlight: it would then report the entry now under the pointer as entered); the
// tooltip where the pointer rests still names the entry under it then.
void TestFrmResult::scrollingUnderTheRestingPointer()
{
    auto bar = shownBar(60);
    QVERIFY(bar);
    QListWidget* list = bar->ResultListView;
    QScrollBar* vertical = list->verticalScrollBar();
    QTRY_VERIFY(vertical->maximum() > 0);
    QWidget* viewport = list->viewport();
    const QPoint at = list->visualItemRect(list->item(1)).center();
    QCursor::setPos(viewport->mapToGlobal(at));
    QTRY_COMPARE(QCursor::pos(), viewport->mapToGlobal(at));
    QApplication::processEvents();
    int entered = 0;
    connect(list, &QAbstractItemView::entered, this, [&entered] { ++entered; });
    for (const int row : {59, 30, 59}) {
        bar->SetHeListUser(user(row), u"2"_s);
        QTRY_VERIFY(!bar->presentationPending());
        QApplication::processEvents();
    }
    QVERIFY(vertical->value() > 0);
    QCOMPARE(entered, 0);

    QListWidgetItem* under = list->itemAt(at);
    QVERIFY(under && under != list->item(1));
    QToolTip::hideText();
    QTest::mouseMove(viewport, at - QPoint(1, 1));
    QTest::mouseMove(viewport, at);
    QTRY_VERIFY(QToolTip::isVisible());
    QTextDocument rendered;
    rendered.setHtml(QToolTip::text());
    QCOMPARE(rendered.toPlainText(), under->text());
    QToolTip::hideText();
}

// The bar keeps where its entries stand from one burst to the next; once the list has laid
// them out anew (narrower here, so they wrap to more lines), a count must scroll where the
// list's own scrollTo scrolls now and repaint its entry where it now stands.
void TestFrmResult::scrollsAndPaintsWhereTheEntriesNowStand()
{
    auto bar = shownBar(60);
    QVERIFY(bar);
    QListWidget* list = bar->ResultListView;
    QScrollBar* vertical = list->verticalScrollBar();
    // A first burst over the whole list: every place is known, at the old width.
    bar->SetHeListUser(user(59), u"1"_s);
    bar->SetHeListUser(user(0), u"1"_s);
    QTRY_VERIFY(!bar->presentationPending());
    QCOMPARE(vertical->value(), 0);

    list->resize(list->width() / 2, list->height());
    QTRY_VERIFY(vertical->maximum() > 0 && list->visualItemRect(list->item(59)).isValid());
    QApplication::processEvents();
    for (const int row : {40, 3, 59}) {
        const int from = vertical->value();
        list->scrollToItem(list->item(row));
        const int expected = vertical->value();
        vertical->setValue(from);
        QApplication::processEvents();
        bar->SetHeListUser(user(row), u"1"_s);
        QTRY_VERIFY(!bar->presentationPending());
        QCOMPARE(vertical->value(), expected);
    }

    PaintWatch watch(list->viewport());
    QApplication::processEvents();
    watch.painted = QRegion();
    bar->SetHeListUser(user(59), u"9"_s); // in view now: only its picture changes
    QTRY_VERIFY(!bar->presentationPending());
    QApplication::processEvents();
    const QRect entry = list->visualItemRect(list->item(59));
    QVERIFY(!watch.painted.isEmpty());
    QVERIFY2(entry.contains(watch.painted.boundingRect()), qPrintable(painted(watch.painted)));
}

void TestFrmResult::enlargedPicturesAreWholePixelBlocks_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("factor");
    for (const int factor : {2, 3}) {
        QTest::addRow("digit 5 at %dx", factor) << 5105 << factor;
        QTest::addRow("digit 0 at %dx", factor) << 5100 << factor;
    }
}

void TestFrmResult::enlargedPicturesAreWholePixelBlocks()
{
    QFETCH(int, number);
    QFETCH(int, factor);
    FrmResult bar(1280);
    bar.SetHeListUser(u"a"_s, QString::number(number - 5100));
    QLabel* digit = bar.ImageTotal[0];
    const QImage source = picture(number, Kind::Bitmap);
    digit->resize(source.size() * factor);
    const QImage drawn = renderedAt(digit, 1, Qt::cyan).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(drawn, source.scaled(source.size() * factor).convertToFormat(QImage::Format_ARGB32));
}

void TestFrmResult::enlargedDigitsKeepTheirOwnColours_data()
{
    addPixelRatioRows(u"total digit"_s);
}

void TestFrmResult::enlargedDigitsKeepTheirOwnColours()
{
    QFETCH(qreal, ratio);
    FrmResult bar(1280);
    bar.SetHeListUser(u"a"_s, u"8"_s);
    const QSet<QRgb> seen = coloursOf(renderedAt(bar.ImageTotal[0], ratio, QColor(0, 255, 255)));
    // Red segments on black, and nothing in between.
    QCOMPARE(seen, (QSet<QRgb>{qRgb(0, 0, 0), qRgb(255, 0, 0)}));
}

QTEST_MAIN(TestFrmResult)
#include "tst_frmresult.moc"