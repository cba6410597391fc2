// The reaction panel: each press raises the own count up to 20 and announces it, the
// twentieth with the thanks first; its pictures, its faces and its keys.
#include "DisplaySet.h"
#include "PictureChecks.h"
#include "Pictures.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace PictureChecks;
using Pictures::Kind;

// Two numberings run through these tests: count n is shown by picture 100 + n, such as 113 for 13,
// and the button's face is picture 6000 when released and 6001 when pressed. What the panel
// announces is read back from the LAN the fixture keeps in memory.
class TestFrmButton : public QObject
{
    Q_OBJECT

private slots:
    void twentyPressesCountUpWithThanksBeforeTwenty();
    void resetFromTwentyStartsOver();
    void holdingTheButtonShowsThePressedFace();
    void reactionButtonIsDrawnAsAPushButton();
    void enterPressesTheFocusedButtonElseTheReactionButton_data();
    void enterPressesTheFocusedButtonElseTheReactionButton();
    void creatingThePanelSendsNothing();
    void enlargedCountKeepsItsOwnColours_data();
    void enlargedCountKeepsItsOwnColours();
};

void TestFrmButton::twentyPressesCountUpWithThanksBeforeTwenty()
{
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    QStringList expected;
    for (int press = 1; press <= 20; ++press) {
        QTest::mouseClick(panel.BtnHe, Qt::LeftButton);
        if (press == 20)
            expected << u"[MS]太郎様、満へぇ～ありがとうございます。"_s;
        // The list grows with each press and is compared as a whole after the loop, so a missing,
        // extra or misplaced text fails. Press 20 adds two entries, the thanks and then the count,
        // which makes 21 texts for 20 presses.
        expected << u"[HE]太郎:%1"_s.arg(press);
        QCOMPARE(panel.shownCountPicture(), 100 + press);
    }
    QCOMPARE(d.lan.sentTexts(), expected);
    QCOMPARE(d.station.m_he, qint16(20));
    QCOMPARE(shown(panel.ImageHeCnt), picture(120, Kind::Icon));

    QTest::mouseClick(panel.BtnHe, Qt::LeftButton); // the 21st
    // The list is still the one from twenty presses: at 20 a further press neither counts nor
    // announces.
    QCOMPARE(d.lan.sentTexts(), expected);
    QCOMPARE(d.station.m_he, qint16(20));
}

void TestFrmButton::resetFromTwentyStartsOver()
{
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    d.station.m_he = 20;
    // The count was set behind the panel's back; this call makes the panel show it without a
    // press, and so without an announcement.
    panel.SetHeCounter();
    panel.ResetHeCounter();
    QCOMPARE(d.station.m_he, qint16(0));
    QCOMPARE(shown(panel.ImageHeCnt), picture(100, Kind::Icon));
    QVERIFY(d.lan.sentTexts().isEmpty()); // the panel's reset announces nothing
    // A press after the reset must count again from 1, which shows that the limit reached at 20
    // was lifted too.
    QTest::mouseClick(panel.BtnHe, Qt::LeftButton);
    QCOMPARE(d.lan.sentTexts(), QStringList{u"[HE]太郎:1"_s});
}

void TestFrmButton::holdingTheButtonShowsThePressedFace()
{
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The expected picture takes the detour through QPixmap because the button hands out a pixmap;
    // both sides have then been through the same conversion before they are compared.
    const QImage released = QPixmap::fromImage(picture(6000, Kind::Bitmap)).toImage();
    const QImage pressed = QPixmap::fromImage(picture(6001, Kind::Bitmap)).toImage();
    QCOMPARE(panel.BtnHe->shownPicture().toImage(), released);
    QTest::mousePress(panel.BtnHe, Qt::LeftButton);
    QCOMPARE(panel.BtnHe->shownPicture().toImage(), pressed);
    QVERIFY(d.lan.sentTexts().isEmpty()); // held down is not yet a press
    QTest::mouseRelease(panel.BtnHe, Qt::LeftButton);
    QCOMPARE(panel.BtnHe->shownPicture().toImage(), released);
    QCOMPARE(d.lan.sentTexts(), QStringList{u"[HE]太郎:1"_s});
    // What the user sees: the face centred, cut at the button's edges.
    const QImage grabbed = panel.BtnHe->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The picture is 320 x 180 and the button 281 x 169, so integer division cuts 19 columns at
    // the left and 5 rows at the top. Button pixel (140, 84) is therefore picture pixel (159, 89).
    const QPoint offset((320 - 281) / 2, (180 - 169) / 2);
    for (const QPoint at : {QPoint(140, 84), QPoint(60, 120), QPoint(200, 40)})
        QCOMPARE(grabbed.pixel(at), released.pixel(at + offset));
}

void TestFrmButton::reactionButtonIsDrawnAsAPushButton()
{
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.BtnHide->setFocus(); // the focus frame is not what this test looks at
    // A plain push button of the same size and kind, beside it, is what its edge must be.
    QPushButton plain(&panel);
    // The twin is never shown, as grab() renders a hidden widget too. Being on the stack after d,
    // it is destroyed first and so leaves its parent before the panel goes.
    plain.setGeometry(panel.BtnHe->geometry());
    // A style may draw a default button's edge differently, and the reaction button is the default
    // one.
    plain.setDefault(true);
    plain.lower();
    QStyleOptionButton option;
    option.initFrom(panel.BtnHe);
    const QRect inside =
        panel.style()->subElementRect(QStyle::SE_PushButtonContents, &option, panel.BtnHe);
    // Guards the loop below: if the style's contents filled the whole button, no pixel would count
    // as edge and the comparison would pass without comparing anything.
    QVERIFY(inside.width() < panel.BtnHe->width() && inside.height() < panel.BtnHe->height());

    QImage edges[2];
    for (const bool down : {false, true}) {
        // setDown() changes the look without a click, so drawing both states counts nothing.
        panel.BtnHe->setDown(down);
        plain.setDown(down);
        const QImage drawn = panel.BtnHe->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage expected = plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(drawn.size(), expected.size());
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (!inside.contains(x, y) && drawn.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(u"%1 edge differs from a push button's at %2,%3"_s
                                         .arg(down ? u"pressed"_s : u"released"_s)
                                         .arg(x)
                                         .arg(y)));
        // Inside the edge, the face: the pressed one while held down.
        const QImage face = picture(down ? 6001 : 6000, Kind::Bitmap);
        const QPoint centre(drawn.width() / 2, drawn.height() / 2);
        // At 281 x 169 this is again (19, 5), now worked out from the sizes actually drawn.
        const QPoint offset((face.width() - drawn.width()) / 2,
                            (face.height() - drawn.height()) / 2);
        int sameAsFace = 0;
        for (int dy = -40; dy <= 40; dy += 8)
            for (int dx = -100; dx <= 100; dx += 8) {
                const QPoint at = centre + QPoint(dx, dy);
                // A style may move a button's contents while it is held down, and the face moves
                // with them. With a shift of (1, 1), the pixel drawn at x = 140 comes from picture
                // column 140 + 19 - 1 = 158.
                const QPoint shift =
                    down ? QPoint(panel.style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal),
                                  panel.style()->pixelMetric(QStyle::PM_ButtonShiftVertical))
                         : QPoint();
                sameAsFace += drawn.pixel(at) == face.pixel(at + offset - shift) ? 1 : 0;
            }
        // The grid has 11 rows, -40 to 40 in steps of 8, and 26 columns, -100 to 100 in steps of
        // 8, so all 286 samples must match.
        QCOMPARE(sameAsFace, 11 * 26);
        // The bool serves as index: 0 keeps the top four rows released, 1 the same rows pressed.
        edges[down] = drawn.copy(0, 0, drawn.width(), 4);
    }
    // Held down, the edge shows sunken: a ring of the button's face stays in view round
    // the picture, and it changes along the whole top.
    int changed = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < edges[0].width(); ++x)
            changed += edges[0].pixel(x, y) != edges[1].pixel(x, y) ? 1 : 0;
    // Of 4 x 281 = 1124 pixels at that width, more than 281 must differ, which is more than one
    // full row could supply.
    QVERIFY2(changed > edges[0].width(), qPrintable(u"%1 edge pixels change"_s.arg(changed)));
}

void TestFrmButton::enterPressesTheFocusedButtonElseTheReactionButton_data()
{
    QTest::addColumn<QString>("focus"); // which button has the focus; empty: neither
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("Enter on the reaction button counts")
        << u"BtnHe"_s << int(Qt::Key_Return) << true << false;
    QTest::newRow("Enter on 消す hides") << u"BtnHide"_s << int(Qt::Key_Return) << false << true;
    QTest::newRow("keypad Enter on 消す hides")
        << u"BtnHide"_s << int(Qt::Key_Enter) << false << true;
    QTest::newRow("Enter with no button focused counts")
        << QString() << int(Qt::Key_Return) << true << false;
}

void TestFrmButton::enterPressesTheFocusedButtonElseTheReactionButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, counted);
    QFETCH(bool, hidden);
    DisplaySet d;
    FrmButton& panel = d.windows.button();
    // All three windows must be visible before the key, or the rows that expect nothing hidden
    // would fail for the wrong reason.
    d.windows.result().show();
    d.windows.message().show();
    panel.show();
    panel.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    QWidget* target = &panel;
    if (focus == u"BtnHe"_s)
        target = panel.BtnHe;
    else if (focus == u"BtnHide"_s)
        target = panel.BtnHide;
    // With the focus taken from the buttons, the key goes to the panel itself, which has to pass
    // it on to the reaction button.
    if (target == &panel) {
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
    } else {
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
    }
    // A real keypad Enter arrives with the keypad modifier, so the simulated one carries it as
    // well.
    QTest::keyClick(target, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(d.lan.sentTexts(), counted ? QStringList{u"[HE]太郎:1"_s} : QStringList{});
    QCOMPARE(!panel.isVisible(), hidden);
    QCOMPARE(!d.windows.result().isVisible(), hidden);
    QCOMPARE(!d.windows.message().isVisible(), hidden);
}

void TestFrmButton::creatingThePanelSendsNothing()
{
    DisplaySet d;
    // A count left over from before must not survive: making the panel sets it back to 0 and shows
    // picture 100.
    d.station.m_he = 5;
    d.windows.button();
    QCOMPARE(d.station.m_he, qint16(0));
    QCOMPARE(d.windows.button().shownCountPicture(), 100);
    // Lets queued events run, so that a send put off to the event loop would show up as well.
    QCoreApplication::processEvents();
    QVERIFY(d.lan.sent.isEmpty());
}

void TestFrmButton::enlargedCountKeepsItsOwnColours_data()
{
    addPixelRatioRows(u"own count"_s);
}

void TestFrmButton::enlargedCountKeepsItsOwnColours()
{
    QFETCH(qreal, ratio);
    DisplaySet d;
    // Fills what the icon leaves transparent. A colour found in no picture cannot be mistaken for
    // one of the icon's own.
    const QColor behind(0, 255, 255); // in no picture
    d.station.m_he = 13;
    d.windows.button().SetHeCounter();
    QSet<QRgb> allowed = coloursOf(picture(113, Kind::Icon));
    const QSet<QRgb> seen = coloursOf(renderedAt(d.windows.button().ImageHeCnt, ratio, behind));
    allowed.insert(behind.rgb()); // the transparent corners
    // Smooth scaling would blend neighbouring pixels into new colours. Each colour seen must
    // therefore be one of the icon's or the background.
    QVERIFY2(seen.size() <= allowed.size() && (seen - allowed).isEmpty(),
             qPrintable(u"%1 colours, %2 of them in no count picture"_s.arg(seen.size())
                            .arg((seen - allowed).size())));
}

QTEST_MAIN(TestFrmButton)
#include "tst_frmbutton.moc"
