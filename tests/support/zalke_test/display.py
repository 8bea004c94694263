"""A private X server for a test: Xvfb on a display number it picks itself, captures of its root,
xdotool on it, and the window manager's close request sent as a close button does."""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import tempfile
import time

from zalke_test.outcomes import Skip, check
from zalke_test.pictures import convert_to_ppm

# Room for the window at twice the picture, so the picture is scaled by a factor other than one.
ROOT_W, ROOT_H = 1400, 1050
WAIT_S = 10.0


class Display:
    """A private Xvfb on the first free display number, which the server picks itself."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        # -noreset: a server resets when its last client leaves, and drops a connection that
        # arrives meanwhile, so a game started just as a tool ended failed to open the display.
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{ROOT_W}x{ROOT_H}x24",
             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + WAIT_S
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip().isdigit():
            self.server.kill()
            reason = self.server.communicate()[1].decode(errors="replace").strip()
            raise Skip("Xvfb could not start: " + (reason.splitlines()[-1] if reason else "no display"))
        self.name = ":" + number.decode().strip()
        # The window's memory of its size goes to a directory of the test's own.
        self.config = tempfile.mkdtemp(prefix="zalke-config-")
        self.env = dict(os.environ, DISPLAY=self.name, XDG_CONFIG_HOME=self.config)
        self.env.pop("SDL_VIDEODRIVER", None)

    def close(self):
        shutil.rmtree(self.config, ignore_errors=True)
        self.server.terminate()
        try:
            self.server.wait(5)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, check=True).stdout

    def xdotool(self, *args):
        return self.run("xdotool", *map(str, args))

    def capture(self):
        xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.name], capture_output=True,
                             check=True).stdout
        return convert_to_ppm("xwd", xwd)


class XClient:
    """Just enough Xlib to send the window manager's close request, as a close button does."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        pass

    Event._fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    def __init__(self, display_name):
        path = ctypes.util.find_library("X11")
        if not path:
            raise Skip("libX11 not found for the close request")
        self.x = ctypes.CDLL(path)
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display_name.encode())
        check(self.display, "cannot open the display for the close request")

    def request_close(self, window):
        CLIENT_MESSAGE = 33
        event = XClient.Event()
        event.message.type = CLIENT_MESSAGE
        event.message.window = window
        event.message.message_type = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.message.format = 32
        event.message.data[0] = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.message.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)
