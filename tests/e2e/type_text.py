#!/usr/bin/env python3
"""Types text outside the keyboard map into the window with the focus (DISPLAY), as
`type_text.py TEXT`, one key every 80 ms.

xdotool types such a character by binding it to a spare key for one press and taking the
binding back at once. A client reads the new map when it hears that the map changed, and on
a loaded machine it reads it after the binding is gone: it gets a key with no character and
the character is lost (the 次 of 佐々木小次郎, the last kana of a name). Here every character
gets a key of its own before the first press, and the keys keep their characters afterwards,
so a client reads a map with them in it however late it reads. A key bound by an earlier
text is taken again only when no key is free, and never one this text needs.
"""
import ctypes
import ctypes.util
import sys
import time

NO_SYMBOL = 0
UNICODE_KEYSYM = 0x01000000  # X's keysym for a character with no keysym name of its own
DELAY_S = 0.08

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int)]
x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_int)]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                   ctypes.c_ulong]


def keysym_of(char):
    return UNICODE_KEYSYM + ord(char)


def keyboard_map(display):
    """Each keycode's keysyms, as {keycode: [keysym, ...]}, and the keysyms a keycode holds."""
    low, high = ctypes.c_int(), ctypes.c_int()
    x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
    per = ctypes.c_int()
    count = high.value - low.value + 1
    syms = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
    keys = {low.value + i: [syms[i * per.value + j] for j in range(per.value)]
            for i in range(count)}
    x11.XFree(syms)
    return keys


def bind(display, text):
    """A keycode for each character of text, bound before any is pressed."""
    keys = keyboard_map(display)
    wanted = {keysym_of(c) for c in text}
    found = {}
    for code, syms in keys.items():
        if syms and syms[0] in wanted and syms[0] not in found:
            found[syms[0]] = code
    free = [code for code, syms in keys.items() if all(s == NO_SYMBOL for s in syms)]
    earlier = [code for code, syms in keys.items()
               if syms and syms[0] >= UNICODE_KEYSYM and syms[0] not in wanted]
    spare = free + earlier
    for keysym in sorted(wanted - found.keys()):
        if not spare:
            raise SystemExit("type_text: no key is left to bind a character to")
        code = spare.pop(0)
        one = (ctypes.c_ulong * 1)(keysym)
        x11.XChangeKeyboardMapping(display, code, 1, one, 1)
        found[keysym] = code
    x11.XSync(display, 0)
    return found


def main():
    text = sys.argv[1]
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("type_text: cannot open the display")
    codes = bind(display, text)
    for char in text:
        code = codes[keysym_of(char)]
        for pressed in (1, 0):
            xtst.XTestFakeKeyEvent(display, code, pressed, 0)
            x11.XSync(display, 0)
        time.sleep(DELAY_S)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
