#!/usr/bin/python3
"""Another X11 client holding a global shortcut: grabs a key chord on the root window in all
four Caps Lock / Num Lock variants, writes the file given as its last argument once the
server has accepted the grabs, and keeps them until it is ended.

Usage: hold_key_grab.py KEYSYM MODIFIER_MASK READY_FILE
"""
import ctypes
import signal
import sys

CONTROL_MASK, MOD1_MASK, LOCK_MASK, MOD2_MASK = 4, 8, 2, 16
GRAB_MODE_ASYNC = 1


def main():
    keysym = int(sys.argv[1], 0)
    modifiers = int(sys.argv[2], 0)
    ready = sys.argv[3]
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
    xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                              ctypes.c_int, ctypes.c_int, ctypes.c_int]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    root = xlib.XDefaultRootWindow(display)
    keycode = xlib.XKeysymToKeycode(display, keysym)
    for variant in (0, LOCK_MASK, MOD2_MASK, LOCK_MASK | MOD2_MASK):
        xlib.XGrabKey(display, keycode, modifiers | variant, root, 0, GRAB_MODE_ASYNC,
                      GRAB_MODE_ASYNC)
    xlib.XSync(display, 0)
    with open(ready, "w", encoding="ascii") as out:
        out.write("grabbed\n")
    signal.pause()


if __name__ == "__main__":
    main()
