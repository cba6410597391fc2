#include "Protocol.h"

#include "Cp932.h"

#include <utility>

namespace Protocol {

Received read(const QString& text)
{
    const QStringView tag = QStringView(text).left(4);
    Received result;
    if (tag == kTagTrivia)
        result.kind = Kind::Trivia;
    else if (tag == kTagCount)
        result.kind = Kind::Count;
    else if (tag == kTagMessage)
        result.kind = Kind::Message;
    else if (tag == kTagPoll)
        result.kind = Kind::Poll;
    else
        return result;
    result.payload = text.mid(4);
    return result;
}

std::optional<CountFields> splitCount(const QString& payload)
{
    const qsizetype first = payload.indexOf(u':');
    if (first < 0)
        return std::nullopt;
    const qsizetype second = payload.indexOf(u':', first + 1);
    CountFields fields;
    fields.user = payload.left(first);
    fields.count = second < 0 ? payload.mid(first + 1) : payload.mid(first + 1, second - first - 1);
    return fields;
}

bool userNameFits(const QString& user)
{
    if (user.size() <= kMaxUserNameLength)
        return true; // surrogate pairs only make it shorter in characters
    if (user.size() > 2 * kMaxUserNameLength)
        return false;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < user.size(); ++i, ++characters) {
        if (user[i].isHighSurrogate() && i + 1 < user.size() && user[i + 1].isLowSurrogate())
            ++i;
    }
    return characters <= kMaxUserNameLength;
}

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
