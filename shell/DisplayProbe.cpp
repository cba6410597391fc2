#include "DisplayProbe.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

#include <QByteArrayList>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Target
{
    QByteArray host; // empty: this machine's own sockets
    int number = -1;
};

// [protocol/][host]:number[.screen]
Target parse(const QByteArray& display)
{
    Target target;
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0)
        return target;
    QByteArray host = display.left(colon);
    const qsizetype slash = host.indexOf('/');
    if (slash >= 0)
        host = host.mid(slash + 1);
    if (host == "unix")
        host.clear();
    bool ok = false;
    const int number = display.mid(colon + 1).split('.').value(0).toInt(&ok);
    if (ok && number >= 0) {
        target.host = host;
        target.number = number;
    }
    return target;
}

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The clock of one probe: its whole deadline, and the moment to tell the user it is slow.
class Clock
{
public:
    Clock(int waitMs, int slowAfterMs, const std::function<void()>& slow)
        : m_waitMs(waitMs), m_slowAfterMs(slowAfterMs), m_slow(slow)
    {
        m_clock.start();
    }

    int leftMs() const { return int(m_waitMs - m_clock.elapsed()); }

    // The next wait: up to the deadline, or up to the notice if that comes first.
    int nextWaitMs()
    {
        tellIfSlow();
        const int left = leftMs();
        if (m_slow && m_slowAfterMs >= 0)
            return std::max(1, std::min<int>(left, int(m_slowAfterMs - m_clock.elapsed())));
        return left;
    }

    void tellIfSlow()
    {
        if (m_slow && m_slowAfterMs >= 0 && m_clock.elapsed() >= m_slowAfterMs) {
            const std::function<void()> slow = std::exchange(m_slow, {});
            slow();
        }
    }

private:
    QElapsedTimer m_clock;
    int m_waitMs;
    int m_slowAfterMs;
    std::function<void()> m_slow;
};

// Waits for the events until the deadline; false when it passed first.
bool waitFor(int fd, short events, Clock& clock)
{
    pollfd p{fd, events, 0};
    for (;;) {
        if (clock.leftMs() <= 0)
            return false;
        const int n = ::poll(&p, 1, clock.nextWaitMs());
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

using DisplayProbe::Answer;

// Connects without blocking past the deadline. A server whose queue of connections is
// full (EAGAIN on a local socket) is busy, not absent: it is asked again until it takes
// the call.
Answer connectWithin(int fd, const sockaddr* address, socklen_t length, Clock& clock)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        if (::connect(fd, address, length) == 0)
            return Answer::Answered;
        if (errno == EAGAIN || errno == EINTR) {
            if (clock.leftMs() <= 0)
                return Answer::Silent;
            ::poll(nullptr, 0, std::min(50, clock.nextWaitMs()));
            continue;
        }
        if (errno != EINPROGRESS)
            return Answer::Absent;
        if (!waitFor(fd, POLLOUT, clock))
            return Answer::Silent;
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0
                   ? Answer::Answered
                   : Answer::Absent;
    }
}

// The client's greeting with no authorisation; every X server answers it with a status
// byte (refused, accepted or asking for more). A connection closed without a byte was
// turned away.
Answer greets(int fd, Clock& clock)
{
    const unsigned char hello[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd, hello, sizeof hello, MSG_NOSIGNAL) != ssize_t(sizeof hello))
        return Answer::Absent;
    if (!waitFor(fd, POLLIN, clock))
        return Answer::Silent;
    unsigned char status = 0;
    return ::recv(fd, &status, 1, 0) == 1 ? Answer::Answered : Answer::Absent;
}

// The connection is kept in held when the server answered on it.
Answer converse(Fd& fd, const sockaddr* address, socklen_t length, Clock& clock,
                DisplayProbe::HeldConnection* held)
{
    Answer answer = connectWithin(fd.get(), address, length, clock);
    if (answer == Answer::Answered)
        answer = greets(fd.get(), clock);
    if (answer == Answer::Answered && held)
        *held = DisplayProbe::HeldConnection(fd.release());
    return answer;
}

Answer tryLocal(int number, bool abstract, Clock& clock, DisplayProbe::HeldConnection* held)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return Answer::Absent;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    // The abstract name (Linux) starts with a NUL byte and is not a file.
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()));
    return converse(fd, reinterpret_cast<sockaddr*>(&address), length, clock, held);
}

Answer tryTcp(const QByteArray& host, int number, Clock& clock, DisplayProbe::HeldConnection* held)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray port = QByteArray::number(6000 + number);
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
        return Answer::Absent;
    Answer answer = Answer::Absent;
    for (addrinfo* a = found; a && answer == Answer::Absent; a = a->ai_next) {
        Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (fd.get() >= 0)
            answer = converse(fd, a->ai_addr, a->ai_addrlen, clock, held);
    }
    ::freeaddrinfo(found);
    return answer;
}

} // namespace

namespace DisplayProbe {

HeldConnection::HeldConnection(HeldConnection&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

HeldConnection& HeldConnection::operator=(HeldConnection&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void HeldConnection::close()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

Answer xServerAnswer(const QByteArray& display, int waitMs, int slowAfterMs,
                     const std::function<void()>& slow, HeldConnection* held)
{
    const Target target = parse(display);
    if (target.number < 0)
        return Answer::Absent;
    Clock clock(waitMs, slowAfterMs, slow);
    if (!target.host.isEmpty())
        return tryTcp(target.host, target.number, clock, held);
    // No abstract name (another network namespace, another system): the file.
    const Answer abstract = tryLocal(target.number, true, clock, held);
    return abstract == Answer::Absent ? tryLocal(target.number, false, clock, held) : abstract;
}

} // namespace DisplayProbe

#else

#include <utility>

namespace DisplayProbe {

HeldConnection::HeldConnection(HeldConnection&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

HeldConnection& HeldConnection::operator=(HeldConnection&& other) noexcept
{
    m_fd = std::exchange(other.m_fd, -1);
    return *this;
}

// Nothing is ever held here.
void HeldConnection::close()
{
    m_fd = -1;
}

// Elsewhere the window system is always there.
Answer xServerAnswer(const QByteArray&, int, int, const std::function<void()>&, HeldConnection*)
{
    return Answer::Answered;
}

} // namespace DisplayProbe

#endif
