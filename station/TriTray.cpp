#include "TriTray.h"

#include "Cp932.h"
#include "LocalAddress.h"
#include "Protocol.h"
#include "Settings.h"
#include "UdpSocket.h"

TriTray::TriTray(StationView& view, QObject* parent)
    : TriTray(view, std::make_unique<UdpSocket>(), std::make_unique<UdpSocket>(), parent)
{
}

TriTray::TriTray(StationView& view, std::unique_ptr<DatagramSocket> svrSoc,
                 std::unique_ptr<DatagramSocket> cliSoc, QObject* parent)
    : QObject(parent), m_view(view), SvrSoc(std::move(svrSoc)), CliSoc(std::move(cliSoc)),
      Timer1(m_clock->alarm([this] { Timer1_Timer(); })), m_health(view)
{
    connect(SvrSoc.get(), &DatagramSocket::DataArrival, this, &TriTray::DataArrival);
    connect(SvrSoc.get(), &DatagramSocket::burstBegins, this, [this] { m_view.datagramsBegin(); });
    connect(SvrSoc.get(), &DatagramSocket::burstEnds, this, [this] { m_view.datagramsEnd(); });
}

TriTray::~TriTray() = default;

void TriTray::setClock(Clock& clock)
{
    const bool wasPolling = polling();
    m_clock = &clock;
    Timer1 = clock.alarm([this] { Timer1_Timer(); });
    m_health.setClock(clock);
    if (wasPolling)
        startPolling();
}

void TriTray::startPolling()
{
    m_nextPoll = m_clock->now() + kPollIntervalMs;
    Timer1->start(kPollIntervalMs);
}

void TriTray::Load(StationHost& host)
{
    bool trayIconAdded = false;
    for (;;) {
        host.askSettings();
        // The station's own window and menu are never shown, so there is nothing to hide.
        if (!trayIconAdded) {
            // Once only: when the settings are asked for again, the tray menu is already
            // there, and the flag must go on agreeing with its check mark.
            m_Popup = true;
            host.addTrayIcon();
            trayIconAdded = true;
        }
        if (BindSvrSoc())
            break;
        host.reportBindFailure(g_Port, bindError());
    }
    startPolling();
}

bool TriTray::BindSvrSoc()
{
    SvrSoc->Close();
    SvrSoc->LocalPort(static_cast<quint16>(g_Port));
    if (!SvrSoc->Bind(static_cast<quint16>(g_Port)))
        return false;
    const QHostAddress destination = Settings::destination();
    if (destination.isMulticast()) {
        // The group's datagrams reach only members, and leave through the interface of the
        // address the station goes by. A failed join shows as the missing echo.
        const QString own = LocalAddress::ipv4();
        const QHostAddress local = own == u"127.0.0.1" ? QHostAddress() : QHostAddress(own);
        SvrSoc->joinMulticastGroup(destination, local);
        CliSoc->setMulticastSending(local, kMulticastTtl);
    }
    m_health.start();
    return true;
}

void TriTray::ResetHe()
{
    m_view.ResetHeCounter();
    m_he = 0;
    SendHe();
}

void TriTray::SendHe()
{
    if (m_he < 0 || m_he > Protocol::kMaxCount) {
        SendString(Protocol::countText(g_UserName, m_he));
        return;
    }
    if (m_countsOf != g_UserName) {
        m_countsOf = g_UserName;
        m_counts = {};
    }
    std::optional<Protocol::Outgoing>& encoded = m_counts[size_t(m_he)];
    if (!encoded)
        encoded = Protocol::encode(Protocol::countText(g_UserName, m_he));
    SendEncoded(*encoded, false);
}

void TriTray::SendTri(const QString& strTri)
{
    // Announce only a trivia that went out: the others would look in vain for it.
    if (SendString(Protocol::triviaText(strTri)))
        SendString(Protocol::triviaAnnouncement(g_UserName));
}

void TriTray::SendUsr()
{
    SendString(Protocol::pollText(), true);
}

void TriTray::SendMessage()
{
    SendString(Protocol::thanksText(g_UserName));
}

bool TriTray::SendString(const QString& text, bool poll)
{
    return SendEncoded(Protocol::encode(text), poll);
}

bool TriTray::SendEncoded(const Protocol::Outgoing& encoded, bool poll)
{
    if (encoded.unwritable) {
        SendFailure failure;
        failure.reason = SendFailure::Reason::Unwritable;
        failure.character = *encoded.unwritable;
        emit sendFailed(failure);
        return false;
    }
    if (encoded.tooLong()) {
        SendFailure failure;
        failure.reason = SendFailure::Reason::TooLong;
        failure.bytes = encoded.bytes.size();
        emit sendFailed(failure);
        return false;
    }
    // The sending socket stays open from one send to the next: nothing on the wire depends
    // on its local port, and opening one per datagram cost more than sending it.
    CliSoc->RemoteHost(Settings::destination());
    CliSoc->RemotePort(static_cast<quint16>(g_Port));
    if (!CliSoc->SendData(encoded.bytes)) {
        SendFailure failure;
        failure.reason = SendFailure::Reason::NotSent;
        failure.host = g_BroadcastAddr;
        failure.port = g_Port;
        failure.systemReason = CliSoc->errorString();
        emit sendFailed(failure);
        return false;
    }
    m_health.sent(CliSoc->localPortInUse(), poll);
    return true;
}

void TriTray::DataArrival()
{
    const Protocol::Received received = Protocol::read(SvrSoc->GetData());
    // A poll is answered before anything else is done with it: the poller waits for the
    // answer, and what the network's health makes of the poll has no part in it.
    if (received.kind == Protocol::Kind::Poll)
        SendHe();
    if (received.kind != Protocol::Kind::Unknown)
        m_health.arrived(SvrSoc->senderAddress(), SvrSoc->senderPort(), received);
    switch (received.kind) {
    case Protocol::Kind::Trivia:
        handleTrivia(received.payload);
        break;
    case Protocol::Kind::Count:
        handleCount(received.count);
        break;
    case Protocol::Kind::Message:
        m_view.insertMessage(received.payload);
        break;
    case Protocol::Kind::Poll: // answered above
    case Protocol::Kind::Unknown:
        break;
    }
}

void TriTray::handleTrivia(const QString& text)
{
    ResetHe();
    if (!m_Popup)
        return;
    m_view.showMessageLog();
    m_view.showResultBar();
    m_view.showReactionPanel();
    m_view.showTriviaDialog();
    m_view.setTriviaText(text);
}

void TriTray::handleCount(const std::optional<Protocol::CountFields>& fields)
{
    // A count no station could have sent is dropped; the next poll brings the real one.
    if (!fields || !Protocol::userNameFits(fields->user) || !Protocol::readCount(fields->count))
        return;
    m_view.SetHeListUser(fields->user, fields->count);
}

void TriTray::Timer1_Timer()
{
    // Polls are what repair lost counts, every 15 seconds on every station: the next is due
    // an interval after this one was, however late this one rang, so that they keep their
    // rhythm. A pause longer than an interval (a machine woken from sleep) skips the polls
    // it missed rather than sending them all at once.
    const qint64 now = m_clock->now();
    m_nextPoll += kPollIntervalMs;
    if (m_nextPoll <= now)
        m_nextPoll = now + kPollIntervalMs;
    Timer1->start(int(m_nextPoll - now));
    SendUsr();
    emit polled();
}
