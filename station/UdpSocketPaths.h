#pragma once

#include "UdpSocket.h"

#include <memory>

// The two halves of a UdpSocket, one pair for each way of reaching the system's sockets:
// UdpSocketLinux.cpp reads and writes them with recvmmsg and sendto, UdpSocketQt.cpp through
// QUdpSocket (every other platform, and Linux too where the build asks for it, so that its
// tests run here). The build chooses the files; UdpSocket.cpp only forwards.

class UdpSocket::Receiver
{
public:
    explicit Receiver(UdpSocket& owner) : m_owner(owner) {}
    virtual ~Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Takes the port for this socket alone, on every local IPv4 address.
    virtual bool bind(quint16 port, QString& error) = 0;
    virtual void close() = 0;
    // The bound port; 0 while closed.
    virtual quint16 port() const = 0;
    virtual bool join(const QHostAddress& group, const QHostAddress& local, QString& error) = 0;
    virtual int bufferBytes() const = 0;

protected:
    UdpSocket& owner() const { return m_owner; }
    // Hands one datagram on; false once a handler has closed the socket.
    bool arrived(const char* data, qsizetype size, quint32 fromIPv4, quint16 fromPort) const
    {
        return m_owner.arrived(data, size, fromIPv4, fromPort);
    }

    // Larger than any UDP datagram over IPv4, so a read never depends on asking the size first.
    static constexpr qsizetype kMaxDatagramSize = 65536;

private:
    UdpSocket& m_owner;
};

class UdpSocket::Sender
{
public:
    Sender() = default;
    virtual ~Sender() = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    virtual bool send(const QByteArray& bytes, const QHostAddress& host, quint16 port,
                      QString& error) = 0;
    virtual void close() = 0;
    // Multicast datagrams leave through the interface of local and cross ttl routers.
    virtual void setMulticast(const QHostAddress& local, int ttl) = 0;
    // The port the system chose for sending; 0 while closed.
    virtual quint16 port() const = 0;
};

namespace UdpSocketPaths {
#ifdef QUORVEL_LINUX_SOCKETS
std::unique_ptr<UdpSocket::Receiver> linuxReceiver(UdpSocket& owner);
std::unique_ptr<UdpSocket::Sender> linuxSender();
#endif
#ifdef QUORVEL_QT_SOCKETS
std::unique_ptr<UdpSocket::Receiver> qtReceiver(UdpSocket& owner);
std::unique_ptr<UdpSocket::Sender> qtSender();
#endif
} // namespace UdpSocketPaths
