#!/usr/bin/env python3
"""The client end to end against the demo TV service on free ports of 127.0.0.1: start and login,
the channel list, playback, back, close and a restart from the cache, and no secret in the logs.

  test_e2e_demo.py PROGRAM MEDIA [EndToEndTest.test_headless_demo | EndToEndTest.test_sdl_window]

Headless, the client runs an input script of the headless host; in the SDL run it has a window on
its own Xvfb display, which xdotool drives and ImageMagick grabs."""
import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import helper_process  # noqa: E402

SERVICE = os.path.join(HERE, "..", "..", "tools", "demo-service", "demo_service.py")
PROGRAM = None
MEDIA = None


def read_text(path):
    """A file's text so far; empty while the program has not written it yet."""
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as source:
        return source.read()


def positions():
    """The taps and the video rectangle of tests/e2e/positions.txt."""
    points = {}
    with open(os.path.join(HERE, "positions.txt"), encoding="utf-8") as source:
        for line in source:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                points[fields[0]] = [int(v) for v in fields[1:]]
    return points


POINTS = positions()
# The window's picture: the 480x640 display with the host's soft-key bar below it.
WINDOW_WIDTH, WINDOW_HEIGHT = 480, 692


def differing_pixels(first, second, rectangle=None):
    """ImageMagick's count of differing pixels between two pictures, inside the rectangle when given."""
    crop = []
    if rectangle:
        crop = ["-crop", "%dx%d+%d+%d" % (rectangle[2], rectangle[3], rectangle[0], rectangle[1]), "+repage"]
    pictures = []
    for index, picture in enumerate((first, second)):
        cropped = picture + ".crop%d.png" % index
        subprocess.run(["convert", picture] + crop + [cropped], check=True)
        pictures.append(cropped)
    result = subprocess.run(["compare", "-metric", "AE"] + pictures + ["null:"], capture_output=True, text=True)
    return float(result.stderr.split()[0])


def colours(picture, rectangle):
    crop = "%dx%d+%d+%d" % (rectangle[2], rectangle[3], rectangle[0], rectangle[1])
    out = subprocess.run(["convert", picture, "-crop", crop, "+repage", "-format", "%k", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return int(out.strip())


class DemoService:
    def __init__(self, folder, arguments=()):
        """`arguments` go to the service as they are (its fault switches)."""
        self.log = os.path.join(folder, "service.log")
        errors = os.path.join(folder, "service.err")
        with open(errors, "w", encoding="utf-8") as error_file:
            self.process = helper_process.start([sys.executable, SERVICE, "--ports", "0,0,0,0", "--media", MEDIA,
                                                 "--log", self.log] + list(arguments), stdout=subprocess.PIPE,
                                                stderr=error_file, text=True)
        line = self.process.stdout.readline().split()
        if line[:2] != ["ready", "port"]:
            self.stop()
            raise RuntimeError("the demo service did not start: " + read_text(errors))
        self.ports = [int(p) for p in line[2:]]

    def hosts(self):
        return ",".join("127.0.0.1:%d" % p for p in self.ports)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as source:
            return [json.loads(line) for line in source]

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


# From the start to the "Films" folder's films, shown on the main page, by keys: the fourth logo.
TO_FILMS = [
    'wait-log "XMLLoaded: 4" 40000',
    "wait 2000",
    "key Right",
    "key Right",
    "key Right",
    'wait-log "VOD: Start Preload" 60000',
    "wait 2000",
]


# From the start to the third channel playing, by keys: the page bar's List, then down the list.
TO_PLAYBACK = [
    'wait-log "XMLLoaded: 4" 40000',
    "wait 2000",
    "key Up",
    "wait 800",
    "key Right",
    "key Return",
    "wait 2000",
    "key Down",
    "wait 800",
    "key Down",
    "key Down",
    "key Return",
    'wait-log "Playback: Event: File Opened" 60000',
    "wait 1000",
]

# One channel change by keys in a live channel: Right brings up the channel panel, Down puts the key
# focus on the volume, twice Right walks it on to the next-channel button (a live channel's seek
# buttons are greyed and take no focus) and Return presses it. The waits let the panels fade in far enough to take the focus; the panels hide again as the
# next channel opens.
CHANGE_KEYS = ["Right", 250, "Down", 250, "Right", "Right", "Return"]
QUICK_CHANGES = 500
# A sanitizer build runs several times slower, slower still beside other work on every core: there
# the ceilings of the tests' waits for the client stretch by this much (a ceiling only bounds a failure).
SLOWDOWN = 4 if os.environ.get("QUELLAR_SANITIZED") else 1
# How soon Ctrl+Q must end the client. A sanitizer build also checks its heap on the way out, which
# beside a busy loop on every core took 10 s.
QUIT_SECONDS = 15.0 if os.environ.get("QUELLAR_SANITIZED") else 1.0


def stretched(script):
    """A host script whose "wait-log" ceilings allow for the build's slowdown."""
    return re.sub(r'^(wait-log ".*") (\d+)$', lambda m: "%s %d" % (m.group(1), int(m.group(2)) * SLOWDOWN), script,
                  flags=re.M)


def wait_for(condition, seconds, what, log=None):
    """Polls a condition of the outside world (a window, a request, a picture) until it holds; the
    ceiling only bounds a failure, which ends with the client's log when there is one."""
    deadline = time.monotonic() + seconds * SLOWDOWN
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("no " + what + ("; the log's end: " + read_text(log)[-3000:] if log else ""))


@contextlib.contextmanager
def own_display(screen):
    """An Xvfb screen of WxH of the test's own; gives its DISPLAY name. Without -noreset the server
    resets whenever its last client leaves, and drops a client connecting meanwhile: the window under
    test, while xdotool polls for it."""
    server = helper_process.start(["Xvfb", "-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp",
                                   "-noreset"], stdout=subprocess.PIPE, text=True)
    try:
        yield ":" + server.stdout.readline().strip()
    finally:
        server.terminate()
        server.wait()
        server.stdout.close()


class EndToEndTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quellar-e2e-")
        self.data = os.path.join(self.folder, "data")
        self.shots = os.path.join(self.folder, "shots")
        os.makedirs(self.shots)
        self.service = DemoService(self.folder)

    def tearDown(self):
        self.service.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def environment(self, log):
        environment = dict(os.environ)
        for name in ("QUELLAR_SERVICE_HOSTS", "QUELLAR_SERVICE_USER", "XDG_RUNTIME_DIR"):
            environment.pop(name, None)
        environment.update({"QUELLAR_DATA_DIR": self.data, "QUELLAR_LOG": log})
        return environment

    def run_headless(self, name, script, extra=()):
        """Runs the client with an input script; its exit code, its output and its log."""
        script_file = os.path.join(self.folder, name + ".script")
        with open(script_file, "w", encoding="utf-8") as out:
            out.write(stretched(script))
        log = os.path.join(self.folder, name + ".log")
        environment = self.environment(log)
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run([PROGRAM, "--host=headless", "--service=" + self.service.hosts(),
                                 "--host-script=" + script_file, "--host-shots=" + self.shots] + list(extra),
                                env=environment, capture_output=True, text=True, timeout=300 * SLOWDOWN)
        logged = read_text(log)
        # A failed step says why in the log, which a failure message shows only the end of.
        failed = [line for line in logged.splitlines() if "Script: " in line]
        return result.returncode, result.stdout + result.stderr + "".join(line + "\n" for line in failed), logged

    def shot(self, name):
        return os.path.join(self.shots, name)

    def settings(self):
        """The settings file and its top-level properties by name (the writer may break an element
        over several lines, so the file is read as XML, not as text)."""
        path = os.path.join(self.data, "QuellarTV", "QuellarTV.xml")
        with open(path, "rb") as source:
            root = xml.etree.ElementTree.fromstring(source.read())
        return path, {p.get("name"): p.get("value") for p in root.findall("property")}

    def catalogue_requests(self):
        return [r for r in self.service.requests() if r["path"] in ("/tv/playlist.xml", "/catalog/index")]

    def test_headless_demo(self):
        play = POINTS["button-play"]
        video = POINTS["main-video-window"]
        wav = os.path.join(self.folder, "sound.wav")
        script = "\n".join([
            "shot blank.png",
            'wait-log "XMLLoaded: 4" 40000',
            "wait 3000",
            "shot main.png",
            "tap %d %d" % tuple(POINTS["sbutton-list"]),
            "wait 1500",
            "shot list.png",
            "tap %d %d" % tuple(POINTS["sbutton-main"]),
            "wait 1500",
            "tap %d %d" % tuple(play),
            'wait-log "Playback: Event: File Opened" 60000',
            "wait 3000",
            "shot play1.png",
            "wait 1000",
            "shot play2.png",
            "wait 1000",
            "key Escape",
            "wait 1500",
            "shot back.png",
            "quit",
        ]) + "\n"
        code, output, logged = self.run_headless("first", script, ["--host-audio=wav:" + wav])
        self.assertEqual(code, 0, output + logged[-3000:])

        # Start and login.
        requests = self.catalogue_requests()
        self.assertGreaterEqual(len(requests), 2, requests)
        first = requests[0]
        for key, value in (("platformclass", "7"), ("brand", "QuellarWM"), ("version", "380"),
                           ("netmode", "httponly")):
            self.assertEqual(first["query"].get(key), value, key)
        self.assertIn("deviceclass", first["query"])
        self.assertTrue(first["query"].get("deviceuid"))
        self.assertEqual(first["session"], "absent")
        logins = [r for r in self.service.requests() if r["path"] == "/login"]
        self.assertEqual(len(logins), 1)
        self.assertEqual((logins[0]["query"].get("user"), logins[0]["query"].get("pswd")), ("qtv", ""))
        after = [r for r in requests if r["time"] > logins[0]["time"]]
        self.assertTrue(after and after[0]["session"] == "valid", requests)
        for logo in ("ch1", "ch2", "ch3"):
            fetched = [r for r in self.service.requests() if r["path"] == "/logos/%s.png" % logo]
            self.assertEqual(len(fetched), 1, logo)
        self.assertGreater(differing_pixels(self.shot("blank.png"), self.shot("main.png")), 0)
        self.assertGreater(differing_pixels(self.shot("main.png"), self.shot("list.png")), 0)

        # Playback.
        streams = [r for r in self.service.requests() if r["path"] == "/streams/ch1.xs" and not r.get("control")]
        self.assertTrue(streams)
        self.assertEqual((streams[0]["query"].get("brand"), streams[0]["query"].get("platformid")), ("QuellarWM", "7"))
        self.assertGreater(differing_pixels(self.shot("play1.png"), self.shot("play2.png"), video), 0)
        self.assertGreater(colours(self.shot("play2.png"), video), 1)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=sample_rate,channels,sample_fmt:format=duration", "-of", "json", wav],
                               capture_output=True, text=True, check=True).stdout
        described = json.loads(probe)
        self.assertEqual((described["streams"][0]["sample_rate"], described["streams"][0]["channels"],
                          described["streams"][0]["sample_fmt"]), ("44100", 2, "s16"))
        self.assertGreaterEqual(float(described["format"]["duration"]), 3.0)
        volume = subprocess.run(["ffmpeg", "-nostdin", "-i", wav, "-af", "volumedetect", "-f", "null", "-"],
                                capture_output=True, text=True).stderr
        loudest = float(re.search(r"max_volume: (-?[0-9.]+) dB", volume).group(1))
        self.assertGreater(loudest, -20.0)

        # Back and close.
        self.assertGreater(differing_pixels(self.shot("play2.png"), self.shot("back.png")), 0)
        # The application's last line; the services write only where the settings banks lie after it.
        lines = [line for line in logged.splitlines() if re.match(r"^\ufeff?[0-9]+ ms ", line)]
        stopped = max((i for i, line in enumerate(lines) if "Player Stopped" in line), default=None)
        self.assertIsNotNone(stopped, lines[-5:])
        self.assertEqual([line for line in lines[stopped + 1:] if "FileSetttings Path:" not in line], [])
        path, properties = self.settings()
        self.assertEqual(properties.get("currentPageSaved"), "main")
        session = properties.get("sessionid")
        self.assertTrue(session, properties)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(path)).st_mode & 0o777, 0o700)

        # Secrets and sockets.
        self.assertNotIn(session, logged)
        self.assertNotIn(session, output)
        with open(self.service.log, encoding="utf-8") as source:
            self.assertNotIn(session, source.read())
        listening = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, check=True).stdout
        for port in self.service.ports:
            local = [line.split()[3] for line in listening.splitlines() if line.split()[3].endswith(":%d" % port)]
            self.assertEqual(local, ["127.0.0.1:%d" % port])

        # A second run shows the channels from the cache, without a login or a catalogue request.
        before = len(self.service.requests())
        code, output, logged = self.run_headless("second", 'wait-log "Playlist: Got from cache" 60000\nwait 1000\nquit\n')
        self.assertEqual(code, 0, output + logged[-3000:])
        later = self.service.requests()[before:]
        self.assertEqual([r for r in later if r["path"] in ("/login", "/tv/playlist.xml", "/catalog/index")], [])

    def logged_ms(self, logged, text, after=0):
        """The time (ms since start) of the first log line holding the text at or after `after`."""
        for line in logged.splitlines():
            match = re.match(r"^\ufeff?([0-9]+) ms (.*)$", line)
            if match and int(match.group(1)) >= after and text in match.group(2):
                return int(match.group(1))
        self.fail("no log line " + text)

    def test_keys(self):
        """A remote's user on the main page, the page bar, the list and playback: the arrows,
        Return and Escape, with a screenshot of each page after its keys."""
        script = "\n".join([
            'wait-log "XMLLoaded: 4" 40000',
            "wait 2000",
            "shot keys-main.png",
            # Up from the logos reaches the page bar; Right and Return choose List.
            "key Up",
            "wait 800",
            "shot keys-bar.png",
            "key Right",
            "key Return",
            "wait 2000",
            # Down from the page bar enters the list on the current channel.
            "key Down",
            "wait 800",
            "shot keys-list.png",
            "key Down",
            "key Down",
            "key Return",
            'wait-log "Playback: Event: File Opened" 60000',
            "wait 2000",
            "shot keys-playing.png",
            # Escape clears the display, then goes back to the list.
            "key Escape",
            "key Escape",
            "wait 2000",
            "shot keys-back.png",
            "quit",
        ]) + "\n"
        code, output, logged = self.run_headless("keys", script)
        self.assertEqual(code, 0, output + logged[-3000:])
        self.assertEqual(self.played(), ["/streams/ch3.xs"])
        for first, second in (("keys-main.png", "keys-bar.png"), ("keys-bar.png", "keys-list.png"),
                              ("keys-playing.png", "keys-back.png")):
            self.assertGreater(differing_pixels(self.shot(first), self.shot(second)), 0, first)
        path, properties = self.settings()
        self.assertEqual(properties.get("currentPageSaved"), "list")

    def streams(self):
        """The requests for streams to be played, in order (not the previews)."""
        return [r for r in self.service.requests()
                if r["path"].startswith("/streams/") and "preview" not in r["path"] and not r.get("control")]

    def played(self):
        return [r["path"] for r in self.streams()]

    def test_films_by_keys(self):
        """The main page's logos lead to the "Films" folder, whose films show in the page and play;
        Space pauses the film and resumes it."""
        video = POINTS["main-video-window"]
        # A part of the film's picture that moves all the time and that no on-screen panel covers.
        clock = [video[0], video[1] + 60, 150, 40]
        wav = os.path.join(self.folder, "sound.wav")
        script = "\n".join(TO_FILMS + [
            "shot films.png",
            "key Down",
            "wait 800",
            "shot films-focused.png",
            "key Return",
            'wait-log "Playback: Event: File Opened" 60000',
            "wait 2500",
            "key Space",
            "wait 1500",
            "shot paused1.png",
            "wait 1000",
            "shot paused2.png",
            "wait 1000",
            "key Space",
            "wait 1500",
            "shot resumed1.png",
            "wait 1000",
            "shot resumed2.png",
            # The first Right shows the position bar, the second asks for a step of 20 s.
            "key Right",
            "wait 500",
            "key Right",
            'wait-log "Query Range: bytes=" 60000',
            "wait 1500",
            "quit",
        ]) + "\n"
        code, output, logged = self.run_headless("films", script, ["--host-audio=wav:" + wav])
        self.assertEqual(code, 0, output + logged[-3000:])
        folder = [r for r in self.catalogue_requests() if r["query"].get("id") == "films"]
        self.assertTrue(folder and folder[-1]["session"] == "valid", self.catalogue_requests())
        # "Film One" is made of the first channel's stream; the step asks for it again from a later
        # byte, where the index puts the key picture after the time asked for.
        self.assertEqual(self.played(), ["/streams/ch1.xs", "/streams/ch1.xs"])
        self.assertNotIn("Range", self.streams()[0]["headers"])
        self.assertIn("Range", self.streams()[1]["headers"])
        self.assertGreater(differing_pixels(self.shot("films.png"), self.shot("films-focused.png")), 0)
        # Paused, the picture stands still for a second; resumed, it moves again.
        self.assertEqual(differing_pixels(self.shot("paused1.png"), self.shot("paused2.png"), clock), 0)
        self.assertGreater(differing_pixels(self.shot("resumed1.png"), self.shot("resumed2.png"), clock), 0)
        # The sound output is not fed while paused: the file, written in real time, is short by
        # about the pause.
        started = self.logged_ms(logged, "Playback Started")
        paused = self.logged_ms(logged, "SetPlayState + 1", started)
        resumed = self.logged_ms(logged, "SetPlayState + 2", paused)
        stopped = self.logged_ms(logged, "CQuellarMobilePlay::CloseNow", resumed)
        heard = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                      wav], capture_output=True, text=True, check=True).stdout)
        self.assertLess(heard, (stopped - started - (resumed - paused) / 2) / 1000.0, (started, paused, resumed, stopped))

    def test_osd_buttons_by_keys(self):
        """In a film, Down puts the key focus on the on-screen volume and Left takes it on to the
        "+20 s" button: Return presses that button, so the film steps on rather than pausing."""
        script = "\n".join(TO_FILMS + [
            "key Down",
            "wait 800",
            "key Return",
            'wait-log "Playback: Event: File Opened" 60000',
            "wait 2500",
            "shot osd-none.png",
            "key Down",
            "key Left",
            "wait 800",
            "shot osd-focus.png",
            "key Return",
            'wait-log "Query Range: bytes=" 60000',
            "wait 1000",
            "quit",
        ]) + "\n"
        code, output, logged = self.run_headless("osd-keys", script)
        self.assertEqual(code, 0, output + logged[-3000:])
        self.assertEqual(self.played(), ["/streams/ch1.xs", "/streams/ch1.xs"])
        self.assertIn("Range", self.streams()[1]["headers"])
        self.assertNotIn("SetPlayState + 1", logged)
        self.assertGreater(differing_pixels(self.shot("osd-none.png"), self.shot("osd-focus.png")), 0)

    def assert_quits_at_once(self, client, log, seconds, sent=None):
        """Waits (at most `seconds`) for the application to take Ctrl+Q, then for the process to end:
        within a second of the key (`sent`, the time it was typed) or, from a script, of the
        application taking it. A client that hangs fails here rather than stopping the run. A
        sanitizer build beside other work takes typed keys far slower than they come: there the
        wait for Ctrl+Q is bounded only by the log standing still, and the time counts from the
        client taking the key."""
        deadline = time.monotonic() + (seconds if SLOWDOWN == 1 else 3600)
        size, grown = -1, time.monotonic()
        while "OnID2:40001" not in read_text(log):
            if client.poll() is not None:
                self.fail("the client ended before Ctrl+Q with status %d" % client.returncode)
            # Every key the client takes leaves a line: a log standing still for half a minute
            # while keys are still due is a client that hangs.
            if len(read_text(log)) != size:
                size, grown = len(read_text(log)), time.monotonic()
            if time.monotonic() > grown + 30:
                self.fail("the client took no Ctrl+Q and hangs: " + read_text(log)[-2000:])
            if time.monotonic() > deadline:
                self.fail("the client took no Ctrl+Q within %d s of it: %s" % (seconds, read_text(log)[-2000:]))
            time.sleep(0.05)
        seen = time.monotonic()
        taken = seen if sent is None or SLOWDOWN > 1 else sent
        try:
            code = client.wait(timeout=10 * SLOWDOWN)
        except subprocess.TimeoutExpired:
            self.fail("the client did not end after Ctrl+Q: " + read_text(log)[-2000:])
        self.assertLess(time.monotonic() - taken, QUIT_SECONDS,
                        "Ctrl+Q taken %.2f s after it was typed, the process ended %.2f s later; the log's end: %s"
                        % (seen - taken, time.monotonic() - seen, read_text(log)[-3000:]))
        self.assertEqual(code, 0)

    def assert_channels_changed(self):
        """Enough of the key sequences opened another channel. Each finds the next-channel button only
        if the panels faded in during the fixed pauses between its keys, which a sanitizer build
        beside other work on every core does for fewer of them."""
        self.assertGreater(len(self.played()) - 1, QUICK_CHANGES // 4 // SLOWDOWN)

    def test_quick_channel_changes(self):
        """500 channel changes by keys in quick succession, the OSD shown and hidden between them:
        every key is taken and Ctrl+Q after them ends the client within a second."""
        script = os.path.join(self.folder, "changes.script")
        with open(script, "w", encoding="utf-8") as out:
            out.write(stretched("\n".join(TO_PLAYBACK + [("wait %d" if isinstance(key, int) else "key %s") % key
                                               for key in CHANGE_KEYS * QUICK_CHANGES]
                                + ["key Ctrl+Q", "wait 600000"]) + "\n"))
        log = os.path.join(self.folder, "changes.log")
        environment = self.environment(log)
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        client = helper_process.start([PROGRAM, "--host=headless", "--host-audio=null", "--service=" + self.service.hosts(),
                                       "--host-script=" + script], env=environment, stdout=subprocess.DEVNULL)
        try:
            self.assert_quits_at_once(client, log, 600)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        self.assert_channels_changed()

    def test_quick_channel_changes_in_window(self):
        """The same changes typed into the SDL window; once the client has worked through them,
        Ctrl+Q ends it within a second."""
        with own_display("640x800") as display:
            log = os.path.join(self.folder, "changes-sdl.log")
            environment = self.environment(log)
            environment["DISPLAY"] = display
            environment.pop("WAYLAND_DISPLAY", None)
            client = helper_process.start([PROGRAM, "--host=sdl", "--host-audio=null", "--service=" + self.service.hosts()],
                                          env=environment, stdout=subprocess.DEVNULL)
            try:
                self.change_channels_in_window(environment, client, log)
            finally:
                if client.poll() is None:
                    client.kill()
                    client.wait()
        self.assert_channels_changed()

    def change_channels_in_window(self, environment, client, log):
        def window():
            found = subprocess.run(["xdotool", "search", "--name", "Quellar TV"], env=environment,
                                   capture_output=True, text=True).stdout.split()
            return found[0] if found else None

        handle = wait_for(window, 90, "window named Quellar TV")

        def keys(*names, delay=100, check=True):
            subprocess.run(["xdotool", "key", "--window", handle, "--delay", str(delay)] + list(names),
                           env=environment, check=check)

        wait_for(lambda: "XMLLoaded: 4" in read_text(log), 120, "pages loaded")
        time.sleep(2)
        keys("Up")
        time.sleep(0.8)
        keys("Right", "Return")
        time.sleep(2)
        keys("Down")
        time.sleep(0.8)
        keys("Down", "Down", "Return")
        wait_for(lambda: "Playback: Event: File Opened" in read_text(log), 60, "a channel playing")
        time.sleep(1)
        typed = []
        for key in CHANGE_KEYS * QUICK_CHANGES:
            typed += ["sleep", "%.3f" % (key / 1000.0)] if isinstance(key, int) else ["key", "--window", handle, key]
        subprocess.run(["xdotool"] + typed, env=environment, check=True, timeout=900)
        # The waits between the keys let the client keep up with them: a moment after the last it
        # has taken them all, and Ctrl+Q is the next key it reads.
        time.sleep(2)
        sent = time.monotonic()
        # The window may be gone before the keys' release reaches it, which xdotool reports as a failure.
        keys("ctrl+q", check=False)
        self.assert_quits_at_once(client, log, 5, sent)

    def test_sdl_window(self):
        video = POINTS["main-video-window"]
        with own_display("640x800") as display:
            environment = self.environment(os.path.join(self.folder, "sdl.log"))
            environment["DISPLAY"] = display
            environment.pop("WAYLAND_DISPLAY", None)
            client = helper_process.start([PROGRAM, "--host=sdl", "--host-audio=null", "--service=" + self.service.hosts()],
                                          env=environment, stdout=subprocess.DEVNULL)
            try:
                self.drive_window(environment, client, video)
            finally:
                if client.poll() is None:
                    client.terminate()
                    client.wait(timeout=20)

    def drive_window(self, environment, client, video):
        def window():
            found = subprocess.run(["xdotool", "search", "--name", "Quellar TV"], env=environment,
                                   capture_output=True, text=True).stdout.split()
            return found[0] if found else None

        handle = wait_for(window, 90, "window named Quellar TV")

        def grab(name):
            path = self.shot(name)
            subprocess.run(["import", "-window", handle, path], env=environment, check=True, capture_output=True)
            return path

        blank = grab("blank.png")
        wait_for(lambda: [r for r in self.catalogue_requests() if r["session"] == "valid"], 120, "catalogue after login")
        wait_for(lambda: len([r for r in self.service.requests() if r["path"].startswith("/logos/")]) >= 3, 60, "logos")
        # A tap before the pages are built lands on nothing; on a slow build that is seconds after the
        # catalogue's request.
        wait_for(lambda: "XMLLoaded: 4" in read_text(environment["QUELLAR_LOG"]), 120, "pages loaded")
        time.sleep(2)
        listed = grab("list.png")
        self.assertGreater(differing_pixels(blank, listed), 0)

        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", handle], env=environment,
                                  capture_output=True, text=True, check=True).stdout
        size = dict(line.split("=") for line in geometry.split())
        scale_x = int(size["WIDTH"]) / 480.0
        scale_y = int(size["HEIGHT"]) / float(WINDOW_HEIGHT)
        play = POINTS["button-play"]
        subprocess.run(["xdotool", "mousemove", "--window", handle, str(int(play[0] * scale_x)), str(int(play[1] * scale_y)),
                        "click", "1"], env=environment, check=True)
        wait_for(lambda: [r for r in self.service.requests() if r["path"] == "/streams/ch1.xs"], 90, "stream request")
        time.sleep(4)
        first = grab("play1.png")
        time.sleep(1)
        second = grab("play2.png")
        rectangle = [int(video[0] * scale_x), int(video[1] * scale_y), int(video[2] * scale_x), int(video[3] * scale_y)]
        self.assertGreater(differing_pixels(first, second, rectangle), 0)


if __name__ == "__main__":
    PROGRAM, MEDIA = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
