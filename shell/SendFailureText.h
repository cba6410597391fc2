#pragma once

#include "TriTray.h"

#include <QString>

// What the user is told when a datagram did not go out, and what to do about it.
namespace SendFailureText {

QString describe(const SendFailure& failure);

// A text holds a character code page 932 cannot write.
QString unwritable(char32_t character);

} // namespace SendFailureText
