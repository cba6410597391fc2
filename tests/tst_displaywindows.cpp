#include "Cp932.h"
#include "DisplayWindows.h"
#include "MemoryLan.h"
#include "Pictures.h"
#include "RecordingView.h"
#include "Settings.h"
#include "TriTray.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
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

// The colours of a picture, the transparent ones left out.
QSet<QRgb> coloursOf(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) == 255)
                colours.insert(argb.pixel(x, y));
    return colours;
}

// The widget as a screen of the given pixel ratio shows it, over a background of its own.
QImage renderedAt(QWidget* widget, qreal ratio, QColor background)
{
    QImage image(widget->size() * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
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
    void placesComeFromTheScreenAsEachWindowIsCreated_data();
    void placesComeFromTheScreenAsEachWindowIsCreated();
    void askingForThePanelCreatesTheWindowsAboveItHidden();
    void framesAndCaptions();
    void resultBarFollowsCounts_data();
    void resultBarFollowsCounts();
    void hugeTotalShows999AndTellsTheRest();
    void updateScrollsEntryIntoViewButNewEntryDoesNot();
    void twentyPressesCountUpWithThanksBeforeTwenty();
    void resetFromTwentyStartsOver();
    void holdingTheButtonShowsThePressedFace();
    void reactionButtonIsDrawnAsAPushButton();
    void enterPressesTheFocusedButtonElseTheReactionButton_data();
    void enterPressesTheFocusedButtonElseTheReactionButton();
    void enlargedPicturesKeepTheirOwnColours_data();
    void enlargedPicturesKeepTheirOwnColours();
    void enlargedPicturesAreWholePixelBlocks_data();
    void enlargedPicturesAreWholePixelBlocks();
    void creatingThePanelSendsNothing();
    void hideButtonHidesAllThreeAndKeepsContents();
    void messageLogPutsNewestOnTopAsPlainText();
    void messageLogKeepsTheNewestWithinBounds_data();
    void messageLogKeepsTheNewestWithinBounds();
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

void TestDisplayWindows::placesComeFromTheScreenAsEachWindowIsCreated_data()
{
    QTest::addColumn<QRect>("atStart");  // the screen when the windows' owner is made
    QTest::addColumn<QRect>("atCreate"); // the screen when the windows are first used
    QTest::newRow("same screen") << QRect(0, 0, 1280, 1024) << QRect(0, 0, 1280, 1024);
    QTest::newRow("resolution changed before first use")
        << QRect(0, 0, 1024, 768) << QRect(0, 0, 1920, 1080);
    QTest::newRow("primary right of another monitor")
        << QRect(1280, 0, 1920, 1080) << QRect(1280, 0, 1920, 1080);
    QTest::newRow("primary below and right of another monitor")
        << QRect(0, 0, 1024, 768) << QRect(1600, 240, 1280, 1024);
    QTest::newRow("primary left of another monitor")
        << QRect(-1920, 0, 1920, 1080) << QRect(-1920, 0, 1920, 1080);
}

void TestDisplayWindows::placesComeFromTheScreenAsEachWindowIsCreated()
{
    QFETCH(QRect, atStart);
    QFETCH(QRect, atCreate);
    MemoryLan lan;
    RecordingView view;
    TriTray station(view, lan.socket(), lan.socket());
    QRect screen = atStart;
    DisplayWindows windows(station, [&screen] { return screen; });
    screen = atCreate;
    FrmButton& panel = windows.button();
    const QPoint origin = atCreate.topLeft();
    const int right = atCreate.right() + 1;
    QCOMPARE(windows.result().geometry(), QRect(origin, QSize(atCreate.width(), 69)));
    QCOMPARE(windows.result().FrameTotal->geometry(), QRect(atCreate.width() - 137, 0, 137, 65));
    QCOMPARE(windows.message().geometry(), QRect(right - 410, origin.y() + 69, 410, 234));
    QCOMPARE(panel.geometry(), QRect(right - 409, origin.y() + 303, 409, 192));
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

void TestDisplayWindows::reactionButtonIsDrawnAsAPushButton()
{
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.BtnHide->setFocus(); // the focus frame is not what this test looks at
    // A plain push button of the same size and kind, beside it, is what its edge must be.
    QPushButton plain(&panel);
    plain.setGeometry(panel.BtnHe->geometry());
    plain.setDefault(true);
    plain.lower();
    QStyleOptionButton option;
    option.initFrom(panel.BtnHe);
    const QRect inside =
        panel.style()->subElementRect(QStyle::SE_PushButtonContents, &option, panel.BtnHe);
    QVERIFY(inside.width() < panel.BtnHe->width() && inside.height() < panel.BtnHe->height());

    QImage edges[2];
    for (const bool down : {false, true}) {
        panel.BtnHe->setDown(down);
        plain.setDown(down);
        const QImage drawn = panel.BtnHe->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage expected = plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(drawn.size(), expected.size());
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (!inside.contains(x, y) && drawn.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(u"%1 edge differs from a push button's at %2,%3"_qs
                                         .arg(down ? u"pressed"_qs : u"released"_qs)
                                         .arg(x)
                                         .arg(y)));
        // Inside the edge, the face: the pressed one while held down.
        const QImage face = picture(down ? 6001 : 6000, Kind::Bitmap);
        const QPoint centre(drawn.width() / 2, drawn.height() / 2);
        const QPoint offset((face.width() - drawn.width()) / 2,
                            (face.height() - drawn.height()) / 2);
        int sameAsFace = 0;
        for (int dy = -40; dy <= 40; dy += 8)
            for (int dx = -100; dx <= 100; dx += 8) {
                const QPoint at = centre + QPoint(dx, dy);
                const QPoint shift =
                    down ? QPoint(panel.style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal),
                                  panel.style()->pixelMetric(QStyle::PM_ButtonShiftVertical))
                         : QPoint();
                sameAsFace += drawn.pixel(at) == face.pixel(at + offset - shift) ? 1 : 0;
            }
        QCOMPARE(sameAsFace, 11 * 26);
        edges[down] = drawn.copy(0, 0, drawn.width(), 4);
    }
    // Held down, the edge shows sunken: a ring of the button's face stays in view round
    // the picture, and it changes along the whole top.
    int changed = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < edges[0].width(); ++x)
            changed += edges[0].pixel(x, y) != edges[1].pixel(x, y) ? 1 : 0;
    QVERIFY2(changed > edges[0].width(), qPrintable(u"%1 edge pixels change"_qs.arg(changed)));
}

void TestDisplayWindows::enterPressesTheFocusedButtonElseTheReactionButton_data()
{
    QTest::addColumn<QString>("focus"); // which button has the focus; empty: neither
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("Enter on the reaction button counts")
        << u"BtnHe"_qs << int(Qt::Key_Return) << true << false;
    QTest::newRow("Enter on 消す hides") << u"BtnHide"_qs << int(Qt::Key_Return) << false << true;
    QTest::newRow("keypad Enter on 消す hides")
        << u"BtnHide"_qs << int(Qt::Key_Enter) << false << true;
    QTest::newRow("Enter with no button focused counts")
        << QString() << int(Qt::Key_Return) << true << false;
}

void TestDisplayWindows::enterPressesTheFocusedButtonElseTheReactionButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, counted);
    QFETCH(bool, hidden);
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    d.windows.result().show();
    d.windows.message().show();
    panel.show();
    panel.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    QWidget* target = &panel;
    if (focus == u"BtnHe"_qs)
        target = panel.BtnHe;
    else if (focus == u"BtnHide"_qs)
        target = panel.BtnHide;
    if (target == &panel) {
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
    } else {
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
    }
    QTest::keyClick(target, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(d.lan.sentTexts(), counted ? QStringList{u"[HE]太郎:1"_qs} : QStringList{});
    QCOMPARE(!panel.isVisible(), hidden);
    QCOMPARE(!d.windows.result().isVisible(), hidden);
    QCOMPARE(!d.windows.message().isVisible(), hidden);
}

void TestDisplayWindows::enlargedPicturesKeepTheirOwnColours_data()
{
    QTest::addColumn<QString>("shows"); // "total" or "own count"
    QTest::addColumn<qreal>("ratio");   // device pixels to the logical pixel
    for (const qreal ratio : {1.0, 2.0, 3.0}) {
        QTest::addRow("total digit at %gx", ratio) << u"total"_qs << ratio;
        QTest::addRow("own count at %gx", ratio) << u"own count"_qs << ratio;
    }
}

void TestDisplayWindows::enlargedPicturesKeepTheirOwnColours()
{
    QFETCH(QString, shows);
    QFETCH(qreal, ratio);
    DisplaySet d;
    const QColor behind(0, 255, 255); // in no picture
    QWidget* image = nullptr;
    QImage source;
    if (shows == u"total"_qs) {
        d.windows.result().SetHeListUser(u"a"_qs, u"8"_qs);
        image = d.windows.result().ImageTotal[0];
        source = picture(5108, Kind::Bitmap);
    } else {
        d.station.m_he = 13;
        d.windows.button().SetHeCounter();
        image = d.windows.button().ImageHeCnt;
        source = picture(113, Kind::Icon);
    }
    QSet<QRgb> allowed = coloursOf(source);
    const QSet<QRgb> seen = coloursOf(renderedAt(image, ratio, behind));
    if (shows == u"total"_qs) {
        // Red segments on black, and nothing in between.
        QCOMPARE(seen, (QSet<QRgb>{qRgb(0, 0, 0), qRgb(255, 0, 0)}));
    } else {
        allowed.insert(behind.rgb()); // the transparent corners
        QVERIFY2(seen.size() <= allowed.size() && (seen - allowed).isEmpty(),
                 qPrintable(u"%1 colours, %2 of them in no count picture"_qs.arg(seen.size())
                                .arg((seen - allowed).size())));
    }
}

void TestDisplayWindows::enlargedPicturesAreWholePixelBlocks_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("factor");
    for (const int factor : {2, 3}) {
        QTest::addRow("digit 5 at %dx", factor) << 5105 << factor;
        QTest::addRow("digit 0 at %dx", factor) << 5100 << factor;
    }
}

void TestDisplayWindows::enlargedPicturesAreWholePixelBlocks()
{
    QFETCH(int, number);
    QFETCH(int, factor);
    DisplaySet d;
    d.windows.result().SetHeListUser(u"a"_qs, QString::number(number - 5100));
    QLabel* digit = d.windows.result().ImageTotal[0];
    const QImage source = picture(number, Kind::Bitmap);
    digit->resize(source.size() * factor);
    const QImage drawn = renderedAt(digit, 1, Qt::cyan).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(drawn, source.scaled(source.size() * factor).convertToFormat(QImage::Format_ARGB32));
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

void TestDisplayWindows::messageLogKeepsTheNewestWithinBounds_data()
{
    QTest::addColumn<int>("length"); // of each line
    QTest::addColumn<int>("lines");  // inserted
    QTest::addColumn<int>("kept");

    QTest::newRow("10,000 lines are all kept") << 8 << 10000 << 10000;
    QTest::newRow("the 10,001st line drops the oldest") << 8 << 10001 << 10000;
    QTest::newRow("10,050 lines keep the newest 10,000") << 8 << 10050 << 10000;
    QTest::newRow("exactly 4,000,000 characters are all kept") << 40000 << 100 << 100;
    QTest::newRow("one line more drops the oldest") << 40000 << 101 << 100;
    QTest::newRow("lines as long as a datagram") << 65503 << 80 << 61; // 61 * 65503 <= 4e6
    QTest::newRow("empty lines count as lines") << 0 << 10001 << 10000;
}

void TestDisplayWindows::messageLogKeepsTheNewestWithinBounds()
{
    QFETCH(int, length);
    QFETCH(int, lines);
    QFETCH(int, kept);
    DisplaySet d;
    FrmMessage& log = d.windows.message();
    const auto line = [length](int i) {
        return length == 0 ? QString() : QString::number(i).leftJustified(length, u'.');
    };
    for (int i = 0; i < lines; ++i)
        log.insertLine(line(i));
    QCOMPARE(log.ListMessage->count(), kept);
    QCOMPARE(log.characters(), qsizetype(kept) * length);
    QVERIFY(log.characters() <= FrmMessage::kMaxCharacters);
    QCOMPARE(log.ListMessage->item(0)->text(), line(lines - 1));
    QCOMPARE(log.ListMessage->item(kept - 1)->text(), line(lines - kept));
}

QTEST_MAIN(TestDisplayWindows)
#include "tst_displaywindows.moc"
