#include "UdpSocket.h"

#include "LocalAddress.h"

#include <QVariant>

namespace {
// A notification never reads more than this many datagrams, so a flood cannot keep the
// one UI thread from its other events; the rest are read on the next turn.
constexpr int kMaxDatagramsPerTurn = 64;
// Larger than any UDP datagram over IPv4, so a read never depends on asking the size first.
constexpr qint64 kMaxDatagramSize = 65536;
// Room for the answers of many stations to one poll arriving at once.
constexpr int kReceiveBufferBytes = 1 << 20;
} // namespace

UdpSocket::UdpSocket(QObject* parent)
    : DatagramSocket(parent), m_buffer(kMaxDatagramSize, Qt::Uninitialized)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpSocket::drain);
}

void UdpSocket::Close()
{
    m_socket.abort();
    m_current.clear();
}

bool UdpSocket::Bind(quint16 port)
{
    m_localPort = port;
    if (m_socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                 QVariant(kReceiveBufferBytes));
        m_error.clear();
        return true;
    }
    m_error = m_socket.errorString();
    m_socket.abort();
    return false;
}

bool UdpSocket::SendData(const QByteArray& bytes)
{
    const qint64 sent = m_socket.writeDatagram(bytes, m_remoteHost, m_remotePort);
    if (sent == bytes.size()) {
        m_error.clear();
        return true;
    }
    m_error = m_socket.errorString();
    return false;
}

void UdpSocket::drain()
{
    // Read until a read finds nothing. Asking hasPendingDatagrams() first would not do:
    // the kernel may announce a datagram and then drop it (a bad checksum is found only
    // when it is copied out), and Qt notifies no more until a read has been tried, so the
    // socket would fall silent for good. Every read here, even one that finds nothing,
    // re-arms the notification.
    for (int i = 0; i < kMaxDatagramsPerTurn; ++i) {
        const qint64 size = m_socket.readDatagram(m_buffer.data(), m_buffer.size());
        if (size < 0) { // nothing more to read, or an error the read consumed
            m_current.clear();
            return;
        }
        m_current = QByteArray(m_buffer.constData(), size);
        emit DataArrival(m_current.size());
        if (m_socket.state() != QAbstractSocket::BoundState)
            return; // the handler closed us
    }
    m_current.clear();
    // Come back after the other events have had their turn.
    QMetaObject::invokeMethod(this, &UdpSocket::drain, Qt::QueuedConnection);
}

QString UdpSocket::LocalIP()
{
    return LocalAddress::ipv4();
}
