#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Conversion between the program's text and the bytes on the wire, which are always
// Windows code page 932 (Microsoft's Shift_JIS, where "～" is 0x81 0x60).
namespace Cp932 {

struct Encoded
{
    QByteArray bytes;
    // The first character code page 932 cannot write; bytes is empty then. Apart from the
    // few look-alikes that Japanese users take for the same character (¥ as 0x5C, 〜 as
    // ～, and the rest of the table in Cp932.cpp), nothing is replaced: a station must not
    // send a text other than the one typed.
    std::optional<char32_t> unwritable;

    bool ok() const { return !unwritable.has_value(); }
};

Encoded encode(const QString& text);

// Never fails: every ill-formed byte sequence becomes one U+FFFD, so a datagram is
// never lost for its bytes alone.
QString decode(QByteArrayView bytes);

// The first character of text that code page 932 cannot write.
std::optional<char32_t> firstUnwritable(const QString& text);

// A refused character as a message names it: in brackets, then its code point, since the
// font may have no glyph for it and a box alone tells the user nothing: 「𠮷」(U+20BB7).
QString named(char32_t character);

} // namespace Cp932
