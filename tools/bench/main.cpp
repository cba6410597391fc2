// Prints how fast a station handles what the network brings, and what it costs in memory.
// Not a test: figures for people, to compare before and after a change.
//   build/tools/quorvel-bench
#include "Cp932.h"
#include "FrmResult.h"
#include "Protocol.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

template <typename F>
void measure(const char* what, int times, F&& step)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < times; ++i)
        step(i);
    const double ns = double(timer.nsecsElapsed()) / times;
    std::printf("%-52s %10.0f ns  (%d runs)\n", what, ns, times);
}

long peakKiB()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return 0;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    volatile qsizetype sink = 0;

    const QByteArray count = Cp932::encode(QStringLiteral("[HE]山田太郎:17")).bytes;
    measure("decode and read one count datagram", 200000, [&](int) {
        const auto received = Protocol::read(Cp932::decode(count));
        const auto fields = Protocol::splitCount(received.payload);
        sink = sink + (fields && Protocol::readCount(fields->count) ? 1 : 0);
    });
    const QString thanks = Protocol::thanksText(QStringLiteral("山田太郎"));
    measure("encode the thanks message", 200000,
            [&](int) { sink = sink + Cp932::encode(thanks).bytes.size(); });
    const QByteArray largest = "[TR]" + QByteArray(Protocol::kMaxDatagramBytes - 4, '\x82') + "";
    QByteArray kana;
    for (int i = 0; i < (Protocol::kMaxDatagramBytes - 4) / 2; ++i)
        kana += "\x82\xa0";
    const QByteArray bigTrivia = "[TR]" + kana;
    measure("decode a 65,507-byte trivia of kana", 200,
            [&](int) { sink = sink + Cp932::decode(bigTrivia).size(); });
    measure("decode 65,507 bytes of invalid code page 932", 200,
            [&](int) { sink = sink + Cp932::decode(largest).size(); });

    for (int stations : {10, 50, 200}) {
        FrmResult bar(1280);
        QStringList names;
        for (int s = 0; s < stations; ++s)
            names << QStringLiteral("ユーザー%1").arg(s);
        for (const QString& name : names)
            bar.SetHeListUser(name, QStringLiteral("0"));
        // One poll cycle: every station's poll answered by every station.
        const QByteArray label = QStringLiteral("one poll cycle of %1 stations (%2 counts)")
                                     .arg(stations)
                                     .arg(stations * stations)
                                     .toUtf8();
        measure(label.constData(), 5, [&](int run) {
            for (int poll = 0; poll < stations; ++poll)
                for (const QString& name : names)
                    bar.SetHeListUser(name, QString::number((poll + run) % 21));
        });
    }
    std::printf("%-52s %10ld KiB\n", "peak resident memory", peakKiB());
    return sink < 0 ? 1 : 0;
}
