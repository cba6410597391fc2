/*
 * Sends real UDP datagrams over loopback to check UdpSocket and the TriTray station that runs on
 * it. The rows of initTestCase_data() make each test run once per socket path, and currentPath()
 * gives that path to the sockets under test. LoopbackStation binds a station to a free port and
 * records what its receiving socket hears, which includes what the station sends, as its
 * destination is its own machine. The tests send, run the event loop until enough datagrams have
 * arrived, then compare bytes, senders and the calls made on the view.
 */
#include "Cp932.h"
#include "LocalAddress.h"
#include "RecordingView.h"
#include "Settings.h"
#include "TriTray.h"
#include "UdpSocket.h"

#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

// Test data columns look their type up in Qt's meta-type system, so the enum has to be known
// there.
Q_DECLARE_METATYPE(UdpSocket::Path)

namespace {

// The path every case of this file runs on: each one this build holds, in turn.
UdpSocket::Path currentPath()
{
    // The name must match the column added in initTestCase_data(), and a row is only there to
    // fetch while the tests run.
    QFETCH_GLOBAL(UdpSocket::Path, path);
    return path;
}

// Port 0 lets the system choose. The probe closes as it goes out of scope, which leaves the port
// for the caller to bind.
quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress);
    return probe.localPort();
}

// A station on real UDP sockets on loopback, with every datagram its receiving socket
// takes off the wire kept as bytes.
class LoopbackStation
{
public:
    LoopbackStation() : port(freePort())
    {
        auto svr = std::make_unique<UdpSocket>(currentPath());
        svrSoc = svr.get();
        // Connected before the station gets the socket: Qt calls slots in the order of connection,
        // so an arrival is on record before any slot connected later handles it. The raw pointers
        // are kept because ownership moves to the station below.
        QObject::connect(svrSoc, &DatagramSocket::DataArrival, svrSoc, [this] {
            arrived << svrSoc->GetData();
            senders << qMakePair(svrSoc->senderAddress(), svrSoc->senderPort());
        });
        auto cli = std::make_unique<UdpSocket>(currentPath());
        cliSoc = cli.get();
        station = std::make_unique<TriTray>(view, std::move(svr), std::move(cli));
        // Stored before BindSvrSoc(), which is passed no port. The cast keeps the 16 bits: port
        // 40000 goes in as -25536, which turns back into 40000 as a quint16.
        Settings::store(u"127.0.0.1"_s, qint16(port), u"テスト"_s,
                        QHostAddress(QHostAddress::LocalHost));
        station->m_Popup = true;
        bound = station->BindSvrSoc();
    }

    void peerSends(const QByteArray& bytes)
    {
        // Each call uses a new socket, so the source port may change. Closing it right after the
        // write is no loss, as the system already holds the datagram.
        QUdpSocket peer;
        peer.writeDatagram(bytes, QHostAddress::LocalHost, port);
    }

    quint16 port;
    // Declared before the station that is given it, so it is destroyed after it.
    RecordingView view;
    UdpSocket* svrSoc = nullptr;
    UdpSocket* cliSoc = nullptr;
    std::unique_ptr<TriTray> station;
    QList<QByteArray> arrived;
    QList<QPair<QHostAddress, quint16>> senders; // where each arrival came from
    bool bound = false;
};

} // namespace

class TestUdpSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void answersOwnPollOnTheWire();
    void resetsOnTriviaFromPeer();
    void receivesEveryDatagramOfABurst();
    void survivesEmptyAndLargestDatagrams();
    void secondBindOnSamePortFails();
    void everyArrivalCarriesItsSenderAndOwnOnesTheSendingPort();
    void localAddressIsDottedIPv4();
    void oneSendingSocketAndWhereDatagramsCameFrom();
};

void TestUdpSocket::initTestCase_data()
{
    QTest::addColumn<UdpSocket::Path>("path");
    if (UdpSocket::isBuilt(UdpSocket::Path::Linux))
        QTest::newRow("recvmmsg and sendto") << UdpSocket::Path::Linux;
    if (UdpSocket::isBuilt(UdpSocket::Path::Qt))
        QTest::newRow("QUdpSocket") << UdpSocket::Path::Qt;
}

void TestUdpSocket::answersOwnPollOnTheWire()
{
    LoopbackStation s;
    QVERIFY2(s.bound, qPrintable(s.station->bindError()));
    s.station->m_he = 12;
    s.station->SendUsr();
    QTRY_COMPARE_WITH_TIMEOUT(s.arrived.size(), 2, 5000);
    QCOMPARE(s.arrived[0], QByteArray("[US]"));
    // The six escaped bytes are テスト in CP932. The colon also ends the last escape; a hex digit
    // there would be read as part of it.
    QCOMPARE(s.arrived[1], QByteArray("[HE]\x83\x65\x83\x58\x83\x67:12"));
    QCOMPARE(s.view.calls, QStringList{u"SetHeListUser(テスト|12)"_s});
}

void TestUdpSocket::resetsOnTriviaFromPeer()
{
    LoopbackStation s;
    QVERIFY(s.bound);
    s.station->m_he = 5;
    s.peerSends(Cp932::encode(u"[TR]へぇ～\r\n"_s).bytes);
    QTRY_COMPARE_WITH_TIMEOUT(s.arrived.size(), 2, 5000);
    // The first arrival is the trivia itself, the second the station's own answer, its count gone
    // from 5 to 0.
    QCOMPARE(s.arrived[1], QByteArray("[HE]\x83\x65\x83\x58\x83\x67:0"));
    QCOMPARE(s.station->m_he, qint16(0));
    QCOMPARE(s.view.calls.first(), u"ResetHeCounter"_s);
    QVERIFY(s.view.calls.contains(u"setTriviaText(へぇ～\r\n)"_s));
    QCOMPARE(s.view.calls.last(), u"SetHeListUser(テスト|0)"_s);
}

void TestUdpSocket::receivesEveryDatagramOfABurst()
{
    LoopbackStation s;
    QVERIFY(s.bound);
    QUdpSocket peer;
    const int burst = 200; // more than one notification reads at a time
    for (int i = 0; i < burst; ++i)
        peer.writeDatagram("[MS]" + QByteArray::number(i), QHostAddress::LocalHost, s.port);
    QTRY_COMPARE_WITH_TIMEOUT(s.arrived.size(), burst, 10000);
    // Numbered from 0, the last of 200 messages is 199, so the one sent last was also handled
    // last.
    QCOMPARE(s.view.calls.last(), u"insertMessage(%1)"_s.arg(burst - 1));
    // A stream read in pauses goes on being read once it has stopped.
    s.peerSends("[MS]after");
    QTRY_COMPARE_WITH_TIMEOUT(s.arrived.size(), burst + 1, 10000);
    QCOMPARE(s.view.calls.last(), u"insertMessage(after)"_s);
}

void TestUdpSocket::survivesEmptyAndLargestDatagrams()
{
    LoopbackStation s;
    QVERIFY(s.bound);
    s.peerSends(QByteArray());
    // The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header is
    // 65507. The tag takes 4 of them, which leaves 65503 to fill.
    s.peerSends("[MS]" + QByteArray(65507 - 4, '\xff'));
    // Sent last as a marker: an answer to it shows that the station still works after the two
    // extreme datagrams.
    s.peerSends("[US]");
    QTRY_VERIFY_WITH_TIMEOUT(s.arrived.contains(QByteArray("[US]")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(s.view.calls.contains(u"SetHeListUser(テスト|0)"_s), 5000);
    // A null QByteArray equals an empty one, so this finds the datagram without a payload.
    QVERIFY(s.arrived.contains(QByteArray()));
    QVERIFY(std::any_of(s.arrived.cbegin(), s.arrived.cend(),
                        [](const QByteArray& b) { return b.size() == 65507; }));
}

void TestUdpSocket::secondBindOnSamePortFails()
{
    LoopbackStation s;
    QVERIFY(s.bound);
    UdpSocket second(currentPath());
    QVERIFY(!second.Bind(s.port));
    QVERIFY(!second.errorString().isEmpty());
    // Not even a program that asks to share the address gets in.
    QUdpSocket sharing;
    QVERIFY(!sharing.bind(QHostAddress::AnyIPv4, s.port,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
}

void TestUdpSocket::everyArrivalCarriesItsSenderAndOwnOnesTheSendingPort()
{
    LoopbackStation s;
    QVERIFY(s.bound);
    s.station->SendUsr();
    const quint16 sentFrom = s.cliSoc->localPortInUse();
    // The sending socket opens with the first send, so its port is read after SendUsr(), and it
    // must not be the receiving one.
    QVERIFY(sentFrom != 0 && sentFrom != s.port);
    QTRY_COMPARE_WITH_TIMEOUT(s.arrived.size(), 2, 5000);
    QCOMPARE(s.senders.first(), qMakePair(QHostAddress(QHostAddress::LocalHost), sentFrom));

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    peer.writeDatagram("[MS]peer", QHostAddress::LocalHost, s.port);
    QTRY_COMPARE_WITH_TIMEOUT(s.arrived.size(), 3, 5000);
    QCOMPARE(s.senders.last(), qMakePair(QHostAddress(QHostAddress::LocalHost), peer.localPort()));
#ifndef Q_OS_WIN // under Wine, a socket bound to 127.0.0.2 is heard from 127.0.0.1
    // Another sender, then the first again: each arrival tells its own.
    const QHostAddress other(u"127.0.0.2"_s);
    QUdpSocket otherPeer;
    QVERIFY(otherPeer.bind(other, 0));
    otherPeer.writeDatagram("[MS]other", QHostAddress::LocalHost, s.port);
    QTRY_COMPARE_WITH_TIMEOUT(s.arrived.size(), 4, 5000);
    peer.writeDatagram("[MS]peer", QHostAddress::LocalHost, s.port);
    QTRY_COMPARE_WITH_TIMEOUT(s.arrived.size(), 5, 5000);
    // Arrivals 0 and 1 are the station's poll and answer, 2 is the peer, 3 the other sender and 4
    // the peer again. Waiting for each arrival before the next send keeps these places fixed.
    QCOMPARE(s.senders[3], qMakePair(other, otherPeer.localPort()));
    QCOMPARE(s.senders[4], qMakePair(QHostAddress(QHostAddress::LocalHost), peer.localPort()));
#endif
    // Its own poll came back, so the station hears itself.
    QCOMPARE(s.station->health().missedEchoes(), 0);
    QVERIFY(!s.station->health().isActive(HealthNotice::Problem::NoEcho));
}

void TestUdpSocket::localAddressIsDottedIPv4()
{
    QHostAddress address;
    QVERIFY(address.setAddress(UdpSocket::LocalIP()));
    QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
    // With no address to pick from, the result falls back to loopback.
    QCOMPARE(LocalAddress::pick({}), u"127.0.0.1"_s);
}

void TestUdpSocket::oneSendingSocketAndWhereDatagramsCameFrom()
{
    const quint16 port = freePort();
    UdpSocket receiver(currentPath());
    QCOMPARE(receiver.path(), currentPath());
    QVERIFY(receiver.Bind(port));
    QCOMPARE(receiver.localPortInUse(), port);
    QList<std::pair<QHostAddress, quint16>> from;
    connect(&receiver, &DatagramSocket::DataArrival, this, [&] {
        from.append({receiver.senderAddress(), receiver.senderPort()});
    });

    UdpSocket sender(currentPath());
    QCOMPARE(sender.localPortInUse(), quint16(0)); // opened by the first send
    sender.RemoteHost(QHostAddress(QHostAddress::LocalHost));
    sender.RemotePort(port);
    QVERIFY(sender.SendData("[US]"));
    const quint16 sendingPort = sender.localPortInUse();
    QVERIFY(sendingPort != 0);
    QVERIFY(sender.SendData("[US]"));
    QCOMPARE(sender.localPortInUse(), sendingPort); // the same socket for every send

    QTRY_COMPARE_WITH_TIMEOUT(from.size(), 2, 5000);
    for (const auto& [address, senderPort] : from) {
        QCOMPARE(address, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(senderPort, sendingPort);
    }
    sender.Close();
    receiver.Close();
    // Port 0 again means that no socket is open, as before the first send.
    QCOMPARE(sender.localPortInUse(), quint16(0));
    QCOMPARE(receiver.localPortInUse(), quint16(0));
}

QTEST_GUILESS_MAIN(TestUdpSocket)
#include "tst_udpsocket.moc"
