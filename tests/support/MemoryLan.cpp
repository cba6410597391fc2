/*
 * Carries datagrams between in-memory sockets. SendData logs a datagram in sent and passes it to
 * deliver, which queues a receive on each matching bound socket; receive then emits DataArrival
 * while GetData holds the bytes. Injected datagrams enter at deliver, so they never appear in
 * sent. The network must outlive its sockets, which keep a reference to it.
 */
#include "MemoryLan.h"

#include "Cp932.h"

std::unique_ptr<DatagramSocket> MemoryLan::socket(const QHostAddress& machine)
{
    auto socket = std::make_unique<MemorySocket>(*this, machine);
    // The list holds guarded pointers, so a socket its owner has destroyed reads as null and the
    // loops skip it.
    m_sockets.append(socket.get());
    return socket;
}

void MemoryLan::inject(const QByteArray& bytes, quint16 port)
{
    inject(bytes, port, kPeer, port);
}

void MemoryLan::inject(const QByteArray& bytes, quint16 port, const QHostAddress& from,
                       quint16 fromPort)
{
    deliver({bytes, QHostAddress(), port, from, fromPort});
}

void MemoryLan::deliver(const Sent& datagram)
{
    const quint16 port = datagram.port;
    for (const QPointer<MemorySocket>& socket : std::as_const(m_sockets)) {
        if (!socket || socket->boundPort() != port)
            continue;
        if (datagram.host.isMulticast() && !socket->joinedGroups.contains(datagram.host))
            continue;
        if (dropOwnEcho && socket->machine() == datagram.from)
            continue;
        QPointer<MemorySocket> target = socket;
        // The port is checked again when the queued call runs, because the socket may have been
        // closed, rebound or destroyed since the datagram was sent.
        QMetaObject::invokeMethod(
            socket,
            [target, datagram, port] {
                if (target && target->boundPort() == port)
                    target->receive(datagram);
            },
            Qt::QueuedConnection);
    }
}

bool MemorySocket::Bind(quint16 port)
{
    for (const QPointer<MemorySocket>& other : std::as_const(m_lan.m_sockets)) {
        // Each machine has ports of its own.
        if (other && other != this && other->m_bound == port && other->m_machine == m_machine) {
            m_error = QStringLiteral("The address is protected");
            return false;
        }
    }
    m_bound = port;
    return true;
}

bool MemorySocket::SendData(const QByteArray& bytes)
{
    if (m_lan.failSends) {
        m_error = QStringLiteral("Network unreachable");
        return false;
    }
    // An unbound socket takes a port at its first send, 49152 for the first one, and keeps it
    // until Close. boundPort() stays 0, so deliver brings nothing to that port.
    if (localPortInUse() == 0)
        m_sendPort = m_lan.m_nextPort++;
    const MemoryLan::Sent datagram{bytes, m_host, m_port, m_machine, localPortInUse()};
    m_lan.sent.append(datagram);
    m_lan.deliver(datagram);
    return true;
}

bool MemorySocket::joinMulticastGroup(const QHostAddress& group, const QHostAddress& localAddress)
{
    joinedGroups << group;
    joinedOn = localAddress;
    return true;
}

void MemorySocket::setMulticastSending(const QHostAddress& localAddress, int ttl)
{
    multicastFrom = localAddress;
    multicastTtl = ttl;
}

void MemorySocket::receive(const MemoryLan::Sent& datagram)
{
    m_current = datagram.bytes;
    m_sender = m_lan.hideSenders ? QHostAddress() : datagram.from;
    m_senderPort = m_lan.hideSenders ? 0 : datagram.fromPort;
    emit DataArrival(datagram.bytes.size());
    // Handlers must read GetData during the signal; the sender's address and port stay until the
    // next datagram.
    m_current.clear();
}

QStringList MemoryLan::sentTexts() const
{
    QStringList texts;
    for (const Sent& s : sent)
        texts << Cp932::decode(s.bytes);
    return texts;
}
