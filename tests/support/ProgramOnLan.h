#pragma once

#include "Cp932.h"
#include "DottedResolver.h"
#include "MemoryLan.h"
#include "Program.h"
#include "Settings.h"

#include <QCoreApplication>

// The whole program on an in-memory LAN: both sockets there, a screen 1280 pixels wide, and
// dotted addresses only, so no test waits on a name lookup.
inline Program::Options optionsOnLan(MemoryLan& lan)
{
    Program::Options o;
    o.svrSoc = lan.socket();
    o.cliSoc = lan.socket();
    o.screenWidth = 1280;
    o.lookUp = resolveDottedOnly;
    return o;
}

// A peer's datagram on the station's port, handled with the turns of the event loop after it.
inline void receiveOnLan(MemoryLan& lan, const QString& text)
{
    lan.inject(Cp932::encode(text).bytes, quint16(g_Port));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}
