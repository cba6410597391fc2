/*
 * Checks how the three texts of the settings form (address, user name, port) become either an
 * accepted set of values or the one rule that is reported. The data tables feed check(), which
 * reads the port, the user name and the address and, given a resolver, also settles a host name.
 * Without a resolver it returns a verdict that still needs a lookup, and withFound() finishes that
 * verdict once the addresses are there. readPort() and readDestination() are also tested alone,
 * since they tell apart cases that check() merges. Apart from one lookup of localhost, the
 * resolvers are fakes, so the results do not depend on the network.
 */
#include "SettingsRules.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace SettingsRules;

namespace {
// Knows only "lan.test", which has an IPv6 address before its IPv4 one, so no test waits on
// a real lookup.
QList<QHostAddress> fakeLookUp(const QString& name)
{
    // The IPv6 address comes first on purpose: a rule that simply took the first address found
    // would fail the tests that expect 10.1.2.255. For other names the empty list means "not
    // found".
    if (name == u"lan.test")
        return {QHostAddress(u"fd00::7"_s), QHostAddress(u"10.1.2.255"_s)};
    return {};
}

// A host name of the given length made of labels of the given length.
QString hostName(qsizetype length, qsizetype label)
{
    QString name;
    // Whole labels are added until the text is long enough, then the surplus is cut off.
    // hostName(253, 63) grows to 63, 127, 191 and 255 characters and is cut to 253, which leaves
    // labels of 63, 63, 63 and 61 with three dots between them.
    while (name.size() < length)
        name += (name.isEmpty() ? QString() : u"."_s) + QString(label, u'a');
    return name.left(length);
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
    void readsPortTexts_data();
    void readsPortTexts();
    void readsFullWidthDigitsAndDots_data();
    void readsFullWidthDigitsAndDots();
    void readsAddressForms_data();
    void readsAddressForms();
    void aLookupDecidesOnlyWhatItFound_data();
    void aLookupDecidesOnlyWhatItFound();
    void looksUpWithoutWaiting();
    void hopelessHostNamesAreRefused_data();
    void hopelessHostNamesAreRefused();
};

// Many rows break more than one rule, because what is tested is which one gets reported. The order
// that shows is: empty address, empty port, empty user, bad port, bad user name, and last an
// address that cannot be used.
void TestSettingsRules::refusesInOrder_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<Rule>("broken");
    QTest::addColumn<uint>("character"); // the one that cannot be written

    QTest::newRow("all empty reports the address")
        << u""_s << u""_s << u""_s << Rule::NoAddress << 0u;
    QTest::newRow("port before user although user stands above")
        << u"127.0.0.1"_s << u""_s << u""_s << Rule::NoPort << 0u;
    QTest::newRow("user last of the empties")
        << u"127.0.0.1"_s << u""_s << u"5150"_s << Rule::NoUser << 0u;
    QTest::newRow("port zero") << u"127.0.0.1"_s << u"a"_s << u"0"_s << Rule::BadPort << 0u;
    // The fraction is dropped before the range is checked, so 0.9 becomes 0 and is refused, while
    // 5150.9 is accepted as 5150 in accepts_data().
    QTest::newRow("port 0.9 rounds down to zero")
        << u"127.0.0.1"_s << u"a"_s << u"0.9"_s << Rule::BadPort << 0u;
    QTest::newRow("negative port") << u"127.0.0.1"_s << u"a"_s << u"-5"_s << Rule::BadPort << 0u;
    // The port is kept in a signed 16-bit number, so the range ends at 32767 although UDP itself
    // allows ports up to 65535.
    QTest::newRow("port above 16 bits signed")
        << u"127.0.0.1"_s << u"a"_s << u"32768"_s << Rule::BadPort << 0u;
    QTest::newRow("port not a number")
        << u"127.0.0.1"_s << u"a"_s << u"abc"_s << Rule::BadPort << 0u;
    // Three rules are broken here: the port is no number, the user name has a colon, and the
    // resolver does not know "x". Only the port is reported.
    QTest::newRow("bad port before bad user")
        << u"x"_s << u"a:b"_s << u"abc"_s << Rule::BadPort << 0u;
    // A colon separates the name from the count in a [HE] datagram, so a name holding one would be
    // cut short by the receiving station.
    QTest::newRow("colon in user")
        << u"127.0.0.1"_s << u"a:b"_s << u"5150"_s << Rule::ColonInUser << 0u;
    // Neither 😀 nor € exists in code page 932; the first in reading order is reported. It takes
    // two UTF-16 units, so the expected value is the joined code point and not a lone surrogate.
    QTest::newRow("unwritable user: the first character that cannot be written")
        << u"127.0.0.1"_s << u"x😀y€"_s << u"5150"_s << Rule::UnwritableUser << uint(U'😀');
    QTest::newRow("a kanji outside code page 932, which fonts often cannot draw")
        << u"127.0.0.1"_s << u"𠮷野家"_s << u"5150"_s << Rule::UnwritableUser << uint(U'𠮷');
    // One over the limit of 256. The kanji takes two bytes in code page 932, and 256 of them are
    // accepted further down, so the limit counts characters and not bytes.
    QTest::newRow("user of 257 characters")
        << u"127.0.0.1"_s << QString(257, u'名') << u"5150"_s << Rule::LongUser << 0u;
    QTest::newRow("user of 100,000 characters")
        << u"127.0.0.1"_s << QString(100000, u'a') << u"5150"_s << Rule::LongUser << 0u;
    QTest::newRow("long user with colon reports the colon")
        << u"127.0.0.1"_s << QString(300, u'a') + u":"_s << u"5150"_s << Rule::ColonInUser << 0u;
    QTest::newRow("tab in user") << u"127.0.0.1"_s << u"a\tb"_s << u"5150"_s << Rule::ControlInUser
                                 << 0u;
    QTest::newRow("line break in user")
        << u"127.0.0.1"_s << u"a\r\nb"_s << u"5150"_s << Rule::ControlInUser << 0u;
    // The length 3 must be given, or the text would end at the NUL and the row would test the
    // harmless name "a".
    QTest::newRow("NUL in user") << u"127.0.0.1"_s << QString::fromUtf16(u"a\0b", 3) << u"5150"_s
                                 << Rule::ControlInUser << 0u;
    QTest::newRow("DEL in user") << u"127.0.0.1"_s << u"a\x7f"_s << u"5150"_s << Rule::ControlInUser
                                 << 0u;
    QTest::newRow("unknown host") << u"nowhere.test"_s << u"a"_s << u"5150"_s
                                  << Rule::UnknownAddress << 0u;
    // An IPv6 address that was typed gets a rule of its own, unlike a host name for which only
    // IPv6 addresses are found, which counts as unknown.
    QTest::newRow("IPv6 address") << u"2001:db8::1"_s << u"a"_s << u"5150"_s << Rule::NotIPv4 << 0u;
    QTest::newRow("host name of 300 characters")
        << QString(300, u'a') << u"a"_s << u"5150"_s << Rule::LongHostName << 0u;
    QTest::newRow("a broken user rule comes before the address")
        << u"::1"_s << u"a:b"_s << u"5150"_s << Rule::ColonInUser << 0u;
}

void TestSettingsRules::refusesInOrder()
{
    QFETCH(QString, addr);
    QFETCH(QString, user);
    QFETCH(QString, port);
    QFETCH(Rule, broken);
    QFETCH(uint, character);
    const Verdict verdict = check(addr, user, port, fakeLookUp);
    // Must come before the rule is compared: the broken rule says something only when nothing was
    // accepted.
    QVERIFY(!verdict.accepted);
    QCOMPARE(verdict.broken, broken);
    // The character is 0 for the rules that are not about one, so a leftover value from another
    // check would show here.
    QCOMPARE(uint(verdict.character), character);
}

void TestSettingsRules::accepts_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("storedPort");
    QTest::addColumn<QString>("destination");

    QTest::newRow("defaults") << u"192.168.5.7"_s << u"ユーザ名"_s << u"5150"_s << 5150
                              << u"192.168.5.7"_s;
    QTest::newRow("fraction rounds down")
        << u"10.0.0.255"_s << u"a"_s << u"5150.9"_s << 5150 << u"10.0.0.255"_s;
    // A single blank is a user name, not an empty field, so names are not trimmed before the test
    // for emptiness. The port is the smallest one allowed.
    QTest::newRow("single blank user")
        << u"10.0.0.255"_s << u" "_s << u"1"_s << 1 << u"10.0.0.255"_s;
    QTest::newRow("largest port") << u"10.0.0.255"_s << u"a"_s << u"32767"_s << 32767
                                  << u"10.0.0.255"_s;
    QTest::newRow("address kept as typed, blank included")
        << u" 127.0.0.1"_s << u"a"_s << u"5150"_s << 5150 << u"127.0.0.1"_s;
    QTest::newRow("user of 256 characters")
        << u"10.0.0.255"_s << QString(256, u'名') << u"5150"_s << 5150 << u"10.0.0.255"_s;
    // The name is what gets stored, and the address found for it is kept beside it as the
    // destination. The IPv6 address that the fake lists first is passed over.
    QTest::newRow("host name resolved once")
        << u"lan.test"_s << u"a"_s << u"5150"_s << 5150 << u"10.1.2.255"_s;
}

void TestSettingsRules::accepts()
{
    QFETCH(QString, addr);
    QFETCH(QString, user);
    QFETCH(QString, port);
    QFETCH(int, storedPort);
    QFETCH(QString, destination);
    const Verdict verdict = check(addr, user, port, fakeLookUp);
    // On failure this leaves the test function, so the lines below never reach into an empty
    // result. The message gives the number of the rule that refused the row.
    QVERIFY2(verdict.accepted, qPrintable(u"refused by rule %1"_s.arg(int(verdict.broken))));
    QCOMPARE(verdict.accepted->broadcastAddr, addr);
    QCOMPARE(verdict.accepted->userName, user);
    QCOMPARE(int(verdict.accepted->port), storedPort);
    QCOMPARE(verdict.accepted->destination, QHostAddress(destination));
}

void TestSettingsRules::readsPortTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0: refused

    QTest::newRow("blank before") << u" 5150"_s << 5150;
    QTest::newRow("blank after") << u"5150 "_s << 5150;
    QTest::newRow("full-width blank around") << u"\u30005150\u3000"_s << 5150;
    QTest::newRow("tab after") << u"5150\t"_s << 5150;
    QTest::newRow("plus sign") << u"+5150"_s << 5150;
    QTest::newRow("leading zeros") << u"005150"_s << 5150;
    QTest::newRow("fraction") << u"32767.999"_s << 32767;
    QTest::newRow("hexadecimal is no number") << u"0x10"_s << 0;
    // More than an unsigned 64-bit number can hold (about 1.8e19). The text has to be refused and
    // must not wrap round to some port that looks valid.
    QTest::newRow("twenty digits") << u"99999999999999999999"_s << 0;
    QTest::newRow("100,000 digits") << QString(100000, u'9') << 0;
    QTest::newRow("minus zero") << u"-0"_s << 0;
    // Qt's own conversion to double reads "inf" and "nan" as numbers, so they need refusing in
    // their own right.
    QTest::newRow("infinity") << u"inf"_s << 0;
    QTest::newRow("not a number") << u"nan"_s << 0;
    QTest::newRow("thousands separator") << u"5,150"_s << 0;
    // readPort() takes ASCII digits only. check() accepts this same text in
    // readsFullWidthDigitsAndDots(), so the change to ASCII digits happens outside readPort().
    QTest::newRow("full-width digits") << u"５１５０"_s << 0;
    QTest::newRow("control character inside") << u"51\u000150"_s << 0;
    QTest::newRow("blank inside") << u"51 50"_s << 0;
    QTest::newRow("two signs") << u"+-5150"_s << 0;
}

void TestSettingsRules::readsPortTexts()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    // A refused text gives an empty optional, shown here as 0. The two cannot be confused, because
    // 0 is itself no valid port.
    QCOMPARE(int(readPort(text).value_or(0)), port);
}

// An input method left in Japanese mode types digits and dots in other widths. Such texts are
// accepted, and here the stored address is the ASCII form, not what was typed.
void TestSettingsRules::readsFullWidthDigitsAndDots_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("storedAddr");
    QTest::addColumn<int>("storedPort");

    QTest::newRow("full-width address and port")
        << u"１９２．１６８．１．２５５"_s << u"５１５０"_s << u"192.168.1.255"_s << 5150;
    // U+3002, the full stop of Japanese sentences, counts as a dot between the numbers; the next
    // row does the same with its half-width form U+FF61.
    QTest::newRow("ideographic full stops typed for dots")
        << u"192。168。1。255"_s << u"5150"_s << u"192.168.1.255"_s << 5150;
    QTest::newRow("half-width ideographic full stops")
        << u"192｡168｡1｡255"_s << u"5150"_s << u"192.168.1.255"_s << 5150;
    // The full-width dot is also the decimal point of a port: the text becomes 32767.9, which is
    // rounded down to 32767 and so is still in range.
    QTest::newRow("full-width port with a full-width fraction")
        << u"10.0.0.255"_s << u"３２７６７．９"_s << u"10.0.0.255"_s << 32767;
    QTest::newRow("mixed widths") << u"10.０.0.２５５"_s << u"5１5０"_s << u"10.0.0.255"_s << 5150;
    QTest::newRow("a host name keeps its letters, full width or not")
        << u"lan．test"_s << u"5150"_s << u"lan.test"_s << 5150;
}

void TestSettingsRules::readsFullWidthDigitsAndDots()
{
    QFETCH(QString, addr);
    QFETCH(QString, port);
    QFETCH(QString, storedAddr);
    QFETCH(int, storedPort);
    const Verdict verdict = check(addr, u"a"_s, port, fakeLookUp);
    QVERIFY2(verdict.accepted, qPrintable(u"refused by rule %1"_s.arg(int(verdict.broken))));
    QCOMPARE(verdict.accepted->broadcastAddr, storedAddr);
    QCOMPARE(int(verdict.accepted->port), storedPort);
    // The destination must equal the one that the plain spelling gives. The port 1 is only a valid
    // filler, since the port has no part in the destination.
    QCOMPARE(verdict.accepted->destination,
             check(storedAddr, u"a"_s, u"1"_s, fakeLookUp).accepted->destination);
}

// Each row has exactly one of three outcomes: an address ready for use, a host name still to be
// looked up, or a broken rule. The columns that do not apply stay empty or -1, and the test
// compares all three, so a result that fills two of them fails.
void TestSettingsRules::readsAddressForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");  // a dotted IPv4 address used as it is
    QTest::addColumn<QString>("hostName"); // else a host name to look up
    QTest::addColumn<int>("broken");       // else the rule it breaks; -1: none

    QTest::newRow("a broadcast address") << u"10.0.0.255"_s << u"10.0.0.255"_s << QString() << -1;
    QTest::newRow("the limited broadcast")
        << u"255.255.255.255"_s << u"255.255.255.255"_s << QString() << -1;
    QTest::newRow("a host name") << u"lan.test"_s << QString() << u"lan.test"_s << -1;
    QTest::newRow("IPv6 loopback") << u"::1"_s << QString() << QString() << int(Rule::NotIPv4);
    QTest::newRow("IPv6 documentation address")
        << u"2001:db8::1"_s << QString() << QString() << int(Rule::NotIPv4);
    QTest::newRow("IPv6 in brackets") << u"[::1]"_s << QString() << QString() << int(Rule::NotIPv4);
    // Refused although an IPv4 address is inside: what counts is the form that was typed.
    QTest::newRow("IPv4 in an IPv6 form")
        << u"::ffff:10.0.0.255"_s << QString() << QString() << int(Rule::NotIPv4);
    QTest::newRow("a 300-character host name")
        << QString(300, u'a') << QString() << QString() << int(Rule::LongHostName);
    QTest::newRow("253 characters in labels of 63: the longest name")
        << hostName(253, 63) << QString() << hostName(253, 63) << -1;
    // The final dot only marks the name as complete and is not counted. This text has 254
    // characters and passes, while the next row has 254 without such a dot and is refused.
    QTest::newRow("the longest name with its final dot")
        << hostName(253, 63) + u"."_s << QString() << hostName(253, 63) + u"."_s << -1;
    QTest::newRow("254 characters")
        << hostName(254, 63) << QString() << QString() << int(Rule::LongHostName);
    // With 69 characters in all the name is short enough; it is the single label that exceeds the
    // limit of 63.
    QTest::newRow("a label of 64 characters")
        << QString(64, u'b') + u".test"_s << QString() << QString() << int(Rule::LongHostName);
    // A name in Japanese goes to the DNS in its ASCII form, which is much longer.
    QTest::newRow("a Japanese name whose DNS form fits")
        << u"佐々木小次郎山田太郎鈴木一郎田中花子.test"_s << QString()
        << u"佐々木小次郎山田太郎鈴木一郎田中花子.test"_s << -1;
    // The limit of 63 applies to the label as the DNS gets it: 22 characters would pass, 74 do
    // not.
    QTest::newRow("a Japanese label of 22 characters, 74 in its DNS form")
        << u"佐々木小次郎山田太郎鈴木一郎田中花子高橋健太.test"_s << QString() << QString()
        << int(Rule::LongHostName);
}

void TestSettingsRules::readsAddressForms()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(QString, hostName);
    QFETCH(int, broken);
    const Destination destination = readDestination(text);
    // A default QHostAddress is the null address, which is expected wherever the text is a host
    // name or is refused.
    QCOMPARE(destination.address, address.isEmpty() ? QHostAddress() : QHostAddress(address));
    QCOMPARE(destination.hostName, hostName);
    QCOMPARE(destination.broken ? int(*destination.broken) : -1, broken);
}

void TestSettingsRules::aLookupDecidesOnlyWhatItFound_data()
{
    QTest::addColumn<QList<QHostAddress>>("found");
    QTest::addColumn<QString>("destination"); // empty: refused as unknown

    QTest::newRow("nothing found") << QList<QHostAddress>{} << QString();
    // Sending needs an IPv4 address, so finding only IPv6 ones ends the same way as finding
    // nothing.
    QTest::newRow("only IPv6 found")
        << QList<QHostAddress>{QHostAddress(u"fd00::1"_s)} << QString();
    QTest::newRow("the first IPv4 address")
        << QList<QHostAddress>{QHostAddress(u"fd00::1"_s), QHostAddress(u"10.1.2.255"_s),
                               QHostAddress(u"10.1.3.255"_s)}
        << u"10.1.2.255"_s;
}

void TestSettingsRules::aLookupDecidesOnlyWhatItFound()
{
    QFETCH(QList<QHostAddress>, found);
    QFETCH(QString, destination);
    // Without a resolver check() stops at the host name and hands it back. User name and port have
    // passed by then and travel inside the verdict, so withFound() needs nothing but the
    // addresses.
    const Verdict waiting = check(u"lan.test"_s, u"山田太郎"_s, u"5150"_s);
    QVERIFY(waiting.needsLookup());
    QCOMPARE(waiting.hostName, u"lan.test"_s);
    const Verdict verdict = withFound(waiting, found);
    QVERIFY(!verdict.needsLookup());
    if (destination.isEmpty()) {
        QVERIFY(!verdict.accepted);
        QCOMPARE(verdict.broken, Rule::UnknownAddress);
        // A refused row ends here, because there are no accepted values to look into.
        return;
    }
    QVERIFY(verdict.accepted);
    QCOMPARE(verdict.accepted->destination, QHostAddress(destination));
    QCOMPARE(verdict.accepted->broadcastAddr, u"lan.test"_s);
    QCOMPARE(verdict.accepted->userName, u"山田太郎"_s);
}

void TestSettingsRules::looksUpWithoutWaiting()
{
    // A dotted address needs no lookup at all.
    const Verdict dotted = check(u"255.255.255.255"_s, u"a"_s, u"5150"_s);
    QVERIFY(dotted.accepted && !dotted.needsLookup());
    QCOMPARE(dotted.accepted->destination, QHostAddress(QHostAddress::Broadcast));
    // The system's resolver answers later, through the event loop.
    QObject context;
    // Empty means that no answer has come yet, which an empty list could not express: that would
    // be an answer with nothing found.
    std::optional<QList<QHostAddress>> found;
    lookUpHostLater(u"localhost"_s, &context,
                    [&found](const QList<QHostAddress>& addresses) { found = addresses; });
    // Runs the event loop while it waits, at most ten seconds. The answer comes through that loop,
    // so a plain blocking wait would never see it.
    QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), 10000);
    // Other addresses may come as well, such as ::1, so the list is searched and not compared as a
    // whole.
    QVERIFY(found->contains(QHostAddress(QHostAddress::LocalHost)));
}

void TestSettingsRules::hopelessHostNamesAreRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Rule>("broken");
    QTest::newRow("100,000 characters") << QString(100000, u'a') << Rule::LongHostName;
    QTest::newRow("255 characters") << QString(255, u'a') << Rule::LongHostName;
    QTest::newRow("control character") << u"lan\u0001host"_s << Rule::UnknownAddress;
    // The line break is not trimmed away: the text does not turn into the valid name "localhost".
    QTest::newRow("line break") << u"localhost\n"_s << Rule::UnknownAddress;
}

void TestSettingsRules::hopelessHostNamesAreRefused()
{
    QFETCH(QString, text);
    QFETCH(Rule, broken);
    // A resolver that knows every name: only the guard can refuse these.
    QStringList asked;
    const HostLookup knowsAll = [&asked](const QString& name) {
        asked << name;
        return QList<QHostAddress>{QHostAddress(u"10.9.9.7"_s)};
    };
    // First the counter-check: an ordinary name does reach this resolver and is accepted. Without
    // it the refusals below could come from a resolver that never works.
    QCOMPARE(check(u"lanhost"_s, u"a"_s, u"5150"_s, knowsAll).accepted->destination,
             QHostAddress(u"10.9.9.7"_s));
    // Forgets the name asked for in the counter-check, which would otherwise fail the last line.
    asked.clear();
    const Verdict verdict = check(text, u"a"_s, u"5150"_s, knowsAll);
    QVERIFY(!verdict.accepted);
    QCOMPARE(verdict.broken, broken);
    QVERIFY(asked.isEmpty()); // never handed to the system's resolver
}

// No window is needed, but the application object is: its event loop delivers the answer in
// looksUpWithoutWaiting().
QTEST_GUILESS_MAIN(TestSettingsRules)
#include "tst_settingsrules.moc"
