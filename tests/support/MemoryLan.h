#pragma once

#include "DatagramSocket.h"

#include <QList>
#include <QPointer>
#include <QStringList>

// A network in memory: every datagram sent to a port reaches every socket bound to that
// port, whatever the address, as a broadcast on one LAN would. Delivery is queued, so a
// datagram is handled only after the handler that sent it has returned.
class MemoryLan : public QObject
{
    Q_OBJECT

public:
    struct Sent
    {
        QByteArray bytes;
        QHostAddress host;
        quint16 port = 0;
    };

    // A new socket on this network; the caller owns it.
    std::unique_ptr<DatagramSocket> socket();

    // Puts bytes on the network as a peer outside any station would.
    void inject(const QByteArray& bytes, quint16 port);

    // Everything sent so far, decoded from code page 932.
    QStringList sentTexts() const;

    QList<Sent> sent; // everything any socket sent, in order
    bool failSends = false;

private:
    friend class MemorySocket;
    void deliver(const QByteArray& bytes, quint16 port);

    QList<QPointer<class MemorySocket>> m_sockets;
};

class MemorySocket final : public DatagramSocket
{
    Q_OBJECT

public:
    explicit MemorySocket(MemoryLan& lan) : m_lan(lan) {}

    void Close() override { m_bound = 0; }
    void LocalPort(quint16 port) override { m_localPort = port; }
    bool Bind(quint16 port) override;
    void RemoteHost(const QHostAddress& host) override { m_host = host; }
    void RemotePort(quint16 port) override { m_port = port; }
    bool SendData(const QByteArray& bytes) override;
    QByteArray GetData() const override { return m_current; }
    QString errorString() const override { return m_error; }

    void receive(const QByteArray& bytes);
    quint16 boundPort() const { return m_bound; }

private:
    MemoryLan& m_lan;
    quint16 m_localPort = 0;
    quint16 m_bound = 0;
    QHostAddress m_host;
    quint16 m_port = 0;
    QByteArray m_current;
    QString m_error;
};
