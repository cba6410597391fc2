#pragma once

#include "DatagramSocket.h"

#include <QUdpSocket>

// A DatagramSocket on a real QUdpSocket.
class UdpSocket final : public DatagramSocket
{
    Q_OBJECT

public:
    explicit UdpSocket(QObject* parent = nullptr);

    void Close() override;
    void LocalPort(quint16 port) override { m_localPort = port; }
    bool Bind(quint16 port) override;
    void RemoteHost(const QHostAddress& host) override { m_remoteHost = host; }
    void RemotePort(quint16 port) override { m_remotePort = port; }
    bool SendData(const QByteArray& bytes) override;
    QByteArray GetData() const override { return m_current; }
    QString errorString() const override { return m_error; }

    // The machine's own IPv4 address; needs no bound socket.
    static QString LocalIP();

private:
    void drain();

    QUdpSocket m_socket;
    quint16 m_localPort = 0;
    QHostAddress m_remoteHost;
    quint16 m_remotePort = 0;
    QByteArray m_buffer; // one read's worth, reused
    QByteArray m_current;
    QString m_error;
};
