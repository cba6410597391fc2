#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What the settings dialog accepts. The rules live here, apart from the dialog, so they
// can be checked without a display.
namespace SettingsRules {

inline const QString kNoAddress = QStringLiteral("ブロードキャストアドレスを入力してください。");
inline const QString kNoPort = QStringLiteral("ポート番号を入力してください。");
inline const QString kNoUser = QStringLiteral("ユーザ名を入力してください。");
inline const QString kBadPort =
    QStringLiteral("ポート番号には1から32767までの数字を入力してください。");
inline const QString kColonInUser = QStringLiteral("ユーザ名に「:」は使えません。");
inline const QString kLongUser = QStringLiteral("ユーザ名は256文字以内で入力してください。");
inline const QString kControlInUser = QStringLiteral("ユーザ名に制御文字は使えません。");
inline const QString kUnwritableUser = QStringLiteral("ユーザ名に使えない文字があります。%1");
inline const QString kUnknownAddress = QStringLiteral("ブロードキャストアドレスが見つかりません。");

inline const QString kDefaultUser = QStringLiteral("ユーザ名");
inline const QString kDefaultPort = QStringLiteral("5150");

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
    QString message; // what to tell the user when nothing was accepted
};

using Resolver = std::function<std::optional<QHostAddress>(const QString&)>;

// All checks in the order the dialog reports them; the first that fails decides. The
// address and the port are read through asciiDigitsAndDots.
Verdict check(const QString& addr, const QString& user, const QString& port,
              const Resolver& resolve = resolveDestination);

} // namespace SettingsRules
