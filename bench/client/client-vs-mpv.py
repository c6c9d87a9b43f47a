#!/usr/bin/env python3
"""The client's own cost against mpv's on the same demo channel.

Usage: bench/client/client-vs-mpv.py [--build DIR] [--runs N] [--seconds S] [--scheme xttpt|xttpo]
                                    [--window WxH[@SWxSH]] [--busy N [--busy-cpus LIST]]

It makes the demo media once (tools/demo-media/make-demo-media.sh), starts the demo TV service on
free ports of 127.0.0.1 and runs, alternately and N times each:
- quellartv headless (no display, sound to the null device, a fresh data folder) with a script
  that waits for the catalogue, taps Play, waits for the stream to open, plays S seconds and quits;
- mpv (--vo=null --ao=null) on the same channel (Play on the main page plays the first, ch1): the
  H.264 video and the Vorbis sound its X-stream was muxed from, copied into Matroska without
  re-encoding and fetched over HTTP from 127.0.0.1, for S seconds from its first picture.
With --window the programs show their pictures in windows of WxH on an Xvfb screen of their own
(SWxSH, the window's size when not given), one after the other:
- quellartv with --host=sdl (sound to the null device), its window sized with xdotool, Play tapped
  with xdotool at the skin's button-play scaled into the window, and Ctrl+Q pressed after S s;
- mpv with --vo=x11 (software scaling into shared memory, as the client's SDL renderer draws) and
  ffplay (SDL's software renderer, SDL's silent sound device), when installed, in windows of WxH.
ffplay tells no count of its pictures: its rate is the stream's 25 a second less the pictures it
reports dropped, and it has no first-picture time.
With --scheme xttpo the service's stream URLs make the client try reliable UDP first (the service
speaks only TCP), as a real service's "xttpo" URLs do. It prints the medians of: start to window, start to catalogue loaded, Play to first picture (for
mpv: start to first picture), pictures shown per second, processor seconds and peak resident
memory, ours, mpv's where it has one, and ours/mpv.

Whether the sound keeps going, per run and in the medians:
- sound stops: ours, the "WaveOut: Sound stopped" lines of its log (the device had played out all it
  was given before the next buffer came); mpv's, its "Audio device underrun detected" lines;
- lost pictures: the stream's pictures whose display time passed within the time played from the
  first picture (25 a second), less the pictures shown;
- sound late at the end: how far the stream's clock, which follows the sound, fell behind the wall
  clock over the run. mpv's is the time played less the advance of its playback position; ours
  counts the pictures that reached the clock (shown or skipped) against those the time played
  holds, so it is known to a picture (40 ms).
A run longer than the demo channels' 120 s plays ch1 made long enough (tools/demo-media/make-demo-media.sh
with a length, once, into DIR/demo/media-Ns beside the demo media). --busy N starts N busy loops on
each online processor (or on those of --busy-cpus), each pinned to its processor, for the whole run;
they end with it, also on ^C.

The client's times come from its log (QUELLAR_LOG): its first line ties the log's stamps to the
monotonic clock, so each step counts from the moment the client was started. mpv's come from its
own log, whose stamps count from its start. Processor time is the child's user and system time
(wait4); the peak resident memory is VmHWM of /proc/PID/status, read until the process ends (the
rusage peak would also count the launcher's pages copied before the exec).
Run it pinned, away from the build cores: taskset -c 4-7 bench/client/client-vs-mpv.py
"""
import argparse
import functools
import http.server
import os
import re
import shutil
import signal
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from window_updates import WindowUpdates

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SERVICE = os.path.join(ROOT, "tools", "demo-service", "demo_service.py")
MAKE_MEDIA = os.path.join(ROOT, "tools", "demo-media", "make-demo-media.sh")
POSITIONS = os.path.join(ROOT, "tests", "e2e", "positions.txt")
LOG_LINE = re.compile(r"^\ufeff?([0-9]+) ms (.*)$")
MPV_LINE = re.compile(r"^\[\s*([0-9.]+)\]\[[a-z]\]\[([^]]+)\] (.*)$")
TICK_WRAP = 1 << 32
CHANNEL = "ch1"
# How long the page settles (logos, guide, preview) before the tap on Play, as a user's would.
SETTLE_MS = 2000
# The client's window picture: the 480x640 display and the soft-key bar below it.
PICTURE = (480, 692)
# The demo channel's pictures a second.
STREAM_RATE = 25
# How long the controls that show as a stream opens stay before they have faded out.
OSD_SHOWN_S = 6
# How often the peak resident size is read while a program runs.
PEAK_POLL_S = 0.1
# The demo channels' length, and what a run needs beyond its playing time (catalogue, settling, opening).
DEMO_SECONDS = 120
START_MARGIN_S = 30
SOUND_STOPPED = "WaveOut: Sound stopped"
MPV_UNDERRUN = "Audio device underrun detected"


def fail(message):
    sys.exit("client-vs-mpv: " + message)


def monotonic_ms():
    return time.monotonic_ns() // 1_000_000


def ensure_mpv():
    if shutil.which("mpv"):
        return
    print("client-vs-mpv: mpv, the benchmark's peer, is missing: installing the Debian package mpv",
          file=sys.stderr)
    command = ["apt-get", "install", "-y", "-q", "mpv"]
    if os.geteuid() != 0:
        command.insert(0, "sudo")
    subprocess.run(command, check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def play_button():
    with open(POSITIONS, encoding="utf-8") as source:
        for line in source:
            fields = line.split()
            if fields and fields[0] == "button-play":
                return int(fields[1]), int(fields[2])
    fail("no button-play in " + POSITIONS)


class Measured:
    """A child's processor seconds (wait4) and peak resident KiB (VmHWM), read until it ends."""

    def __init__(self, argv, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
        self.started_ms = monotonic_ms()
        self.process = subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr)
        self.peak_kib = 0

    def stop(self):
        """Ends the program when the run is given up (^C, a termination, a failure)."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def wait(self, timeout_s):
        try:
            return self.wait_measured(timeout_s)
        except BaseException:
            self.stop()
            raise

    def wait_measured(self, timeout_s):
        deadline = time.monotonic() + timeout_s
        status_path = "/proc/%d/status" % self.process.pid
        while True:
            try:
                with open(status_path, encoding="ascii") as fields:
                    for line in fields:
                        if line.startswith("VmHWM:"):
                            self.peak_kib = max(self.peak_kib, int(line.split()[1]))
            except (OSError, ValueError):
                pass
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                return self.process.returncode, usage.ru_utime + usage.ru_stime
            if time.monotonic() > deadline:
                self.process.kill()
                self.process.wait()
                fail("%s did not end within %d s" % (self.process.args[0], timeout_s))
            time.sleep(PEAK_POLL_S)


def cpu_list(text):
    """Processor numbers of a list such as "0-3,6"."""
    cpus = []
    for part in text.split(","):
        first, _, last = part.strip().partition("-")
        try:
            cpus.extend(range(int(first), int(last or first) + 1))
        except ValueError:
            raise argparse.ArgumentTypeError("a processor list such as 0-3,6, not %r" % text)
    return cpus


def online_cpus():
    """Every online processor of the machine: this process's own affinity may be narrower."""
    with open("/sys/devices/system/cpu/online", encoding="ascii") as source:
        return cpu_list(source.read())


# A busy loop pinned to its processor that ends when the bench does, however the bench ends
# (PR_SET_PDEATHSIG = 1 with SIGKILL, then a check that the bench did not end before it).
BUSY_LOOP = """import ctypes, os, signal, sys
ctypes.CDLL(None).prctl(1, signal.SIGKILL)
if os.getppid() != %d:
    sys.exit()
os.sched_setaffinity(0, {%d})
while True:
    pass
"""


class BusyLoops:
    """`per_cpu` busy processes on each of `cpus`, for the load a player meets beside other work."""

    def __init__(self, per_cpu, cpus):
        self.processes = []
        try:
            for cpu in cpus:
                for _ in range(per_cpu):
                    self.processes.append(subprocess.Popen([sys.executable, "-c", BUSY_LOOP % (os.getpid(), cpu)]))
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for process in self.processes:
            process.kill()
        for process in self.processes:
            process.wait()
        self.processes = []


class DemoService:
    def __init__(self, media, folder, scheme):
        self.process = subprocess.Popen([sys.executable, SERVICE, "--ports", "0,0,0,0", "--media", media,
                                         "--log", os.path.join(folder, "service.log"), "--scheme", scheme],
                                        stdout=subprocess.PIPE, text=True)
        words = self.process.stdout.readline().split()
        if words[:2] != ["ready", "port"]:
            self.stop()
            fail("the demo service did not start")
        self.hosts = ",".join("127.0.0.1:%s" % port for port in words[2:])

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


class FileServer:
    """The peer's stream over HTTP from 127.0.0.1, as the client gets its own."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.server.server_address[1], name)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def client_log(path):
    lines = []
    with open(path, encoding="utf-8", errors="replace") as source:
        for line in source:
            match = LOG_LINE.match(line.rstrip("\r\n"))
            if match:
                lines.append((int(match.group(1)), match.group(2)))
    return lines


def first_at(lines, text, after=0):
    for index in range(after, len(lines)):
        if text in lines[index][1]:
            return index
    raise LookupError(text)


def fresh_client_files(folder):
    data = os.path.join(folder, "data")
    log = os.path.join(folder, "client.log")
    shutil.rmtree(data, ignore_errors=True)
    if os.path.exists(log):
        os.remove(log)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QUELLAR_SERVICE_HOSTS",
                        "QUELLAR_SERVICE_USER")}
    env.update({"QUELLAR_DATA_DIR": data, "QUELLAR_LOG": log})
    return log, env


def expected_pictures(playing_s):
    """The stream's pictures whose whole display time (1/25 s) lies within `playing_s` of the first's."""
    return int(playing_s * STREAM_RATE)


def stream_figures(playing_s, shown, stops, late_s):
    return {"stops": stops, "lost": max(0, expected_pictures(playing_s) - shown), "late": late_s}


def client_figures(run, log, tapped_ms=None):
    """The figures of a finished run from its log; the tap is the script's unless the bench made it
    (tapped_ms, on the monotonic clock)."""
    lines = client_log(log)
    try:
        anchor = first_at(lines, "Monotonic clock: ")
        monotonic = int(lines[anchor][1].split()[2])
        offset = (monotonic - lines[anchor][0] - run.started_ms) % TICK_WRAP

        def since_start(index):
            return (lines[index][0] + offset) % TICK_WRAP

        tap = first_at(lines, "Script: pointer down at ") if tapped_ms is None else 0
        opening = first_at(lines, "Playback: Opening file..", tap)
        picture = first_at(lines, "[VideoManager] First picture shown", opening)
        stopping = first_at(lines, "Playback: Stopping..", picture)
        counted = first_at(lines, "[VideoManager] Pictures shown: ", stopping)
    except LookupError as missing:
        fail("the client's log %s has no line \"%s\"" % (log, missing.args[0]))
    # "[VideoManager] Pictures shown: N, skipped: M"
    words = lines[counted][1].split()
    shown = int(words[3].rstrip(","))
    skipped = int(words[5]) if len(words) > 5 else 0
    playing_ms = lines[stopping][0] - lines[picture][0]
    stops = sum(1 for _, text in lines[picture:stopping] if SOUND_STOPPED in text)
    # The clock follows the sound: the pictures that reached it (shown or skipped) against those whose
    # time came, the first's included, tell its lag.
    late_s = (expected_pictures(playing_ms / 1000.0) + 1 - shown - skipped) / float(STREAM_RATE)
    return dict(stream_figures(playing_ms / 1000.0, shown, stops, late_s), **{
        "window": since_start(first_at(lines, "Window shown")),
        "catalogue": since_start(first_at(lines, "XMLLoaded: ")),
        "picture": (lines[picture][0] - lines[tap][0] if tapped_ms is None
                    else since_start(picture) - (tapped_ms - run.started_ms)),
        "rate": shown * 1000.0 / playing_ms,
    })


def run_client(program, hosts, folder, seconds, play):
    log, env = fresh_client_files(folder)
    script = os.path.join(folder, "client.script")
    with open(script, "w", encoding="utf-8") as out:
        out.write("\n".join([
            'wait-log "XMLLoaded: " 40000',
            # The page settles (logos, guide, preview) before the tap, as a user's would.
            "wait %d" % SETTLE_MS,
            "tap %d %d" % play,
            'wait-log "Playback: Event: File Opened" 15000',
            "wait %d" % (seconds * 1000),
            "key Ctrl+Q",
        ]) + "\n")
    run = Measured([program, "--host=headless", "--host-audio=null", "--quiet", "--service=" + hosts,
                    "--host-script=" + script, "--host-shots=" + folder], env)
    code, cpu = run.wait(seconds + 120)
    if code != 0:
        fail("quellartv ended with %d (log: %s)" % (code, log))
    return dict(client_figures(run, log), cpu=cpu, peak=run.peak_kib / 1024.0)


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail("no %s within %d s" % (what, seconds))


class Screen:
    """An Xvfb display of its own, and xdotool on it."""

    def __init__(self, size):
        self.process = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "%dx%dx24" % size,
                                         "-nolisten", "tcp", "-noreset"], stdout=subprocess.PIPE, text=True)
        number = self.process.stdout.readline().strip()
        if not number:
            self.stop()
            fail("Xvfb did not start")
        self.display = ":" + number

    def environment(self, env):
        return dict(env, DISPLAY=self.display)

    def xdotool(self, *arguments):
        if self.process.poll() is not None:
            fail("the X server of display %s ended with %d" % (self.display, self.process.returncode))
        return subprocess.run(["xdotool"] + [str(a) for a in arguments], env=self.environment(os.environ),
                              capture_output=True, text=True).stdout

    def window(self, name, alive):
        """The handle of the window called `name`, once shown; `alive` says its program still runs."""
        def found():
            if not alive():
                fail("%s ended before its window showed" % name)
            return (self.xdotool("search", "--onlyvisible", "--name", name).split() or [None])[0]
        return wait_until(found, 90, "window " + name)

    def updates(self, run):
        """The window of `run`'s program watched for updates, from when it shows."""
        def found():
            if run.process.poll() is not None:
                fail("%s ended with %d before its window showed" % (run.process.args[0], run.process.returncode))
            return (self.xdotool("search", "--onlyvisible", "--pid", run.process.pid).split() or [None])[0]
        return WindowUpdates(self.display, wait_until(found, 90, "window of " + run.process.args[0]))

    def geometry(self, handle):
        values = dict(line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", handle).split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


def run_client_window(program, hosts, folder, seconds, play, screen, size):
    log, env = fresh_client_files(folder)
    run = Measured([program, "--host=sdl", "--host-audio=null", "--quiet", "--service=" + hosts],
                   screen.environment(env))
    try:
        tapped_ms, shown = tap_and_play(run, log, seconds, play, screen, size)
    except BaseException:
        run.stop()
        raise
    code, cpu = run.wait(120)
    if code != 0:
        fail("quellartv ended with %d (log: %s)" % (code, log))
    return dict(client_figures(run, log, tapped_ms), cpu=cpu, peak=run.peak_kib / 1024.0, shown=shown)


def tap_and_play(run, log, seconds, play, screen, size):
    """Taps Play in the client's window once its catalogue shows, plays `seconds` and quits; the
    moment of the tap on the monotonic clock."""
    alive = lambda: run.process.poll() is None

    def logged(text):
        return lambda: alive() and any(text in line for _, line in client_log(log))

    handle = screen.window("Quellar TV", alive)
    screen.xdotool("windowsize", "--sync", handle, size[0], size[1])
    wait_until(logged("XMLLoaded: "), 60, "catalogue page")
    time.sleep(SETTLE_MS / 1000.0)
    # The tap as the e2e runs place it: the picture scaled whole into the window, centred.
    width, height = screen.geometry(handle)
    scale = min(width / float(PICTURE[0]), height / float(PICTURE[1]))
    left = (width - round(PICTURE[0] * scale)) // 2
    top = (height - round(PICTURE[1] * scale)) // 2
    screen.xdotool("mousemove", "--window", handle, left + int(play[0] * scale), top + int(play[1] * scale))
    tapped_ms = monotonic_ms()
    screen.xdotool("click", "--window", handle, 1)
    wait_until(logged("Playback: Event: File Opened"), 30, "stream opened")
    updates = WindowUpdates(screen.display, handle)
    opened = time.monotonic()
    time.sleep(seconds)
    # From when the controls that show as the stream opens have faded out.
    shown = updates.rate(opened + OSD_SHOWN_S, time.monotonic())
    updates.stop()
    screen.xdotool("key", "--window", handle, "ctrl+q")
    return tapped_ms, shown


MPV_SCRIPT = """
local started, position
mp.register_event("playback-restart", function()
    if started then return end
    started = mp.get_time()
    position = mp.get_property_number("time-pos", 0)
    mp.add_timeout(%d, function()
        local frames = mp.get_property_number("estimated-frame-number", 0)
        local drops = mp.get_property_number("frame-drop-count", 0)
            + mp.get_property_number("decoder-frame-drop-count", 0)
        mp.msg.info(string.format("bench: shown %%d in %%.3f s, position moved %%.3f s", frames - drops,
            mp.get_time() - started, mp.get_property_number("time-pos", 0) - position))
        mp.command("quit")
    end)
end)
"""
MPV_COUNT = re.compile(r"bench: shown ([0-9]+) in ([0-9.]+) s, position moved (-?[0-9.]+) s")


def run_mpv(url, folder, seconds, screen=None, size=None):
    log = os.path.join(folder, "mpv.log")
    if os.path.exists(log):
        os.remove(log)
    script = os.path.join(folder, "bench.lua")
    with open(script, "w", encoding="utf-8") as out:
        out.write(MPV_SCRIPT % seconds)
    shown = ["--vo=null"]
    env = dict(os.environ)
    if screen:
        shown = ["--vo=x11", "--geometry=%dx%d" % size, "--no-keepaspect-window"]
        env = screen.environment(env)
    run = Measured(["mpv", "--no-config", "--ao=null", "--no-terminal", "--log-file=" + log,
                    "--script=" + script] + shown + [url], env)
    updates = screen.updates(run) if screen else None
    code, cpu = run.wait(seconds + 120)
    if code != 0:
        fail("mpv ended with %d (log: %s)" % (code, log))
    picture = found = None
    stops = 0
    with open(log, encoding="utf-8", errors="replace") as source:
        for line in source:
            match = MPV_LINE.match(line.rstrip("\n"))
            if not match:
                continue
            stamp, text = float(match.group(1)), match.group(3)
            if picture is None and "first video frame after restart shown" in text:
                picture = stamp * 1000.0
            if picture is not None and found is None and MPV_UNDERRUN in text:
                stops += 1
            found = found or MPV_COUNT.match(text)
    if picture is None or found is None:
        fail("mpv's log %s lacks its first picture or its count" % log)
    shown, playing_s, moved_s = int(found.group(1)), float(found.group(2)), float(found.group(3))
    return dict(stream_figures(playing_s, shown, stops, playing_s - moved_s), window=None, catalogue=None,
                picture=picture, rate=shown / playing_s, cpu=cpu, peak=run.peak_kib / 1024.0,
                shown=finished(updates))


FFPLAY_STATUS = re.compile(r"^\s*(-?[0-9.]+) .*fd=\s*([0-9]+)")


def run_ffplay(url, folder, seconds, screen, size):
    """ffplay in a window of `size`: its rate is the stream's less the pictures it dropped."""
    log = os.path.join(folder, "ffplay.log")
    env = screen.environment(dict(os.environ, SDL_RENDER_DRIVER="software", SDL_AUDIODRIVER="dummy"))
    with open(log, "w", encoding="utf-8") as out:
        run = Measured(["ffplay", "-hide_banner", "-stats", "-autoexit", "-t", str(seconds),
                        "-x", str(size[0]), "-y", str(size[1]), url], env,
                       stderr=out)
        updates = screen.updates(run)
        code, cpu = run.wait(seconds + 120)
    if code != 0:
        fail("ffplay ended with %d (log: %s)" % (code, log))
    clock = drops = None
    with open(log, encoding="utf-8", errors="replace") as source:
        for status in re.split(r"[\r\n]+", source.read()):
            match = FFPLAY_STATUS.match(status)
            if match and match.group(1) != "nan":
                clock, drops = float(match.group(1)), int(match.group(2))
    if not clock:
        fail("ffplay's log %s has no status line" % log)
    return {"window": None, "catalogue": None, "picture": None, "rate": STREAM_RATE - drops / clock,
            "stops": None, "lost": drops, "late": None,
            "cpu": cpu, "peak": run.peak_kib / 1024.0, "shown": finished(updates)}


def finished(updates):
    """The update rate of a peer's window, which the peer closed itself: its first and last second
    (the first picture, the end) left out."""
    if not updates:
        return None
    updates.stop()
    return updates.rate()


def stream_seconds(seconds):
    """How long a channel a run of `seconds` needs: the demo's, or whole minutes beyond it."""
    needed = seconds + START_MARGIN_S
    return DEMO_SECONDS if needed <= DEMO_SECONDS else -(-needed // 60) * 60


def long_media(media, xsmux, seconds):
    """The demo media with ch1 `seconds` long, in a folder of its own beside `media`: ch1's files are
    made there once, the rest is linked from `media` at each run (the service reads no links out of
    its folder, so they are hard links)."""
    folder = "%s-%ds" % (media, seconds)
    subprocess.run([MAKE_MEDIA, folder, xsmux, str(seconds)], check=True)
    own = {"stamp"} | {os.path.join("streams", CHANNEL + extension) for extension in (".xs", ".h264", ".ogg")}
    for base, folders, names in os.walk(media):
        folders[:] = [name for name in folders if not name.startswith(".")]
        for name in names:
            source = os.path.join(base, name)
            relative = os.path.relpath(source, media)
            if relative in own:
                continue
            target = os.path.join(folder, relative)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.lexists(target):
                os.remove(target)
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)
    return folder


def peer_stream(media, folder, channel):
    """The channel's elementary streams in Matroska, copied as they are."""
    streams = os.path.join(media, "streams")
    video = os.path.join(streams, channel + ".h264")
    if not os.path.exists(video):
        fail("%s has no H.264 stream (the peer plays the H.264 channels)" % streams)
    target = os.path.join(folder, channel + ".mkv")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-framerate", "25", "-i", video,
                    "-i", os.path.join(streams, channel + ".ogg"), "-map", "0:v", "-map", "1:a", "-c", "copy",
                    target], check=True)
    return os.path.basename(target)


ROWS = [
    ("start to window (ms)", "window", "%.0f"),
    ("start to catalogue (ms)", "catalogue", "%.0f"),
    ("Play to 1st picture (ms)", "picture", "%.0f"),
    ("pictures shown / s", "rate", "%.1f"),
    ("window updates / s", "shown", "%.1f"),
    ("processor seconds", "cpu", "%.2f"),
    ("peak resident (MiB)", "peak", "%.1f"),
    ("sound stops", "stops", "%.0f"),
    ("lost pictures", "lost", "%.0f"),
    ("sound late at end (s)", "late", "%.2f"),
]
# What each run prints of its own: whether the sound and pictures kept going.
RUN_KEYS = ("stops", "lost", "late", "rate")


def median_of(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def run_line(number, figures):
    """One run's keep-going figures, each as ours/peer/..: `figures` are (name, run) pairs."""
    words = []
    for label, key, form in ROWS:
        if key in RUN_KEYS:
            words.append("%s %s" % (label, "/".join("-" if run[key] is None else form % run[key]
                                                    for _, run in figures)))
    return "run %d (%s): %s" % (number, "/".join(name for name, _ in figures), "; ".join(words))


def report(ours, peers, seconds, runs, scheme, shown=None):
    """`peers`: (name, runs) pairs; each gets its column and ours over it."""
    print("median of %d runs, %d s of playback over %s%s; mpv's first picture counts from its start"
          % (runs, seconds, scheme, "" if shown is None else ", " + shown))
    heading = "%-26s %10s" % ("", "ours")
    for name, _ in peers:
        heading += " %10s %10s" % (name, "ours/" + name)
    print(heading)
    for label, key, form in ROWS:
        mine = median_of(ours, key)
        if mine is None:
            continue
        row = "%-26s %10s" % (label, form % mine)
        for _, theirs in peers:
            other = median_of(theirs, key)
            row += " %10s %10s" % (form % other if other is not None else "-",
                                   "%.2f" % (mine / other) if other and other > 0 and mine >= 0 else "-")
        print(row)


def window_size(text):
    match = re.fullmatch(r"([0-9]+)x([0-9]+)(?:@([0-9]+)x([0-9]+))?", text)
    if not match:
        raise argparse.ArgumentTypeError("WxH or WxH@SWxSH, e.g. 480x640 or 1280x800@1920x1080")
    window = (int(match.group(1)), int(match.group(2)))
    screen = (int(match.group(3)), int(match.group(4))) if match.group(3) else window
    if window[0] > screen[0] or window[1] > screen[1]:
        raise argparse.ArgumentTypeError("the window must fit on its screen")
    return window, screen


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--scheme", choices=["xttpt", "xttpo"], default="xttpt")
    parser.add_argument("--window", type=window_size, metavar="WxH[@SWxSH]",
                        help="play in windows of WxH on an Xvfb screen of SWxSH (default: WxH)")
    parser.add_argument("--busy", type=int, default=0, metavar="N",
                        help="N busy loops on each processor of --busy-cpus during the runs")
    parser.add_argument("--busy-cpus", type=cpu_list, metavar="LIST",
                        help="the processors of the busy loops, e.g. 6,7 (default: every online one)")
    options = parser.parse_args()
    if options.seconds < 1 or options.runs < 1 or options.busy < 0:
        fail("--seconds and --runs must be above 0, --busy not below")
    program = os.path.join(options.build, "platform", "linux", "quellartv")
    xsmux = os.path.join(options.build, "tools", "xs-mux", "xs-mux")
    for built in (program, xsmux):
        if not os.access(built, os.X_OK):
            fail("%s is missing: build it first (tools/build.sh)" % built)
    ensure_mpv()
    if options.window:
        for tool in ("Xvfb", "xdotool"):
            if not shutil.which(tool):
                fail("%s is missing: tools/ensure-deps.sh installs it" % tool)
        with_ffplay = bool(shutil.which("ffplay"))
        if not with_ffplay:
            print("client-vs-mpv: ffplay is not installed (Debian's ffmpeg has it): measured against mpv alone",
                  file=sys.stderr)
    media = os.path.join(options.build, "demo", "media")
    subprocess.run([MAKE_MEDIA, media, xsmux], check=True)
    length = stream_seconds(options.seconds)
    if length != DEMO_SECONDS:
        media = long_media(media, xsmux, length)
    play = play_button()
    # A termination ends the runs as ^C does: the busy loops, servers and screen are stopped.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("client-vs-mpv: terminated"))
    busy = BusyLoops(options.busy, options.busy_cpus or online_cpus())
    folder = tempfile.mkdtemp(prefix="quellar-client-bench-")
    service = files = screen = None
    try:
        service = DemoService(media, folder, options.scheme)
        files = FileServer(folder)
        screen = Screen(options.window[1]) if options.window else None
        url = files.url(peer_stream(media, folder, CHANNEL))
        ours, peer, third = [], [], []
        for run in range(options.runs):
            if screen:
                size = options.window[0]
                ours.append(run_client_window(program, service.hosts, folder, options.seconds, play, screen, size))
                peer.append(run_mpv(url, folder, options.seconds, screen, size))
                if with_ffplay:
                    third.append(run_ffplay(url, folder, options.seconds, screen, size))
            else:
                ours.append(run_client(program, service.hosts, folder, options.seconds, play))
                peer.append(run_mpv(url, folder, options.seconds))
            print("run %d: ours %s; mpv %s%s" % (run + 1, ours[-1], peer[-1],
                                                  "; ffplay %s" % third[-1] if third else ""), file=sys.stderr)
            print(run_line(run + 1, [("ours", ours[-1]), ("mpv", peer[-1])]
                           + ([("ffplay", third[-1])] if third else [])), flush=True)
        peers = [("mpv", peer)] + ([("ffplay", third)] if third else [])
        shown = None
        if options.window:
            (width, height), (screen_width, screen_height) = options.window
            shown = "%dx%d windows on a %dx%d screen" % (width, height, screen_width, screen_height)
        if options.busy:
            where = "processors " + ",".join(str(cpu) for cpu in options.busy_cpus) if options.busy_cpus else "every processor"
            shown = (shown + ", " if shown else "") + "%d busy loops on %s" % (options.busy, where)
        report(ours, peers, options.seconds, options.runs, options.scheme, shown)
    finally:
        if screen:
            screen.stop()
        if files:
            files.stop()
        if service:
            service.stop()
        busy.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
