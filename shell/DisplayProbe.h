#pragma once

#include <QByteArray>

#include <functional>

// Whether the X server that a DISPLAY value names answers: it takes a connection and says
// anything at all to a client's first greeting. A refusal of the greeting counts as an
// answer too (the server is there). A server that is not there, or turns the connection
// away, is known at once; one that has taken the connection and is slow to answer (a
// loaded machine, a compositor starting Xwayland on the first call) is waited for.
namespace DisplayProbe {

enum class Answer
{
    Answered, // the server said something to the greeting
    Absent,   // nothing listens there, or the connection was turned away
    Silent,   // the connection stands, and nothing came within the time given
};

// The probe's connection to a server that answered, held open. An X server starts over
// when its last client leaves (unless told -noreset: a bare Xvfb, xinit, a kiosk session
// have the program as their only client), and drops every connection it has meanwhile; the
// probe leaving just as Qt's own connection came would take that one down with it. Held
// until Qt's connection stands, then closed.
class HeldConnection
{
public:
    HeldConnection() = default;
    explicit HeldConnection(int fd) : m_fd(fd) {}
    ~HeldConnection() { close(); }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;
    HeldConnection(HeldConnection&& other) noexcept;
    HeldConnection& operator=(HeldConnection&& other) noexcept;

    void close();

private:
    int m_fd = -1;
};

// Waits up to waitMs in all; after slowAfterMs without an answer, calls slow once (the
// caller tells the user what it is waiting for). When the server answered and held is
// given, the connection stays open in it.
Answer xServerAnswer(const QByteArray& display, int waitMs, int slowAfterMs = -1,
                     const std::function<void()>& slow = {}, HeldConnection* held = nullptr);

} // namespace DisplayProbe
