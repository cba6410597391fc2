#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>

#include "SettingsRules.h"

// Finds no host name, and answers at once: dotted addresses never reach a lookup, so only
// they resolve, and no test ever waits on a real name lookup.
inline void resolveDottedOnly(const QString&, QObject*, SettingsRules::Found done)
{
    done({});
}
