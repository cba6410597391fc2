#include "UdpSocket.h"

#include "LocalAddress.h"
#include "UdpSocketPaths.h"

#include <cstring>

UdpSocket::Path UdpSocket::systemPath()
{
#ifdef QUORVEL_LINUX_SOCKETS
    return Path::Linux;
#else
    return Path::Qt;
#endif
}

bool UdpSocket::isBuilt(Path path)
{
#ifdef QUORVEL_LINUX_SOCKETS
    if (path == Path::Linux)
        return true;
#endif
#ifdef QUORVEL_QT_SOCKETS
    if (path == Path::Qt)
        return true;
#endif
    return false;
}

UdpSocket::UdpSocket(QObject* parent) : UdpSocket(systemPath(), parent) {}

UdpSocket::UdpSocket(Path path, QObject* parent)
    : DatagramSocket(parent), m_path(isBuilt(path) ? path : systemPath())
{
#ifdef QUORVEL_QT_SOCKETS
    if (m_path == Path::Qt) {
        m_sender = UdpSocketPaths::qtSender();
        m_receiver = UdpSocketPaths::qtReceiver(*this);
    }
#endif
#ifdef QUORVEL_LINUX_SOCKETS
    if (m_path == Path::Linux) {
        m_sender = UdpSocketPaths::linuxSender();
        m_receiver = UdpSocketPaths::linuxReceiver(*this);
    }
#endif
}

UdpSocket::~UdpSocket() = default;

void UdpSocket::Close()
{
    m_receiver->close();
    m_sender->close();
    m_current.clear();
}

bool UdpSocket::Bind(quint16 port)
{
    m_localPort = port;
    if (m_receiver->bind(port, m_error)) {
        m_error.clear();
        return true;
    }
    return false;
}

bool UdpSocket::SendData(const QByteArray& bytes)
{
    if (!m_sender->send(bytes, m_remoteHost, m_remotePort, m_error))
        return false;
    m_error.clear();
    return true;
}

quint16 UdpSocket::localPortInUse() const
{
    if (const quint16 bound = m_receiver->port())
        return bound;
    return m_sender->port();
}

bool UdpSocket::joinMulticastGroup(const QHostAddress& group, const QHostAddress& localAddress)
{
    return m_receiver->join(group, localAddress, m_error);
}

void UdpSocket::setMulticastSending(const QHostAddress& localAddress, int ttl)
{
    m_sender->setMulticast(localAddress, ttl);
}

int UdpSocket::receiveBufferBytes() const
{
    return m_receiver->bufferBytes();
}

bool UdpSocket::arrived(const char* data, qsizetype size, quint32 fromIPv4, quint16 fromPort)
{
    m_fromIPv4 = fromIPv4;
    m_fromPort = fromPort;
    // The bytes are copied into the one datagram buffer, whose room is reused unless a
    // handler kept the last datagram.
    m_current.resize(size);
    if (size > 0)
        std::memcpy(m_current.data(), data, size_t(size));
    emit DataArrival(size);
    const bool open = m_receiver->port() != 0;
    if (!open)
        m_current.clear();
    return open;
}

QHostAddress UdpSocket::senderAddress() const
{
    if (m_fromAddress.isNull() || m_fromAddressIPv4 != m_fromIPv4) {
        m_fromAddress = QHostAddress(m_fromIPv4);
        m_fromAddressIPv4 = m_fromIPv4;
    }
    return m_fromAddress;
}

QString UdpSocket::LocalIP()
{
    return LocalAddress::ipv4();
}
