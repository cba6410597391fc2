#pragma once

#include <QString>

// The benchmark where users run the program: see real.cpp.
namespace RealBench {

// Why this machine cannot run it (not root, a tool missing); empty when it can.
QString unavailable();
// Every figure (or the one group `only` names), three runs each; `quick` runs each briefly.
// Returns the exit status.
int run(bool quick, const QString& program, const QString& only = {});

// The floors, each its own process in the station's namespace.
int sink(quint16 port);
int echo(quint16 port, const QString& broadcast);

} // namespace RealBench
