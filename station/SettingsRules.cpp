#include "SettingsRules.h"

#include "Cp932.h"

#include <QHostInfo>

#include <cmath>

namespace SettingsRules {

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

std::optional<QHostAddress> resolveDestination(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QHostAddress literal;
    if (literal.setAddress(text))
        return literal.protocol() == QAbstractSocket::IPv4Protocol
                   ? std::optional<QHostAddress>(literal)
                   : std::nullopt;
    const QHostInfo info = QHostInfo::fromName(text);
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return std::nullopt;
}

Verdict check(const QString& addr, const QString& user, const QString& port,
              const Resolver& resolve)
{
    Verdict verdict;
    if (addr.isEmpty()) {
        verdict.message = kNoAddress;
        return verdict;
    }
    if (port.isEmpty()) {
        verdict.message = kNoPort;
        return verdict;
    }
    if (user.isEmpty()) {
        verdict.message = kNoUser;
        return verdict;
    }
    const auto portValue = readPort(port);
    if (!portValue) {
        verdict.message = kBadPort;
        return verdict;
    }
    // Every station cuts a count at its first ":", so such a name could never be counted.
    if (user.contains(u':')) {
        verdict.message = kColonInUser;
        return verdict;
    }
    if (const auto bad = Cp932::firstUnwritable(user)) {
        verdict.message = kUnwritableUser.arg(QString::fromUcs4(&*bad, 1));
        return verdict;
    }
    const auto destination = resolve(addr);
    if (!destination) {
        verdict.message = kUnknownAddress;
        return verdict;
    }
    verdict.accepted = Accepted{addr, *portValue, user, *destination};
    return verdict;
}

} // namespace SettingsRules
