#!/usr/bin/env python3
"""Screenshots of every page of the demo skin as a user sees them: the client in an SDL window on
an Xvfb screen, against the demo TV service on free ports of 127.0.0.1, driven with xdotool and
grabbed whole with ImageMagick (so a message box shows too).

  tools/demo-page-shots.py [--build BUILD] [--media MEDIA] [--screen WxH[:WxH]] ... OUT

Each --screen is a screen size, optionally followed by the window size the window is given
(default: 480x640 as it is, and a 1280x800 window on a 1920x1080 screen). The pictures go to
OUT/<screen>/<page>.png: main, guide, list, matrix, films, playback (just opened), osd-hidden,
osd-shown, osd-focus (Down and Left: the key focus on the OSD's "+20 s"), channels (the strip),
osd-hidden-again, dialog (the help box), back (after the first Back), with the client's log
beside them. Each run also prints, on the log's clock, by when the window was open (the host opens
it before the application starts) and when the skin was loaded. Needs Xvfb, xdotool, xwininfo and
ImageMagick (Debian: xvfb, x11-utils, xdotool, imagemagick), the built client and the demo
media (build/demo/media, made by tools/demo-media)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE = os.path.join(ROOT, "tools", "demo-service", "demo_service.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import helper_process  # noqa: E402
# The window's picture: the 480 x 640 display with the host's soft-key bar of 52 rows below it.
PICTURE_SIZE = (480, 692)

# Points of the 480x640 display (the page bar, the picture, the channels button under it).
TAPS = {
    "tab-tv": (32, 24), "tab-list": (96, 24), "tab-grid": (160, 24), "play": (384, 24), "help": (448, 24),
    "picture": (240, 228), "channels": (56, 432),
}


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError("no " + what)


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as source:
        return source.read()


def logged_ms(log, text):
    """The time (ms of the client's log) of the first line holding the text, or None."""
    for line in read(log).splitlines():
        match = re.match(r"^\ufeff?([0-9]+) ms (.*)$", line)
        if match and text in match.group(2):
            return int(match.group(1))
    return None


class Run:
    """One client in a window on its own Xvfb screen."""

    def __init__(self, program, hosts, folder, screen, window):
        self.folder = folder
        self.log = os.path.join(folder, "client.log")
        self.cleanups = []
        display = helper_process.start(["Xvfb", "-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp",
                                        "-noreset"],
                                       stdout=subprocess.PIPE, text=True)
        self.cleanups.append(lambda: (display.terminate(), display.wait(), display.stdout.close()))
        self.environment = dict(os.environ, DISPLAY=":" + display.stdout.readline().strip(),
                                QUELLAR_DATA_DIR=os.path.join(folder, "data"), QUELLAR_LOG=self.log)
        for name in ("WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QUELLAR_SERVICE_HOSTS", "QUELLAR_SERVICE_USER"):
            self.environment.pop(name, None)
        errors = open(os.path.join(folder, "client.err"), "w")
        self.cleanups.append(errors.close)
        self.client = helper_process.start([program, "--host=sdl", "--host-audio=null", "--service=" + hosts],
                                           env=self.environment, stdout=subprocess.DEVNULL, stderr=errors)
        self.cleanups.append(lambda: self.client.poll() is None and (self.client.kill(), self.client.wait()))
        self.handle = wait_for(lambda: (self.xdotool("search", "--onlyvisible", "--name", "Quellar TV").split()
                                        or [None])[0], 30, "window")
        if window:
            self.xdotool("windowsize", "--sync", self.handle, *window.split("x"))
            self.xdotool("windowmove", "--sync", self.handle, "0", "0")

    def close(self):
        if self.client.poll() is None:
            self.xdotool("key", "--window", self.handle, "ctrl+q")
            try:
                self.client.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
        for cleanup in reversed(self.cleanups):
            cleanup()

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool"] + list(arguments), env=self.environment, capture_output=True,
                              text=True).stdout

    def wait_log(self, text, seconds=40):
        wait_for(lambda: text in read(self.log), seconds, "log line " + text)

    def tap(self, name):
        values = dict(line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", self.handle).split())
        width, height = int(values["WIDTH"]), int(values["HEIGHT"])
        scale = min(width / PICTURE_SIZE[0], height / PICTURE_SIZE[1])
        left = (width - round(PICTURE_SIZE[0] * scale)) // 2
        top = (height - round(PICTURE_SIZE[1] * scale)) // 2
        x, y = TAPS[name]
        self.xdotool("mousemove", "--window", self.handle, str(left + int(x * scale)), str(top + int(y * scale)),
                     "click", "1")

    def answer_box(self, caption):
        """Return on the message box: it takes keys only while it has the focus."""
        box = wait_for(lambda: self.top_level(caption), 10, caption)
        self.xdotool("windowfocus", "--sync", box, "key", "Return")
        wait_for(lambda: not self.top_level(caption), 10, "box closed")
        # What a window manager does: the focus goes back to the window the box belonged to.
        self.xdotool("windowfocus", "--sync", self.handle)

    def top_level(self, name):
        """The id of the top-level window of that name, or None."""
        listing = subprocess.run(["xwininfo", "-root", "-children"], env=self.environment, capture_output=True,
                                 text=True).stdout
        for line in listing.splitlines():
            if '"%s":' % name in line:
                return line.split()[0]
        return None

    def key(self, *names):
        for name in names:
            self.xdotool("key", "--window", self.handle, name)
            time.sleep(0.2)

    def shot(self, out, name, settle):
        time.sleep(settle)
        subprocess.run(["import", "-window", "root", os.path.join(out, name + ".png")], env=self.environment,
                       check=True, capture_output=True)


def walk(run, out):
    run.wait_log("XMLLoaded: 4")
    run.shot(out, "main", 3)
    # The fourth logo is the films' folder; Down from a channel's logo enters its guide.
    run.key("Right", "Right", "Right")
    run.wait_log("VOD: Start Preload", 15)
    run.shot(out, "films", 2)
    run.key("Left", "Left", "Left")
    time.sleep(1.5)
    run.key("Down")
    run.shot(out, "guide", 1)
    run.tap("tab-list")
    run.shot(out, "list", 2)
    # Help answers on the lists' pages (playback leaves it off).
    run.tap("help")
    run.shot(out, "dialog", 1.5)
    run.answer_box("Information")
    run.tap("tab-grid")
    run.shot(out, "matrix", 3)
    run.tap("tab-tv")
    time.sleep(1.5)
    run.tap("play")
    run.wait_log("Playback: Event: File Opened", 20)
    run.shot(out, "playback", 1)
    run.shot(out, "osd-hidden", 6)
    run.tap("picture")
    run.shot(out, "osd-shown", 1)
    # Down puts the key focus on the volume, Left takes it on to the button beside it.
    run.key("Down", "Left")
    run.shot(out, "osd-focus", 1)
    run.tap("channels")
    run.shot(out, "channels", 1)
    run.shot(out, "osd-hidden-again", 6)
    run.key("Escape")
    run.shot(out, "back", 1.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--media")
    parser.add_argument("--screen", action="append")
    parser.add_argument("out")
    options = parser.parse_args()
    program = os.path.join(options.build, "platform", "linux", "quellartv")
    media = options.media or os.path.join(options.build, "demo", "media")
    screens = options.screen or ["480x640", "1920x1080:1280x800"]
    work = tempfile.mkdtemp(prefix="quellar-shots-")
    service = helper_process.start([sys.executable, SERVICE, "--ports", "0,0,0,0", "--media", media, "--log",
                                    os.path.join(work, "service.log")], stdout=subprocess.PIPE, stderr=None, text=True)
    try:
        ready = service.stdout.readline().split()
        if ready[:2] != ["ready", "port"]:
            raise RuntimeError("the demo service did not start")
        hosts = ",".join("127.0.0.1:%s" % port for port in ready[2:])
        for screen in screens:
            size, _, window = screen.partition(":")
            folder = os.path.join(work, size)
            out = os.path.join(options.out, size)
            os.makedirs(folder)
            os.makedirs(out, exist_ok=True)
            run = Run(program, hosts, folder, size, window)
            try:
                walk(run, out)
            finally:
                run.close()
                shutil.copy(run.log, os.path.join(out, "client.log"))
            # The host opens the window before the application starts, whose first line this is.
            started, loaded = logged_ms(run.log, "Loading Settings..."), logged_ms(run.log, "Skin: Cleanup...")
            print("%s: window open by %s ms of the client's log, skin loaded at %s ms" % (screen, started, loaded))
    finally:
        service.terminate()
        service.wait()
        service.stdout.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
