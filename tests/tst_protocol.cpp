#include "Cp932.h"
#include "Protocol.h"

#include <QTest>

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
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("payload");

    QTest::newRow("trivia") << u"[TR]知ってた？"_qs << int(Kind::Trivia) << u"知ってた？"_qs;
    QTest::newRow("trivia tag alone is an empty trivia")
        << u"[TR]"_qs << int(Kind::Trivia) << u""_qs;
    QTest::newRow("trivia that starts with a tag stays a trivia")
        << u"[HE]x:3"_qs.prepend(u"[TR]") << int(Kind::Trivia) << u"[HE]x:3"_qs;
    QTest::newRow("count, read into its fields") << u"[HE]太郎:3"_qs << int(Kind::Count) << u""_qs;
    QTest::newRow("message") << u"[MS]hello"_qs << int(Kind::Message) << u"hello"_qs;
    QTest::newRow("message tag alone is an empty line")
        << u"[MS]"_qs << int(Kind::Message) << u""_qs;
    QTest::newRow("poll") << u"[US]"_qs << int(Kind::Poll) << u""_qs;
    QTest::newRow("poll with trailing characters is a poll")
        << u"[US]junk"_qs << int(Kind::Poll) << u""_qs;
    QTest::newRow("CRLF in payload kept") << u"[TR]a\r\nb"_qs << int(Kind::Trivia) << u"a\r\nb"_qs;
    QTest::newRow("lower-case tag is no tag") << u"[us]"_qs << int(Kind::Unknown) << u""_qs;
    QTest::newRow("blank before tag is no tag") << u" [US]"_qs << int(Kind::Unknown) << u""_qs;
    QTest::newRow("shorter than a tag") << u"[US"_qs << int(Kind::Unknown) << u""_qs;
    QTest::newRow("empty text") << u""_qs << int(Kind::Unknown) << u""_qs;
    QTest::newRow("full-width brackets are no tag") << u"［US］"_qs << int(Kind::Unknown) << u""_qs;
    QTest::newRow("NUL inside a tag")
        << QString::fromUtf16(u"[U\0]", 4) << int(Kind::Unknown) << u""_qs;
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
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("count");

    QTest::newRow("name and digit") << Cp932::encode(u"花子:3"_qs).bytes << true << u"花子"_qs << u"3"_qs;
    QTest::newRow("twenty") << QByteArray("a:20") << true << u"a"_qs << u"20"_qs;
    QTest::newRow("third field ignored") << QByteArray("a:1:2") << true << u"a"_qs << u"1"_qs;
    QTest::newRow("empty name") << QByteArray(":5") << true << u""_qs << u"5"_qs;
    QTest::newRow("empty count") << QByteArray("a:") << true << u"a"_qs << u""_qs;
    QTest::newRow("count text kept as sent")
        << QByteArray("a:07.50:x") << true << u"a"_qs << u"07.50"_qs;
    QTest::newRow("count text no station sends") << Cp932::encode(u"a:３"_qs).bytes << true
                                                 << u"a"_qs << u"３"_qs;
    QTest::newRow("no colon is malformed") << QByteArray("a3") << false << u""_qs << u""_qs;
    QTest::newRow("empty payload is malformed") << QByteArray() << false << u""_qs << u""_qs;
    QTest::newRow("full-width colon does not split")
        << Cp932::encode(u"a：3"_qs).bytes << false << u""_qs << u""_qs;
    // 0x81 0x46 is "："; a lead byte before ':' is a bad byte and leaves the colon standing.
    QTest::newRow("lead byte before the colon")
        << QByteArray("a\x81:3") << true << u"a\uFFFD"_qs << u"3"_qs;
    QTest::newRow("lead byte cut off at the end of the count")
        << QByteArray("a:3\x81") << true << u"a"_qs << u"3\uFFFD"_qs;
}

void TestProtocol::splitsCount()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    const Protocol::Received received = Protocol::read("[HE]" + payload);
    QCOMPARE(int(received.kind), int(Kind::Count));
    QVERIFY(received.payload.isEmpty());
    QCOMPARE(received.count.has_value(), valid);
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
        for (const QByteArray& before : {QByteArray(), QByteArray(1, char(0x81))}) {
            const QByteArray name = before + char(lead);
            const Protocol::Received received = Protocol::read("[HE]" + name + ":7:" + name);
            QVERIFY2(received.count, qPrintable(QString::number(lead, 16)));
            const QString text = Cp932::decode(name + ":7");
            QCOMPARE(received.count->user, text.chopped(2));
            QCOMPARE(received.count->count, u"7"_qs);
        }
    }
}

void TestProtocol::userNameFits_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("fits");

    QTest::newRow("empty") << u""_qs << true;
    QTest::newRow("256 characters") << QString(256, u'x') << true;
    QTest::newRow("257 characters") << QString(257, u'x') << false;
    QString pairs;
    for (int i = 0; i < 256; ++i)
        pairs += u"😀"_qs;
    // 512 UTF-16 units, but 256 characters.
    QTest::newRow("256 characters outside the BMP") << pairs << true;
    QTest::newRow("257 characters outside the BMP") << pairs + u"😀"_qs << false;
    QTest::newRow("256 pairs and one letter") << pairs + u"x"_qs << false;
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

    QTest::newRow("zero") << u"0"_qs << 0;
    QTest::newRow("twenty") << u"20"_qs << 20;
    QTest::newRow("fraction rounds down") << u"19.9"_qs << 19;
    QTest::newRow("twenty with fraction") << u"20.5"_qs << 20;
    QTest::newRow("leading zeros") << u"007"_qs << 7;
    QTest::newRow("empty") << u""_qs << -1;
    QTest::newRow("negative") << u"-1"_qs << -1;
    QTest::newRow("above twenty") << u"21"_qs << -1;
    QTest::newRow("huge") << u"99999999999999999999999"_qs << -1;
    QTest::newRow("letters") << u"abc"_qs << -1;
    QTest::newRow("exponent") << u"1e3"_qs << -1;
    QTest::newRow("full-width digit") << u"３"_qs << -1;
    QTest::newRow("blank after") << u"3 "_qs << -1;
    QTest::newRow("plus sign") << u"+3"_qs << -1;
    QTest::newRow("lone dot") << u"."_qs << -1;
}

void TestProtocol::readsCount()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    const auto count = Protocol::readCount(text);
    QCOMPARE(count.value_or(-1), expected);
}

void TestProtocol::buildsTheFiveTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("trivia carries the text unchanged")
        << Protocol::triviaText(u"a\r\n[US]"_qs) << u"[TR]a\r\n[US]"_qs;
    QTest::newRow("announcement") << Protocol::triviaAnnouncement(u"太郎"_qs)
                                  << u"[MS]太郎様より新しいトリビアを頂戴しました。"_qs;
    QTest::newRow("count 0 is one digit") << Protocol::countText(u"太郎"_qs, 0) << u"[HE]太郎:0"_qs;
    QTest::newRow("count 20 is two digits")
        << Protocol::countText(u"a b"_qs, 20) << u"[HE]a b:20"_qs;
    QTest::newRow("poll") << Protocol::pollText() << u"[US]"_qs;
    QTest::newRow("thanks") << Protocol::thanksText(u"太郎"_qs)
                            << u"[MS]太郎様、満へぇ～ありがとうございます。"_qs;
}

void TestProtocol::buildsTheFiveTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
