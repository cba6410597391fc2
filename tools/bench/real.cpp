// The figures where users run the program: the built program started as a user starts it,
// on Qt's xcb platform against an Xvfb of this run, in a network namespace of its own, fed
// over a veth link by a peer in a second namespace. The floors are bare system-call loops
// started in the station's namespace and fed over the same link in the same run. Every
// figure is the median of several runs, with the spread of those runs beside it.
#include "real.h"

#include "Cp932.h"
#include "UdpSocket.h"
#include "figures.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;
namespace {

using namespace Figures;

void sleepMs(int ms)
{
    QThread::msleep(ulong(ms));
}

// Waits for the condition, looking every few milliseconds; false once the deadline passed.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int everyMs = 5)
{
    const qint64 deadline = nowNs() + qint64(timeoutMs) * 1000000;
    while (!condition()) {
        if (nowNs() > deadline)
            return false;
        sleepMs(everyMs);
    }
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// ---- what a process spent, from the kernel's own counters ------------------------------

struct Spent
{
    qint64 cpuNs = 0;  // on a CPU, all its threads (schedstat: nanoseconds)
    qint64 userNs = 0; // of which in user space (ticks, coarse)
    qint64 kernelNs = 0;
};

Spent spentBy(qint64 pid)
{
    Spent spent;
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        spent.cpuNs += readFile(base + u'/' + task + QStringLiteral("/schedstat"))
                           .split(' ')
                           .value(0)
                           .toLongLong();
    // Fields after the command's closing parenthesis: utime is the 12th, stime the 13th.
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QByteArrayList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const qint64 tickNs = 1000000000 / sysconf(_SC_CLK_TCK);
    spent.userNs = fields.value(11).toLongLong() * tickNs;
    spent.kernelNs = fields.value(12).toLongLong() * tickNs;
    return spent;
}

Spent operator-(const Spent& a, const Spent& b)
{
    return {a.cpuNs - b.cpuNs, a.userNs - b.userNs, a.kernelNs - b.kernelNs};
}

// The receiving socket of a process on the port, as its own namespace sees it.
struct SocketState
{
    bool bound = false;
    quint64 queued = 0; // bytes waiting
    quint64 drops = 0;
};

SocketState socketOf(qint64 pid, quint16 port)
{
    SocketState state;
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line :
         readFile(QStringLiteral("/proc/%1/net/udp").arg(pid)).split('\n')) {
        const QByteArrayList f = line.simplified().split(' ');
        if (f.size() > 12 && f[1].endsWith(wanted)) {
            state.bound = true;
            state.queued += f[4].split(':').value(1).toULongLong(nullptr, 16);
            state.drops += f.last().toULongLong();
        }
    }
    return state;
}

// Until the process has read everything and stopped working on it (a repaint follows the
// last read): its queue empty and its CPU time still for a while.
void waitSettled(qint64 pid, quint16 port, int quietMs = 150)
{
    qint64 last = -1;
    qint64 stillSince = nowNs();
    waitUntil(
        [&] {
            const qint64 cpu = spentBy(pid).cpuNs;
            if (cpu != last || socketOf(pid, port).queued > 0) {
                last = cpu;
                stillSince = nowNs();
            }
            return nowNs() - stillSince > qint64(quietMs) * 1000000;
        },
        30000, 10);
}

// ---- the LAN: two namespaces and a veth link ------------------------------------------

struct Lan
{
    QString tag, station, peer, subnet;
    bool up = false;
    QString stationAddress() const { return subnet + QStringLiteral(".1"); }
    QString peerAddress() const { return subnet + QStringLiteral(".2"); }
    QString broadcast() const { return subnet + QStringLiteral(".255"); }

    bool create()
    {
        tag = QStringLiteral("qvb%1").arg(getpid());
        station = tag + QStringLiteral("-st");
        peer = tag + QStringLiteral("-pe");
        subnet = QStringLiteral("10.79.%1").arg(16 + getpid() % 230);
        const QString ip = QStringLiteral("ip");
        up = run(ip, {u"netns"_s, u"add"_s, station});
        if (!up)
            return false;
        up = run(ip, {u"netns"_s, u"add"_s, peer});
        const bool ok = up &&
                        run(ip, {u"-n"_s, station, u"link"_s, u"add"_s, u"eth0"_s, u"type"_s,
                                 u"veth"_s, u"peer"_s, u"name"_s, u"eth0"_s, u"netns"_s, peer}) &&
                        run(ip, {u"-n"_s, station, u"addr"_s, u"add"_s, stationAddress() + u"/24"_s,
                                 u"broadcast"_s, broadcast(), u"dev"_s, u"eth0"_s}) &&
                        run(ip, {u"-n"_s, peer, u"addr"_s, u"add"_s, peerAddress() + u"/24"_s,
                                 u"broadcast"_s, broadcast(), u"dev"_s, u"eth0"_s}) &&
                        run(ip, {u"-n"_s, station, u"link"_s, u"set"_s, u"lo"_s, u"up"_s}) &&
                        run(ip, {u"-n"_s, peer, u"link"_s, u"set"_s, u"lo"_s, u"up"_s}) &&
                        run(ip, {u"-n"_s, station, u"link"_s, u"set"_s, u"eth0"_s, u"up"_s}) &&
                        run(ip, {u"-n"_s, peer, u"link"_s, u"set"_s, u"eth0"_s, u"up"_s});
        return ok;
    }

    // Whatever still runs inside is ended first: a process keeps its namespace alive.
    void remove()
    {
        for (const QString& ns : {station, peer}) {
            if (ns.isEmpty())
                continue;
            QProcess pids;
            pids.start(u"ip"_s, {u"netns"_s, u"pids"_s, ns});
            pids.waitForFinished(10000);
            for (const QByteArray& pid : pids.readAllStandardOutput().split('\n'))
                if (pid.toLongLong() > 0)
                    ::kill(pid_t(pid.toLongLong()), SIGKILL);
            run(u"ip"_s, {u"netns"_s, u"del"_s, ns});
        }
    }

    // This thread's sockets are the peer's from here on.
    bool enterPeer() const
    {
        const int fd = ::open(QStringLiteral("/run/netns/%1").arg(peer).toLocal8Bit().constData(),
                              O_RDONLY | O_CLOEXEC);
        const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        return entered;
    }
};

sockaddr_in address(const QString& host, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr);
    return a;
}

int peerSocket(quint16 bindPort)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const int room = UdpSocket::kReceiveBufferRequest;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (bindPort) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(bindPort);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    return fd;
}

// Sends the datagrams, `burst` at a time (one sendto each when 1), the bursts `gapNs`
// apart (0: at full speed). Returns the nanoseconds the sending took.
qint64 send(int fd, const sockaddr_in& to, const std::vector<QByteArray>& datagrams, int burst,
            qint64 gapNs)
{
    std::vector<iovec> iov(size_t(std::max(burst, 1)));
    std::vector<mmsghdr> messages(iov.size());
    const qint64 start = nowNs();
    for (size_t first = 0; first < datagrams.size(); first += size_t(burst)) {
        const size_t n = std::min(size_t(burst), datagrams.size() - first);
        if (burst == 1) {
            const QByteArray& d = datagrams[first];
            ::sendto(fd, d.constData(), size_t(d.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        } else {
            for (size_t i = 0; i < n; ++i) {
                const QByteArray& d = datagrams[first + i];
                iov[i] = {const_cast<char*>(d.constData()), size_t(d.size())};
                messages[i] = {};
                messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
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
            // When the next burst is due. A sleep costs more than a gap of microseconds: the
            // schedule is then kept by sleeping only once the sending is 200 µs ahead.
            const qint64 due = start + gapNs * qint64((first + n) / size_t(burst));
            if (due - nowNs() >= std::min<qint64>(gapNs, 200000)) {
                const timespec at{time_t(due / 1000000000), long(due % 1000000000)};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            }
        }
    }
    return nowNs() - start;
}

// `count` rounds of a count from each of `users` users. With `changed`, every count differs
// from that user's last one; without, every count repeats it (as most poll answers do).
std::vector<QByteArray> rounds(int users, int count, bool changed, int offset = 0)
{
    std::vector<QByteArray> names;
    for (int u = 0; u < users; ++u)
        names.push_back(countDatagram(userName(u), 0).chopped(1));
    std::vector<QByteArray> datagrams;
    datagrams.reserve(size_t(users) * size_t(count));
    for (int r = 0; r < count; ++r)
        for (int u = 0; u < users; ++u)
            datagrams.push_back(names[size_t(u)] +
                                QByteArray::number(changed ? (r + offset + u) % 21 : u % 21));
    return datagrams;
}

// ---- the X server and the windows mapped on it -----------------------------------------

class XWatch
{
public:
    bool open(const QByteArray& display)
    {
        m_connection = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        return true;
    }
    ~XWatch()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // Windows mapped so far, each with the moment this program saw it.
    int mapped()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                ++m_mapped;
                m_lastMapNs = nowNs();
            }
            std::free(event);
        }
        return m_mapped;
    }

    // The first window mapped from now on; the nanoseconds it came at, or 0 past the deadline.
    qint64 nextMap(int timeoutMs)
    {
        const int before = mapped();
        const int fd = xcb_get_file_descriptor(m_connection);
        const qint64 deadline = nowNs() + qint64(timeoutMs) * 1000000;
        while (mapped() == before) {
            const qint64 left = (deadline - nowNs()) / 1000000;
            if (left <= 0)
                return 0;
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, int(std::min<qint64>(left, 100)));
        }
        return m_lastMapNs;
    }

private:
    xcb_connection_t* m_connection = nullptr;
    int m_mapped = 0;
    qint64 m_lastMapNs = 0;
};

// ---- the figures ------------------------------------------------------------------------

struct Series
{
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const
    {
        if (values.empty())
            return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double min() const
    {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double max() const
    {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
};

using Format = std::function<QString(double)>;

QString spread(const Series& s, const Format& f)
{
    return s.values.size() > 1
               ? QStringLiteral("%1 (%2–%3)").arg(f(s.median()), f(s.min()), f(s.max()))
               : f(s.median());
}

QString pct(double v)
{
    return QString::number(v, 'f', 2) + QStringLiteral(" %");
}
QString whole(double v)
{
    return QString::number(qint64(v));
}

// A process's resident memory by the kind of page, from /proc/PID/status: the three parts
// add up to the whole. Only the anonymous part is the process's own; file pages (libraries,
// fonts, fontconfig's caches) are shared with every program that maps the same files, and
// the shared memory holds its windows' pictures, which the X server maps too.
struct Resident
{
    long totalKiB = 0, anonKiB = 0, fileKiB = 0, shmemKiB = 0;
};

class Bench
{
public:
    Bench(bool quick, QString program, QString only)
        : m_quick(quick), m_program(std::move(program)), m_only(std::move(only))
    {
    }
    ~Bench() { tearDown(); }

    int run();

private:
    bool setUp();
    void tearDown();
    bool startXvfb();
    void claimDisplay() const;
    bool startStation();
    std::optional<qint64> startHelper(QProcess& process, const QStringList& arguments);

    void roundTrips(int trips, Series& stationMedian, Series& bareMedian, Series& stationP99,
                    Series& bareP99);
    struct Cost
    {
        double perCountNs = 0, xPerCountNs = 0;
        quint64 drops = 0;
        double rate = 0; // datagrams a second the peer sent
    };
    Cost stationCost(const std::vector<QByteArray>& datagrams, qint64 gapNs);
    Cost sinkCost(const std::vector<QByteArray>& datagrams, qint64 gapNs);
    Cost sinkFilledFirst(const std::vector<QByteArray>& datagrams);
    int largestBurst(bool station, QStringList& drops);
    struct Share
    {
        double station = 0, xServer = 0, sink = 0, userShare = 0, kernelShare = 0;
        quint64 drops = 0;
    };
    Share lan(bool changed, qint64 periodNs, int bursts);
    Series startUp(bool station, int runs, Series& cpu);
    Resident bareText();

    void row(const QString& figure, const QString& quorvel, const QString& floor,
             const QString& ratio, const QString& goal, const QString& met)
    {
        m_table.add(figure, quorvel, floor, ratio, goal, met);
    }

    bool wanted(const char* group) const
    {
        return m_only.isEmpty() || m_only == QLatin1String(group);
    }

    bool m_quick;
    QString m_program;
    QString m_only; // one group of figures, or all
    QString m_bench = QCoreApplication::applicationFilePath();
    Lan m_lan;
    QTemporaryDir m_home;
    QProcess m_xvfb, m_station, m_sink, m_echo;
    QByteArray m_display;
    qint64 m_xPid = 0, m_stationPid = 0, m_sinkPid = 0, m_echoPid = 0;
    XWatch m_watch;
    quint16 m_port = 5150; // the station's; the floors take the next ones
    quint16 echoPort() const { return m_port + 1; }
    quint16 sinkPort() const { return m_port + 2; }
    int m_users = 0; // users the station has heard of so far
    Table m_table;
};

bool Bench::setUp()
{
    if (!m_lan.create()) {
        std::printf("could not create the network namespaces\n");
        return false;
    }
    if (!startXvfb()) {
        std::printf("Xvfb did not start\n");
        return false;
    }
    if (!m_watch.open(m_display)) {
        std::printf("could not watch the X server %s\n", m_display.constData());
        return false;
    }
    return true;
}

bool Bench::startXvfb()
{
    // It picks a free display number itself and tells it once its screen is set up, which a
    // loaded machine can make slow; one that has told nothing in time is ended and another
    // started, three at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s,
                                 u"0"_s, u"1280x800x24"_s, u"-noreset"_s});
        if (m_xvfb.waitForStarted(10000) &&
            waitUntil([&] { return m_xvfb.waitForReadyRead(10) && m_xvfb.canReadLine(); }, 60000)) {
            m_display = ':' + m_xvfb.readLine().trimmed();
            m_xPid = m_xvfb.processId();
            claimDisplay();
            return true;
        }
        m_xvfb.kill();
        m_xvfb.waitForFinished(5000);
    }
    return false;
}

void Bench::claimDisplay() const
{
    // A number picked that way gets no lock file, and X servers that pick by the lock files
    // (mutter's Xwayland, xvfb-run) would try it again: the lock is written in its name, as
    // X servers write their own; tearDown() removes it.
    const QByteArray path = "/tmp/.X" + m_display.mid(1) + "-lock";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    if (fd < 0)
        return; // another's lock: left as it is
    const QByteArray pid = QByteArray::number(m_xPid).rightJustified(10, ' ') + '\n';
    if (::write(fd, pid.constData(), size_t(pid.size())) != pid.size())
        std::printf("could not write the lock of X display %s\n", m_display.constData());
    ::close(fd);
}

void Bench::tearDown()
{
    // Each one started by this run, asked to end first.
    for (QProcess* p : {&m_station, &m_sink, &m_echo, &m_xvfb}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    // The lock of its display, written in its name (claimDisplay()).
    if (m_xPid > 0) {
        const QByteArray ours = QByteArray::number(m_xPid);
        const QDir tmp(u"/tmp"_s);
        for (const QString& name : tmp.entryList({u".X*-lock"_s}, QDir::Files | QDir::Hidden)) {
            QFile lock(tmp.filePath(name));
            if (lock.open(QIODevice::ReadOnly) && lock.readAll().trimmed() == ours)
                lock.remove();
        }
    }
    if (m_lan.up)
        m_lan.remove();
    m_lan.up = false;
}

QStringList stationEnvironment(const QByteArray& display, const QString& home)
{
    return {u"DISPLAY="_s + QString::fromLatin1(display), u"HOME="_s + home,
            u"XDG_RUNTIME_DIR="_s + home, u"LANG=C.UTF-8"_s,
            u"PATH=/usr/local/bin:/usr/bin:/bin"_s};
}

std::optional<qint64> Bench::startHelper(QProcess& process, const QStringList& arguments)
{
    QStringList all = {u"netns"_s, u"exec"_s, m_lan.station, m_bench};
    all += arguments;
    process.start(u"ip"_s, all);
    if (!process.waitForStarted(10000) ||
        !waitUntil([&] { return process.waitForReadyRead(10) && process.canReadLine(); }, 30000))
        return std::nullopt;
    process.readLine();
    return process.processId(); // ip and then the helper itself, exec after exec
}

bool Bench::startStation()
{
    // As a user starts it: the program alone, its platform Qt's own choice (xcb here).
    QStringList arguments = {u"netns"_s, u"exec"_s, m_lan.station, u"env"_s, u"-i"_s};
    arguments += stationEnvironment(m_display, m_home.path());
    arguments += m_program;
    const int mappedBefore = m_watch.mapped();
    m_station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_station.start(u"ip"_s, arguments);
    if (!m_station.waitForStarted(10000))
        return false;
    m_stationPid = m_station.processId();
    if (!m_watch.nextMap(60000))
        return false;
    // The settings, typed as a user types them: focus starts on OK, Tab goes to the
    // address, the user name, the port and OK.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, QString::fromLatin1(m_display));
    const auto xdotool = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(u"xdotool"_s, args);
        p.waitForFinished(30000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    };
    QString dialog;
    waitUntil(
        [&] {
            dialog = xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^設定$"_s})
                         .split(u'\n')
                         .value(0);
            return !dialog.isEmpty();
        },
        30000, 50);
    if (dialog.isEmpty())
        return false;
    xdotool({u"windowfocus"_s, u"--sync"_s, dialog});
    const auto field = [&](const QString& text) {
        xdotool({u"key"_s, u"--delay"_s, u"40"_s, u"Tab"_s, u"ctrl+a"_s});
        xdotool({u"type"_s, u"--delay"_s, u"60"_s, text});
    };
    field(m_lan.broadcast());
    field(u"bench"_s);
    field(QString::number(m_port));
    xdotool({u"key"_s, u"--delay"_s, u"40"_s, u"Tab"_s, u"space"_s});
    // With no notification area the three windows come up at once; the port is bound.
    return waitUntil([&] { return socketOf(m_stationPid, m_port).bound; }, 30000, 20) &&
           waitUntil([&] { return m_watch.mapped() >= mappedBefore + 4; }, 30000, 20);
}

void Bench::roundTrips(int trips, Series& stationMedian, Series& bareMedian, Series& stationP99,
                       Series& bareP99)
{
    const int toStation = peerSocket(0);
    const int answers = peerSocket(m_port); // the station answers the whole LAN
    const int echoAnswers = peerSocket(echoPort());
    const sockaddr_in station = address(m_lan.stationAddress(), m_port);
    const sockaddr_in echo = address(m_lan.stationAddress(), echoPort());
    std::vector<qint64> s, b;
    const auto trip = [&](const sockaddr_in& to, int from, std::vector<qint64>& into) {
        char buffer[2048];
        while (::recv(from, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        const qint64 sent = nowNs();
        ::sendto(toStation, "[US]", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        for (;;) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return; // lost: not counted
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n >= 10 && std::memcmp(buffer, "[HE]bench:", 10) == 0)
                break;
        }
        into.push_back(nowNs() - sent);
        sleepMs(1);
    };
    for (int i = 0; i < trips; ++i) {
        trip(station, answers, s);
        trip(echo, echoAnswers, b);
    }
    for (int fd : {toStation, answers, echoAnswers})
        ::close(fd);
    const auto at = [](std::vector<qint64>& v, double p) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : double(v[size_t(p * double(v.size() - 1))]);
    };
    stationMedian.add(at(s, 0.5));
    bareMedian.add(at(b, 0.5));
    stationP99.add(at(s, 0.99));
    bareP99.add(at(b, 0.99));
}

Bench::Cost Bench::stationCost(const std::vector<QByteArray>& datagrams, qint64 gapNs)
{
    waitSettled(m_stationPid, m_port);
    const int fd = peerSocket(0);
    const SocketState before = socketOf(m_stationPid, m_port);
    const Spent cpu = spentBy(m_stationPid), x = spentBy(m_xPid);
    const qint64 took = send(fd, address(m_lan.stationAddress(), m_port), datagrams, 1, gapNs);
    ::close(fd);
    waitSettled(m_stationPid, m_port);
    Cost cost;
    cost.drops = socketOf(m_stationPid, m_port).drops - before.drops;
    const double handled = double(std::max<qint64>(1, qint64(datagrams.size() - cost.drops)));
    cost.perCountNs = double((spentBy(m_stationPid) - cpu).cpuNs) / handled;
    cost.xPerCountNs = double((spentBy(m_xPid) - x).cpuNs) / handled;
    cost.rate = double(datagrams.size()) / (double(took) / 1e9);
    return cost;
}

Bench::Cost Bench::sinkCost(const std::vector<QByteArray>& datagrams, qint64 gapNs)
{
    waitSettled(m_sinkPid, sinkPort());
    const int fd = peerSocket(0);
    const SocketState before = socketOf(m_sinkPid, sinkPort());
    const Spent cpu = spentBy(m_sinkPid);
    const qint64 took = send(fd, address(m_lan.stationAddress(), sinkPort()), datagrams, 1, gapNs);
    ::close(fd);
    waitSettled(m_sinkPid, sinkPort());
    Cost cost;
    cost.drops = socketOf(m_sinkPid, sinkPort()).drops - before.drops;
    const double handled = double(std::max<qint64>(1, qint64(datagrams.size() - cost.drops)));
    cost.perCountNs = double((spentBy(m_sinkPid) - cpu).cpuNs) / handled;
    cost.rate = double(datagrams.size()) / (double(took) / 1e9);
    return cost;
}

// The sink stopped while its queue fills, then let go: it reads full batches, as a reader
// that has fallen behind does.
Bench::Cost Bench::sinkFilledFirst(const std::vector<QByteArray>& datagrams)
{
    waitSettled(m_sinkPid, sinkPort());
    const int fd = peerSocket(0);
    const sockaddr_in to = address(m_lan.stationAddress(), sinkPort());
    // What the granted buffer holds with room to spare: about 1 KB a datagram in the queue.
    int granted = 0;
    socklen_t length = sizeof granted;
    const int probe = peerSocket(0);
    ::getsockopt(probe, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    ::close(probe);
    const size_t fill = std::clamp<size_t>(size_t(granted) / 1400, 64, 8000);
    const SocketState before = socketOf(m_sinkPid, sinkPort());
    Spent spent;
    for (size_t first = 0; first < datagrams.size(); first += fill) {
        const std::vector<QByteArray> part(datagrams.begin() + qsizetype(first),
                                           datagrams.begin() +
                                               qsizetype(std::min(datagrams.size(), first + fill)));
        ::kill(pid_t(m_sinkPid), SIGSTOP);
        send(fd, to, part, 64, 0);
        waitUntil([&] { return socketOf(m_sinkPid, sinkPort()).queued > 0; }, 1000, 1);
        const Spent at = spentBy(m_sinkPid);
        ::kill(pid_t(m_sinkPid), SIGCONT);
        waitSettled(m_sinkPid, sinkPort(), 30);
        spent.cpuNs += (spentBy(m_sinkPid) - at).cpuNs;
    }
    ::close(fd);
    Cost cost;
    cost.drops = socketOf(m_sinkPid, sinkPort()).drops - before.drops;
    cost.perCountNs =
        double(spent.cpuNs) / double(std::max<qint64>(1, qint64(datagrams.size() - cost.drops)));
    return cost;
}

int Bench::largestBurst(bool station, QStringList& drops)
{
    const qint64 pid = station ? m_stationPid : m_sinkPid;
    const quint16 port = station ? m_port : sinkPort();
    const int fd = peerSocket(0);
    int best = 0;
    for (int burst : {100, 250, 500, 1000, 2000, 4000, 8000}) {
        if (m_quick && burst > 1000)
            break;
        std::vector<QByteArray> datagrams = rounds(200, std::max(1, burst / 200), true, burst);
        datagrams.resize(size_t(burst), datagrams.front());
        waitSettled(pid, port);
        const quint64 before = socketOf(pid, port).drops;
        send(fd, address(m_lan.stationAddress(), port), datagrams, burst, 0);
        waitSettled(pid, port);
        const quint64 lost = socketOf(pid, port).drops - before;
        drops << QStringLiteral("%1:%2").arg(burst).arg(lost);
        if (lost == 0)
            best = burst;
    }
    ::close(fd);
    if (station)
        m_users = std::max(m_users, 200);
    return best;
}

Bench::Share Bench::lan(bool changed, qint64 periodNs, int bursts)
{
    // Every user heard before, as on a LAN that has been up a while.
    const std::vector<QByteArray> datagrams = rounds(200, bursts, changed, changed ? 1 : 0);
    const int fd = peerSocket(0);
    const qint64 gap = periodNs / bursts;
    Share share;
    waitSettled(m_stationPid, m_port);
    const SocketState before = socketOf(m_stationPid, m_port);
    const Spent s0 = spentBy(m_stationPid), x0 = spentBy(m_xPid);
    const qint64 took = send(fd, address(m_lan.stationAddress(), m_port), datagrams, 200, gap);
    waitSettled(m_stationPid, m_port);
    const Spent s = spentBy(m_stationPid) - s0, x = spentBy(m_xPid) - x0;
    share.drops = socketOf(m_stationPid, m_port).drops - before.drops;
    share.station = double(s.cpuNs) / double(took) * 100;
    share.userShare = double(s.userNs) / double(took) * 100;
    share.kernelShare = double(s.kernelNs) / double(took) * 100;
    share.xServer = double(x.cpuNs) / double(took) * 100;
    waitSettled(m_sinkPid, sinkPort());
    const Spent k0 = spentBy(m_sinkPid);
    const qint64 sinkTook =
        send(fd, address(m_lan.stationAddress(), sinkPort()), datagrams, 200, gap);
    waitSettled(m_sinkPid, sinkPort());
    share.sink = double((spentBy(m_sinkPid) - k0).cpuNs) / double(sinkTook) * 100;
    ::close(fd);
    return share;
}

// From starting the process to its first window mapped on the X server: the settings
// dialog of the real program through its own main(), or a bare Qt dialog.
Series Bench::startUp(bool station, int runs, Series& cpu)
{
    Series took;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        QProcessEnvironment env;
        for (const QString& pair : stationEnvironment(m_display, m_home.path()))
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        process.setProcessEnvironment(env);
        const qint64 start = nowNs();
        if (station)
            process.start(m_program, {});
        else
            process.start(m_bench, {u"--bare-dialog"_s});
        const qint64 mapped = m_watch.nextMap(60000);
        // What it spent on a CPU until then, which a loaded machine's waits do not lengthen.
        const qint64 spent = mapped ? spentBy(process.processId()).cpuNs : 0;
        process.kill(); // started above
        process.waitForFinished(5000);
        if (mapped) {
            took.add(double(mapped - start));
            cpu.add(double(spent));
        }
        m_watch.mapped(); // its windows going away
    }
    return took;
}

// Resident memory of a process, from the kernel's own count.
Resident residentOf(qint64 pid)
{
    Resident resident;
    const auto kib = [](const QByteArray& line) {
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong();
    };
    for (const QByteArray& line : readFile(u"/proc/%1/status"_s.arg(pid)).split('\n')) {
        if (line.startsWith("VmRSS:"))
            resident.totalKiB = kib(line);
        else if (line.startsWith("RssAnon:"))
            resident.anonKiB = kib(line);
        else if (line.startsWith("RssFile:"))
            resident.fileKiB = kib(line);
        else if (line.startsWith("RssShmem:"))
            resident.shmemKiB = kib(line);
    }
    return resident;
}

// The memory floor: a bare Qt window with a line of text on the same screen, with the same
// environment and the same fonts, once its window is mapped and has settled.
Resident Bench::bareText()
{
    QProcess process;
    QProcessEnvironment env;
    for (const QString& pair : stationEnvironment(m_display, m_home.path()))
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.start(m_bench, {u"--bare-text"_s});
    Resident resident;
    if (process.waitForStarted(10000) && m_watch.nextMap(60000)) {
        sleepMs(1000);
        resident = residentOf(process.processId());
    }
    process.kill(); // started above
    process.waitForFinished(5000);
    m_watch.mapped(); // its window going away
    return resident;
}

// The receive buffer the kernel granted the socket on the port, as `ss` reports it.
int grantedIn(const QString& ns, quint16 port)
{
    QProcess ss;
    ss.start(u"ip"_s, {u"netns"_s, u"exec"_s, ns, u"ss"_s, u"-H"_s, u"-u"_s, u"-a"_s, u"-n"_s,
                       u"-m"_s, u"sport = :%1"_s.arg(port)});
    ss.waitForFinished(10000);
    const QByteArray out = ss.readAllStandardOutput();
    const qsizetype at = out.indexOf(",rb");
    return at < 0 ? 0 : out.mid(at + 3).split(',').value(0).toInt();
}

int Bench::run()
{
    const int originalNs = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    struct Back
    {
        int fd;
        ~Back()
        {
            if (fd >= 0) {
                ::setns(fd, CLONE_NEWNET);
                ::close(fd);
            }
        }
    } back{originalNs};
    if (!setUp())
        return 2;
    const int runs = m_quick ? 1 : 3;
    const QString rmemMax =
        QString::fromLatin1(readFile(u"/proc/sys/net/core/rmem_max"_s).trimmed());

    // Start-up first, while nothing else is on the screen.
    const int starts = wanted("start") ? (m_quick ? 3 : 7) : 0;
    Series stationCpu, bareCpu;
    Series startedStation = startUp(true, starts, stationCpu);
    Series startedBare = startUp(false, starts, bareCpu);

    if (!startStation()) {
        std::printf("the station did not come up on %s\n", m_display.constData());
        return 2;
    }
    // Its memory once it is up (settings typed, its three windows shown), before any figure
    // has it hear of other users.
    sleepMs(1000);
    const Resident station = residentOf(m_stationPid);
    const Resident floor = bareText();
    const auto sink = startHelper(m_sink, {u"--bare-sink"_s, QString::number(sinkPort())});
    const auto echo =
        startHelper(m_echo, {u"--bare-echo"_s, QString::number(echoPort()), m_lan.broadcast()});
    if (!sink || !echo || !m_lan.enterPeer()) {
        std::printf("the floors' programs or the peer did not start\n");
        return 2;
    }
    m_sinkPid = *sink;
    m_echoPid = *echo;
    const int granted = grantedIn(m_lan.station, m_port);
    const QString buffer =
        QStringLiteral("granted %1 bytes, net.core.rmem_max = %2").arg(granted).arg(rmemMax);
    std::printf("receive buffer: asked %d bytes, the kernel %s\n"
                "where users run%s: %s on Xvfb %s (xcb, its own main()), in namespace %s, fed "
                "over a veth link from %s; each figure the median of %d runs (lowest–highest)\n",
                UdpSocket::kReceiveBufferRequest, qPrintable(buffer),
                m_quick ? " (quick run, figures indicative only)" : "", qPrintable(m_program),
                m_display.constData(), qPrintable(m_lan.station), qPrintable(m_lan.peer), runs);
    std::fflush(stdout);

    // One poll period of a 200-station LAN: 200 bursts of 200 answers, 75 ms apart. The
    // station has heard every user before.
    {
        const int fd = peerSocket(0);
        send(fd, address(m_lan.stationAddress(), m_port), rounds(200, 1, false), 200, 0);
        ::close(fd);
    }
    const qint64 period = m_quick ? 1500000000 : 15000000000;
    const int bursts = m_quick ? 20 : 200;
    for (bool changed : {false, true}) {
        if (!wanted("lan"))
            break;
        Series total, sinkShare, ratio, user, kernel, x;
        quint64 drops = 0;
        for (int r = 0; r < runs; ++r) {
            const Share share = lan(changed, period, bursts);
            total.add(share.station + share.xServer);
            sinkShare.add(share.sink);
            ratio.add((share.station + share.xServer) / std::max(share.sink, 1e-9));
            user.add(share.userShare);
            kernel.add(share.kernelShare);
            x.add(share.xServer);
            drops += share.drops;
        }
        row(QStringLiteral("one station on its screen, a 200-station LAN's poll answers (%1 "
                           "counts in bursts of 200, 75 ms apart, %2): station + its X server, "
                           "share of a core")
                .arg(200 * bursts)
                .arg(changed ? u"every count changed"_s : u"none changed"_s),
            spread(total, pct) + QStringLiteral(", %1 dropped").arg(drops),
            spread(sinkShare, pct) + u" (bare recvmmsg sink)"_s, spread(ratio, times), u"≤ 2×"_s,
            ratio.median() <= 2.0 && drops == 0 ? u"yes"_s : u"NO"_s);
        row(u"of which the station in user space, in the kernel (ticks), and its X server"_s,
            spread(user, pct) + u" user, "_s + spread(kernel, pct) + u" kernel, X "_s +
                spread(x, pct),
            QString(), QString(), QString(), QString());
    }

    if (wanted("rtt")) {
        Series station, bare, stationP99, bareP99;
        for (int r = 0; r < runs; ++r)
            roundTrips(m_quick ? 100 : 1000, station, bare, stationP99, bareP99);
        Series ratio, ratio99;
        for (size_t i = 0; i < station.values.size(); ++i) {
            ratio.add(station.values[i] / std::max(bare.values[i], 1.0));
            ratio99.add(stationP99.values[i] / std::max(bareP99.values[i], 1.0));
        }
        row(u"poll → count reply on the link, median"_s, spread(station, us),
            spread(bare, us) + u" (bare C echo)"_s, spread(ratio, times), u"≤ 1.5×"_s,
            ratio.median() <= 1.5 ? u"yes"_s : u"NO"_s);
        row(u"poll → count reply on the link, p99"_s, spread(stationP99, us),
            spread(bareP99, us) + u" (bare C echo)"_s, spread(ratio99, times), u"≤ 2×"_s,
            ratio99.median() <= 2.0 ? u"yes"_s : u"NO"_s);
    }

    if (wanted("burst")) {
        Series station, bare;
        QStringList stationDrops, bareDrops;
        for (int r = 0; r < runs; ++r) {
            QStringList s, b;
            station.add(largestBurst(true, s));
            bare.add(largestBurst(false, b));
            stationDrops << s.join(u' ');
            bareDrops << b.join(u' ');
        }
        row(QStringLiteral("largest burst with 0 dropped (%1; burst:dropped %2)")
                .arg(buffer, stationDrops.join(u" / "_s)),
            spread(station, whole),
            spread(bare, whole) + QStringLiteral(" (bare sink: %1)").arg(bareDrops.join(u" / "_s)),
            times(station.median() / std::max(1.0, bare.median())), u"≥ 4,000"_s,
            station.median() >= 4000 ? u"yes"_s : u"NO"_s);
    }

    if (wanted("cost")) {
        const int users = 1000, count = m_quick ? 20 : 200;
        constexpr qint64 kGapNs = 10000; // 100,000 a second
        {
            const int fd = peerSocket(0);
            send(fd, address(m_lan.stationAddress(), m_port), rounds(users, 1, true), 200, 2000000);
            ::close(fd);
        }
        Series station, xServer, sameRate, filled, fullSpeed, rate, ratioSame, ratioFilled;
        quint64 drops = 0, sinkDrops = 0;
        for (int r = 0; r < runs; ++r) {
            const std::vector<QByteArray> datagrams = rounds(users, count, true, r);
            const Cost s = stationCost(datagrams, kGapNs);
            const Cost full = sinkCost(datagrams, 0);
            const Cost same = sinkCost(datagrams, qint64(1e9 / s.rate));
            const Cost first = sinkFilledFirst(datagrams);
            station.add(s.perCountNs);
            xServer.add(s.xPerCountNs);
            rate.add(s.rate);
            fullSpeed.add(full.perCountNs);
            sameRate.add(same.perCountNs);
            filled.add(first.perCountNs);
            ratioSame.add(s.perCountNs / same.perCountNs);
            ratioFilled.add(s.perCountNs / first.perCountNs);
            drops += s.drops;
            sinkDrops += same.drops + full.drops + first.drops;
        }
        const QString what = QStringLiteral("CPU per count, %1 users × %2 rounds sent at "
                                            "100,000 a second (%3 a second reached)")
                                 .arg(users)
                                 .arg(count)
                                 .arg(qint64(rate.median()));
        row(what + u", floor at the same arrival rate"_s,
            spread(station, us) + QStringLiteral(", %1 dropped").arg(drops),
            spread(sameRate, us) +
                QStringLiteral(" (bare recvmmsg sink), %1 dropped").arg(sinkDrops),
            spread(ratioSame, times), u"≤ 2×, 0 dropped"_s,
            ratioSame.median() <= 2.0 && drops == 0 ? u"yes"_s : u"NO"_s);
        row(what + u", floor with its queue filled first"_s, spread(station, us),
            spread(filled, us) + u" (bare recvmmsg sink)"_s, spread(ratioFilled, times), u"≤ 2×"_s,
            ratioFilled.median() <= 2.0 ? u"yes"_s : u"NO"_s);
        row(u"the same: the bare sink at full speed; the X server per count"_s,
            u"X "_s + spread(xServer, us), spread(fullSpeed, us), QString(), QString(), QString());
    }

    if (wanted("start")) {
        Series ratio;
        ratio.add(startedStation.median() / std::max(1.0, startedBare.median()));
        row(QStringLiteral("start → settings dialog mapped on Xvfb, through main(), median of %1")
                .arg(startedStation.values.size()),
            spread(startedStation, ms), spread(startedBare, ms) + u" (bare Qt dialog on xcb)"_s,
            spread(ratio, times), u"no slower than before"_s, u"see HACKING.md"_s);
        row(u"of which on a CPU, all its threads"_s, spread(stationCpu, ms),
            spread(bareCpu, ms) + u" (the same bare dialog)"_s,
            times(stationCpu.median() / std::max(1.0, bareCpu.median())), QString(), QString());
    }

    if (wanted("memory")) {
        const auto mb = [](long kib) {
            return QString::number(double(kib) / 1024.0, 'f', 1) + u" MB"_s;
        };
        const auto ratio = [](long kib, long floorKib) {
            return times(double(kib) / double(std::max(floorKib, 1L)));
        };
        row(u"resident memory after start-up, its three windows shown"_s, mb(station.totalKiB),
            mb(floor.totalKiB) + u" (bare Qt window with a line of text, same screen and fonts)"_s,
            ratio(station.totalKiB, floor.totalKiB), u"≤ 40 MB"_s,
            station.totalKiB <= 40 * 1024 ? u"yes"_s : u"NO"_s);
        row(u"of which its own (anonymous: heap, stacks)"_s, mb(station.anonKiB), mb(floor.anonKiB),
            ratio(station.anonKiB, floor.anonKiB), QString(), QString());
        row(u"of which file pages shared with other programs (libraries, fonts, fontconfig's "
            u"caches)"_s,
            mb(station.fileKiB), mb(floor.fileKiB), ratio(station.fileKiB, floor.fileKiB),
            QString(), QString());
        row(u"of which its windows' pictures, shared with the X server"_s, mb(station.shmemKiB),
            mb(floor.shmemKiB), QString(), QString(), QString());
    }

    m_table.print("figure (real program, Xvfb, veth link)", "goal");
    ::setns(originalNs, CLONE_NEWNET);
    tearDown();
    return 0;
}

} // namespace

namespace RealBench {

QString unavailable()
{
    if (::geteuid() != 0)
        return u"not root: the real program on Xvfb over a veth link needs network namespaces"_s;
    for (const char* tool : {"Xvfb", "xdotool", "ip", "ss"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    return {};
}

int run(bool quick, const QString& program, const QString& only)
{
    Bench bench(quick, program, only);
    return bench.run();
}

// A bare poll() and recvmmsg() loop on the port, until its standard input closes.
int sink(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int request = UdpSocket::kReceiveBufferRequest;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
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
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[1].revents)
            return 0;
        while (::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr) > 0) {
        }
    }
}

// A bare poll()/recv() loop that answers every poll with a count to the LAN's broadcast
// address from a second socket, as the station does, until its standard input closes.
int echo(quint16 port, const QString& broadcast)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return 1;
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(out, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const sockaddr_in to = address(broadcast, port);
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[2048];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[1].revents)
            return 0;
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            if (n >= 4 && std::memcmp(buffer, "[US]", 4) == 0)
                ::sendto(out, "[HE]bench:0", 11, 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to);
    }
}

} // namespace RealBench
