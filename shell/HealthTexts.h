#pragma once

#include "StationView.h"

#include <QString>

// What the user reads of a network problem the station found.
namespace HealthTexts {

// One line, to stand under the program's name while the problem lasts.
QString summary(const HealthNotice& notice);
// The whole explanation: what was tried, the usual causes, what to do.
QString details(const HealthNotice& notice);

} // namespace HealthTexts
