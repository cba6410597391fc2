// The message log: the newest line on top, as plain text, and only as many lines and
// characters as it keeps.
#include "FrmMessage.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The log keeps at most 10,000 lines and 4,000,000 characters, whichever is reached first, and
// drops from the oldest end.
class TestFrmMessage : public QObject
{
    Q_OBJECT

private slots:
    void messageLogPutsNewestOnTopAsPlainText();
    void messageLogKeepsTheNewestWithinBounds_data();
    void messageLogKeepsTheNewestWithinBounds();
};

void TestFrmMessage::messageLogPutsNewestOnTopAsPlainText()
{
    FrmMessage log(1280, 69);
    log.insertLine(u"first"_s);
    // An empty line still takes a row of its own, so the count below is 3.
    log.insertLine(u""_s);
    log.insertLine(u"<b>third</b>"_s);
    QCOMPARE(log.ListMessage->count(), 3);
    QCOMPARE(log.ListMessage->item(0)->text(), u"<b>third</b>"_s);
    QCOMPARE(log.ListMessage->item(1)->text(), u""_s);
    QCOMPARE(log.ListMessage->item(2)->text(), u"first"_s);
    QVERIFY(!log.isVisible());
}

void TestFrmMessage::messageLogKeepsTheNewestWithinBounds_data()
{
    QTest::addColumn<int>("length"); // of each line
    QTest::addColumn<int>("lines");  // inserted
    QTest::addColumn<int>("kept");

    QTest::newRow("10,000 lines are all kept") << 8 << 10000 << 10000;
    QTest::newRow("the 10,001st line drops the oldest") << 8 << 10001 << 10000;
    QTest::newRow("10,050 lines keep the newest 10,000") << 8 << 10050 << 10000;
    QTest::newRow("exactly 4,000,000 characters are all kept") << 40000 << 100 << 100;
    // 101 lines of 40,000 make 4,040,000 characters; dropping one brings the total back to exactly
    // the limit.
    QTest::newRow("one line more drops the oldest") << 40000 << 101 << 100;
    QTest::newRow("lines as long as a datagram") << 65503 << 80 << 61; // 61 * 65503 <= 4e6
    // These lines add no characters, so only the limit on lines can drop one.
    QTest::newRow("empty lines count as lines") << 0 << 10001 << 10000;
}

void TestFrmMessage::messageLogKeepsTheNewestWithinBounds()
{
    QFETCH(int, length);
    QFETCH(int, lines);
    QFETCH(int, kept);
    FrmMessage log(1280, 69);
    const auto line = [length](int i) {
        // Pads the number so that each line is distinct and exactly as long as asked: 7 at length
        // 8 becomes "7.......".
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

QTEST_MAIN(TestFrmMessage)
#include "tst_frmmessage.moc"
