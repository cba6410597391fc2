/*
 * Checks the text protocol as plain conversions, from datagram bytes to a kind with its fields and
 * from values to the texts that are sent. Most tests are tables: a _data slot lists inputs with
 * their results, and the slot of the same name runs once per row. Input is built with
 * Cp932::encode() or as raw bytes, the latter where the bytes are not valid text. Reading a count
 * takes two steps, tested apart: read() splits off its text and readCount() decides whether that
 * text is a number in range.
 */
#include "Cp932.h"
#include "Protocol.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Protocol::Kind;

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void recognises_data();
    void recognises();
    void splitsCount_data();
    void splitsCount();
    void splitsCountAfterAnyByte();
    void userNameFits_data();
    void userNameFits();
    void readsCount_data();
    void readsCount();
    void buildsTheFiveTexts_data();
    void buildsTheFiveTexts();
};

void TestProtocol::recognises_data()
{
    QTest::addColumn<QString>("text");
    // The kind travels through the table as an int, so the enum need not be known to Qt's type
    // system.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("payload");

    QTest::newRow("trivia") << u"[TR]知ってた？"_s << int(Kind::Trivia) << u"知ってた？"_s;
    QTest::newRow("trivia tag alone is an empty trivia") << u"[TR]"_s << int(Kind::Trivia) << u""_s;
    // Makes "[TR][HE]x:3". Only the first tag decides, and the second is left in the payload as
    // ordinary text.
    QTest::newRow("trivia that starts with a tag stays a trivia")
        << u"[HE]x:3"_s.prepend(u"[TR]") << int(Kind::Trivia) << u"[HE]x:3"_s;
    // A count has an empty payload, since its parts are delivered in the count field.
    QTest::newRow("count, read into its fields") << u"[HE]太郎:3"_s << int(Kind::Count) << u""_s;
    QTest::newRow("message") << u"[MS]hello"_s << int(Kind::Message) << u"hello"_s;
    QTest::newRow("message tag alone is an empty line") << u"[MS]"_s << int(Kind::Message) << u""_s;
    QTest::newRow("poll") << u"[US]"_s << int(Kind::Poll) << u""_s;
    QTest::newRow("poll with trailing characters is a poll")
        << u"[US]junk"_s << int(Kind::Poll) << u""_s;
    QTest::newRow("CRLF in payload kept") << u"[TR]a\r\nb"_s << int(Kind::Trivia) << u"a\r\nb"_s;
    QTest::newRow("lower-case tag is no tag") << u"[us]"_s << int(Kind::Unknown) << u""_s;
    QTest::newRow("blank before tag is no tag") << u" [US]"_s << int(Kind::Unknown) << u""_s;
    QTest::newRow("shorter than a tag") << u"[US"_s << int(Kind::Unknown) << u""_s;
    QTest::newRow("empty text") << u""_s << int(Kind::Unknown) << u""_s;
    QTest::newRow("full-width brackets are no tag") << u"［US］"_s << int(Kind::Unknown) << u""_s;
    // The length 4 is passed explicitly; without it the NUL would end the string after "[U".
    QTest::newRow("NUL inside a tag")
        << QString::fromUtf16(u"[U\0]", 4) << int(Kind::Unknown) << u""_s;
}

void TestProtocol::recognises()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, payload);
    const Protocol::Received received = Protocol::read(Cp932::encode(text).bytes);
    QCOMPARE(int(received.kind), kind);
    QCOMPARE(received.payload, payload);
}

void TestProtocol::splitsCount_data()
{
    // Bytes and not text, so that rows can hold sequences no encoder would produce. The "[HE]" tag
    // is added by the test itself.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("count");

    QTest::newRow("name and digit")
        << Cp932::encode(u"花子:3"_s).bytes << true << u"花子"_s << u"3"_s;
    QTest::newRow("twenty") << QByteArray("a:20") << true << u"a"_s << u"20"_s;
    QTest::newRow("third field ignored") << QByteArray("a:1:2") << true << u"a"_s << u"1"_s;
    QTest::newRow("empty name") << QByteArray(":5") << true << u""_s << u"5"_s;
    QTest::newRow("empty count") << QByteArray("a:") << true << u"a"_s << u""_s;
    // The split does not interpret the count: "07.50" comes out with its zeros, and judging it is
    // left to readCount().
    QTest::newRow("count text kept as sent")
        << QByteArray("a:07.50:x") << true << u"a"_s << u"07.50"_s;
    QTest::newRow("count text no station sends")
        << Cp932::encode(u"a:３"_s).bytes << true << u"a"_s << u"３"_s;
    QTest::newRow("no colon is malformed") << QByteArray("a3") << false << u""_s << u""_s;
    QTest::newRow("empty payload is malformed") << QByteArray() << false << u""_s << u""_s;
    QTest::newRow("full-width colon does not split")
        << Cp932::encode(u"a：3"_s).bytes << false << u""_s << u""_s;
    // 0x81 0x46 is "："; a lead byte before ':' is a bad byte and leaves the colon standing.
    QTest::newRow("lead byte before the colon")
        << QByteArray("a\x81:3") << true << u"a\uFFFD"_s << u"3"_s;
    // Here the bad byte stands after the colon, so it spoils the count and leaves the name whole.
    QTest::newRow("lead byte cut off at the end of the count")
        << QByteArray("a:3\x81") << true << u"a"_s << u"3\uFFFD"_s;
}

void TestProtocol::splitsCount()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    const Protocol::Received received = Protocol::read("[HE]" + payload);
    // Even a malformed payload is recognised as a count; what is missing then is the count field.
    QCOMPARE(int(received.kind), int(Kind::Count));
    QVERIFY(received.payload.isEmpty());
    QCOMPARE(received.count.has_value(), valid);
    // A malformed row has no count value, so its fields may not be read.
    if (valid) {
        QFETCH(QString, user);
        QFETCH(QString, count);
        QCOMPARE(received.count->user, user);
        QCOMPARE(received.count->count, count);
    }
}

// The count is split on its bytes: that holds only if the text of every byte, and of every
// byte after another, ends where a ':' byte begins.
void TestProtocol::splitsCountAfterAnyByte()
{
    for (int lead = 0; lead <= 0xFF; ++lead) {
        if (lead == ':')
            continue; // the name would end before it
        // Tries the byte alone and after 0x81, where it may become the second half of a
        // double-byte character. That makes 510 names, as the colon is left out.
        for (const QByteArray& before : {QByteArray(), QByteArray(1, char(0x81))}) {
            const QByteArray name = before + char(lead);
            // The name is repeated as a third field, which must be ignored whatever bytes it
            // holds.
            const Protocol::Received received = Protocol::read("[HE]" + name + ":7:" + name);
            QVERIFY2(received.count, qPrintable(QString::number(lead, 16)));
            // The expected name comes from decoding name and count together and cutting off the
            // two characters ":7". If a byte swallowed the colon, the two results would differ.
            const QString text = Cp932::decode(name + ":7");
            QCOMPARE(received.count->user, text.chopped(2));
            QCOMPARE(received.count->count, u"7"_s);
        }
    }
}

void TestProtocol::userNameFits_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("fits");

    QTest::newRow("empty") << u""_s << true;
    QTest::newRow("256 characters") << QString(256, u'x') << true;
    QTest::newRow("257 characters") << QString(257, u'x') << false;
    // Each of these characters takes two UTF-16 units, so a limit that counted units would refuse
    // the 256 that are allowed.
    QString pairs;
    for (int i = 0; i < 256; ++i)
        pairs += u"😀"_s;
    // 512 UTF-16 units, but 256 characters.
    QTest::newRow("256 characters outside the BMP") << pairs << true;
    QTest::newRow("257 characters outside the BMP") << pairs + u"😀"_s << false;
    QTest::newRow("256 pairs and one letter") << pairs + u"x"_s << false;
    // Were two of these counted as one character, 300 would come to 150 and fit; counted singly
    // they are over 256.
    QTest::newRow("lone high surrogates count one each") << QString(300, QChar(0xD800)) << false;
}

void TestProtocol::userNameFits()
{
    QFETCH(QString, user);
    QFETCH(bool, fits);
    QCOMPARE(Protocol::userNameFits(user), fits);
}

void TestProtocol::readsCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // -1: not a count

    QTest::newRow("zero") << u"0"_s << 0;
    QTest::newRow("twenty") << u"20"_s << 20;
    QTest::newRow("fraction rounds down") << u"19.9"_s << 19;
    // The fraction is dropped before the range is checked: 20.5 becomes 20 and passes, while 21 is
    // refused.
    QTest::newRow("twenty with fraction") << u"20.5"_s << 20;
    QTest::newRow("leading zeros") << u"007"_s << 7;
    QTest::newRow("empty") << u""_s << -1;
    QTest::newRow("negative") << u"-1"_s << -1;
    QTest::newRow("above twenty") << u"21"_s << -1;
    // Too large for an int, so it must be refused and not wrap round to some value in range.
    QTest::newRow("huge") << u"99999999999999999999999"_s << -1;
    QTest::newRow("letters") << u"abc"_s << -1;
    QTest::newRow("exponent") << u"1e3"_s << -1;
    QTest::newRow("full-width digit") << u"３"_s << -1;
    QTest::newRow("blank after") << u"3 "_s << -1;
    QTest::newRow("plus sign") << u"+3"_s << -1;
    QTest::newRow("lone dot") << u"."_s << -1;
}

void TestProtocol::readsCount()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    const auto count = Protocol::readCount(text);
    // Since valid counts run from 0 to 20, -1 can stand for a refused text without being mistaken
    // for one.
    QCOMPARE(count.value_or(-1), expected);
}

void TestProtocol::buildsTheFiveTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Nothing is escaped: a line break or a tag inside the trivia goes out as it is, and the
    // reader copes because it looks at the first tag alone.
    QTest::newRow("trivia carries the text unchanged")
        << Protocol::triviaText(u"a\r\n[US]"_s) << u"[TR]a\r\n[US]"_s;
    QTest::newRow("announcement") << Protocol::triviaAnnouncement(u"太郎"_s)
                                  << u"[MS]太郎様より新しいトリビアを頂戴しました。"_s;
    QTest::newRow("count 0 is one digit") << Protocol::countText(u"太郎"_s, 0) << u"[HE]太郎:0"_s;
    QTest::newRow("count 20 is two digits") << Protocol::countText(u"a b"_s, 20) << u"[HE]a b:20"_s;
    QTest::newRow("poll") << Protocol::pollText() << u"[US]"_s;
    QTest::newRow("thanks") << Protocol::thanksText(u"太郎"_s)
                            << u"[MS]太郎様、満へぇ～ありがとうございます。"_s;
}

void TestProtocol::buildsTheFiveTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// No application object is created, as the tests convert bytes and strings without windows or an
// event loop.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
