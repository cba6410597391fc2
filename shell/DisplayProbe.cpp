#include "DisplayProbe.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

#include <QByteArrayList>
#include <QElapsedTimer>

#include <cstring>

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

private:
    int m_fd;
};

bool waitFor(int fd, short events, const QElapsedTimer& clock, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int left = int(timeoutMs - clock.elapsed());
        if (left <= 0)
            return false;
        const int n = ::poll(&p, 1, left);
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// Connects without blocking past the deadline; true once the connection stands.
bool connectWithin(int fd, const sockaddr* address, socklen_t length, const QElapsedTimer& clock,
                   int timeoutMs)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, address, length) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    if (!waitFor(fd, POLLOUT, clock, timeoutMs))
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// The client's greeting with no authorisation; every X server answers it with a status
// byte (refused, accepted or asking for more).
bool greets(int fd, const QElapsedTimer& clock, int timeoutMs)
{
    const unsigned char hello[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd, hello, sizeof hello, MSG_NOSIGNAL) != ssize_t(sizeof hello))
        return false;
    if (!waitFor(fd, POLLIN, clock, timeoutMs))
        return false;
    unsigned char status = 0;
    return ::recv(fd, &status, 1, 0) == 1;
}

bool tryLocal(int number, bool abstract, const QElapsedTimer& clock, int timeoutMs)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    // The abstract name (Linux) starts with a NUL byte and is not a file.
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()));
    return connectWithin(fd.get(), reinterpret_cast<sockaddr*>(&address), length, clock,
                         timeoutMs) &&
           greets(fd.get(), clock, timeoutMs);
}

bool tryTcp(const QByteArray& host, int number, const QElapsedTimer& clock, int timeoutMs)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray port = QByteArray::number(6000 + number);
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (addrinfo* a = found; a && !answered; a = a->ai_next) {
        Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        answered = fd.get() >= 0 &&
                   connectWithin(fd.get(), a->ai_addr, a->ai_addrlen, clock, timeoutMs) &&
                   greets(fd.get(), clock, timeoutMs);
    }
    ::freeaddrinfo(found);
    return answered;
}

} // namespace

namespace DisplayProbe {

bool xServerAnswers(const QByteArray& display, int timeoutMs)
{
    const Target target = parse(display);
    if (target.number < 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    if (!target.host.isEmpty())
        return tryTcp(target.host, target.number, clock, timeoutMs);
    return tryLocal(target.number, true, clock, timeoutMs) ||
           tryLocal(target.number, false, clock, timeoutMs);
}

} // namespace DisplayProbe

#else

namespace DisplayProbe {

// Elsewhere the window system is always there.
bool xServerAnswers(const QByteArray&, int)
{
    return true;
}

} // namespace DisplayProbe

#endif
