#include "UdpSocketPaths.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Why a send failed, in the words QUdpSocket uses (so in the user's language once Qt's
// translations are loaded).
QString sendError(int error)
{
    const char* text = "Unable to send a message";
    switch (error) {
    case EMSGSIZE:
        text = "Datagram was too large to send";
        break;
    case ENETUNREACH:
        text = "Network unreachable";
        break;
    case EHOSTUNREACH:
        text = "Host unreachable";
        break;
    case EACCES:
        text = "Permission denied";
        break;
    }
    return QCoreApplication::translate("QNativeSocketEngine", text);
}

// Reads the bound port with recvmmsg: one system call takes a whole batch of datagrams,
// where QUdpSocket spends a call, a size query and a notifier round on each one.
class LinuxReceiver final : public UdpSocket::Receiver
{
public:
    static constexpr int kBatch = 64;

    // A turn that found several datagrams waiting is part of a stream (a LAN's answers to
    // a poll, a flood): the next read waits a millisecond or two, so that it takes what
    // they bring at once instead of waking for every few datagrams (a wake-up of the thread
    // costs as much as reading a dozen). A station reading as fast as the stream comes finds
    // only a few at each wake-up, never a whole batch, so a few are enough to tell. A lone
    // datagram (a poll, with the answer's own echo behind it) never waits. The pause is as
    // long as the receive buffer holds of the fastest stream this station reads (about
    // 400 datagrams a millisecond, each taking about a kilobyte of the buffer): a
    // millisecond fits even the smallest buffer the system grants.
    static constexpr int kStreamTurn = 8;
    static constexpr int kLongestPauseMs = 2;
    static constexpr int kBufferPerPauseMs = 400 * 1024;

    explicit LinuxReceiver(UdpSocket& owner)
        : Receiver(owner), m_slots(new char[size_t(kBatch) * kMaxDatagramSize])
    {
        m_resume.setSingleShot(true);
        m_resume.setTimerType(Qt::PreciseTimer);
        // Read at once: the stream has surely brought more in the pause, and waiting for the
        // notifier to report it would cost another turn of the event loop.
        QObject::connect(&m_resume, &QTimer::timeout, &owner, [this] {
            if (!m_notifier)
                return;
            m_notifier->setEnabled(true);
            drain();
        });
        // Pages of the slots are touched only by what arrives; small counts touch one each.
        for (int i = 0; i < kBatch; ++i) {
            m_iov[i] = {m_slots.get() + qsizetype(i) * kMaxDatagramSize, size_t(kMaxDatagramSize)};
            m_messages[i] = {};
            m_messages[i].msg_hdr.msg_iov = &m_iov[i];
            m_messages[i].msg_hdr.msg_iovlen = 1;
            m_messages[i].msg_hdr.msg_name = &m_from[i];
            m_messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        }
    }

    ~LinuxReceiver() override
    {
        delete m_notifier;
        m_notifier = nullptr;
        close();
    }

    bool bind(quint16 port, QString& error) override
    {
        close();
        // Qt binds, so that the port is taken exactly as elsewhere (no address sharing) and
        // a failure reads in Qt's words, in the user's language; the socket is then ours.
        QUdpSocket binder;
        binder.setProxy(QNetworkProxy::NoProxy);
        if (!binder.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
            error = binder.errorString();
            return false;
        }
        m_fd = ::fcntl(int(binder.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        binder.abort(); // the copy keeps the port
        if (m_fd < 0)
            return fail(error);
        const int request = UdpSocket::kReceiveBufferRequest;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
        // Qt asks for every datagram's destination and time to live, which this reading
        // never takes: the system would still make them up for each one.
        const int off = 0;
        ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &off, sizeof off);
        ::setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &off, sizeof off);
        m_resume.setInterval(std::clamp(bufferBytes() / kBufferPerPauseMs, 1, kLongestPauseMs));
        m_port = port;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, &owner(), [this] { drain(); });
        return true;
    }

    void close() override
    {
        m_resume.stop();
        // A handler may close the socket while the notifier is still reporting it.
        if (m_notifier) {
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_port = 0;
    }

    quint16 port() const override { return m_port; }

    bool join(const QHostAddress& group, const QHostAddress& local, QString& error) override
    {
        ip_mreq request{};
        request.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
        request.imr_interface.s_addr = htonl(local.isNull() ? INADDR_ANY : local.toIPv4Address());
        if (m_fd >= 0 &&
            ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
            return true;
        error = QString::fromLocal8Bit(std::strerror(m_fd >= 0 ? errno : EBADF));
        return false;
    }

    int bufferBytes() const override
    {
        int granted = 0;
        socklen_t length = sizeof granted;
        if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0)
            return 0;
        return granted;
    }

private:
    bool fail(QString& error)
    {
        error = QString::fromLocal8Bit(std::strerror(errno));
        close();
        return false;
    }

    // The notifier is level-triggered: whatever this turn leaves queued brings it back on
    // the next turn, after the other events. A datagram the kernel announced and then
    // dropped (a bad checksum is found only when it is copied out) leaves nothing behind.
    void drain()
    {
        UdpSocket& owner = this->owner();
        bool begun = false; // a wake-up that finds nothing tells no one
        int read = 0;
        while (read < UdpSocket::kMaxDatagramsPerTurn) {
            // The turn's first read takes one datagram: one that comes alone (a poll, whose
            // sender waits for the answer) is handed on without the batch call's second
            // look into an empty queue. What follows it is read in batches.
            const int n = read == 0 ? readOne() : readBatch();
            if (n <= 0)
                break; // nothing more, or an error the read consumed
            if (!begun) {
                begun = true;
                emit owner.burstBegins();
            }
            for (int i = 0; i < n; ++i) {
                if (!arrived(static_cast<const char*>(m_iov[i].iov_base),
                             qsizetype(m_messages[i].msg_len), ntohl(m_from[i].sin_addr.s_addr),
                             ntohs(m_from[i].sin_port))) {
                    emit owner.burstEnds(); // a handler closed the socket
                    return;
                }
            }
            // On: a short batch is no sign of an empty queue, and an answer this station
            // just sent itself is waiting already; only a read that finds nothing ends.
            read += n;
        }
        if (read >= kStreamTurn && read < UdpSocket::kMaxDatagramsPerTurn && m_notifier) {
            m_notifier->setEnabled(false);
            m_resume.start();
        }
        if (begun)
            emit owner.burstEnds();
    }

    // One datagram into the first slot: 1, or -1 for none.
    int readOne()
    {
        m_messages[0].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        m_filled = std::max(m_filled, 1);
        const ssize_t got = ::recvmsg(m_fd, &m_messages[0].msg_hdr, MSG_DONTWAIT);
        if (got < 0)
            return -1;
        m_messages[0].msg_len = unsigned(got);
        return 1;
    }

    // As many as are waiting, up to a batch: their number, or -1 for none.
    int readBatch()
    {
        // The system writes the sender's length only into the messages it fills: only
        // those are set back, not all 64 (cold memory at every wake-up).
        for (int i = 0; i < m_filled; ++i)
            m_messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        const int n = ::recvmmsg(m_fd, m_messages, kBatch, MSG_DONTWAIT, nullptr);
        m_filled = std::max(n, 0);
        return n;
    }

    std::unique_ptr<char[]> m_slots;
    iovec m_iov[kBatch];
    sockaddr_in m_from[kBatch];
    mmsghdr m_messages[kBatch];
    int m_filled = 0; // messages whose sender's length the last reads wrote into
    int m_fd = -1;
    quint16 m_port = 0;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_resume; // ends a pause in a stream
};

// Sends IPv4 datagrams with a plain sendto on one socket kept open: no socket engine, no
// address conversion beyond the one cached for the destination. Other destinations go
// through QUdpSocket.
class LinuxSender final : public UdpSocket::Sender
{
public:
    ~LinuxSender() override { close(); }

    bool send(const QByteArray& bytes, const QHostAddress& host, quint16 port,
              QString& error) override
    {
        if (host.protocol() != QAbstractSocket::IPv4Protocol)
            return sendOther(bytes, host, port, error);
        if (m_fd < 0 && !open(error))
            return false;
        if (host != m_host || port != ntohs(m_to.sin_port)) {
            m_host = host;
            m_to = {};
            m_to.sin_family = AF_INET;
            m_to.sin_port = htons(port);
            m_to.sin_addr.s_addr = htonl(host.toIPv4Address());
        }
        // Never waits: a full send queue is a failed send, as it is for QUdpSocket.
        const ssize_t sent = ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to);
        if (sent == bytes.size())
            return true;
        error = sendError(sent < 0 ? errno : EMSGSIZE);
        return false;
    }

    void close() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_localPort = 0;
        if (m_other)
            m_other->abort();
    }

    void setMulticast(const QHostAddress& local, int ttl) override
    {
        m_multicastFrom.s_addr = htonl(local.isNull() ? INADDR_ANY : local.toIPv4Address());
        m_multicastTtl = ttl;
        if (m_fd >= 0)
            applyMulticast();
    }

    quint16 port() const override
    {
        // The system picks the port at the first send and keeps it while the socket is
        // open: asked once, not after every send.
        if (m_fd >= 0) {
            sockaddr_in local{};
            socklen_t length = sizeof local;
            if (m_localPort == 0 &&
                ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
                m_localPort = ntohs(local.sin_port);
            return m_localPort;
        }
        return m_other && m_other->state() == QAbstractSocket::BoundState ? m_other->localPort()
                                                                          : 0;
    }

private:
    bool open(QString& error)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        applyMulticast();
        return true;
    }

    void applyMulticast()
    {
        if (m_multicastTtl <= 0)
            return;
        ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &m_multicastFrom, sizeof m_multicastFrom);
        ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &m_multicastTtl, sizeof m_multicastTtl);
    }

    bool sendOther(const QByteArray& bytes, const QHostAddress& host, quint16 port, QString& error)
    {
        if (!m_other) {
            m_other = std::make_unique<QUdpSocket>();
            m_other->setProxy(QNetworkProxy::NoProxy);
        }
        if (m_other->writeDatagram(bytes, host, port) == bytes.size())
            return true;
        error = m_other->errorString();
        return false;
    }

    int m_fd = -1;
    mutable quint16 m_localPort = 0; // 0: not known yet
    QHostAddress m_host;
    sockaddr_in m_to{};
    std::unique_ptr<QUdpSocket> m_other;
    in_addr m_multicastFrom{};
    int m_multicastTtl = 0; // 0: the system's defaults
};

} // namespace

std::unique_ptr<UdpSocket::Receiver> UdpSocketPaths::linuxReceiver(UdpSocket& owner)
{
    return std::make_unique<LinuxReceiver>(owner);
}

std::unique_ptr<UdpSocket::Sender> UdpSocketPaths::linuxSender()
{
    return std::make_unique<LinuxSender>();
}
