#!/usr/bin/python3
"""A minimal StatusNotifier host for the test desktop: owns the watcher on the session bus,
notes the items that register, and clicks them as a panel would.

Runs on Debian's python3 with python3-dbus and python3-gi.
stdin, one command a line:   activate X Y | contextmenu X Y | secondary X Y | quit
stdout:                      ready | registered SERVICE | unregistered SERVICE | done VERB
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPERTIES = "org.freedesktop.DBus.Properties"
MAX_SECONDS = 900
INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg direction="in" type="s"/><arg direction="in" type="s"/>
      <arg direction="out" type="v"/>
    </method>
    <method name="GetAll">
      <arg direction="in" type="s"/><arg direction="out" type="a{sv}"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" direction="in" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" direction="in" type="s"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def say(line):
    print(line, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.items = []
        super().__init__(dbus.service.BusName(WATCHER, bus), "/StatusNotifierWatcher")
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items register with their bus name, or with an object path on their connection.
        name = service if not service.startswith("/") else sender
        path = service if service.startswith("/") else "/StatusNotifierItem"
        self.items.append((str(name), str(path), str(sender)))
        self.StatusNotifierItemRegistered(name + path)
        say(f"registered {name}{path}")

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([i[0] + i[1] for i in self.items],
                                                        signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    # Qt reads the watcher's properties through its introspection data, which python-dbus
    # does not write for properties; so the whole description is given here.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    def owner_changed(self, name, old, new):
        for item in list(self.items):
            if new == "" and old and old in (item[2], item[0]):
                self.items.remove(item)
                self.StatusNotifierItemUnregistered(item[0] + item[1])
                say(f"unregistered {item[0]}{item[1]}")

    def click(self, verb, x, y):
        if not self.items:
            say(f"error {verb}: no item")
            return
        name, path, _ = self.items[-1]
        item = dbus.Interface(self.bus.get_object(name, path), ITEM)
        method = {"activate": item.Activate, "contextmenu": item.ContextMenu,
                  "secondary": item.SecondaryActivate}[verb]
        # Asynchronous: the item may open a menu and only answer once it closes.
        method(dbus.Int32(x), dbus.Int32(y), reply_handler=lambda: None,
               error_handler=lambda e: say(f"error {verb}: {e}"))
        say(f"done {verb}")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    loop = GLib.MainLoop()

    pending = b""

    def command(_source, _condition):
        # Read what is there straight from the descriptor: a buffered readline would keep
        # a second command in its buffer, and GLib would not call again for it.
        nonlocal pending
        chunk = os.read(sys.stdin.fileno(), 4096)
        if not chunk:
            loop.quit()
            return False
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            verb, *args = line.decode().split() or [""]
            if verb == "quit":
                loop.quit()
                return False
            if verb in ("activate", "contextmenu", "secondary"):
                watcher.click(verb, int(args[0]), int(args[1]))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    GLib.timeout_add_seconds(MAX_SECONDS, loop.quit)
    say("ready")
    loop.run()


if __name__ == "__main__":
    main()
