#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// The texts stations exchange. One message is one datagram; its first four characters
// are the tag and the rest is the payload. Everything here is plain values: no sockets.
namespace Protocol {

inline constexpr QStringView kTagTrivia = u"[TR]";
inline constexpr QStringView kTagCount = u"[HE]";
inline constexpr QStringView kTagMessage = u"[MS]";
inline constexpr QStringView kTagPoll = u"[US]";

inline constexpr int kMaxCount = 20;
// The largest payload UDP over IPv4 can carry in one datagram.
inline constexpr qsizetype kMaxDatagramBytes = 65507;
// The longest user name a station takes, in characters. Names are labels on a bar of small
// pictures; a longer one can only come from a peer that means harm, and each would be kept.
inline constexpr qsizetype kMaxUserNameLength = 256;

enum class Kind
{
    Unknown,
    Trivia,
    Count,
    Message,
    Poll
};

struct CountFields
{
    QString user;
    QString count;
};

struct Received
{
    Kind kind = Kind::Unknown;
    // Trivia, message, poll: the text after the tag. A poll's is never needed and left empty.
    QString payload;
    // Count: the payload split at every ":": the first field is the user, the second the
    // count text, the rest is ignored. A payload without ":" has no count and yields nothing.
    std::optional<CountFields> count;
};

// Reads a datagram as its code page 932 text reads: recognised by its first four characters
// exactly as they stand, the rest decoded. Tags, ":" and digits are single bytes that never
// trail another byte, so a count is split on its bytes and only its fields are decoded.
Received read(QByteArrayView datagram);

// Whether a user name is short enough to be taken (characters, not UTF-16 units).
bool userNameFits(const QString& user);

// A count text as stations read it: ASCII digits with an optional fraction, rounded down.
// Only 0..20 are counts; anything else (sign, exponent, blanks, full-width digits) is not.
std::optional<int> readCount(const QString& text);

// A datagram's text as the wire carries it, and whether it can go out at all. This is the
// one check every text passes before it is sent, and the share dialog asks it too.
struct Outgoing
{
    QByteArray bytes;
    // The first character code page 932 cannot write; bytes is empty then.
    std::optional<char32_t> unwritable;

    bool tooLong() const { return bytes.size() > kMaxDatagramBytes; }
    bool sendable() const { return !unwritable && !tooLong(); }
};

Outgoing encode(const QString& text);

// The five texts a station sends.
QString triviaText(const QString& trivia);
QString triviaAnnouncement(const QString& user);
QString countText(const QString& user, int count);
QString pollText();
QString thanksText(const QString& user);

} // namespace Protocol
