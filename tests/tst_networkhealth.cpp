#include "Cp932.h"
#include "LocalAddress.h"
#include "MemoryLan.h"
#include "MockClock.h"
#include "RecordingView.h"
#include "Settings.h"
#include "TriTray.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {
constexpr quint16 kPort = 5150;
const QHostAddress kSubnetBroadcast(u"10.9.9.255"_s);

QList<QNetworkAddressEntry> machineOn(const QString& ip)
{
    QNetworkAddressEntry entry;
    entry.setIp(QHostAddress(ip));
    entry.setNetmask(QHostAddress(u"255.255.255.0"_s));
    entry.setBroadcast(kSubnetBroadcast);
    return {entry};
}

void storeSettings(const QString& destination, const QString& user = u"太郎"_s)
{
    Settings::store(destination, kPort, user, QHostAddress(destination));
}

// A station on its own machine of the in-memory LAN, on a clock the test moves on.
struct Machine
{
    Machine(MemoryLan& lan, const QString& ip)
        : address(ip), station(view, lan.socket(address), lan.socket(address))
    {
        station.health().setNetwork([ip] { return machineOn(ip); });
        station.setClock(clock);
        station.m_Popup = false;
        bound = station.BindSvrSoc();
    }

    QHostAddress address;
    MockClock clock;
    RecordingView view;
    TriTray station;
    bool bound = false;
};

void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// One poll of the station, and everything it brings about on the LAN.
void poll(Machine& m)
{
    m.station.SendUsr();
    settle();
}

} // namespace

class TestNetworkHealth : public QObject
{
    Q_OBJECT

private slots:
    void lostEchoIsToldOnceAfterTwoPollsAndEndsWhenItReturns();
    void onlyDestinationsThatEchoAreCheckedForTheEcho_data();
    void onlyDestinationsThatEchoAreCheckedForTheEcho();
    void aloneIsToldOnceAfterTwoPollPeriodsAndEndsWithAnotherStation();
    void theNoticeSaysWhereTheStationSends_data();
    void theNoticeSaysWhereTheStationSends();
    void ownDatagramsAreNotAnotherStation();
    void aReceiverThatCannotTellSendersJudgesNothing();
    void sameNameIsToldOnBothStationsAndEndsWhenTheOtherLeaves();
    void sameNameIsOneNameAsItTravels_data();
    void sameNameIsOneNameAsItTravels();
    void multicastDestinationJoinsAndReachesOnlyMembers_data();
    void multicastDestinationJoinsAndReachesOnlyMembers();
    void destinationOnThisMachineIsToldOnceAnotherMachineIsHeard_data();
    void destinationOnThisMachineIsToldOnceAnotherMachineIsHeard();
    void destinationOnThisMachineIsNotToldWithoutAnotherMachine();
};

void TestNetworkHealth::lostEchoIsToldOnceAfterTwoPollsAndEndsWhenItReturns()
{
    storeSettings(u"10.9.9.255"_s);
    MemoryLan lan;
    lan.dropOwnEcho = true;
    Machine m(lan, u"10.9.9.1"_s);
    QVERIFY(m.bound);
    // Another station is there and answers: the station is deaf to itself only.
    lan.inject("[HE]花子:0", kPort, QHostAddress(u"10.9.9.2"_s), 40000);
    settle();

    poll(m);
    m.clock.advance(NetworkHealth::kEchoWaitMs - 1);
    QCOMPARE(m.station.health().missedEchoes(), 0); // still on its way
    m.clock.advance(1);
    QCOMPARE(m.station.health().missedEchoes(), 1);
    QVERIFY(m.view.health.isEmpty()); // one lost poll may be bad luck
    poll(m);
    m.clock.advance(NetworkHealth::kEchoWaitMs);
    QCOMPARE(m.view.health, QStringList{u"began(NoEcho)"_s});
    poll(m);
    m.clock.advance(NetworkHealth::kEchoWaitMs);
    QCOMPARE(m.station.health().missedEchoes(), 3);
    QCOMPARE(m.view.health, QStringList{u"began(NoEcho)"_s}); // told once, not every poll

    const HealthNotice& notice = m.view.notices.first();
    QCOMPARE(notice.problem, HealthNotice::Problem::NoEcho);
    QCOMPARE(notice.target, u"10.9.9.255"_s);
    QCOMPARE(notice.resolvedTarget, QString());
    QCOMPARE(notice.port, qint16(5150));
    QVERIFY(!notice.multicast);
    QCOMPARE(notice.suggestedBroadcast, u"10.9.9.255"_s);

    lan.dropOwnEcho = false;
    poll(m);
    QCOMPARE(m.view.health, (QStringList{u"began(NoEcho)"_s, u"ended(NoEcho)"_s}));
    QVERIFY(!m.station.health().isActive(HealthNotice::Problem::NoEcho));
    // Nothing went out because of it: three polls, and the answer to the one that returned.
    QCOMPARE(lan.sentTexts(),
             (QStringList{u"[US]"_s, u"[US]"_s, u"[US]"_s, u"[US]"_s, u"[HE]太郎:0"_s}));
}

void TestNetworkHealth::onlyDestinationsThatEchoAreCheckedForTheEcho_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("told");

    QTest::newRow("the subnet's broadcast echoes") << u"10.9.9.255"_s << u"began(NoEcho)"_s;
    QTest::newRow("the limited broadcast echoes") << u"255.255.255.255"_s << u"began(NoEcho)"_s;
    QTest::newRow("a multicast group echoes") << u"239.255.42.99"_s << u"began(NoEcho)"_s;
    QTest::newRow("the machine's own address echoes") << u"10.9.9.1"_s << u"began(NoEcho)"_s;
    QTest::newRow("loopback echoes") << u"127.0.0.1"_s << u"began(NoEcho)"_s;
    // There the echo check has nothing to say, and the next check takes over.
    QTest::newRow("another host on the subnet never echoes") << u"10.9.9.7"_s << u"began(Alone)"_s;
    QTest::newRow("a host elsewhere never echoes") << u"192.0.2.9"_s << u"began(Alone)"_s;
}

void TestNetworkHealth::onlyDestinationsThatEchoAreCheckedForTheEcho()
{
    QFETCH(QString, destination);
    QFETCH(QString, told);
    storeSettings(destination);
    MemoryLan lan;
    lan.dropOwnEcho = true;
    Machine m(lan, u"10.9.9.1"_s);
    for (int i = 0; i < 2; ++i) {
        poll(m);
        m.clock.advance(NetworkHealth::kEchoWaitMs);
    }
    QCOMPARE(m.view.health, QStringList{told});
}

void TestNetworkHealth::aloneIsToldOnceAfterTwoPollPeriodsAndEndsWithAnotherStation()
{
    storeSettings(u"10.9.9.255"_s);
    MemoryLan lan;
    Machine m(lan, u"10.9.9.1"_s);
    poll(m);
    QVERIFY(m.view.health.isEmpty()); // one poll period is not enough to say so
    poll(m);
    QCOMPARE(m.view.health, QStringList{u"began(Alone)"_s});
    poll(m);
    QCOMPARE(m.view.health, QStringList{u"began(Alone)"_s});

    const HealthNotice& notice = m.view.notices.first();
    QCOMPARE(notice.problem, HealthNotice::Problem::Alone);
    QCOMPARE(notice.target, u"10.9.9.255"_s);
    QCOMPARE(notice.port, qint16(5150));
    QVERIFY(!notice.multicast);
    QCOMPARE(notice.suggestedBroadcast, u"10.9.9.255"_s);

    lan.inject("[US]", kPort, QHostAddress(u"10.9.9.2"_s), 40000);
    settle();
    QCOMPARE(m.view.health, (QStringList{u"began(Alone)"_s, u"ended(Alone)"_s}));
    poll(m);
    poll(m);
    QCOMPARE(m.view.health, (QStringList{u"began(Alone)"_s, u"ended(Alone)"_s}));
}

void TestNetworkHealth::theNoticeSaysWhereTheStationSends_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("networkBroadcast");
    QTest::addColumn<QString>("resolvedTarget");
    QTest::addColumn<bool>("multicast");
    QTest::addColumn<QString>("suggestedBroadcast");

    QTest::newRow("a broadcast address as typed")
        << u"10.9.9.255"_s << u"10.9.9.255"_s << true << QString() << false << u"10.9.9.255"_s;
    QTest::newRow("a host name, with the address it stood for")
        << u"lan-bcast"_s << u"10.9.9.255"_s << true << u"10.9.9.255"_s << false << u"10.9.9.255"_s;
    QTest::newRow("a multicast group")
        << u"239.255.42.99"_s << u"239.255.42.99"_s << true << QString() << true << u"10.9.9.255"_s;
    QTest::newRow("a network without a broadcast address suggests none")
        << u"255.255.255.255"_s << u"255.255.255.255"_s << false << QString() << false << QString();
}

void TestNetworkHealth::theNoticeSaysWhereTheStationSends()
{
    QFETCH(QString, typed);
    QFETCH(QString, destination);
    QFETCH(bool, networkBroadcast);
    QFETCH(QString, resolvedTarget);
    QFETCH(bool, multicast);
    QFETCH(QString, suggestedBroadcast);
    Settings::store(typed, kPort, u"太郎"_s, QHostAddress(destination));
    MemoryLan lan;
    Machine m(lan, u"10.9.9.1"_s);
    if (!networkBroadcast) {
        m.station.health().setNetwork([] {
            QList<QNetworkAddressEntry> entries = machineOn(u"10.9.9.1"_s);
            entries.first().setBroadcast(QHostAddress());
            return entries;
        });
    }
    poll(m);
    poll(m);
    QCOMPARE(m.view.health, QStringList{u"began(Alone)"_s});
    const HealthNotice& notice = m.view.notices.first();
    QCOMPARE(notice.target, typed);
    QCOMPARE(notice.resolvedTarget, resolvedTarget);
    QCOMPARE(notice.port, qint16(kPort));
    QCOMPARE(notice.multicast, multicast);
    QCOMPARE(notice.suggestedBroadcast, suggestedBroadcast);
}

void TestNetworkHealth::ownDatagramsAreNotAnotherStation()
{
    // The station's own counts and messages come back under its own name from its own
    // machine; a peer on the same machine but another port is somebody else.
    storeSettings(u"10.9.9.255"_s);
    MemoryLan lan;
    Machine m(lan, u"10.9.9.1"_s);
    m.station.SendTri(u"x"_s);
    m.station.SendMessage();
    poll(m);
    poll(m);
    QCOMPARE(m.view.health, QStringList{u"began(Alone)"_s});
    lan.inject(Cp932::encode(u"[HE]太郎:1"_s).bytes, kPort, m.address, 40000);
    settle();
    QCOMPARE(m.view.health,
             (QStringList{u"began(Alone)"_s, u"ended(Alone)"_s, u"began(SameName)"_s}));
}

void TestNetworkHealth::aReceiverThatCannotTellSendersJudgesNothing()
{
    // Its own poll does come back, unrecognised: that must not read as deaf, or as alone.
    storeSettings(u"10.9.9.255"_s);
    MemoryLan lan;
    lan.hideSenders = true;
    Machine m(lan, u"10.9.9.1"_s);
    // Polls closer together than the echo wait: each one finds the last still out.
    for (int i = 0; i < 3; ++i)
        poll(m);
    QCOMPARE(m.view.health, QStringList{});
    QCOMPARE(m.station.health().missedEchoes(), 0);
}

void TestNetworkHealth::sameNameIsToldOnBothStationsAndEndsWhenTheOtherLeaves()
{
    storeSettings(u"10.9.9.255"_s); // both stations go by 太郎
    MemoryLan lan;
    Machine a(lan, u"10.9.9.1"_s);
    auto b = std::make_unique<Machine>(lan, u"10.9.9.2"_s);
    QVERIFY(a.bound && b->bound);
    poll(a); // both answer, and each hears the other's count
    QCOMPARE(a.view.health, QStringList{u"began(SameName)"_s});
    QCOMPARE(b->view.health, QStringList{u"began(SameName)"_s});
    QCOMPARE(a.view.notices.first().otherStation, u"10.9.9.2"_s);
    QCOMPARE(b->view.notices.first().otherStation, u"10.9.9.1"_s);
    QCOMPARE(a.view.notices.first().userName, u"太郎"_s);

    poll(*b);
    poll(a);
    poll(a);
    QCOMPARE(a.view.health, QStringList{u"began(SameName)"_s}); // once, for as long as it lasts

    b.reset(); // the other one leaves
    poll(a);
    QCOMPARE(a.view.health, QStringList{u"began(SameName)"_s});
    poll(a);
    QCOMPARE(a.view.health, (QStringList{u"began(SameName)"_s, u"ended(SameName)"_s}));
}

void TestNetworkHealth::sameNameIsOneNameAsItTravels_data()
{
    QTest::addColumn<QString>("name");  // as typed here
    QTest::addColumn<QString>("other"); // as typed on the other station

    // Every character that comes back from code page 932 as another one (¥ as \, 〜 as ～,
    // and whatever else the conversion folds), found by sending each one of the BMP
    // there and back: a name with any of them reaches the other station changed.
    int folded = 0;
    for (char32_t code = 0x20; code <= 0xFFFF; ++code) {
        const QChar ch{char16_t(code)};
        if (ch.isSurrogate() || ch.category() == QChar::Other_Control || ch == u':')
            continue; // no name holds them
        const QString typed(ch);
        const Cp932::Encoded wire = Cp932::encode(typed);
        if (!wire.ok())
            continue;
        const QString back = Cp932::decode(wire.bytes);
        if (back == typed)
            continue;
        ++folded;
        const QString name = u"山田%1太郎"_s.arg(typed);
        QTest::addRow("U+%04X %s, typed the same there", uint(code), qPrintable(typed))
            << name << name;
        QTest::addRow("U+%04X %s, typed there as %s", uint(code), qPrintable(typed),
                      qPrintable(back))
            << name << u"山田%1太郎"_s.arg(back);
    }
    // At least the look-alikes Japanese users type (¥ ‾ 〜 − ‖ ¢ £ ¬ —) are among them.
    QVERIFY(folded >= 9);
}

void TestNetworkHealth::sameNameIsOneNameAsItTravels()
{
    QFETCH(QString, name);
    QFETCH(QString, other);

    storeSettings(u"10.9.9.255"_s, name);
    MemoryLan lan;
    Machine m(lan, u"10.9.9.1"_s);
    QVERIFY(m.bound);
    // The other station's count, as it sends it.
    lan.inject(Cp932::encode(u"[HE]%1:3"_s.arg(other)).bytes, kPort, QHostAddress(u"10.9.9.2"_s),
               40000);
    settle();
    QCOMPARE(m.view.health, QStringList{u"began(SameName)"_s});
    QCOMPARE(m.view.notices.first().otherStation, u"10.9.9.2"_s);
    QCOMPARE(m.view.notices.first().userName, name); // told as the user typed it
}

void TestNetworkHealth::multicastDestinationJoinsAndReachesOnlyMembers_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("group");

    // Only members hear a group; everybody on the port hears a broadcast.
    QTest::newRow("a multicast group is joined") << u"239.255.42.99"_s << true;
    QTest::newRow("a broadcast address is not") << u"10.9.9.255"_s << false;
}

void TestNetworkHealth::multicastDestinationJoinsAndReachesOnlyMembers()
{
    QFETCH(QString, destination);
    QFETCH(bool, group);
    storeSettings(destination);
    MemoryLan lan;
    RecordingView view;
    auto svr = lan.socket(QHostAddress(u"10.9.9.1"_s));
    auto cli = lan.socket(QHostAddress(u"10.9.9.1"_s));
    auto* svrSoc = static_cast<MemorySocket*>(svr.get());
    auto* cliSoc = static_cast<MemorySocket*>(cli.get());
    TriTray station(view, std::move(svr), std::move(cli));
    QVERIFY(station.BindSvrSoc());
    // A station left on broadcast listens on the same port and joins nothing.
    auto outsider = lan.socket(QHostAddress(u"10.9.9.3"_s));
    QList<QByteArray> outsiderGot;
    connect(outsider.get(), &DatagramSocket::DataArrival, this,
            [&] { outsiderGot << outsider->GetData(); });
    QVERIFY(outsider->Bind(kPort));

    const QString own = LocalAddress::ipv4();
    const QHostAddress local = own == u"127.0.0.1" ? QHostAddress() : QHostAddress(own);
    if (group) {
        QCOMPARE(svrSoc->joinedGroups, QList<QHostAddress>{QHostAddress(destination)});
        QCOMPARE(svrSoc->joinedOn, local);
        QCOMPARE(cliSoc->multicastFrom, local);
        QCOMPARE(cliSoc->multicastTtl, TriTray::kMulticastTtl);
    } else {
        QVERIFY(svrSoc->joinedGroups.isEmpty());
        QCOMPARE(cliSoc->multicastTtl, 0);
    }
    station.m_he = 3;
    station.SendUsr();
    settle();
    // The member answers its own poll, on the wire unchanged.
    QCOMPARE(lan.sentTexts(), (QStringList{u"[US]"_s, u"[HE]太郎:3"_s}));
    QCOMPARE(view.calls, QStringList{u"SetHeListUser(太郎|3)"_s});
    for (const MemoryLan::Sent& sent : std::as_const(lan.sent))
        QCOMPARE(sent.host, QHostAddress(destination));
    QCOMPARE(outsiderGot.isEmpty(), group);
}

void TestNetworkHealth::destinationOnThisMachineIsToldOnceAnotherMachineIsHeard_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("told");

    QTest::newRow("the address the dialog offers: the machine's own")
        << u"10.9.9.1"_s << u"10.9.9.1"_s << true;
    QTest::newRow("the own address on the machine's other network")
        << u"192.168.7.3"_s << u"192.168.7.3"_s << true;
    QTest::newRow("0.0.0.0") << u"0.0.0.0"_s << u"0.0.0.0"_s << true;
    QTest::newRow("127.0.0.1") << u"127.0.0.1"_s << u"127.0.0.1"_s << true;
    QTest::newRow("anywhere in 127.0.0.0/8") << u"127.1.2.3"_s << u"127.1.2.3"_s << true;
    QTest::newRow("localhost, a name for loopback") << u"localhost"_s << u"127.0.0.1"_s << true;
    // Each of these can reach another machine.
    QTest::newRow("the network's broadcast address") << u"10.9.9.255"_s << u"10.9.9.255"_s << false;
    QTest::newRow("the limited broadcast") << u"255.255.255.255"_s << u"255.255.255.255"_s << false;
    QTest::newRow("a multicast group") << u"239.255.42.99"_s << u"239.255.42.99"_s << false;
    QTest::newRow("another host") << u"10.9.9.7"_s << u"10.9.9.7"_s << false;
}

void TestNetworkHealth::destinationOnThisMachineIsToldOnceAnotherMachineIsHeard()
{
    QFETCH(QString, typed);
    QFETCH(QString, destination);
    QFETCH(bool, told);
    Settings::store(typed, kPort, u"山田太郎"_s, QHostAddress(destination));
    MemoryLan lan;
    Machine m(lan, u"10.9.9.1"_s);
    // Two networks; the other stations are on the first one.
    m.station.health().setNetwork([] {
        QNetworkAddressEntry second;
        second.setIp(QHostAddress(u"192.168.7.3"_s));
        second.setNetmask(QHostAddress(u"255.255.255.0"_s));
        second.setBroadcast(QHostAddress(u"192.168.7.255"_s));
        return machineOn(u"10.9.9.1"_s) << second;
    });
    m.station.health().start();
    poll(m); // it hears itself, as on its own it always does
    QVERIFY(m.view.health.isEmpty());

    const QHostAddress other(u"10.9.9.2"_s);
    lan.inject(Cp932::encode(u"[HE]佐々木小次郎:3"_s).bytes, kPort, other, 40000);
    settle();
    const QStringList expected = told ? QStringList{u"began(OnlyThisMachine)"_s} : QStringList{};
    QCOMPARE(m.view.health, expected);
    // Told once, for as long as the run lasts: the settings do not change.
    lan.inject("[US]", kPort, other, 40000);
    lan.inject(Cp932::encode(u"[HE]Suzuki Ichiro:1"_s).bytes, kPort, QHostAddress(u"10.9.9.3"_s),
               40000);
    settle();
    poll(m);
    poll(m);
    QCOMPARE(m.view.health, expected);
    if (!told)
        return;
    const HealthNotice& notice = m.view.notices.first();
    QCOMPARE(notice.problem, HealthNotice::Problem::OnlyThisMachine);
    QCOMPARE(notice.target, typed);
    QCOMPARE(notice.resolvedTarget, typed == destination ? QString() : destination);
    QCOMPARE(notice.port, qint16(kPort));
    QVERIFY(!notice.multicast);
    QCOMPARE(notice.suggestedBroadcast, u"10.9.9.255"_s); // where the others were heard
    // What it sends stays as typed.
    for (const MemoryLan::Sent& sent : std::as_const(lan.sent))
        QCOMPARE(sent.host, QHostAddress(destination));
}

void TestNetworkHealth::destinationOnThisMachineIsNotToldWithoutAnotherMachine()
{
    Settings::store(u"10.9.9.1"_s, kPort, u"山田太郎"_s, QHostAddress(u"10.9.9.1"_s));
    MemoryLan lan;
    Machine m(lan, u"10.9.9.1"_s);
    // Its own datagrams, and a station on the same machine, which does hear it.
    m.station.SendTri(u"へぇ"_s);
    lan.inject(Cp932::encode(u"[HE]佐々木小次郎:0"_s).bytes, kPort, m.address, 40000);
    lan.inject("[US]", kPort, QHostAddress(QHostAddress::LocalHost), 40001);
    settle();
    for (int i = 0; i < 3; ++i)
        poll(m);
    QVERIFY2(!m.view.health.contains(u"began(OnlyThisMachine)"_s),
             qPrintable(m.view.health.join(u' ')));
}

QTEST_GUILESS_MAIN(TestNetworkHealth)
#include "tst_networkhealth.moc"