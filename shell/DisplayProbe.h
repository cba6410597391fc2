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

// Waits up to waitMs in all; after slowAfterMs without an answer, calls slow once (the
// caller tells the user what it is waiting for).
Answer xServerAnswer(const QByteArray& display, int waitMs, int slowAfterMs = -1,
                     const std::function<void()>& slow = {});

} // namespace DisplayProbe
