// Prints every figure of the count path next to a floor that this program measures in the
// same run on the same machine, and the ratio of the two. Not a test: the machine may be
// shared and noisy, so only figures taken side by side mean anything.
//   build/tools/quorvel-bench          the full run (about three minutes)
//   build/tools/quorvel-bench --quick  a short run that shows the benchmark still works
// The station is the real one (sockets, station, result bar) on loopback, on Qt's
// offscreen platform; the floors are bare system-call loops on the same kind of socket.
#include "Cp932.h"
#include "NetworkHealth.h"
#include "Program.h"
#include "Settings.h"
#include "StartUp.h"
#include "UdpSocket.h"
#include "figures.h"
#include "real.h"

#include <QFileInfo>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
namespace {

// ---- clocks, memory, the kernel's counters -------------------------------------------

using namespace Figures;

qint64 threadCpuNs()
{
    return clockNs(CLOCK_THREAD_CPUTIME_ID);
}
qint64 processCpuNs()
{
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Datagrams the kernel dropped on the UDP socket bound to the port (its queue was full).
quint64 udpDrops(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    quint64 drops = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 12 && fields[1].endsWith(wanted))
            drops += fields.last().toULongLong();
    }
    return drops;
}

long sysctlValue(const char* path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLong() : 0;
}

// ---- bare sockets: the floor and the peer --------------------------------------------

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A plain non-blocking UDP socket on the port (0: any), asking for the station's buffer.
int bareSocket(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int request = UdpSocket::kReceiveBufferRequest;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

quint16 portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

quint16 freePort()
{
    // The station's port setting is 1..32767; the system's own choice lies above that.
    for (quint16 port = 20000 + quint16(getpid() % 5000);; ++port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        const bool free =
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free)
            return port;
    }
}

// Sends the datagrams to the port on loopback, as a peer would: `burst` at a time (one
// sendto each when 1, sendmmsg otherwise), the bursts `gapNs` apart (0: at full speed).
void peerSends(const std::vector<QByteArray>& datagrams, quint16 port, int burst, qint64 gapNs)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(port);
    std::vector<iovec> iov(static_cast<size_t>(burst));
    std::vector<mmsghdr> messages(static_cast<size_t>(burst));
    qint64 next = nowNs();
    for (size_t first = 0; first < datagrams.size(); first += size_t(burst)) {
        const size_t n = std::min(size_t(burst), datagrams.size() - first);
        if (burst == 1) {
            const QByteArray& d = datagrams[first];
            ::sendto(fd, d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        } else {
            for (size_t i = 0; i < n; ++i) {
                const QByteArray& d = datagrams[first + i];
                iov[i] = {const_cast<char*>(d.constData()), size_t(d.size())};
                messages[i] = {};
                messages[i].msg_hdr.msg_name = &to;
                messages[i].msg_hdr.msg_namelen = sizeof to;
                messages[i].msg_hdr.msg_iov = &iov[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            for (size_t sent = 0; sent < n;) {
                const int r = ::sendmmsg(fd, messages.data() + sent, unsigned(n - sent), 0);
                if (r <= 0)
                    break;
                sent += size_t(r);
            }
        }
        if (gapNs > 0) {
            next += gapNs;
            const timespec at{time_t(next / 1000000000), long(next % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        }
    }
    ::close(fd);
}

// The floor: a bare poll() and recvmmsg() loop reading the socket until `expected`
// datagrams came or the peer is done and nothing came for a while.
int bareReceive(int fd, int expected, const std::atomic<bool>& peerDone)
{
    constexpr int kBatch = 64;
    static char room[kBatch][2048];
    iovec iov[kBatch];
    mmsghdr messages[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        iov[i] = {room[i], sizeof room[i]};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int received = 0;
    qint64 lastProgress = nowNs();
    while (received < expected) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            int n;
            while ((n = ::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr)) > 0)
                received += n;
            lastProgress = nowNs();
        } else if (peerDone && nowNs() - lastProgress > 300000000) {
            break;
        }
    }
    return received;
}

// ---- the station ----------------------------------------------------------------------

// The real program around a real receiving socket on loopback, with its result bar.
struct Station
{
    explicit Station(int users, bool shown, Clock* clock = nullptr)
    {
        auto svr = std::make_unique<UdpSocket>();
        socket = svr.get();
        Program::Options options;
        options.svrSoc = std::move(svr);
        options.screenWidth = 1280;
        options.clock = clock;
        program = std::make_unique<Program>(std::move(options));
        port = freePort();
        Settings::store(QStringLiteral("127.0.0.1"), qint16(port), QStringLiteral("bench"),
                        QHostAddress(QHostAddress::LocalHost));
        program->station().BindSvrSoc();
        for (int i = 0; i < users; ++i)
            program->SetHeListUser(userName(i), QStringLiteral("0"));
        if (shown)
            program->showResultBar();
        QObject::connect(socket, &DatagramSocket::DataArrival, socket, [this] {
            ++received;
            if (onArrival)
                onArrival();
            if (received >= expected && loop)
                loop->quit();
        });
        settle();
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    FrmResult& bar() { return program->windows().result(); }

    // Runs the event loop until `count` more datagrams came, or the peer is done and
    // nothing came for a while.
    int receive(int count, const std::atomic<bool>& peerDone)
    {
        const int start = received;
        expected = start + count;
        QEventLoop eventLoop;
        loop = &eventLoop;
        int seen = received;
        qint64 lastProgress = nowNs();
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (received != seen) {
                seen = received;
                lastProgress = nowNs();
            } else if (peerDone && nowNs() - lastProgress > 300000000) {
                eventLoop.quit();
            }
        });
        watch.start();
        if (received < expected)
            eventLoop.exec();
        loop = nullptr;
        settle(); // the repaint a shown bar does after the burst
        return received - start;
    }

    std::unique_ptr<Program> program;
    UdpSocket* socket = nullptr;
    quint16 port = 0;
    int received = 0;
    int expected = 0;
    QEventLoop* loop = nullptr;
    std::function<void()> onArrival;
};

// ---- the table ------------------------------------------------------------------------

Table g_table;
int g_granted = 0; // the receive buffer the kernel gave the station's socket

QString mib(long kib)
{
    return QString::number(kib / 1024.0, 'f', 1) + QStringLiteral(" MB");
}
QString verdict(bool met)
{
    return met ? QStringLiteral("yes") : QStringLiteral("NO");
}

void row(const QString& figure, const QString& quorvel, const QString& floor, const QString& ratio,
         const QString& target, const QString& met)
{
    g_table.add(figure, quorvel, floor, ratio, target, met);
}

// ---- the figures ----------------------------------------------------------------------

struct Load
{
    double cpuPerCountNs = 0;
    int received = 0;
    quint64 drops = 0;
    qint64 cpuNs = 0;
};

// `count` rounds of a count from every user. A user's count changes every `every` rounds
// (1: in every round, the hardest case; poll answers mostly repeat the last count).
std::vector<QByteArray> rounds(int users, int count, int every = 1)
{
    std::vector<QByteArray> datagrams;
    datagrams.reserve(size_t(users) * size_t(count));
    std::vector<QByteArray> names;
    for (int u = 0; u < users; ++u)
        names.push_back(countDatagram(userName(u), 0).chopped(1));
    for (int r = 0; r < count; ++r)
        for (int u = 0; u < users; ++u)
            datagrams.push_back(names[size_t(u)] +
                                QByteArray::number((((r + u) / every) * 7 + u) % 21));
    return datagrams;
}

Load stationLoad(int users, const std::vector<QByteArray>& datagrams, bool shown, int burst,
                 qint64 gapNs)
{
    Station s(users, shown);
    const quint64 drops = udpDrops(s.port);
    std::atomic<bool> done{false};
    const qint64 cpu = threadCpuNs();
    std::thread peer([&] {
        peerSends(datagrams, s.port, burst, gapNs);
        done = true;
    });
    Load load;
    load.received = s.receive(int(datagrams.size()), done);
    load.cpuNs = threadCpuNs() - cpu;
    peer.join();
    load.drops = udpDrops(s.port) - drops;
    load.cpuPerCountNs = double(load.cpuNs) / std::max(1, load.received);
    return load;
}

Load bareLoad(const std::vector<QByteArray>& datagrams, int burst, qint64 gapNs)
{
    const int fd = bareSocket(0);
    const quint16 port = portOf(fd);
    std::atomic<bool> done{false};
    const qint64 cpu = threadCpuNs();
    std::thread peer([&] {
        peerSends(datagrams, port, burst, gapNs);
        done = true;
    });
    Load load;
    load.received = bareReceive(fd, int(datagrams.size()), done);
    load.cpuNs = threadCpuNs() - cpu;
    peer.join();
    load.drops = udpDrops(port);
    ::close(fd);
    load.cpuPerCountNs = double(load.cpuNs) / std::max(1, load.received);
    return load;
}

QString dropped(const Load& l)
{
    return QStringLiteral("%1 dropped").arg(l.drops);
}

void wholeStationCost(int users, int roundCount)
{
    const std::vector<QByteArray> datagrams = rounds(users, roundCount);
    // The floor before and after each run, its mean taken: the machine's load drifts.
    Load before = bareLoad(datagrams, 1, 0);
    for (bool shown : {false, true}) {
        const Load station = stationLoad(users, datagrams, shown, 1, 0);
        const Load after = bareLoad(datagrams, 1, 0);
        Load floor = after;
        floor.cpuPerCountNs = (before.cpuPerCountNs + after.cpuPerCountNs) / 2;
        floor.drops = before.drops + after.drops;
        before = after;
        const double ratio = station.cpuPerCountNs / floor.cpuPerCountNs;
        row(QStringLiteral("CPU per count, %1 users × %2 rounds at full speed, bar %3")
                .arg(users)
                .arg(roundCount)
                .arg(shown ? QStringLiteral("shown") : QStringLiteral("hidden")),
            us(station.cpuPerCountNs) + QStringLiteral(", ") + dropped(station),
            us(floor.cpuPerCountNs) + QStringLiteral(" (bare recvmmsg), ") + dropped(floor),
            times(ratio), QStringLiteral("≤ 2×, 0 dropped"),
            verdict(ratio <= 2.0 && station.drops == 0));
    }
}

void flatPerCount(int total)
{
    double atTen = 0;
    for (int users : {10, 100, 1000, 10000}) {
        const std::vector<QByteArray> datagrams = rounds(users, std::max(1, total / users));
        const Load station = stationLoad(users, datagrams, true, 1, 0);
        if (users == 10)
            atTen = station.cpuPerCountNs;
        const double ratio = station.cpuPerCountNs / atTen;
        const bool last = users == 10000;
        row(QStringLiteral("CPU per count at %1 users, bar shown").arg(users),
            us(station.cpuPerCountNs) + QStringLiteral(", ") + dropped(station),
            QStringLiteral("%1 at 10 users").arg(us(atTen)), times(ratio),
            last ? QStringLiteral("≤ 1.5× at 10,000") : QString(),
            last ? verdict(ratio <= 1.5) : QString());
    }
}

// The floor's answering side: a bare poll() loop on a thread of its own that reads the
// poll, sends the answer to the common port and reads the answer.
class BareEcho
{
public:
    BareEcho() : m_fd(bareSocket(0)), port(portOf(m_fd)), m_thread([this] { run(); }) {}
    ~BareEcho()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    std::atomic<qint64> answeredAt{0};
    std::atomic<qint64> cpuNs{0};

private:
    void run()
    {
        const sockaddr_in self = loopback(portOf(m_fd));
        char buffer[2048];
        const qint64 cpu = threadCpuNs();
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n;
            while ((n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                if (n >= 4 && std::memcmp(buffer, "[US]", 4) == 0) {
                    ::sendto(m_fd, "[HE]bench:0", 11, 0, reinterpret_cast<const sockaddr*>(&self),
                             sizeof self);
                } else {
                    answeredAt = nowNs();
                    answeredAt.notify_one();
                }
            }
            cpuNs = threadCpuNs() - cpu;
        }
    }

    int m_fd;

public:
    const quint16 port;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct RoundTrips
{
    std::vector<qint64> samples;
    qint64 cpuNs = 0;        // of the answering thread, for all of them
    qint64 inHandlersNs = 0; // median, from the read of the poll to the answer handled
    qint64 median() { return percentile(0.5); }
    qint64 percentile(double p)
    {
        std::sort(samples.begin(), samples.end());
        return samples.empty() ? 0 : samples[size_t(p * double(samples.size() - 1))];
    }
};

// The peer sends a poll; the station answers with its count, which comes back to it as it
// does to every station on the LAN; the time runs until that answer has been handled. The
// peer takes turns with the bare echo, so that both meet the same load of the machine.
void roundTrip(int count)
{
    Station s(10, true);
    BareEcho echo;
    std::atomic<qint64> answeredAt{0};
    qint64 burstAt = 0; // when the read that brings the poll began
    std::vector<qint64> inHandlers;
    QObject::connect(s.socket, &DatagramSocket::burstBegins, [&] { burstAt = nowNs(); });
    s.onArrival = [&] {
        if (s.socket->GetData().startsWith("[HE]bench:")) {
            const qint64 now = nowNs();
            inHandlers.push_back(now - burstAt);
            answeredAt = now;
            answeredAt.notify_one();
        }
    };
    RoundTrips station, bare;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const auto trip = [fd](quint16 port, std::atomic<qint64>& answered) {
            const sockaddr_in to = loopback(port);
            const qint64 sentAt = nowNs();
            ::sendto(fd, "[US]", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            answered.wait(0);
            const qint64 took = answered.exchange(0) - sentAt;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            return took;
        };
        for (int i = 0; i < count; ++i) {
            station.samples.push_back(trip(s.port, answeredAt));
            bare.samples.push_back(trip(echo.port, echo.answeredAt));
        }
        ::close(fd);
        done = true;
    });
    const qint64 cpu = threadCpuNs();
    s.receive(count * 2, done);
    station.cpuNs = threadCpuNs() - cpu;
    peer.join();
    bare.cpuNs = echo.cpuNs;
    std::sort(inHandlers.begin(), inHandlers.end());
    station.inHandlersNs = inHandlers.empty() ? 0 : inHandlers[inHandlers.size() / 2];

    const double ratio = double(station.median()) / double(bare.median());
    row(QStringLiteral("poll → own count answer handled, median of %1").arg(count),
        us(double(station.median())), us(double(bare.median())) + QStringLiteral(" (bare echo)"),
        times(ratio), QStringLiteral("≤ 1.5×"), verdict(ratio <= 1.5));
    row(QStringLiteral("of the median: from reading the poll to the answer handled"),
        us(double(station.inHandlersNs)), QString(), QString(), QString(), QString());
    row(QStringLiteral("CPU of the answering thread per round trip"),
        us(double(station.cpuNs) / count), us(double(bare.cpuNs) / count),
        times(double(station.cpuNs) / double(bare.cpuNs)), QString(), QString());
    row(QStringLiteral("poll → own count answer handled, p99"),
        us(double(station.percentile(0.99))), us(double(bare.percentile(0.99))),
        times(double(station.percentile(0.99)) / double(bare.percentile(0.99))), QString(),
        QString());
}

void largestBurst()
{
    int stationBest = 0, bareBest = 0;
    QStringList stationDrops, bareDrops;
    for (int burst : {100, 250, 500, 1000, 2000, 4000, 8000}) {
        const std::vector<QByteArray> datagrams = rounds(200, std::max(1, burst / 200));
        std::vector<QByteArray> exact(datagrams.begin(),
                                      datagrams.begin() +
                                          std::min<size_t>(size_t(burst), datagrams.size()));
        while (exact.size() < size_t(burst))
            exact.push_back(datagrams[exact.size() % datagrams.size()]);
        const Load station = stationLoad(200, exact, true, burst, 0);
        const Load bare = bareLoad(exact, burst, 0);
        if (station.drops == 0 && station.received == burst)
            stationBest = burst;
        if (bare.drops == 0 && bare.received == burst)
            bareBest = burst;
        stationDrops << QStringLiteral("%1:%2").arg(burst).arg(station.drops);
        bareDrops << QStringLiteral("%1:%2").arg(burst).arg(bare.drops);
    }
    row(QStringLiteral("largest burst with 0 dropped (granted %1 bytes, net.core.rmem_max = %2; "
                       "burst:dropped %3)")
            .arg(g_granted)
            .arg(sysctlValue("/proc/sys/net/core/rmem_max"))
            .arg(stationDrops.join(u' ')),
        QString::number(stationBest),
        QString::number(bareBest) + QStringLiteral(" (%1)").arg(bareDrops.join(u' ')),
        times(double(stationBest) / std::max(1, bareBest)), QStringLiteral("≥ 4,000"),
        verdict(stationBest >= 4000));
}

void lanOf200(qint64 periodNs, int bursts)
{
    // One poll period of a 200-station LAN: 200 polls, each answered by 200 stations. As
    // answers to polls come, a count changes at a user's press only: here one answer in 20
    // differs from the last; then the hardest case, every count changed in every answer.
    for (int every : {20, 1}) {
        const std::vector<QByteArray> datagrams = rounds(200, bursts, every);
        const qint64 gap = periodNs / bursts;
        const Load station = stationLoad(200, datagrams, true, 200, gap);
        const Load bare = bareLoad(datagrams, 200, gap);
        const double share = double(station.cpuNs) / double(periodNs) * 100.0;
        const double bareShare = double(bare.cpuNs) / double(periodNs) * 100.0;
        row(QStringLiteral("share of a core for a 200-station LAN (%1 counts in bursts of 200 "
                           "over %2 s, %3)")
                .arg(datagrams.size())
                .arg(double(periodNs) / 1e9)
                .arg(every == 1 ? QStringLiteral("every count changed")
                                : QStringLiteral("1 in %1 changed").arg(every)),
            QString::number(share, 'f', 2) + QStringLiteral(" %, ") + dropped(station),
            QString::number(bareShare, 'f', 2) + QStringLiteral(" %, ") + dropped(bare),
            times(share / std::max(bareShare, 1e-9)), QStringLiteral("< 2 %"),
            verdict(share < 2.0));
    }
}

// The system's clock run faster by a whole factor, for an idle window shorter than a
// minute: the station's every wait (its polls, the wait for a poll's echo) is as many times
// shorter, so the window holds as many polls, each doing the same work, as a minute would.
class FastClock final : public Clock
{
public:
    explicit FastClock(int factor) : m_factor(factor) { m_start.start(); }
    qint64 now() const override { return m_start.elapsed() * m_factor; }
    std::unique_ptr<Alarm> alarm(std::function<void()> ring) override
    {
        return std::make_unique<FastAlarm>(*this, std::move(ring));
    }

private:
    class FastAlarm final : public Alarm
    {
    public:
        FastAlarm(const FastClock& clock, std::function<void()> ring)
            : m_factor(clock.m_factor), m_real(Clock::system().alarm(std::move(ring)))
        {
        }
        void start(int ms) override { m_real->start(ms / m_factor); }
        void stop() override { m_real->stop(); }
        bool isActive() const override { return m_real->isActive(); }
        int remainingMs() const override
        {
            const int real = m_real->remainingMs();
            return real < 0 ? real : real * m_factor;
        }

    private:
        int m_factor;
        std::unique_ptr<Alarm> m_real;
    };

    int m_factor;
    QElapsedTimer m_start;
};

// The floor for idling: a bare Qt event loop on a thread of its own with a timer of the
// poll's interval that does nothing.
class IdleFloor : public QThread
{
public:
    qint64 cpuNs = 0;
    int intervalMs = 0;
    int forMs = 0;

protected:
    void run() override
    {
        QEventLoop loop;
        QTimer tick;
        tick.start(intervalMs);
        QTimer::singleShot(forMs, &loop, &QEventLoop::quit);
        const qint64 start = threadCpuNs();
        loop.exec();
        cpuNs = threadCpuNs() - start;
    }
};

void idle(int intervalMs, int windowMs)
{
    FastClock clock(TriTray::kPollIntervalMs / intervalMs);
    Station s(0, true, &clock);
    TriTray& station = s.program->station();
    int polls = 0;
    QObject::connect(&station, &TriTray::polled, [&] { ++polls; });
    station.startPolling();
    // From just after the poll at which the station has judged its network, so that the
    // window holds four polls and not the notice a station alone on its network shows once
    // a run (laying out its text is most of what the first minute costs).
    for (int judged = 0; judged < NetworkHealth::kPollsToJudge; ++judged) {
        QEventLoop next;
        QObject::connect(&station, &TriTray::polled, &next, &QEventLoop::quit);
        next.exec();
    }
    QEventLoop settleAfterPoll;
    QTimer::singleShot(intervalMs / 15, &settleAfterPoll, &QEventLoop::quit);
    settleAfterPoll.exec();
    polls = 0;
    IdleFloor floor;
    floor.intervalMs = intervalMs;
    floor.forMs = windowMs;
    const qint64 mainCpu = threadCpuNs();
    const qint64 processCpu = processCpuNs();
    floor.start();
    QEventLoop window;
    QTimer::singleShot(windowMs, &window, &QEventLoop::quit);
    window.exec();
    const qint64 stationCpu = threadCpuNs() - mainCpu;
    floor.wait();
    const qint64 processSpent = processCpuNs() - processCpu - floor.cpuNs;
    // Scaled to 60 s so that the quick run reads the same way.
    const double scale = 60000.0 / windowMs;
    row(QStringLiteral("CPU idle per 60 s with %1 polls inside (%2 s window%3; whole process %4)")
            .arg(polls)
            .arg(windowMs / 1000.0)
            .arg(windowMs == 60000 ? QString() : QStringLiteral(", scaled"))
            .arg(ms(double(processSpent) * scale)),
        ms(double(stationCpu) * scale),
        ms(double(floor.cpuNs) * scale) + QStringLiteral(" (bare Qt loop and timer)"),
        times(double(stationCpu) / std::max<double>(1, double(floor.cpuNs))),
        QStringLiteral("≤ 4 ms"), verdict(double(processSpent) * scale <= 4e6));
}

// ---- probes: fresh processes of this program -----------------------------------------

QStringList probe(const QStringList& arguments)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), arguments);
    process.waitForFinished(60000);
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed().split(u' ');
}

void memory()
{
    const QStringList station = probe({QStringLiteral("--probe-rss"), QStringLiteral("station")});
    const QStringList bare = probe({QStringLiteral("--probe-rss"), QStringLiteral("bare")});
    const long idleKiB = station.value(0).toLong(), fullKiB = station.value(1).toLong();
    const long bareKiB = bare.value(0).toLong();
    row(QStringLiteral("resident memory, idle with its windows"), mib(idleKiB),
        mib(bareKiB) + QStringLiteral(" (bare Qt window with a line of text)"),
        times(double(idleKiB) / bareKiB), QStringLiteral("≤ 40 MB"), verdict(idleKiB <= 40 * 1024));
    row(QStringLiteral("resident memory after 10,000 users (%1 entries)").arg(station.value(2)),
        mib(fullKiB), mib(bareKiB), times(double(fullKiB) / bareKiB), QStringLiteral("≤ 60 MB"),
        verdict(fullKiB <= 60 * 1024));
}

void startUp(int runs)
{
    std::vector<qint64> station, bare;
    for (int i = 0; i < runs; ++i) {
        for (auto* list : {&station, &bare}) {
            const QString kind =
                list == &station ? QStringLiteral("station") : QStringLiteral("bare");
            const qint64 t0 = nowNs();
            list->push_back(probe({QStringLiteral("--probe-start"), kind, QString::number(t0)})
                                .value(0)
                                .toLongLong());
        }
    }
    std::sort(station.begin(), station.end());
    std::sort(bare.begin(), bare.end());
    const qint64 s = station[station.size() / 2], b = bare[bare.size() / 2];
    row(QStringLiteral("start → settings dialog shown, median of %1").arg(runs), ms(double(s)),
        ms(double(b)) + QStringLiteral(" (bare Qt dialog)"), times(double(s) / double(b)),
        QStringLiteral("no slower than before"), QStringLiteral("see HACKING.md"));
}

// Started as `--probe-start station|bare T0`: prints the nanoseconds from T0 (the parent's
// clock just before it started this process) to the first dialog being shown.
int probeStart(const QString& kind, qint64 t0, int argc, char** argv)
{
    QApplication app(argc, argv);
    struct Catcher : QObject
    {
        qint64 t0 = 0;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<QDialog*>(object)) {
                std::printf("%lld\n", static_cast<long long>(nowNs() - t0));
                std::fflush(stdout);
                std::_Exit(0);
            }
            return false;
        }
    } catcher;
    catcher.t0 = t0;
    app.installEventFilter(&catcher);
    if (kind == QLatin1String("bare")) {
        QDialog dialog;
        dialog.exec();
        return 1;
    }
    // What the program's main() does before its settings dialog.
    StartUp::loadQtJapanese(app);
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setQuitOnLastWindowClosed(false);
    Program program;
    program.start();
    return 1;
}

// Started as `--probe-rss station|bare`: prints resident KiB idle, after 10,000 users, and
// the entries the bar then holds.
int probeRss(const QString& kind, int argc, char** argv)
{
    QApplication app(argc, argv);
    if (kind == QLatin1String("bare")) {
        // A line of text, so that the floor loads the font database as the station does.
        QLabel window(QStringLiteral("設定 へぇ 合計 0"));
        window.show();
        Station::settle();
        std::printf("%ld\n", rssKiB());
        return 0;
    }
    Station s(0, false);
    s.program->settingsDialog().show();
    Station::settle();
    s.program->settingsDialog().hide();
    s.program->showMessageLog();
    s.program->showResultBar();
    s.program->showReactionPanel();
    Station::settle();
    const long idleKiB = rssKiB();
    std::atomic<bool> done{false};
    const std::vector<QByteArray> datagrams = rounds(10000, 1);
    std::thread peer([&] {
        peerSends(datagrams, s.port, 200, 2000000);
        done = true;
    });
    s.receive(int(datagrams.size()), done);
    peer.join();
    std::printf("%ld %ld %d\n", idleKiB, rssKiB(), s.bar().ResultListView->count());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The floors of the figures where users run, each a process of its own.
    if (argc >= 3 && std::strcmp(argv[1], "--bare-sink") == 0)
        return RealBench::sink(quint16(std::atoi(argv[2])));
    if (argc >= 4 && std::strcmp(argv[1], "--bare-echo") == 0)
        return RealBench::echo(quint16(std::atoi(argv[2])), QString::fromLatin1(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "--bare-dialog") == 0) {
        QApplication app(argc, argv); // on the platform of its environment
        QDialog dialog;
        dialog.show();
        return app.exec();
    }
    // The memory floor: a bare Qt window with a line of Japanese text, so that it loads the
    // system's font database and a Japanese font as every program with text does.
    if (argc >= 2 && std::strcmp(argv[1], "--bare-text") == 0) {
        QApplication app(argc, argv);
        QLabel label(QStringLiteral("設定 へぇ 合計 0"));
        label.show();
        return app.exec();
    }
    // The loopback figures' fresh processes, on the offscreen platform as the run that
    // started them. Asked for before the figures where users run, which they are no part of.
    if (argc >= 4 && std::strcmp(argv[1], "--probe-start") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return probeStart(QString::fromLatin1(argv[2]), std::atoll(argv[3]), argc, argv);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--probe-rss") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return probeRss(QString::fromLatin1(argv[2]), argc, argv);
    }
    const auto has = [&](const char* option) {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], option) == 0)
                return i;
        return 0;
    };
    QString notice; // why the figures are the loopback ones
    if (!has("--loopback")) {
        const QString why = RealBench::unavailable();
        if (why.isEmpty()) {
            QCoreApplication core(argc, argv);
            const int at = has("--program");
            const QString program = at && at + 1 < argc ? QString::fromLocal8Bit(argv[at + 1])
                                                        : QCoreApplication::applicationDirPath() +
                                                              u"/../shell/quorvel"_s;
            const int only = has("--only");
            const int status = RealBench::run(
                has("--quick"), QFileInfo(program).absoluteFilePath(),
                only && only + 1 < argc ? QString::fromLatin1(argv[only + 1]) : QString());
            if (status == 0)
                return 0;
            std::printf("the figures where users run could not be taken; the loopback figures "
                        "follow\n\n");
            std::fflush(stdout);
        } else {
            notice = why + u"; these are the loopback figures (as root, the real program runs "
                           "on Xvfb over a veth link)"_s;
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool quick = has("--quick") != 0;
    // The offscreen platform says so for every window raised; that is no news here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && !text.contains(QLatin1String("does not support raise")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    QApplication app(argc, argv);
    {
        Station s(0, false);
        g_granted = s.socket->receiveBufferBytes();
        std::printf("receive buffer: asked %d bytes, the kernel granted %d bytes, "
                    "net.core.rmem_max = %ld\nQuorvel benchmark on loopback%s: every figure "
                    "beside a floor measured now, on this machine.\n",
                    UdpSocket::kReceiveBufferRequest, g_granted,
                    sysctlValue("/proc/sys/net/core/rmem_max"),
                    quick ? " (quick run, figures indicative only)" : "");
        if (!notice.isEmpty())
            std::printf("%s\n", qPrintable(notice));
    }
    // --only NAME runs one group of figures, for a closer look with perf or strace.
    const QString only = argc >= 3 && std::strcmp(argv[argc - 2], "--only") == 0
                             ? QString::fromLatin1(argv[argc - 1])
                             : QString();
    const auto wanted = [&](const char* name) {
        return only.isEmpty() || only == QLatin1String(name);
    };
    if (wanted("cost"))
        wholeStationCost(1000, quick ? 10 : 200);
    if (wanted("flat"))
        flatPerCount(quick ? 10000 : 100000);
    if (wanted("rtt"))
        roundTrip(quick ? 200 : 2000);
    if (wanted("burst"))
        largestBurst();
    if (wanted("lan"))
        lanOf200(quick ? 1000000000 : 15000000000, 200);
    if (wanted("idle"))
        idle(quick ? 500 : TriTray::kPollIntervalMs, quick ? 2000 : 60000);
    if (wanted("memory"))
        memory();
    if (wanted("start"))
        startUp(quick ? 2 : 7);
    g_table.print("figure", "target");
    return 0;
}
