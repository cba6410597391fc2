#pragma once

#include "DatagramSocket.h"

#include <QUdpSocket>

#include <memory>

// A DatagramSocket on the system's UDP sockets. One object does what the station asks of
// it: receive on a bound port, or send; the sending socket is opened once and kept.
class UdpSocket final : public DatagramSocket
{
    Q_OBJECT

public:
    // How the socket reaches the system: recvmmsg and sendto (Linux), or QUdpSocket (every
    // platform; on Linux only in a build with QUORVEL_QT_SOCKETS, so that its tests run).
    enum class Path
    {
        Linux,
        Qt
    };
    // The platform's own: the one every station uses.
    static Path systemPath();
    static bool isBuilt(Path path);

    explicit UdpSocket(QObject* parent = nullptr);
    // On a path this build holds; on the system's path otherwise.
    explicit UdpSocket(Path path, QObject* parent = nullptr);
    ~UdpSocket() override;

    Path path() const { return m_path; }
    // Its receiving and sending halves, one pair for each path (UdpSocketPaths.h).
    class Receiver;
    class Sender;

    void Close() override;
    void LocalPort(quint16 port) override { m_localPort = port; }
    bool Bind(quint16 port) override;
    void RemoteHost(const QHostAddress& host) override { m_remoteHost = host; }
    void RemotePort(quint16 port) override { m_remotePort = port; }
    bool SendData(const QByteArray& bytes) override;
    QByteArray GetData() const override { return m_current; }
    QHostAddress senderAddress() const override;
    quint16 senderPort() const override { return m_fromPort; }
    QString errorString() const override { return m_error; }
    quint16 localPortInUse() const override;
    bool joinMulticastGroup(const QHostAddress& group, const QHostAddress& localAddress) override;
    void setMulticastSending(const QHostAddress& localAddress, int ttl) override;

    // Room the system granted for datagrams waiting to be read, in bytes; 0 while not
    // bound. The system caps what a program may ask for (net.core.rmem_max on Linux).
    int receiveBufferBytes() const;

    // The machine's own IPv4 address; needs no bound socket.
    static QString LocalIP();

    // Room asked for: the answers of a few thousand stations to one poll.
    static constexpr int kReceiveBufferRequest = 8 << 20;
    // A notification never reads more than this many datagrams (a few milliseconds of
    // work), so a flood cannot keep the one UI thread from its other events; the rest are
    // read on the next turn. Each turn ends in one repaint of what the datagrams changed,
    // so a station that has fallen behind catches up the faster the more a turn reads.
    static constexpr int kMaxDatagramsPerTurn = 2048;

private:
    // Hands one datagram to DataArrival; false once a handler has closed the socket.
    bool arrived(const char* data, qsizetype size, quint32 fromIPv4, quint16 fromPort);

    Path m_path;
    std::unique_ptr<Sender> m_sender;
    std::unique_ptr<Receiver> m_receiver;
    quint16 m_localPort = 0;
    QHostAddress m_remoteHost;
    quint16 m_remotePort = 0;
    QByteArray m_current;
    quint32 m_fromIPv4 = 0; // kept raw, made an address when asked
    quint16 m_fromPort = 0;
    // The last sender asked for: a stream comes mostly from the same few, and making a
    // QHostAddress allocates.
    mutable QHostAddress m_fromAddress;
    mutable quint32 m_fromAddressIPv4 = 0;
    QString m_error;
};
