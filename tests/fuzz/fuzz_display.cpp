// The result bar and the message log on the offscreen platform, driven by sequences of
// counts and lines as a hostile peer could send them. Only the windows' public operations
// are used, so the target holds whatever their insides become.
#include "Cp932.h"
#include "FrmMessage.h"
#include "FrmResult.h"

#include <QApplication>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kScreenWidth = 1280;
// A fresh bar once this many names have been offered, so every input stays about as cheap
// as the first. Raise it past the bar's bound on entries to fuzz that bound too (slower).
constexpr int kNamesPerBar = 300;
// The same for the log, once this many lines have been offered: below its bound on lines,
// which the tests check at its edge, but far past its bound on characters, which lines as
// long as a datagram reach in sixty-two.
constexpr int kLinesPerLog = 3000;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_display: %s\n", what);
        std::abort();
    }
}

class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}

    bool atEnd() const { return m_left == 0; }
    std::uint8_t byte()
    {
        if (m_left == 0)
            return 0;
        --m_left;
        return *m_data++;
    }
    int word() { return (byte() << 8) | byte(); }

    // Text of up to length bytes: code page 932 as the wire brings it, or raw UTF-16 units
    // (lone surrogates and all), which no datagram can bring but a caller could.
    QString text(int length, bool raw)
    {
        QByteArray bytes;
        while (length-- > 0 && !atEnd())
            bytes.append(char(byte()));
        if (!raw)
            return Cp932::decode(bytes);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                  bytes.size() / 2);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_left;
};

// Names and count texts that matter: updates of one entry, markup, the length bound.
const std::array<QString, 8>& names()
{
    static const std::array<QString, 8> list = {
        QString(),
        QStringLiteral("太郎"),
        QStringLiteral("<font size=7><b>BIG</b></font><hr>"),
        QString(256, u'x'),
        QString(257, u'y'),
        QStringLiteral("a\r\nb\tc"),
        QStringLiteral("ﾊﾝｶｸ～"),
        QString(40, u'漢'),
    };
    return list;
}

const std::array<QString, 12>& counts()
{
    static const std::array<QString, 12> list = {
        QStringLiteral("0"),   QStringLiteral("1"),     QStringLiteral("20"),
        QStringLiteral("21"),  QStringLiteral("-1"),    QStringLiteral("19.9"),
        QStringLiteral("007"), QStringLiteral("1e3"),   QString(),
        QStringLiteral("３"),  QStringLiteral("20.99"), QStringLiteral("99999999999999999999"),
    };
    return list;
}

struct Windows
{
    std::unique_ptr<FrmResult> bar;
    std::unique_ptr<FrmMessage> log;
    int inputs = 0;
    int names = 0; // offered to this bar
    int lines = 0; // offered to this log
};

Windows* windows = nullptr;

// Drawn as it would be on the screen; kept hidden, so later inputs pay for no repaints.
void render(QWidget& window)
{
    const QImage image = window.grab().toImage();
    check(!image.isNull(), "a window could not be drawn");
}

void checkLog(const FrmMessage& log)
{
    check(log.ListMessage->count() <= FrmMessage::kMaxLines, "the log holds too many lines");
    check(log.characters() <= FrmMessage::kMaxCharacters, "the log holds too many characters");
}

void run(Reader& in, FrmResult& bar, FrmMessage& log)
{
    while (!in.atEnd()) {
        const std::uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2: // a count for a known name: updates, the usual traffic
            bar.SetHeListUser(names()[in.byte() % names().size()],
                              counts()[in.byte() % counts().size()]);
            break;
        case 3: { // a count for a name from the input, count text from the input too
            const std::uint8_t lengths = in.byte();
            const QString user = in.text(lengths & 0x3f, op & 0x80);
            ++windows->names;
            const QString count =
                (op & 0x40) ? in.text(lengths >> 6, false) : counts()[in.byte() % counts().size()];
            bar.SetHeListUser(user, count);
            break;
        }
        case 4: // many new names at once, as a flood of them would come
            for (int i = in.byte() % 64; i > 0; --i, ++windows->names)
                bar.SetHeListUser(QStringLiteral("n%1-%2").arg(windows->inputs).arg(i),
                                  counts()[std::size_t(i) % counts().size()]);
            break;
        case 5: // a line from the input
            ++windows->lines;
            log.insertLine(in.text(in.byte(), op & 0x80));
            break;
        case 6: { // a line of any length up to the longest a datagram carries
            ++windows->lines;
            static const QString longest(65503, u'a');
            // Shares one buffer: the fuzzer's time goes to the log, not to filling memory.
            log.insertLine(QString::fromRawData(longest.constData(), in.word() % 65504));
            break;
        }
        case 7: // drawing costs as much as hundreds of counts: only on a two-byte code
            if (op == 0xff && in.byte() == 'B')
                render(bar);
            else if (op == 0xf7 && in.byte() == 'L')
                render(log);
            else if (op == 0x07 && in.byte() == 0x07)
                // Lay out what came, as the event loop does between turns. Laying out a full
                // log costs a thousand counts, so the fuzzer does it rarely.
                QCoreApplication::processEvents();
            break;
        }
        checkLog(log);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps a reference to its argument count; libFuzzer's own arguments are not Qt's.
    static int argc = 1;
    static char name[] = "fuzz_display";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the windows live until the process ends, and Qt cannot take down
    // windows after its application object at exit.
    new QApplication(argc, argv);
    windows = new Windows;
    windows->log = std::make_unique<FrmMessage>(kScreenWidth, 69);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Windows& w = *windows;
    if (!w.bar || w.names > kNamesPerBar) {
        w.bar = std::make_unique<FrmResult>(kScreenWidth);
        w.names = 0;
    }
    if (w.lines > kLinesPerLog) {
        w.log = std::make_unique<FrmMessage>(kScreenWidth, 69);
        w.lines = 0;
    }
    ++w.inputs;
    Reader in(data, size);
    run(in, *w.bar, *w.log);
    // What the inputs posted (layout requests, deferred deletes) is handled as the event
    // loop would, so nothing piles up from one input to the next.
    QCoreApplication::sendPostedEvents();
    return 0;
}
