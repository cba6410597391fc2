// What the user reads when a datagram did not go out: what failed, with the figures, the
// destination and the system's reason that tell what to do.
#include "SendFailureText.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestSendFailureText : public QObject
{
    Q_OBJECT

private slots:
    void describe_data();
    void describe();
};

void TestSendFailureText::describe_data()
{
    QTest::addColumn<SendFailure>("failure");
    QTest::addColumn<QString>("text");

    SendFailure unwritable;
    unwritable.reason = SendFailure::Reason::Unwritable;
    // The character is kept as a whole code point: U+1F600 lies above U+FFFF and would not fit one
    // UTF-16 unit, and the text shows both the drawn character and its number.
    unwritable.character = U'😀';
    QTest::newRow("a character code page 932 cannot write, named")
        << unwritable << u"送信できない文字が含まれています。「😀」(U+1F600)"_s;

    SendFailure tooLong;
    tooLong.reason = SendFailure::Reason::TooLong;
    // One byte over the limit. UDP over IPv4 carries at most 65535 - 20 (IP header) - 8 (UDP
    // header) = 65507 bytes.
    tooLong.bytes = 65508;
    QTest::newRow("too long: its size beside the limit")
        << tooLong << u"送信するデータが大きすぎます（65508 バイト、上限 65507 バイト）。"_s;

    SendFailure notSent;
    notSent.reason = SendFailure::Reason::NotSent;
    notSent.host = u"10.9.9.255"_s;
    notSent.port = 5150;
    // The system's reason is appended as it came, on a line of its own below the Japanese
    // sentence, and the port is printed without digit grouping.
    notSent.systemReason = u"Network unreachable"_s;
    QTest::newRow("refused by the system: where to, and the system's reason")
        << notSent
        << u"10.9.9.255 のポート 5150 へ送信できませんでした。ネットワークの接続を確かめてください。\nNetwork unreachable"_s;
}

void TestSendFailureText::describe()
{
    QFETCH(SendFailure, failure);
    QFETCH(QString, text);
    QCOMPARE(SendFailureText::describe(failure), text);
}

QTEST_GUILESS_MAIN(TestSendFailureText)
#include "tst_sendfailuretext.moc"
