#include "SettingsRules.h"

#include "Cp932.h"
#include "Protocol.h"

#include <QHostInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// The longest a name in the DNS can be, without its final dot, and each of its labels.
constexpr qsizetype kMaxHostNameLength = 253;
constexpr qsizetype kMaxLabelLength = 63;
// Far past any name: such a text is not even put into its DNS form.
constexpr qsizetype kHopelessLength = 4 * kMaxHostNameLength;

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// How long a label is in the DNS: a label in Japanese or another script goes there in its
// ASCII form (xn--...), which is longer. Qt gives no such form for a label too long for the
// DNS, so that one is measured by its halves.
qsizetype dnsLength(const QString& label)
{
    const QByteArray ace = QUrl::toAce(label);
    if (!ace.isEmpty())
        return ace.size();
    const bool ascii =
        std::all_of(label.begin(), label.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii || label.size() < 2)
        return label.size(); // a blank, an empty label: what is wrong there is no matter of length
    const qsizetype half = label.size() / 2;
    return dnsLength(label.left(half)) + dnsLength(label.mid(half));
}

// Whether a host name fits the DNS's limits, measured as it goes there.
bool fitsTheDns(const QString& name)
{
    if (name.size() > kHopelessLength)
        return false;
    const QString absolute = name.endsWith(u'.') ? name.chopped(1) : name;
    qsizetype length = -1; // no dot before the first label
    for (const QString& label : absolute.split(u'.')) {
        const qsizetype labelLength = dnsLength(label);
        if (labelLength > kMaxLabelLength)
            return false;
        length += 1 + labelLength;
    }
    return length <= kMaxHostNameLength;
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

Destination readDestination(const QString& text)
{
    Destination destination;
    if (text.isEmpty()) {
        destination.broken = Rule::NoAddress;
        return destination;
    }
    // An IPv6 address is often written in brackets, as in a URL.
    const bool bracketed = text.startsWith(u'[') && text.endsWith(u']');
    QHostAddress literal;
    if (literal.setAddress(bracketed ? text.mid(1, text.size() - 2) : text)) {
        if (literal.protocol() == QAbstractSocket::IPv4Protocol && !bracketed)
            destination.address = literal;
        else
            destination.broken = Rule::NotIPv4;
        return destination;
    }
    // No host has such a name; the system's resolver is never asked about one.
    if (hasControlCharacter(text))
        destination.broken = Rule::UnknownAddress;
    else if (!fitsTheDns(text))
        destination.broken = Rule::LongHostName;
    else
        destination.hostName = text;
    return destination;
}

void lookUpHostLater(const QString& name, QObject* context, Found done)
{
    QHostInfo::lookupHost(
        name, context, [done = std::move(done)](const QHostInfo& info) { done(info.addresses()); });
}

Verdict check(const QString& typedAddr, const QString& user, const QString& typedPort)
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
    const Destination destination = readDestination(addr);
    if (destination.broken) {
        verdict.broken = *destination.broken;
        return verdict;
    }
    verdict.accepted = Accepted{addr, *portValue, user, destination.address};
    verdict.hostName = destination.hostName;
    return verdict;
}

Verdict withFound(Verdict verdict, const QList<QHostAddress>& found)
{
    if (!verdict.needsLookup())
        return verdict;
    verdict.hostName.clear();
    const auto ipv4 = std::find_if(found.cbegin(), found.cend(), [](const QHostAddress& address) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    });
    if (ipv4 == found.cend()) {
        // A verdict of its own rather than the accepted one emptied: GCC 14 takes the
        // emptied one's move for a read of its settings (-Wmaybe-uninitialized).
        Verdict unknown;
        unknown.broken = Rule::UnknownAddress;
        return unknown;
    }
    verdict.accepted->destination = *ipv4;
    return verdict;
}

Verdict check(const QString& addr, const QString& user, const QString& port,
              const HostLookup& lookUp)
{
    Verdict verdict = check(addr, user, port);
    return verdict.needsLookup() ? withFound(verdict, lookUp(verdict.hostName)) : verdict;
}

} // namespace SettingsRules
