#include "UdpSocketPaths.h"

#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <QVariant>

namespace {

// The interface that holds the address; an invalid one (the system's choice) when none does.
QNetworkInterface interfaceOf(const QHostAddress& address)
{
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (!address.isNull() && entry.ip() == address)
                return iface;
        }
    }
    return {};
}

class QtReceiver final : public UdpSocket::Receiver
{
public:
    explicit QtReceiver(UdpSocket& owner)
        : Receiver(owner), m_buffer(kMaxDatagramSize, Qt::Uninitialized)
    {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &owner, [this] { drain(); });
    }

    bool bind(quint16 port, QString& error) override
    {
        m_socket.abort();
        if (!m_socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
            error = m_socket.errorString();
            m_socket.abort();
            return false;
        }
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                 QVariant(UdpSocket::kReceiveBufferRequest));
        return true;
    }

    void close() override { m_socket.abort(); }
    quint16 port() const override
    {
        return m_socket.state() == QAbstractSocket::BoundState ? m_socket.localPort() : 0;
    }
    bool join(const QHostAddress& group, const QHostAddress& local, QString& error) override
    {
        const QNetworkInterface iface = interfaceOf(local);
        if (iface.isValid() ? m_socket.joinMulticastGroup(group, iface)
                            : m_socket.joinMulticastGroup(group))
            return true;
        error = m_socket.errorString();
        return false;
    }
    int bufferBytes() const override
    {
        return m_socket.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    }

private:
    void drain()
    {
        // Read until a read finds nothing: the kernel may announce a datagram and then drop
        // it, and Qt notifies no more until a read has been tried.
        UdpSocket& owner = this->owner();
        emit owner.burstBegins();
        for (int i = 0; i < UdpSocket::kMaxDatagramsPerTurn; ++i) {
            QHostAddress from;
            quint16 fromPort = 0;
            const qint64 size =
                m_socket.readDatagram(m_buffer.data(), m_buffer.size(), &from, &fromPort);
            if (size < 0) {
                emit owner.burstEnds();
                return;
            }
            if (!arrived(m_buffer.constData(), size, from.toIPv4Address(), fromPort)) {
                emit owner.burstEnds();
                return;
            }
        }
        emit owner.burstEnds();
        // Come back after the other events have had their turn.
        QMetaObject::invokeMethod(
            &m_socket, [this] { drain(); }, Qt::QueuedConnection);
    }

    // Reading an option changes nothing, but QAbstractSocket::socketOption() is not const.
    mutable QUdpSocket m_socket;
    QByteArray m_buffer;
};

class QtSender final : public UdpSocket::Sender
{
public:
    // A datagram for the LAN never goes through a proxy, and asking the system for its
    // proxy settings when a socket opens costs more than the send itself.
    QtSender() { m_socket.setProxy(QNetworkProxy::NoProxy); }

    bool send(const QByteArray& bytes, const QHostAddress& host, quint16 port,
              QString& error) override
    {
        openForMulticast();
        if (m_socket.writeDatagram(bytes, host, port) == bytes.size())
            return true;
        error = m_socket.errorString();
        return false;
    }

    void close() override { m_socket.abort(); }

    void setMulticast(const QHostAddress& local, int ttl) override
    {
        m_multicastFrom = local;
        m_multicastTtl = ttl;
    }

    quint16 port() const override
    {
        return m_socket.state() == QAbstractSocket::BoundState ? m_socket.localPort() : 0;
    }

private:
    // The options belong to an open socket; the send itself would open it with the
    // system's defaults (one hop, any interface).
    void openForMulticast()
    {
        if (m_multicastTtl <= 0 || m_socket.state() != QAbstractSocket::UnconnectedState)
            return;
        if (!m_socket.bind(QHostAddress::AnyIPv4, 0))
            return;
        const QNetworkInterface iface = interfaceOf(m_multicastFrom);
        if (iface.isValid())
            m_socket.setMulticastInterface(iface);
        m_socket.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(m_multicastTtl));
    }

    QUdpSocket m_socket;
    QHostAddress m_multicastFrom;
    int m_multicastTtl = 0;
};

} // namespace

std::unique_ptr<UdpSocket::Receiver> UdpSocketPaths::qtReceiver(UdpSocket& owner)
{
    return std::make_unique<QtReceiver>(owner);
}

std::unique_ptr<UdpSocket::Sender> UdpSocketPaths::qtSender()
{
    return std::make_unique<QtSender>();
}
