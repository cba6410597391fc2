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
    void lookAlikesAreWrittenAsCodePage932sOwn_data();
    void lookAlikesAreWrittenAsCodePage932sOwn();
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
    // Windows would write these as their nearest ASCII letter if asked for a best fit.
    QTest::newRow("accented letter") << u"caf\u00E9"_qs << uint(0xE9);
    QTest::newRow("umlaut") << u"\u00FC"_qs << uint(0xFC);
    QTest::newRow("broken bar") << u"|\u00A6"_qs << uint(0xA6);
    QTest::newRow("copyright sign") << u"\u00A9"_qs << uint(0xA9);
    QTest::newRow("replacement character") << u"a\uFFFD"_qs << uint(0xFFFD);
    // glibc writes no byte at all for a tag character; it must not vanish from the text.
    QTest::newRow("tag character") << u"a\U000E0041b"_qs << uint(0xE0041);
    QTest::newRow("after a look-alike") << u"\u301C\u20AC"_qs << uint(0x20AC);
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

void TestCp932::lookAlikesAreWrittenAsCodePage932sOwn_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("readBack"); // what every station reads from those bytes

    QTest::newRow("yen sign is 5C") << u"\u00A5100"_qs
                                    << QByteArray("\x5c"
                                                  "100")
                                    << u"\\100"_qs;
    QTest::newRow("overline is 7E") << u"\u203E"_qs << QByteArray("\x7e") << u"~"_qs;
    QTest::newRow("wave dash is the fullwidth tilde")
        << u"\u3078\u3047\u301C"_qs << QByteArray("\x82\xd6\x82\xa5\x81\x60")
        << u"\u3078\u3047\uFF5E"_qs;
    QTest::newRow("minus sign") << u"\u2212"_qs << QByteArray("\x81\x7c") << u"\uFF0D"_qs;
    QTest::newRow("double vertical line") << u"\u2016"_qs << QByteArray("\x81\x61") << u"\u2225"_qs;
    QTest::newRow("cent sign") << u"\u00A2"_qs << QByteArray("\x81\x91") << u"\uFFE0"_qs;
    QTest::newRow("pound sign") << u"\u00A3"_qs << QByteArray("\x81\x92") << u"\uFFE1"_qs;
    QTest::newRow("not sign") << u"\u00AC"_qs << QByteArray("\x81\xca") << u"\uFFE2"_qs;
    QTest::newRow("em dash is the horizontal bar")
        << u"\u2014"_qs << QByteArray("\x81\x5c") << u"\u2015"_qs;
    // The Microsoft halves of the pairs are code page 932's own and stay as they are.
    QTest::newRow("Microsoft halves unchanged")
        << u"\uFF5E\uFF0D\u2225\uFFE0\uFFE1\uFFE2\u2015"_qs
        << QByteArray("\x81\x60\x81\x7c\x81\x61\x81\x91\x81\x92\x81\xca\x81\x5c")
        << u"\uFF5E\uFF0D\u2225\uFFE0\uFFE1\uFFE2\u2015"_qs;
}

void TestCp932::lookAlikesAreWrittenAsCodePage932sOwn()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readBack);
    const Cp932::Encoded encoded = Cp932::encode(typed);
    QVERIFY(encoded.ok());
    QCOMPARE(encoded.bytes, bytes);
    QVERIFY(!Cp932::firstUnwritable(typed));
    QCOMPARE(Cp932::decode(bytes), readBack);
}

QTEST_APPLESS_MAIN(TestCp932)
#include "tst_cp932.moc"
