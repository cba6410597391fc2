#pragma once

#include <QHostAddress>

#include <optional>

// Resolves dotted IPv4 addresses only, so no test ever waits on a real name lookup.
inline std::optional<QHostAddress> resolveDottedOnly(const QString& text)
{
    QHostAddress address;
    if (address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol)
        return address;
    return std::nullopt;
}
