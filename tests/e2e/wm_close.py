#!/usr/bin/env python3
# Asks the windows of a process to close as a window manager's close button
# does: a WM_DELETE_WINDOW client message to every window that carries the
# process id in _NET_WM_PID, takes that protocol and is no dialog of another
# window (WM_TRANSIENT_FOR): the press is on the program's own window, and a
# question it shows is left to be answered. Plain libX11 through ctypes, so
# nothing needs installing. Exit status 0 when a request was sent; the
# windows asked are printed.
#
#   DISPLAY=:95 python3 tests/e2e/wm_close.py <pid>
import ctypes
import sys

x = ctypes.cdll.LoadLibrary("libX11.so.6")
c_win = ctypes.c_ulong
c_atom = ctypes.c_ulong

x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = c_win
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = c_atom
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, c_win, ctypes.POINTER(c_win), ctypes.POINTER(c_win),
                         ctypes.POINTER(ctypes.POINTER(c_win)), ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, c_win, c_atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                 c_atom, ctypes.POINTER(c_atom), ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_void_p)]
x.XGetTransientForHint.argtypes = [ctypes.c_void_p, c_win, ctypes.POINTER(c_win)]
x.XFree.argtypes = [ctypes.c_void_p]
x.XSendEvent.argtypes = [ctypes.c_void_p, c_win, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

# A window may go away between the walk that finds it and the read of its
# properties (a dialog closing, say); Xlib's default handler would end the
# process on that BadWindow. Errors are ignored: such a window is skipped.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
x.XSetErrorHandler.argtypes = [ERROR_HANDLER]
x.XSetErrorHandler.restype = ctypes.c_void_p
ignore_errors = ERROR_HANDLER(lambda dpy, err: 0)

CLIENT_MESSAGE = 33


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", c_win), ("message_type", c_atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def cardinals(dpy, win, prop):
    actual, fmt = c_atom(), ctypes.c_int()
    n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x.XGetWindowProperty(dpy, win, prop, 0, 64, 0, 0, ctypes.byref(actual), ctypes.byref(fmt),
                            ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
        return []
    try:
        if fmt.value != 32:
            return []
        return list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:n.value])
    finally:
        x.XFree(data)


def is_dialog(dpy, win):
    parent = c_win()
    return x.XGetTransientForHint(dpy, win, ctypes.byref(parent)) != 0


def windows(dpy, win):
    yield win
    root, parent = c_win(), c_win()
    children, n = ctypes.POINTER(c_win)(), ctypes.c_uint()
    if not x.XQueryTree(dpy, win, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n)):
        return
    kids = [children[i] for i in range(n.value)]
    if children:
        x.XFree(children)
    for k in kids:
        yield from windows(dpy, k)


def main():
    pid = int(sys.argv[1])
    x.XSetErrorHandler(ignore_errors)
    dpy = x.XOpenDisplay(None)
    if not dpy:
        print("wm_close: cannot open the display")
        return 2
    net_pid = x.XInternAtom(dpy, b"_NET_WM_PID", 0)
    protocols = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    delete = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    sent = []
    for w in windows(dpy, x.XDefaultRootWindow(dpy)):
        if pid in cardinals(dpy, w, net_pid) and delete in cardinals(dpy, w, protocols) and not is_dialog(dpy, w):
            ev = Event()
            ev.xclient.type = CLIENT_MESSAGE
            ev.xclient.window = w
            ev.xclient.message_type = protocols
            ev.xclient.format = 32
            ev.xclient.l[0] = delete
            x.XSendEvent(dpy, w, 0, 0, ctypes.byref(ev))
            sent.append(w)
    x.XSync(dpy, 0)
    x.XCloseDisplay(dpy)
    print(f"wm_close: asked {len(sent)} window(s) of {pid} to close: {' '.join(hex(w) for w in sent)}")
    return 0 if sent else 1


sys.exit(main())
