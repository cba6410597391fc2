#pragma once

#include "DatagramSocket.h"

#include <QList>
#include <QPointer>
#include <QStringList>

// A network in memory: every datagram sent to a port reaches every socket bound to that
// port, whatever the address, as a broadcast on one LAN would; one sent to a multicast group
// reaches only the sockets that joined it. Delivery is queued, so a datagram is handled only
// after the handler that sent it has returned. Each socket belongs to a machine, named by its
// address, and a socket that sends opens on a port of its own until it is closed.
class MemoryLan : public QObject
{
    Q_OBJECT

public:
    struct Sent
    {
        QByteArray bytes;
        QHostAddress host;
        quint16 port = 0;
        QHostAddress from;
        quint16 fromPort = 0;
    };

    // Where inject() sends from: a peer on no station's machine.
    static inline const QHostAddress kPeer{QStringLiteral("192.0.2.50")};

    // A new socket on this network, on the given machine; the caller owns it.
    std::unique_ptr<DatagramSocket>
    socket(const QHostAddress& machine = QHostAddress(QHostAddress::LocalHost));

    // Puts bytes on the network as a peer outside any station would.
    void inject(const QByteArray& bytes, quint16 port);
    void inject(const QByteArray& bytes, quint16 port, const QHostAddress& from, quint16 fromPort);

    // Everything sent so far, decoded from code page 932.
    QStringList sentTexts() const;

    QList<Sent> sent; // everything any socket sent, in order
    bool failSends = false;
    // A datagram never reaches the machine it left, as behind a firewall that drops it.
    bool dropOwnEcho = false;
    // Receivers cannot say where a datagram came from, as with a socket that drops it.
    bool hideSenders = false;

private:
    friend class MemorySocket;
    void deliver(const Sent& datagram);

    QList<QPointer<class MemorySocket>> m_sockets;
    quint16 m_nextPort = 49152;
};

class MemorySocket final : public DatagramSocket
{
    Q_OBJECT

public:
    MemorySocket(MemoryLan& lan, const QHostAddress& machine) : m_lan(lan), m_machine(machine) {}

    void Close() override
    {
        m_bound = 0;
        m_sendPort = 0;
    }
    void LocalPort(quint16 port) override { m_localPort = port; }
    bool Bind(quint16 port) override;
    void RemoteHost(const QHostAddress& host) override { m_host = host; }
    void RemotePort(quint16 port) override { m_port = port; }
    bool SendData(const QByteArray& bytes) override;
    QByteArray GetData() const override { return m_current; }
    QString errorString() const override { return m_error; }
    quint16 localPortInUse() const override { return m_bound ? m_bound : m_sendPort; }
    QHostAddress senderAddress() const override { return m_sender; }
    quint16 senderPort() const override { return m_senderPort; }
    bool joinMulticastGroup(const QHostAddress& group, const QHostAddress& localAddress) override;
    void setMulticastSending(const QHostAddress& localAddress, int ttl) override;

    void receive(const MemoryLan::Sent& datagram);
    quint16 boundPort() const { return m_bound; }
    const QHostAddress& machine() const { return m_machine; }

    // What the station asked of multicast, for tests to read.
    QList<QHostAddress> joinedGroups;
    QHostAddress joinedOn;
    QHostAddress multicastFrom;
    int multicastTtl = 0;

private:
    MemoryLan& m_lan;
    QHostAddress m_machine;
    quint16 m_localPort = 0;
    quint16 m_bound = 0;
    quint16 m_sendPort = 0;
    QHostAddress m_host;
    quint16 m_port = 0;
    QByteArray m_current;
    QHostAddress m_sender;
    quint16 m_senderPort = 0;
    QString m_error;
};
