"""How often a window's picture changes on an X display, seen from the display itself.

A program's own count of the pictures it showed says what it drew; the X server's damage reports say
what reached the screen. Each drawing request on the window (XDamage's raw rectangles) is stamped as
it arrives; requests closer together than one update's spread (a present that clears, then copies)
count as one update. Uses libX11 and libXdamage through ctypes: no module to install.
"""
import ctypes
import select
import threading
import time

# Requests this close together are parts of one update; pictures at 25 a second are 40 ms apart.
SAME_UPDATE_S = 0.008
DAMAGE_REPORT_RAW_RECTANGLES = 0
DAMAGE_NOTIFY = 0


class WindowUpdates:
    """Stamps every change of one window's picture from `start()` until `stop()`."""

    def __init__(self, display, window):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.damage = ctypes.CDLL("libXdamage.so.1")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XPending", "XConnectionNumber", "XFlush", "XCloseDisplay"):
            getattr(self.x11, name).argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                      ctypes.POINTER(ctypes.c_int)]
        self.damage.XDamageCreate.restype = ctypes.c_ulong
        self.damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.connection = self.x11.XOpenDisplay(display.encode())
        if not self.connection:
            raise RuntimeError("cannot open display " + display)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.damage.XDamageQueryExtension(self.connection, ctypes.byref(event_base),
                                                 ctypes.byref(error_base)):
            self.x11.XCloseDisplay(self.connection)
            raise RuntimeError("the display has no damage extension")
        self.notify = event_base.value + DAMAGE_NOTIFY
        self.damage.XDamageCreate(self.connection, int(window), DAMAGE_REPORT_RAW_RECTANGLES)
        self.x11.XFlush(self.connection)
        self.stamps = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        # XEvent is a union of 24 longs; its first int is the type.
        event = (ctypes.c_long * 24)()
        socket = self.x11.XConnectionNumber(self.connection)
        while not self.stopping.is_set():
            select.select([socket], [], [], 0.05)
            while self.x11.XPending(self.connection):
                self.x11.XNextEvent(self.connection, ctypes.byref(event))
                if ctypes.c_int.from_buffer(event).value == self.notify:
                    self.stamps.append(time.monotonic())

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.x11.XCloseDisplay(self.connection)

    def updates(self, since, until):
        """Updates that began within [since, until] (monotonic seconds)."""
        count, last = 0, None
        for stamp in self.stamps:
            if since <= stamp <= until and (last is None or stamp - last > SAME_UPDATE_S):
                count += 1
            last = stamp
        return count

    def rate(self, since=None, until=None):
        """Updates a second within [since, until]; by default from a second after the first to a second
        before the last (the first picture and the end are no steady state)."""
        if len(self.stamps) < 2:
            return None
        since = self.stamps[0] + 1.0 if since is None else since
        until = self.stamps[-1] - 1.0 if until is None else until
        if until <= since:
            return None
        return self.updates(since, until) / (until - since)
