/*
 * Translates between datagrams and the values the station works with. A datagram is a four-byte
 * tag followed by a code page 932 payload. Incoming bytes are sorted by tag and only then decoded,
 * while outgoing texts are built as strings with the tag in front and turned into bytes by a
 * separate last step, which can refuse a character.
 */
#include "Protocol.h"

#include "Cp932.h"

#include <array>
#include <utility>

namespace Protocol {

namespace {

// Reads four bytes unchecked, so the caller must have made sure the datagram holds that many.
bool hasTag(QByteArrayView datagram, QStringView tag)
{
    for (qsizetype i = 0; i < 4; ++i) {
        if (datagram[i] != tag[i].toLatin1())
            return false;
    }
    return true;
}

// The count text of a field, shared for the texts stations send (no allocation for those).
QString receivedCount(QByteArrayView field)
{
    static const std::array<QString, kMaxCount + 1> sent = [] {
        std::array<QString, kMaxCount + 1> texts;
        for (int i = 0; i <= kMaxCount; ++i)
            texts[size_t(i)] = QString::number(i);
        return texts;
    }();
    if (field.size() == 1 && field[0] >= '0' && field[0] <= '9')
        return sent[size_t(field[0] - '0')];
    // A leading zero is not matched here, so "07" is decoded just as it came instead of turning
    // into "7".
    if (field.size() == 2 && (field[0] == '1' || field[0] == '2') && field[1] >= '0' &&
        field[1] <= '9') {
        const int value = (field[0] - '0') * 10 + (field[1] - '0');
        if (value <= kMaxCount)
            return sent[size_t(value)];
    }
    return Cp932::decode(field);
}

} // namespace

Received read(QByteArrayView datagram)
{
    Received result;
    if (datagram.size() < 4)
        return result;
    const QByteArrayView payload = datagram.sliced(4);
    if (hasTag(datagram, kTagTrivia)) {
        result.kind = Kind::Trivia;
    } else if (hasTag(datagram, kTagCount)) {
        result.kind = Kind::Count;
        // Searching the undecoded bytes is sound because the second byte of a code page 932 pair
        // is 0x40 or higher and so cannot be ':' (0x3A). For "A:12:x", first is 1 and second is 4,
        // leaving the two bytes "12" as the count; what follows the second colon is dropped.
        // Without a colon the kind is still Count but the fields stay unset.
        const qsizetype first = payload.indexOf(':');
        if (first < 0)
            return result;
        const qsizetype second = payload.indexOf(':', first + 1);
        const QByteArrayView count =
            second < 0 ? payload.sliced(first + 1) : payload.sliced(first + 1, second - first - 1);
        result.count = CountFields{Cp932::decode(payload.first(first)), receivedCount(count)};
        return result;
    } else if (hasTag(datagram, kTagMessage)) {
        result.kind = Kind::Message;
    } else if (hasTag(datagram, kTagPoll)) {
        result.kind = Kind::Poll;
        return result;
    } else {
        return result;
    }
    result.payload = Cp932::decode(payload);
    return result;
}

bool userNameFits(const QString& user)
{
    if (user.size() <= kMaxUserNameLength)
        return true; // surrogate pairs only make it shorter in characters
    // Even if it were all surrogate pairs, a longer text would exceed the limit.
    if (user.size() > 2 * kMaxUserNameLength)
        return false;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < user.size(); ++i, ++characters) {
        if (user[i].isHighSurrogate() && i + 1 < user.size() && user[i + 1].isLowSurrogate())
            ++i;
    }
    return characters <= kMaxUserNameLength;
}

// Takes leading digits and an optional fraction, which is checked but cut off: "3.7" and "3." give
// 3, while "", ".5" and "-1" give nothing.
std::optional<int> readCount(const QString& text)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    int value = 0;
    bool anyDigit = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        anyDigit = true;
        // Stop accumulating once past the range; only the verdict matters then.
        if (value <= kMaxCount)
            value = value * 10 + (text[i].unicode() - u'0');
    }
    if (!anyDigit)
        return std::nullopt;
    if (i < text.size()) {
        if (text[i] != u'.')
            return std::nullopt;
        for (++i; i < text.size(); ++i) {
            if (!isDigit(text[i]))
                return std::nullopt;
        }
    }
    if (value > kMaxCount)
        return std::nullopt;
    return value;
}

QString triviaText(const QString& trivia)
{
    return kTagTrivia.toString() + trivia;
}

QString triviaAnnouncement(const QString& user)
{
    return kTagMessage.toString() + user + QStringLiteral("様より新しいトリビアを頂戴しました。");
}

QString countText(const QString& user, int count)
{
    return kTagCount.toString() + user + u':' + QString::number(count);
}

QString pollText()
{
    return kTagPoll.toString();
}

QString thanksText(const QString& user)
{
    return kTagMessage.toString() + user + QStringLiteral("様、満へぇ～ありがとうございます。");
}

Outgoing encode(const QString& text)
{
    Cp932::Encoded encoded = Cp932::encode(text);
    return Outgoing{std::move(encoded.bytes), encoded.unwritable};
}

} // namespace Protocol
