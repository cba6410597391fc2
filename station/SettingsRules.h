#pragma once

#include <QHostAddress>
#include <QList>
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
    UnknownAddress  // the address stands for no IPv4 address
};

// The text with full-width digits and dots (and the ideographic full stop an input method
// types for ".") as their ASCII forms: what a user pastes into the address and port boxes
// from a Japanese document means the same address and port.
QString asciiDigitsAndDots(const QString& text);

// The port text's value rounded down, when it is a usable port (1..32767).
std::optional<qint16> readPort(const QString& text);

// The addresses a host name has: the system's resolver (QHostInfo), which blocks.
using HostLookup = std::function<QList<QHostAddress>(const QString&)>;
QList<QHostAddress> lookUpHost(const QString& name);

// The IPv4 address a destination text stands for: a dotted address as it is, a host
// name through one lookup (this blocks, so it runs once, when the settings are confirmed).
// A text that cannot be a host name (too long, control characters) is not looked up.
std::optional<QHostAddress> resolveDestination(const QString& text);
// The same through the given lookup.
std::optional<QHostAddress> resolveDestinationThrough(const QString& text,
                                                      const HostLookup& lookUp);

struct Accepted
{
    QString broadcastAddr;
    qint16 port = 0;
    QString userName;
    QHostAddress destination;
};

struct Verdict
{
    std::optional<Accepted> accepted;
    // When nothing was accepted: the first rule broken, and for UnwritableUser the first
    // character that cannot be written.
    Rule broken = Rule::NoAddress;
    char32_t character = 0;
};

using Resolver = std::function<std::optional<QHostAddress>(const QString&)>;

// All checks in the order the dialog reports them; the first that fails decides. The
// address and the port are read through asciiDigitsAndDots.
Verdict check(const QString& addr, const QString& user, const QString& port,
              const Resolver& resolve = resolveDestination);

} // namespace SettingsRules
