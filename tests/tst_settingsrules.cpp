#include "SettingsRules.h"

#include <QTest>

using namespace SettingsRules;

namespace {
// Resolves only "lan.test" and dotted addresses, so no test waits on a real lookup.
std::optional<QHostAddress> fakeResolve(const QString& text)
{
    if (text == u"lan.test")
        return QHostAddress(u"10.1.2.255"_qs);
    QHostAddress address;
    if (address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol)
        return address;
    return std::nullopt;
}
} // namespace

class TestSettingsRules : public QObject
{
    Q_OBJECT

private slots:
    void refusesInOrder_data();
    void refusesInOrder();
    void accepts_data();
    void accepts();
    void resolvesDottedAddressWithoutLookup();
};

void TestSettingsRules::refusesInOrder_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    QTest::newRow("all empty reports the address") << u""_qs << u""_qs << u""_qs << kNoAddress;
    QTest::newRow("port before user although user stands above")
        << u"127.0.0.1"_qs << u""_qs << u""_qs << kNoPort;
    QTest::newRow("user last of the empties") << u"127.0.0.1"_qs << u""_qs << u"5150"_qs << kNoUser;
    QTest::newRow("port zero") << u"127.0.0.1"_qs << u"a"_qs << u"0"_qs << kBadPort;
    QTest::newRow("port 0.9 rounds down to zero")
        << u"127.0.0.1"_qs << u"a"_qs << u"0.9"_qs << kBadPort;
    QTest::newRow("negative port") << u"127.0.0.1"_qs << u"a"_qs << u"-5"_qs << kBadPort;
    QTest::newRow("port above 16 bits signed")
        << u"127.0.0.1"_qs << u"a"_qs << u"32768"_qs << kBadPort;
    QTest::newRow("port not a number") << u"127.0.0.1"_qs << u"a"_qs << u"abc"_qs << kBadPort;
    QTest::newRow("bad port before bad user") << u"x"_qs << u"a:b"_qs << u"abc"_qs << kBadPort;
    QTest::newRow("colon in user") << u"127.0.0.1"_qs << u"a:b"_qs << u"5150"_qs << kColonInUser;
    QTest::newRow("unwritable user names the character")
        << u"127.0.0.1"_qs << u"x😀y€"_qs << u"5150"_qs << kUnwritableUser.arg(u"😀"_qs);
    QTest::newRow("unknown host") << u"nowhere.test"_qs << u"a"_qs << u"5150"_qs << kUnknownAddress;
}

void TestSettingsRules::refusesInOrder()
{
    QFETCH(QString, addr);
    QFETCH(QString, user);
    QFETCH(QString, port);
    QFETCH(QString, message);
    const Verdict verdict = check(addr, user, port, fakeResolve);
    QVERIFY(!verdict.accepted);
    QCOMPARE(verdict.message, message);
}

void TestSettingsRules::accepts_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("storedPort");
    QTest::addColumn<QString>("destination");

    QTest::newRow("defaults") << u"192.168.5.7"_qs << kDefaultUser << kDefaultPort << 5150
                              << u"192.168.5.7"_qs;
    QTest::newRow("fraction rounds down")
        << u"10.0.0.255"_qs << u"a"_qs << u"5150.9"_qs << 5150 << u"10.0.0.255"_qs;
    QTest::newRow("single blank user")
        << u"10.0.0.255"_qs << u" "_qs << u"1"_qs << 1 << u"10.0.0.255"_qs;
    QTest::newRow("largest port") << u"10.0.0.255"_qs << u"a"_qs << u"32767"_qs << 32767
                                  << u"10.0.0.255"_qs;
    QTest::newRow("address kept as typed, blank included")
        << u" 127.0.0.1"_qs << u"a"_qs << u"5150"_qs << 5150 << u"127.0.0.1"_qs;
    QTest::newRow("host name resolved once")
        << u"lan.test"_qs << u"a"_qs << u"5150"_qs << 5150 << u"10.1.2.255"_qs;
}

void TestSettingsRules::accepts()
{
    QFETCH(QString, addr);
    QFETCH(QString, user);
    QFETCH(QString, port);
    QFETCH(int, storedPort);
    QFETCH(QString, destination);
    const Verdict verdict = check(addr, user, port, fakeResolve);
    QVERIFY2(verdict.accepted, qPrintable(verdict.message));
    QCOMPARE(verdict.accepted->broadcastAddr, addr);
    QCOMPARE(verdict.accepted->userName, user);
    QCOMPARE(int(verdict.accepted->port), storedPort);
    QCOMPARE(verdict.accepted->destination, QHostAddress(destination));
}

void TestSettingsRules::resolvesDottedAddressWithoutLookup()
{
    QCOMPARE(resolveDestination(u"255.255.255.255"_qs), QHostAddress(QHostAddress::Broadcast));
    QVERIFY(!resolveDestination(u"::1"_qs)); // the wire is IPv4 only
    QCOMPARE(resolveDestination(u"localhost"_qs).value_or(QHostAddress()),
             QHostAddress(QHostAddress::LocalHost));
}

QTEST_GUILESS_MAIN(TestSettingsRules)
#include "tst_settingsrules.moc"
