#!/usr/bin/env python3
"""Tells when a client of the X display (DISPLAY) takes the keyboard with a grab, as a menu
does once it is up: a key pressed before then goes to the window with the focus instead.

The X server tells a grab to the window that had the focus and its ancestors below the grab
window's, with a FocusOut of mode NotifyGrab. A menu is a top-level window of its own, so
the top-level windows and the root, watched, hear of it whichever window has the focus;
nothing is taken. Prints "ready" once it watches, "grab" when the keyboard has been taken,
and ends then (or with the display).
"""
import ctypes
import select
import sys

FOCUS_CHANGE_MASK = 1 << 21
FOCUS_OUT = 10
NOTIFY_GRAB = 1


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class FocusChangeEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("mode", ctypes.c_int),
                ("detail", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("focus", FocusChangeEvent), ("pad", ctypes.c_long * 24)]


def main():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XSetErrorHandler.argtypes = [ERROR_HANDLER]

    # A window that goes between the listing and the watching is no error to end on.
    ignore = ERROR_HANDLER(lambda display, error: 0)
    x.XSetErrorHandler(ignore)
    display = x.XOpenDisplay(None)
    if not display:
        print("error cannot open the display", flush=True)
        return 1
    root = x.XDefaultRootWindow(display)
    x.XSelectInput(display, root, FOCUS_CHANGE_MASK)
    root_return, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if x.XQueryTree(display, root, ctypes.byref(root_return), ctypes.byref(parent),
                    ctypes.byref(children), ctypes.byref(count)):
        for i in range(count.value):
            x.XSelectInput(display, children[i], FOCUS_CHANGE_MASK)
        if children:
            x.XFree(children)
    x.XSync(display, 0)
    print("ready", flush=True)
    event = Event()
    fd = x.XConnectionNumber(display)
    while True:
        while x.XPending(display):
            x.XNextEvent(display, ctypes.byref(event))
            if event.type == FOCUS_OUT and event.focus.mode == NOTIFY_GRAB:
                print("grab", flush=True)
                return 0
        select.select([fd], [], [])


if __name__ == "__main__":
    sys.exit(main())
