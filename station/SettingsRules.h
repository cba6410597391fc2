#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What the settings dialog accepts. The rules live here, apart from the dialog, so they
// can be checked without a display.
namespace SettingsRules {

// The rules the settings must keep, in the order the dialog checks them.
enum class Rule
{
    NoAddress,      // the address is empty
    NoPort,         // the port is empty
    NoUser,         // the user name is empty
    BadPort,        // the port is no number from 1 to 32767
    ColonInUser,    // the user name holds a ":"
    LongUser,       // the user name is longer than a count can carry
    ControlInUser,  // the user name holds a control character
    UnwritableUser, // the user name holds a character code page 932 cannot write
    NotIPv4,        // the address is an IPv6 address: the stations speak IPv4 only
    LongHostName,   // the host name is longer than a name in the DNS can be
    UnknownAddress  // the address stands for no IPv4 address: no such host name
};

// The text with full-width digits and dots (and the ideographic full stop an input method
// types for ".") as their ASCII forms: what a user pastes into the address and port boxes
// from a Japanese document means the same address and port.
QString asciiDigitsAndDots(const QString& text);

// The port text's value rounded down, when it is a usable port (1..32767).
std::optional<qint16> readPort(const QString& text);

// What an address text stands for before any lookup: a dotted IPv4 address as it is, or a
// host name that a lookup must find; or the rule that makes it neither.
struct Destination
{
    QHostAddress address; // a dotted IPv4 address
    QString hostName;     // else a host name still to be looked up
    std::optional<Rule> broken;
};
Destination readDestination(const QString& text);

// The addresses a host name has, found at once (a lookup that may block: tests only).
using HostLookup = std::function<QList<QHostAddress>(const QString&)>;

// Looks a host name up without waiting and hands the addresses found (none when it found
// nothing) to `done` on the thread of `context`, once, at once or later; never once
// `context` is gone. The system's resolver through QHostInfo::lookupHost, unless a caller
// brings another.
using Found = std::function<void(const QList<QHostAddress>&)>;
using HostLookupLater = std::function<void(const QString& name, QObject* context, Found done)>;
void lookUpHostLater(const QString& name, QObject* context, Found done);

struct Accepted
{
    QString broadcastAddr;
    qint16 port = 0;
    QString userName;
    QHostAddress destination; // empty while the host name is still to be looked up
};

struct Verdict
{
    std::optional<Accepted> accepted;
    // Accepted but for the destination: the host name a lookup must find first.
    QString hostName;
    // When nothing was accepted: the first rule broken, and for UnwritableUser the first
    // character that cannot be written.
    Rule broken = Rule::NoAddress;
    char32_t character = 0;

    bool needsLookup() const { return accepted && !hostName.isEmpty(); }
};

// All checks in the order the dialog reports them, the first that fails deciding, except
// the lookup of a host name, which needsLookup() then asks for. The address and the port
// are read through asciiDigitsAndDots.
Verdict check(const QString& addr, const QString& user, const QString& port);
// A verdict that waited for its host name, with the addresses the lookup found: accepted
// with the first IPv4 address, else refused as an unknown address.
Verdict withFound(Verdict verdict, const QList<QHostAddress>& found);
// Both, with a lookup that answers at once (which may block).
Verdict check(const QString& addr, const QString& user, const QString& port,
              const HostLookup& lookUp);

} // namespace SettingsRules
