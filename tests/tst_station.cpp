/*
 * Drives a whole station without network or windows: datagrams are put into an in-memory LAN, and
 * the tests compare what the station sent and which calls its view received. The LAN also hands
 * the station its own datagrams, so a send can cause an answer, and the order of the recorded
 * texts is part of the result. Deliveries wait in Qt's event queue, so nothing arrives until the
 * events are processed; the sends themselves are recorded at once. The settings are shared by the
 * whole program, so each test stores those it needs before the station binds. Load(), which asks
 * for settings, binds and starts the poll timer, is tested with a recording host in place of the
 * dialogs.
 */
#include "Cp932.h"
#include "MemoryLan.h"
#include "MockClock.h"
#include "RecordingView.h"
#include "Settings.h"
#include "TriTray.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
constexpr quint16 kPort = 5150;
}

// One station on an in-memory LAN, with its windows replaced by a recorder.
class StationFixture
{
public:
    // On the system's clock unless given one the test moves on.
    explicit StationFixture(Clock* clock = nullptr) : station(view, lan.socket(), lan.socket())
    {
        // Set before anything can start the poll timer. The station is given a reference, so a
        // test has to declare its clock before the fixture to have it destroyed after the station.
        if (clock)
            station.setClock(*clock);
        // BindSvrSoc() takes no port, so the settings must be stored first. They also replace
        // whatever the previous test stored, such as another port or user name.
        Settings::store(u"10.9.9.255"_s, kPort, u"太郎"_s, QHostAddress(u"10.9.9.255"_s));
        // Load() would turn this on, but most tests do not call it, so the fixture sets the flag
        // itself.
        station.m_Popup = true;
        station.BindSvrSoc();
    }

    // Runs queued deliveries, and the sends they cause, until the LAN is quiet.
    void settle()
    {
        // One pass is not enough: a delivered [US] makes the station send a [HE], whose delivery
        // is queued in turn. Twenty passes leave ample room for such chains and, unlike a loop
        // until nothing is left, always end.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    // Brings in a datagram as if another station had sent it, and returns when the answers to it
    // have been delivered too. The port has to be the one the station is bound to.
    void receive(const QByteArray& bytes)
    {
        lan.inject(bytes, kPort);
        settle();
    }

    // The order of the members matters: the station is built from the other two, so they have to
    // exist before it and are destroyed after it.
    MemoryLan lan;
    RecordingView view;
    TriTray station;
};

class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void pollIsAnsweredWithOneCount();
    void ownPollIsAnswered();
    void triviaResetsAnnouncesAndPopsUpInOrder_data();
    void triviaResetsAnnouncesAndPopsUpInOrder();
    void countGoesToResultBar();
    void userNameLengthAtTheEdge_data();
    void userNameLengthAtTheEdge();
    void messageGoesOnTopOfLog();
    void sharingSendsTriviaThenAnnouncement();
    void thanksGoesOutInCodePage932();
    void everyDatagramGoesToTheConfiguredDestination();
    void malformedDatagramsAreDropped_data();
    void malformedDatagramsAreDropped();
    void survivesRandomDatagrams();
    void failedSendIsReportedAndNextSendTriesAgain();
    void unsendableTriviaIsReportedAndNotAnnounced_data();
    void unsendableTriviaIsReportedAndNotAnnounced();
    void startUpRunsInOrderAndSendsNothing();
    void bindFailureAsksForSettingsAgain();
    void popupFlagKeepsTheMenuChoiceThroughTheBindLoop_data();
    void popupFlagKeepsTheMenuChoiceThroughTheBindLoop();
    void pollTimerIsPreciseAndFirstTicksOneIntervalOn();
    void pollTimerPollsEveryIntervalOfItsClock();
};

void TestStation::pollIsAnsweredWithOneCount()
{
    StationFixture f;
    f.station.m_he = 7;
    f.receive("[US]");
    // Exactly one answer, with the current count. The station then hears that answer itself, and
    // this is how its own count gets to the view in the next line.
    QCOMPARE(f.lan.sentTexts(), QStringList{u"[HE]太郎:7"_s});
    QCOMPARE(f.view.calls, QStringList{u"SetHeListUser(太郎|7)"_s});
}

void TestStation::ownPollIsAnswered()
{
    StationFixture f;
    f.station.SendUsr();
    f.settle();
    // The station hears its own poll and answers it like any other, so a user alone on the LAN is
    // listed too.
    QCOMPARE(f.lan.sentTexts(), (QStringList{u"[US]"_s, u"[HE]太郎:0"_s}));
}

void TestStation::triviaResetsAnnouncesAndPopsUpInOrder_data()
{
    QTest::addColumn<bool>("popup");
    QTest::addColumn<QStringList>("calls");

    // The text is set only after the windows are shown, and the count comes last because it
    // travels over the LAN first.
    QTest::newRow("pop-up on shows the set, then the text")
        << true << QStringList{u"ResetHeCounter"_s,       u"showMessageLog"_s,
                               u"showResultBar"_s,        u"showReactionPanel"_s,
                               u"showTriviaDialog"_s,     u"setTriviaText(一行目\r\n二行目)"_s,
                               u"SetHeListUser(太郎|0)"_s};
    QTest::newRow("pop-up off shows nothing")
        << false << QStringList{u"ResetHeCounter"_s, u"SetHeListUser(太郎|0)"_s};
}

void TestStation::triviaResetsAnnouncesAndPopsUpInOrder()
{
    QFETCH(bool, popup);
    QFETCH(QStringList, calls);
    StationFixture f;
    f.station.m_Popup = popup;
    // A count other than 0, so that the reset by the trivia shows both in the member and in the
    // [HE] sent out.
    f.station.m_he = 20;
    f.receive(Cp932::encode(u"[TR]一行目\r\n二行目"_s).bytes);
    QCOMPARE(f.station.m_he, qint16(0));
    QCOMPARE(f.lan.sentTexts(), QStringList{u"[HE]太郎:0"_s});
    // The count the station sent comes back only after the trivia handler has returned.
    QCOMPARE(f.view.calls, calls);
}

void TestStation::countGoesToResultBar()
{
    StationFixture f;
    f.receive(Cp932::encode(u"[HE]花子:3"_s).bytes);
    // The name ends at the first colon and the count at the second; what follows is ignored, so
    // this reads as a count of 1 from "a".
    f.receive("[HE]a:1:2");
    QCOMPARE(f.view.calls, (QStringList{u"SetHeListUser(花子|3)"_s, u"SetHeListUser(a|1)"_s}));
    QVERIFY(f.lan.sent.isEmpty());
}

void TestStation::userNameLengthAtTheEdge_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("counted");

    QTest::newRow("256 letters are counted") << QString(256, u'a') << true;
    QTest::newRow("257 letters are dropped") << QString(257, u'a') << false;
    // These 256 characters take 512 bytes in code page 932 and are still counted, so the limit is
    // on characters, the same 256 that SettingsRules allows for a user name.
    QTest::newRow("256 kanji are counted") << QString(256, u'漢') << true;
    QTest::newRow("257 kanji are dropped") << QString(257, u'漢') << false;
    QTest::newRow("a whole datagram of name is dropped") << QString(65000, u'a') << false;
}

void TestStation::userNameLengthAtTheEdge()
{
    QFETCH(QString, user);
    QFETCH(bool, counted);
    StationFixture f;
    f.receive(Cp932::encode(u"[HE]"_s + user + u":3"_s).bytes);
    const QStringList expected =
        counted ? QStringList{u"SetHeListUser(%1|3)"_s.arg(user)} : QStringList{};
    QCOMPARE(f.view.calls, expected);
    // A count is only shown, never answered; otherwise stations would go on answering each other
    // without end.
    QVERIFY(f.lan.sent.isEmpty());
}

void TestStation::messageGoesOnTopOfLog()
{
    StationFixture f;
    f.receive("[MS]");
    // Two things at once: an empty message is still entered, and markup reaches the view unchanged
    // as plain characters.
    f.receive("[MS]<b>x</b>");
    QCOMPARE(f.view.calls, (QStringList{u"insertMessage()"_s, u"insertMessage(<b>x</b>)"_s}));
}

void TestStation::sharingSendsTriviaThenAnnouncement()
{
    StationFixture f;
    // The text starts with a tag of its own. Only the first tag of a datagram counts, so this
    // arrives as trivia whose text begins with [US], not as a poll.
    f.station.SendTri(u"[US]で始まる\r\nネタ"_s);
    f.settle();
    QCOMPARE(f.lan.sentTexts(),
             (QStringList{u"[TR][US]で始まる\r\nネタ"_s,
                          u"[MS]太郎様より新しいトリビアを頂戴しました。"_s, u"[HE]太郎:0"_s}));
    QCOMPARE(f.view.calls.last(), u"SetHeListUser(太郎|0)"_s);
    QVERIFY(f.view.calls.contains(u"insertMessage(太郎様より新しいトリビアを頂戴しました。)"_s));
}

void TestStation::thanksGoesOutInCodePage932()
{
    StationFixture f;
    f.station.SendMessage();
    // There is no settle() here: the datagram is on record as soon as SendMessage() returns.
    QCOMPARE(f.lan.sent.size(), 1);
    const QByteArray bytes = f.lan.sent.first().bytes;
    // 0x81 0x60 is the ～ of the text in code page 932. The raw bytes are checked as well, because
    // encoding and decoding with the same wrong table would still give back the right text.
    QVERIFY(bytes.contains("\x81\x60"));
    QCOMPARE(Cp932::decode(bytes), u"[MS]太郎様、満へぇ～ありがとうございます。"_s);
}

void TestStation::everyDatagramGoesToTheConfiguredDestination()
{
    StationFixture f;
    f.station.SendUsr();
    f.station.SendHe();
    f.station.SendTri(u"x"_s);
    f.station.SendMessage();
    // One datagram each from SendUsr(), SendHe() and SendMessage(), and two from SendTri(), the
    // trivia and its announcement. Deliveries have not run, so no answers are among them.
    QCOMPARE(f.lan.sent.size(), 5);
    for (const MemoryLan::Sent& sent : f.lan.sent) {
        QCOMPARE(sent.host, QHostAddress(u"10.9.9.255"_s));
        QCOMPARE(sent.port, kPort);
    }
}

void TestStation::malformedDatagramsAreDropped_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("count without colon") << QByteArray("[HE]abc");
    QTest::newRow("count 21") << QByteArray("[HE]a:21");
    QTest::newRow("negative count") << QByteArray("[HE]a:-1");
    // An empty count must be dropped and not read as 0, which would be a valid count.
    QTest::newRow("empty count") << QByteArray("[HE]a:");
    QTest::newRow("letters for count") << QByteArray("[HE]a:abc");
    QTest::newRow("exponent count") << QByteArray("[HE]a:1e3");
    // The digits of a count have to be ASCII, unlike those of a port typed into the settings.
    QTest::newRow("full-width count") << Cp932::encode(u"[HE]a:３"_s).bytes;
    QTest::newRow("no tag") << QByteArray("hello");
    QTest::newRow("lower-case tag") << QByteArray("[us]");
    QTest::newRow("blank before tag") << QByteArray(" [US]");
    QTest::newRow("empty datagram") << QByteArray();
    // The size is given because the text would otherwise end at the first NUL and repeat the empty
    // datagram above.
    QTest::newRow("NUL bytes") << QByteArray("\0\0\0\0\0", 5);
    QTest::newRow("invalid code page 932") << QByteArray("\xff\xfe\x81");
    QTest::newRow("largest datagram, no tag") << QByteArray(65507, 'x');
    // The tag, name and colon take 6 bytes, and 6 + 65501 = 65507, the most a datagram can hold.
    // So many digits must not overflow into a count that looks valid.
    QTest::newRow("largest datagram, count") << QByteArray("[HE]a:") + QByteArray(65501, '9');
}

void TestStation::malformedDatagramsAreDropped()
{
    QFETCH(QByteArray, bytes);
    StationFixture f;
    f.receive(bytes);
    QVERIFY(f.view.calls.isEmpty());
    QVERIFY(f.lan.sent.isEmpty());
    f.receive("[US]"); // and it is still there
    QCOMPARE(f.lan.sentTexts(), QStringList{u"[HE]太郎:0"_s});
}

void TestStation::survivesRandomDatagrams()
{
    // Whatever arrives, tags with random tails included, the station reads it and goes on.
    StationFixture f;
    // A fixed seed gives the same datagrams on each run, so a failure can be repeated.
    QRandomGenerator random(20261220);
    const QList<QByteArray> tags = {"[TR]", "[HE]", "[MS]", "[US]", "", "[H", "[HE]a:"};
    for (int i = 0; i < 3000; ++i) {
        QByteArray bytes = tags[random.bounded(int(tags.size()))];
        // bounded() excludes its upper limit: most tails have 0 to 39 bytes, and every hundredth
        // may have up to 64999, which with the longest tag still fits into a datagram.
        const int length = random.bounded(i % 100 == 0 ? 65000 : 40);
        for (int b = 0; b < length; ++b)
            bytes.append(char(random.bounded(256)));
        f.lan.inject(bytes, kPort);
    }
    f.settle();
    // Random bytes after [US] or [TR] can make the station answer, so what it has sent so far is
    // dropped before the final check.
    f.lan.sent.clear();
    // Set only now, because a random [TR] would have put the count back to 0.
    f.station.m_he = 4;
    f.receive("[US]");
    QCOMPARE(f.lan.sentTexts(), QStringList{u"[HE]太郎:4"_s});
}

void TestStation::failedSendIsReportedAndNextSendTriesAgain()
{
    StationFixture f;
    QSignalSpy failed(&f.station, &TriTray::sendFailed);
    f.lan.failSends = true;
    f.station.SendUsr();
    QCOMPARE(failed.size(), 1);
    const auto failure = failed.first().first().value<SendFailure>();
    QCOMPARE(failure.reason, SendFailure::Reason::NotSent);
    QCOMPARE(failure.host, u"10.9.9.255"_s);
    // The port in the failure is a signed 16-bit number, and QCOMPARE wants the same type on both
    // sides.
    QCOMPARE(failure.port, qint16(5150));
    QCOMPARE(failure.systemReason, u"Network unreachable"_s);
    f.lan.failSends = false;
    f.station.SendUsr();
    QCOMPARE(f.lan.sentTexts(), QStringList{u"[US]"_s});
    // Still the one report from before: a send that works reports nothing.
    QCOMPARE(failed.size(), 1);
}

void TestStation::unsendableTriviaIsReportedAndNotAnnounced_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<SendFailure::Reason>("reason");
    QTest::addColumn<uint>("character");
    QTest::addColumn<qsizetype>("bytes");

    QTest::newRow("character code page 932 cannot write")
        << u"ok😀"_s << SendFailure::Reason::Unwritable << uint(U'😀') << qsizetype(0);
    // The tag [TR] takes 4 of the bytes, so 65504 letters make a datagram of 65508, one more than
    // the limit.
    QTest::newRow("one byte too long for a datagram")
        << QString(65507 - 4 + 1, u'a') << SendFailure::Reason::TooLong << 0u << qsizetype(65508);
}

void TestStation::unsendableTriviaIsReportedAndNotAnnounced()
{
    QFETCH(QString, text);
    QFETCH(SendFailure::Reason, reason);
    QFETCH(uint, character);
    QFETCH(qsizetype, bytes);
    StationFixture f;
    QSignalSpy failed(&f.station, &TriTray::sendFailed);
    f.station.SendTri(text);
    // Neither the trivia nor its announcement went out, as the others would otherwise be told of a
    // trivia that never arrived.
    QVERIFY(f.lan.sent.isEmpty());
    QCOMPARE(failed.size(), 1);
    const auto failure = failed.first().first().value<SendFailure>();
    QCOMPARE(failure.reason, reason);
    QCOMPARE(uint(failure.character), character);
    QCOMPARE(failure.bytes, bytes);

    f.station.SendTri(QString(65507 - 4, u'a')); // exactly the largest datagram goes out
    // The trivia and its announcement, so the refusal above does not keep the next attempt from
    // being sent.
    QCOMPARE(f.lan.sent.size(), 2);
    QCOMPARE(f.lan.sent.first().bytes.size(), 65507);
}

void TestStation::startUpRunsInOrderAndSendsNothing()
{
    MemoryLan lan;
    RecordingView view;
    MockClock clock; // outlives the station's alarms
    TriTray station(view, lan.socket(), lan.socket());
    station.setClock(clock);
    RecordingHost host;
    // Stands in for the settings dialog: it stores what a user would have entered. Polling must
    // not run yet, since there is no destination to send to until the dialog is done.
    host.onAskSettings = [&](int) {
        QVERIFY(!station.polling());
        Settings::store(u"10.9.9.255"_s, kPort, u"x"_s, QHostAddress(u"10.9.9.255"_s));
    };
    station.Load(host);
    QCOMPARE(host.calls, (QStringList{u"askSettings"_s, u"addTrayIcon"_s}));
    QVERIFY(station.m_Popup);
    QVERIFY(station.polling());
    QCOMPARE(station.msToNextPoll(), 15000); // the first poll is a whole interval away
    QCoreApplication::processEvents();
    // The events are processed first, so a poll that was merely queued during the start would show
    // up here as well.
    QVERIFY(lan.sent.isEmpty());
    QVERIFY(view.calls.isEmpty());
}

void TestStation::bindFailureAsksForSettingsAgain()
{
    MemoryLan lan;
    RecordingView otherView;
    TriTray other(otherView, lan.socket(), lan.socket());
    Settings::store(u"10.9.9.255"_s, kPort, u"x"_s, QHostAddress(u"10.9.9.255"_s));
    // Takes port 5150 and keeps it while this test runs, so that the station's first attempt has
    // to fail.
    QVERIFY(other.BindSvrSoc());

    RecordingView view;
    TriTray station(view, lan.socket(), lan.socket());
    RecordingHost host;
    host.onAskSettings = [&](int attempt) {
        // The first answer names the taken port and the second one the next port, 5151, which is
        // free on this LAN.
        const qint16 port = attempt == 0 ? kPort : kPort + 1;
        Settings::store(u"10.9.9.255"_s, port, u"x"_s, QHostAddress(u"10.9.9.255"_s));
    };
    station.Load(host);
    // The tray icon is added once, before the failure is reported, and the settings are asked for
    // again after the report. Polling starts in spite of the failed first attempt.
    QCOMPARE(host.calls, (QStringList{u"askSettings"_s, u"addTrayIcon"_s,
                                      u"reportBindFailure(5150)"_s, u"askSettings"_s}));
    QVERIFY(!host.lastReason.isEmpty());
    QVERIFY(station.polling());
}

void TestStation::popupFlagKeepsTheMenuChoiceThroughTheBindLoop_data()
{
    // What the user does in the tray menu while the settings dialog is back: the menu's
    // pop-up item flips m_Popup, one entry per choice.
    QTest::addColumn<int>("choices");
    QTest::addColumn<bool>("popup");
    QTest::newRow("untouched stays on") << 0 << true;
    QTest::newRow("turned off stays off") << 1 << false;
    QTest::newRow("off and on again is on") << 2 << true;
}

void TestStation::popupFlagKeepsTheMenuChoiceThroughTheBindLoop()
{
    QFETCH(int, choices);
    QFETCH(bool, popup);
    MemoryLan lan;
    RecordingView otherView;
    TriTray other(otherView, lan.socket(), lan.socket());
    Settings::store(u"10.9.9.255"_s, kPort, u"x"_s, QHostAddress(u"10.9.9.255"_s));
    QVERIFY(other.BindSvrSoc()); // holds the port the first attempt asks for

    RecordingView view;
    TriTray station(view, lan.socket(), lan.socket());
    RecordingHost host;
    host.onAskSettings = [&](int attempt) {
        // The first two attempts ask for the taken port, so the dialog comes back twice.
        const qint16 port = attempt < 2 ? kPort : kPort + 1;
        // Only the second time does the tray icon exist, so only then could a user have changed
        // the flag. The third dialog follows without a touch, which shows whether the choice
        // survives one more failure.
        if (attempt == 1) {
            QVERIFY(station.m_Popup); // on since the tray icon came
            for (int i = 0; i < choices; ++i)
                station.m_Popup = !station.m_Popup;
        }
        Settings::store(u"10.9.9.255"_s, port, u"x"_s, QHostAddress(u"10.9.9.255"_s));
    };
    station.Load(host);
    // Two attempts on the taken port and one on the free port, which ends the loop.
    QCOMPARE(host.calls.count(u"askSettings"_s), 3);
    // Turning the flag on belongs to the start and must not be repeated with each attempt, or a
    // pop-up that the user turned off would come back.
    QCOMPARE(station.m_Popup, popup);
}

void TestStation::pollTimerIsPreciseAndFirstTicksOneIntervalOn()
{
    StationFixture f;
    RecordingHost host;
    // Started before Load: starting the timer reads the clock and then registers the timer
    // with the system (a round trip to the wine server under Wine) before Load returns, and
    // that time counts against the interval as well.
    QElapsedTimer sinceStart;
    sinceStart.start();
    f.station.Load(host);
    // On the system's clock, with Qt's timers. A coarse timer may fire up to 5 % (750 ms)
    // early; a precise one is due a whole interval after it was started, less only the time
    // this test has taken since.
    QVERIFY(f.station.polling());
    // If 12 ms have passed since the start, at least 15000 - 12 - 1 = 14987 must be left. The
    // extra 1 allows for the fractions of a millisecond that are lost when the times are cut to
    // whole ones.
    QVERIFY2(f.station.msToNextPoll() >= 15000 - sinceStart.elapsed() - 1,
             qPrintable(QString::number(f.station.msToNextPoll())));
    QVERIFY(f.station.msToNextPoll() <= 15000);
}

void TestStation::pollTimerPollsEveryIntervalOfItsClock()
{
    MockClock clock;
    // The clock goes in through the constructor, so it is in place before Load() starts the timer;
    // no real time has to pass in this test.
    StationFixture f(&clock);
    RecordingHost host;
    f.station.Load(host);
    QSignalSpy polled(&f.station, &TriTray::polled);
    // Settles first, so that a poll that is due has gone out, then counts all [US] sent since the
    // start. The station's own [HE] answers are not counted.
    const auto polls = [&f] {
        f.settle();
        return f.lan.sentTexts().count(u"[US]"_s);
    };
    // One millisecond short of the interval nothing may go out; the next millisecond brings the
    // first poll. Together the two steps pin the tick to the exact moment.
    clock.advance(TriTray::kPollIntervalMs - 1);
    QCOMPARE(polls(), 0);
    clock.advance(1);
    QCOMPARE(polls(), 1);
    // Again and again, each a whole interval after the last, not once only.
    for (int i = 2; i <= 4; ++i) {
        // The same two steps for polls 2 to 4. A timer that fires once, or one that drifts by a
        // millisecond, fails here.
        clock.advance(TriTray::kPollIntervalMs - 1);
        QCOMPARE(polls(), i - 1);
        clock.advance(1);
        QCOMPARE(polls(), i);
    }
    QCOMPARE(polled.size(), 4);
    // The clock stands exactly on the fourth tick, so a whole interval is left until the fifth.
    QCOMPARE(f.station.msToNextPoll(), TriTray::kPollIntervalMs);
}

// The view is a recorder and the host is one too, so no window is made and a plain event loop is
// enough.
QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
