#pragma once

#include <QByteArray>

// Whether the X server that a DISPLAY value names answers: it takes a connection and says
// anything at all to a client's first greeting within the time given. A refusal counts as
// an answer too (the server is there); silence and a missing server do not.
namespace DisplayProbe {

bool xServerAnswers(const QByteArray& display, int timeoutMs);

} // namespace DisplayProbe
