#pragma once

#include <QtGlobal>

// What the reaction panel needs of the station: the station's own count for the current
// trivia, which the panel reads and raises, and the two sends a press makes. The panel
// knows nothing else of the station, so the windows need no network at all.
class ReactionStation
{
public:
    // 0 to 20; set back to 0 by each trivia that arrives.
    qint16 m_he = 0;

    // Sends the count datagram with m_he.
    virtual void SendHe() = 0;
    // Sends the thanks message, once per trivia, as the count reaches 20.
    virtual void SendMessage() = 0;

protected:
    ~ReactionStation() = default;
};
