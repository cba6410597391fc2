#include "MemoryLan.h"

#include "Cp932.h"

std::unique_ptr<DatagramSocket> MemoryLan::socket()
{
    auto socket = std::make_unique<MemorySocket>(*this);
    m_sockets.append(socket.get());
    return socket;
}

void MemoryLan::inject(const QByteArray& bytes, quint16 port)
{
    deliver(bytes, port);
}

void MemoryLan::deliver(const QByteArray& bytes, quint16 port)
{
    for (const QPointer<MemorySocket>& socket : std::as_const(m_sockets)) {
        if (!socket || socket->boundPort() != port)
            continue;
        QPointer<MemorySocket> target = socket;
        QMetaObject::invokeMethod(
            socket,
            [target, bytes, port] {
                if (target && target->boundPort() == port)
                    target->receive(bytes);
            },
            Qt::QueuedConnection);
    }
}

bool MemorySocket::Bind(quint16 port)
{
    for (const QPointer<MemorySocket>& other : std::as_const(m_lan.m_sockets)) {
        if (other && other != this && other->m_bound == port) {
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
    m_lan.sent.append({bytes, m_host, m_port});
    m_lan.deliver(bytes, m_port);
    return true;
}

void MemorySocket::receive(const QByteArray& bytes)
{
    m_current = bytes;
    emit DataArrival(bytes.size());
    m_current.clear();
}

QStringList MemoryLan::sentTexts() const
{
    QStringList texts;
    for (const Sent& s : sent)
        texts << Cp932::decode(s.bytes);
    return texts;
}
