#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

// The operations the station needs of a UDP socket, named as the station uses them.
// UdpSocket is the real one; tests put an in-memory network behind the same calls.
class DatagramSocket : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Closes the socket; harmless on one that is not open.
    virtual void Close() = 0;
    virtual void LocalPort(quint16 port) = 0;
    // Receives datagrams for the port on every local address. The port is held
    // exclusively: a second program asking for it fails instead of sharing it.
    virtual bool Bind(quint16 port) = 0;
    virtual void RemoteHost(const QHostAddress& host) = 0;
    virtual void RemotePort(quint16 port) = 0;
    // Sends the bytes as one datagram to the remote host and port; a closed socket is
    // opened first, on a port of the system's choosing, and stays open for the next send.
    virtual bool SendData(const QByteArray& bytes) = 0;
    // Inside DataArrival: the datagram that raised it, whole.
    virtual QByteArray GetData() const = 0;
    // Inside DataArrival: where it came from. What a datagram means never depends on it;
    // it only tells a station's own datagrams from those of others.
    virtual QHostAddress senderAddress() const { return {}; }
    virtual quint16 senderPort() const { return 0; }
    // Why the last Bind or SendData failed, in the system's words.
    virtual QString errorString() const = 0;
    // The local port the socket holds open now: the bound one, or the one the system
    // chose for sending; 0 while closed.
    virtual quint16 localPortInUse() const { return 0; }

    // Receiving: take the datagrams for an IPv4 multicast group too, on the interface that
    // holds localAddress (the system's choice when it is null).
    virtual bool joinMulticastGroup(const QHostAddress& group, const QHostAddress& localAddress)
    {
        Q_UNUSED(group);
        Q_UNUSED(localAddress);
        return false;
    }
    // Sending: multicast datagrams leave through the interface that holds localAddress and
    // cross at most ttl routers.
    virtual void setMulticastSending(const QHostAddress& localAddress, int ttl)
    {
        Q_UNUSED(localAddress);
        Q_UNUSED(ttl);
    }

signals:
    // Raised once for every datagram that arrives.
    void DataArrival(qint64 bytesTotal);
    // Around a run of DataArrival read off the socket in one go: whoever draws what the
    // datagrams bring can draw once for the run instead of once per datagram.
    void burstBegins();
    void burstEnds();
};
