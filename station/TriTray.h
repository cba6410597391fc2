#pragma once

#include "DatagramSocket.h"
#include "NetworkHealth.h"
#include "ReactionStation.h"
#include "StationView.h"

#include <QObject>

#include <array>
#include <memory>
#include <optional>

// Why a datagram did not go out. The station says what happened; the window that tells
// the user puts it into words.
struct SendFailure
{
    enum class Reason
    {
        Unwritable, // a character code page 932 cannot write
        TooLong,    // more bytes than one datagram holds
        NotSent     // the system would not send it
    };

    Reason reason = Reason::NotSent;
    char32_t character = 0; // Unwritable: the first such character
    qsizetype bytes = 0;    // TooLong: the datagram's size
    QString host;           // NotSent: where it was to go
    qint16 port = 0;
    QString systemReason;
};

// The station: holds this station's count, owns both sockets and the poll timer, reads
// every datagram that arrives and sends every one that leaves.
class TriTray : public QObject, public ReactionStation
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 15000;
    // Routers a multicast datagram may cross: enough for offices joined by multicast routing.
    static constexpr int kMulticastTtl = 8;

    // Real UDP sockets.
    explicit TriTray(StationView& view, QObject* parent = nullptr);
    // Any sockets; the station takes ownership.
    TriTray(StationView& view, std::unique_ptr<DatagramSocket> svrSoc,
            std::unique_ptr<DatagramSocket> cliSoc, QObject* parent = nullptr);
    ~TriTray() override;

    bool m_Popup = false;
    // m_he, this station's own count, comes with the reaction panel's view of the station.

    void ResetHe();
    void SendHe() override;
    void SendTri(const QString& strTri);
    void SendUsr();
    void SendMessage() override;

    // Start-up after the settings dialog: pop-up on, tray icon, receiving socket, poll timer.
    // Asks for the settings again for as long as the port cannot be opened.
    void Load(StationHost& host);

    // Opens the receiving socket on g_Port; false, with the reason, when that fails.
    bool BindSvrSoc();
    QString bindError() const { return SvrSoc->errorString(); }

    // The station's clock, the system's unless told otherwise: the poll timer and the
    // health checks both run on it. Tests hand in one they move on by hand.
    void setClock(Clock& clock);
    // Starts the polls, the first a whole interval from now; Load does it last.
    void startPolling();
    bool polling() const { return Timer1->isActive(); }
    // Milliseconds on the station's clock until the next poll; -1 while not polling.
    int msToNextPoll() const { return Timer1->remainingMs(); }
    // Watches whether the station hears itself and others; tells the view.
    NetworkHealth& health() { return m_health; }

signals:
    // A datagram could not be sent.
    void sendFailed(const SendFailure& failure);
    // The poll timer rang and its poll was sent (the benchmark counts them).
    void polled();

private:
    bool SendString(const QString& text, bool poll = false);
    bool SendEncoded(const Protocol::Outgoing& encoded, bool poll);
    void DataArrival();
    void Timer1_Timer();
    void handleTrivia(const QString& text);
    void handleCount(const std::optional<Protocol::CountFields>& fields);

    StationView& m_view;
    std::unique_ptr<DatagramSocket> SvrSoc;
    std::unique_ptr<DatagramSocket> CliSoc;
    Clock* m_clock = &Clock::system();
    // The poll timer: an alarm of the station's clock, set again for the next poll each time
    // it rings (m_nextPoll, on that clock).
    std::unique_ptr<Clock::Alarm> Timer1;
    qint64 m_nextPoll = 0;
    NetworkHealth m_health;
    // The count datagrams of this user name, made as they are first sent: every poll on the
    // LAN is answered with one, and the answer is what the poller waits for.
    QString m_countsOf;
    std::array<std::optional<Protocol::Outgoing>, Protocol::kMaxCount + 1> m_counts;
};
