#include "SettingsRules.h"

#include "Cp932.h"
#include "Protocol.h"

#include <QHostInfo>

#include <algorithm>
#include <cmath>

namespace {

// The longest text a host name can be (253 characters and a final dot).
constexpr qsizetype kMaxHostNameLength = 254;

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

namespace SettingsRules {

QString asciiDigitsAndDots(const QString& text)
{
    QString ascii = text;
    for (QChar& c : ascii) {
        const char16_t u = c.unicode();
        if (u >= u'０' && u <= u'９')
            c = QChar(u'0' + (u - u'０'));
        else if (u == u'．' || u == u'。' || u == u'｡')
            c = QChar(u'.');
    }
    return ascii;
}

std::optional<qint16> readPort(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    const double whole = std::floor(value);
    if (whole < 1 || whole > 32767)
        return std::nullopt;
    return static_cast<qint16>(whole);
}

QList<QHostAddress> lookUpHost(const QString& name)
{
    return QHostInfo::fromName(name).addresses();
}

std::optional<QHostAddress> resolveDestination(const QString& text)
{
    return resolveDestinationThrough(text, lookUpHost);
}

std::optional<QHostAddress> resolveDestinationThrough(const QString& text, const HostLookup& lookUp)
{
    if (text.isEmpty())
        return std::nullopt;
    QHostAddress literal;
    if (literal.setAddress(text))
        return literal.protocol() == QAbstractSocket::IPv4Protocol
                   ? std::optional<QHostAddress>(literal)
                   : std::nullopt;
    if (text.size() > kMaxHostNameLength || hasControlCharacter(text))
        return std::nullopt;
    for (const QHostAddress& address : lookUp(text)) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return std::nullopt;
}

Verdict check(const QString& typedAddr, const QString& user, const QString& typedPort,
              const Resolver& resolve)
{
    const QString addr = asciiDigitsAndDots(typedAddr);
    const QString port = asciiDigitsAndDots(typedPort);
    Verdict verdict;
    if (addr.isEmpty()) {
        verdict.broken = Rule::NoAddress;
        return verdict;
    }
    if (port.isEmpty()) {
        verdict.broken = Rule::NoPort;
        return verdict;
    }
    if (user.isEmpty()) {
        verdict.broken = Rule::NoUser;
        return verdict;
    }
    const auto portValue = readPort(port);
    if (!portValue) {
        verdict.broken = Rule::BadPort;
        return verdict;
    }
    // Every station cuts a count at its first ":", so such a name could never be counted.
    if (user.contains(u':')) {
        verdict.broken = Rule::ColonInUser;
        return verdict;
    }
    // Every station drops a count under a longer name, so it would never be counted.
    if (!Protocol::userNameFits(user)) {
        verdict.broken = Rule::LongUser;
        return verdict;
    }
    // It would break the line of every bar and log that shows it.
    if (hasControlCharacter(user)) {
        verdict.broken = Rule::ControlInUser;
        return verdict;
    }
    if (const auto bad = Cp932::firstUnwritable(user)) {
        verdict.broken = Rule::UnwritableUser;
        verdict.character = *bad;
        return verdict;
    }
    const auto destination = resolve(addr);
    if (!destination) {
        verdict.broken = Rule::UnknownAddress;
        return verdict;
    }
    verdict.accepted = Accepted{addr, *portValue, user, *destination};
    return verdict;
}

} // namespace SettingsRules
