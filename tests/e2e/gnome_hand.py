#!/usr/bin/env python3
"""A hand and an eye on a GNOME Shell session: real pointer and key input through mutter's
remote-desktop interface (it reaches the shell's own panel, which no X client can) and
screenshots through the shell's screenshot interface. Commands on stdin, one a line:

    move X Y          put the pointer at X, Y
    click BUTTON      press and release (1 left, 3 right)
    double            two left clicks, as quick as a person's double-click
    key KEYSYM        press and release a key (X keysym number)
    keys KEYSYM...    press the keys in turn, hold them all, release them in reverse
    shot PATH         a screenshot of the whole screen into PATH

Each command is answered by "ok" (or "error TEXT") when it is done.
"""
import sys
import time

import dbus

BTN = {1: 0x110, 2: 0x112, 3: 0x111}  # evdev BTN_LEFT, BTN_MIDDLE, BTN_RIGHT


def main():
    bus = dbus.SessionBus()
    # The shell lets only a few well-known names take screenshots.
    bus.request_name("org.gnome.Screenshot")
    rd = bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
    path = dbus.Interface(rd, "org.gnome.Mutter.RemoteDesktop").CreateSession()
    session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                             "org.gnome.Mutter.RemoteDesktop.Session")
    session.Start()
    shooter = dbus.Interface(bus.get_object("org.gnome.Shell.Screenshot",
                                            "/org/gnome/Shell/Screenshot"),
                             "org.gnome.Shell.Screenshot")
    where = [None]

    def move(x, y):
        if where[0] is None:
            # From the bottom right corner, away from the hot corner at the top left.
            session.NotifyPointerMotionRelative(dbus.Double(10000), dbus.Double(10000))
            # Pacing: two motions apart, or the shell may merge them into one, which the
            # corner would not stop.
            time.sleep(0.05)
            where[0] = (int(sys.argv[1]) - 1, int(sys.argv[2]) - 1)
        dx, dy = x - where[0][0], y - where[0][1]
        session.NotifyPointerMotionRelative(dbus.Double(dx), dbus.Double(dy))
        where[0] = (x, y)

    def click(button, hold=0.05):
        session.NotifyPointerButton(dbus.Int32(BTN[button]), True)
        time.sleep(hold)  # pacing: a finger's press
        session.NotifyPointerButton(dbus.Int32(BTN[button]), False)

    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "move":
                move(int(words[1]), int(words[2]))
            elif words[0] == "click":
                click(int(words[1]))
            elif words[0] == "double":
                click(1, 0.02)
                time.sleep(0.03)  # pacing: the gap of a quick double-click
                click(1, 0.02)
            elif words[0] == "key":
                session.NotifyKeyboardKeysym(dbus.UInt32(int(words[1], 0)), True)
                time.sleep(0.03)  # pacing: a key's press
                session.NotifyKeyboardKeysym(dbus.UInt32(int(words[1], 0)), False)
            elif words[0] == "keys":
                keysyms = [dbus.UInt32(int(word, 0)) for word in words[1:]]
                for keysym in keysyms:
                    session.NotifyKeyboardKeysym(keysym, True)
                    time.sleep(0.03)
                for keysym in reversed(keysyms):
                    session.NotifyKeyboardKeysym(keysym, False)
                    time.sleep(0.03)
            elif words[0] == "shot":
                ok, _ = shooter.Screenshot(False, False, words[1])
                if not ok:
                    raise RuntimeError("the shell took no screenshot")
            elif words[0] == "quit":
                break
            print("ok", flush=True)
        except Exception as error:  # said to the rig, which fails the scenario
            print(f"error {error}", flush=True)
    session.Stop()


if __name__ == "__main__":
    main()
