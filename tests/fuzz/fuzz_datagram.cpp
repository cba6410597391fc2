// One datagram's bytes, as anyone on the network may send them, through everything a
// datagram reaches: code page 932, the tag, the count fields and the station's dispatch
// into a view that checks what it is handed.
#include "Cp932.h"
#include "MemoryLan.h"
#include "Protocol.h"
#include "Settings.h"
#include "StationView.h"
#include "TriTray.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr quint16 kPort = 5150;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_datagram: %s\n", what);
        std::abort();
    }
}

// What the station may hand its windows, whatever arrived.
class CheckingView : public StationView
{
public:
    void ResetHeCounter() override { ++resets; }
    void SetHeListUser(const QString& strUser, const QString& strHe) override
    {
        check(!strUser.contains(u':'), "a user name with a colon reached the bar");
        check(Protocol::userNameFits(strUser), "a user name over the bound reached the bar");
        check(Protocol::readCount(strHe).has_value(), "a count that is no count reached the bar");
        ++counts;
    }
    void insertMessage(const QString&) override { ++messages; }
    void showMessageLog() override {}
    void showResultBar() override {}
    void showReactionPanel() override {}
    void showTriviaDialog() override {}
    void setTriviaText(const QString&) override { ++trivia; }

    int resets = 0;
    int counts = 0;
    int messages = 0;
    int trivia = 0;
};

struct World
{
    World() : station(view, lan.socket(), lan.socket())
    {
        Settings::store(QStringLiteral("10.9.9.255"), kPort, QStringLiteral("太郎"),
                        QHostAddress(QStringLiteral("10.9.9.255")));
        station.m_Popup = true;
        station.BindSvrSoc();
    }

    MemoryLan lan;
    CheckingView view;
    TriTray station;
};

World* world = nullptr;

// The datagram read on its bytes must say what its whole decoded text says: the tag is
// the text's first four characters, a count's fields the text after it split at ':'.
void checkReadingRules(const QByteArray& bytes, const QString& text)
{
    check(text.size() <= bytes.size(), "decoding made more characters than there were bytes");
    const Protocol::Received received = Protocol::read(bytes);
    const QStringView tag = QStringView(text).left(4);
    const QString payload = text.mid(4);
    if (received.kind == Protocol::Kind::Unknown) {
        for (QStringView known :
             {Protocol::kTagTrivia, Protocol::kTagCount, Protocol::kTagMessage, Protocol::kTagPoll})
            check(tag != known, "a tagged datagram was not recognised");
        check(received.payload.isEmpty() && !received.count, "an unknown datagram has content");
        return;
    }
    const QStringView expectedTag = received.kind == Protocol::Kind::Trivia  ? Protocol::kTagTrivia
                                    : received.kind == Protocol::Kind::Count ? Protocol::kTagCount
                                    : received.kind == Protocol::Kind::Message
                                        ? Protocol::kTagMessage
                                        : Protocol::kTagPoll;
    check(tag == expectedTag, "the kind is not the text's tag");
    if (received.kind == Protocol::Kind::Trivia || received.kind == Protocol::Kind::Message)
        check(received.payload == payload, "the payload is not the text after the tag");
    if (received.kind != Protocol::Kind::Count)
        return;
    const qsizetype first = payload.indexOf(u':');
    check(received.count.has_value() == (first >= 0), "split without a colon");
    if (!received.count)
        return;
    const qsizetype second = payload.indexOf(u':', first + 1);
    check(received.count->user == payload.left(first), "the user is not the first field");
    check(received.count->count == payload.mid(first + 1, second < 0 ? -1 : second - first - 1),
          "the count is not the second field");
    if (const auto count = Protocol::readCount(received.count->count))
        check(*count >= 0 && *count <= Protocol::kMaxCount, "a count outside 0..20");
}

void checkRoundTrip(const QString& text)
{
    // Text read off the wire goes out again unchanged, or is refused whole.
    const Cp932::Encoded encoded = Cp932::encode(text);
    if (encoded.ok())
        check(Cp932::decode(encoded.bytes) == text, "code page 932 round trip changed the text");
    else
        check(encoded.bytes.isEmpty(), "a refused text has bytes");
}

void checkDispatch(const QByteArray& bytes)
{
    World& w = *world;
    w.lan.sent.clear();
    w.view = CheckingView();
    const qint16 before = qint16(bytes.size() % (Protocol::kMaxCount + 1));
    w.station.m_he = before;
    w.lan.inject(bytes, kPort);
    // The datagram, the answer it causes, and that answer coming back.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();

    const QStringList sent = w.lan.sentTexts();
    switch (Protocol::read(bytes).kind) {
    case Protocol::Kind::Trivia:
        check(w.station.m_he == 0 && w.view.resets == 1, "a trivia did not reset the count");
        check(sent == QStringList{QStringLiteral("[HE]太郎:0")}, "a trivia was not answered once");
        check(w.view.trivia == 1, "a trivia did not reach the dialog");
        break;
    case Protocol::Kind::Poll:
        check(sent == QStringList{Protocol::countText(g_UserName, before)},
              "a poll was not answered with one count");
        check(w.view.counts == 1, "the answer to a poll did not come back");
        break;
    case Protocol::Kind::Message:
        check(sent.isEmpty() && w.view.messages == 1, "a message line was not logged alone");
        break;
    case Protocol::Kind::Count:
        check(sent.isEmpty() && w.view.counts <= 1, "a count caused more than one call");
        break;
    case Protocol::Kind::Unknown:
        check(sent.isEmpty() && w.view.counts == 0 && w.view.messages == 0 && w.view.resets == 0,
              "an unknown datagram did something");
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Qt keeps a reference to its argument count; libFuzzer's own arguments are not Qt's.
    static int argc = 1;
    static char name[] = "fuzz_datagram";
    static char* argv[] = {name, nullptr};
    // Never destroyed, like the station it serves.
    new QCoreApplication(argc, argv);
    world = new World;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > std::size_t(Protocol::kMaxDatagramBytes))
        return -1; // no datagram is longer; keep such inputs out of the corpus
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = Cp932::decode(bytes);
    checkReadingRules(bytes, text);
    // Ill-formed bytes read as U+FFFD, which no station can send; the refusal of a text
    // that holds one is the sending side's business (and slow on purpose: it names the
    // character), so only texts that read cleanly go round.
    if (!text.contains(QChar(0xFFFD)))
        checkRoundTrip(text);
    checkDispatch(bytes);
    return 0;
}
