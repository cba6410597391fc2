#include "UdpSocket.h"

#include "LocalAddress.h"

#include <QNetworkDatagram>
#include <QVariant>

namespace {
// A notification never reads more than this many datagrams, so a flood cannot keep the
// one UI thread from its other events; the rest are read on the next turn.
constexpr int kMaxDatagramsPerTurn = 64;
// Room for the answers of many stations to one poll arriving at once.
constexpr int kReceiveBufferBytes = 1 << 20;
} // namespace

UdpSocket::UdpSocket(QObject* parent) : DatagramSocket(parent)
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
    for (int i = 0; i < kMaxDatagramsPerTurn && m_socket.hasPendingDatagrams(); ++i) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        if (!datagram.isValid()) {
            // A read error, not a datagram; the next readyRead brings what follows.
            m_current.clear();
            return;
        }
        m_current = datagram.data();
        emit DataArrival(m_current.size());
        if (m_socket.state() != QAbstractSocket::BoundState)
            return; // the handler closed us
    }
    m_current.clear();
    if (m_socket.hasPendingDatagrams()) {
        // Come back after the other events have had their turn.
        QMetaObject::invokeMethod(this, &UdpSocket::drain, Qt::QueuedConnection);
    }
}

QString UdpSocket::LocalIP()
{
    return LocalAddress::ipv4();
}
