#include "Cp932.h"

#include <QTest>

class TestCp932 : public QObject
{
    Q_OBJECT

private slots:
    void roundTrips_data();
    void roundTrips();
    void decodesBadBytesToOneReplacementEach_data();
    void decodesBadBytesToOneReplacementEach();
    void reportsFirstUnwritableCharacter_data();
    void reportsFirstUnwritableCharacter();
};

void TestCp932::roundTrips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("fullwidth tilde is 81 60") << u"～"_qs << QByteArray("\x81\x60");
    QTest::newRow("thanks phrase")
        << u"[MS]a様、満へぇ～"_qs
        << QByteArray("[MS]a\x97\x6c\x81\x41\x96\x9e\x82\xd6\x82\xa5\x81\x60");
    QTest::newRow("CRLF unchanged") << u"a\r\nb"_qs << QByteArray("a\r\nb");
    QTest::newRow("half-width katakana") << u"ﾊﾞｰ"_qs << QByteArray("\xca\xde\xb0");
    QTest::newRow("NUL travels") << QString::fromUtf16(u"a\0b", 3) << QByteArray("a\0b", 3);
    QTest::newRow("empty") << u""_qs << QByteArray();
    QTest::newRow("NEC special circled one") << u"①"_qs << QByteArray("\x87\x40");
}

void TestCp932::roundTrips()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const Cp932::Encoded encoded = Cp932::encode(text);
    QVERIFY(encoded.ok());
    QCOMPARE(encoded.bytes, bytes);
    QCOMPARE(Cp932::decode(bytes), text);
}

void TestCp932::decodesBadBytesToOneReplacementEach_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("lead byte cut off at the end") << QByteArray("[TR]\x81") << u"[TR]\uFFFD"_qs;
    QTest::newRow("lead byte before ASCII keeps the ASCII")
        << QByteArray("\x81 A") << u"\uFFFD A"_qs;
    QTest::newRow("unmapped pair is one replacement") << QByteArray("\x85\x40z") << u"\uFFFDz"_qs;
    QTest::newRow("undefined single byte") << QByteArray("a\xa0"
                                                         "b")
                                           << u"a\uFFFDb"_qs;
    QTest::newRow("two bad sequences") << QByteArray("\xff\xff") << u"\uFFFD\uFFFD"_qs;
}

void TestCp932::decodesBadBytesToOneReplacementEach()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(Cp932::decode(bytes), text);
}

void TestCp932::reportsFirstUnwritableCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("unwritable");

    QTest::newRow("emoji after writable text") << u"へぇ😀x"_qs << uint(0x1F600);
    QTest::newRow("first of two") << u"a€ü"_qs << uint(0x20AC);
    QTest::newRow("hangul") << u"한"_qs << uint(0xD55C);
}

void TestCp932::reportsFirstUnwritableCharacter()
{
    QFETCH(QString, text);
    QFETCH(uint, unwritable);
    const Cp932::Encoded encoded = Cp932::encode(text);
    QVERIFY(!encoded.ok());
    QVERIFY(encoded.bytes.isEmpty());
    QCOMPARE(uint(*encoded.unwritable), unwritable);
    QCOMPARE(uint(Cp932::firstUnwritable(text).value_or(0)), unwritable);
}

QTEST_APPLESS_MAIN(TestCp932)
#include "tst_cp932.moc"
