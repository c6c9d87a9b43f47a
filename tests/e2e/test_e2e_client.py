#!/usr/bin/env python3
"""The client as a user starts and ends it, against the demo service on free ports of 127.0.0.1:
its status lines on stderr, Ctrl+Q and the signals that end it, its window on screens of other sizes,
and ./run.sh with a second start and the signals it passes on.

  test_e2e_client.py PROGRAM MEDIA [TestCase.test_name ...]"""
import itertools
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

import test_e2e_demo
import helper_process
from test_e2e_demo import (POINTS, SLOWDOWN, WINDOW_HEIGHT, WINDOW_WIDTH, DemoService, differing_pixels, own_display,
                           read_text, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


class ClientFixture(unittest.TestCase):
    def setUp(self):
        self.base = test_e2e_demo.EndToEndTest("run")
        self.base.setUp()
        self.folder = self.base.folder
        self.service = self.base.service

    def tearDown(self):
        self.base.tearDown()

    def environment(self, name):
        environment = self.base.environment(os.path.join(self.folder, name + ".log"))
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        return environment

    def start(self, name, arguments, environment=None):
        """The client in the background, its stderr in a file of the test's folder."""
        errors = open(os.path.join(self.folder, name + ".err"), "w", encoding="utf-8")
        self.addCleanup(errors.close)
        client = helper_process.start([test_e2e_demo.PROGRAM, "--service=" + self.service.hosts()] + arguments,
                                      env=environment or self.environment(name), stdout=subprocess.DEVNULL,
                                      stderr=errors)
        self.addCleanup(lambda: client.poll() is None and (client.kill(), client.wait()))
        return client

    def errors(self, name):
        return read_text(os.path.join(self.folder, name + ".err"))


class StatusLineTest(ClientFixture):
    def test_the_states_a_user_waits_for_are_told_on_stderr_unless_quiet(self):
        play = POINTS["button-play"]
        script = os.path.join(self.folder, "play.script")
        with open(script, "w", encoding="utf-8") as out:
            out.write('wait-log "XMLLoaded: 4" 40000\nwait 1500\ntap %d %d\n' % tuple(play)
                      + 'wait-log "Playback: Event: File Opened" 60000\nwait 500\nkey Escape\nwait 500\nquit\n')
        client = self.start("loud", ["--host=headless", "--host-audio=null", "--host-script=" + script])
        self.assertEqual(client.wait(timeout=300), 0, self.errors("loud"))
        lines = self.errors("loud").splitlines()
        self.assertTrue(all(line.startswith("quellartv: ") for line in lines), lines)
        expected = ["service hosts " + ", ".join("127.0.0.1:%d" % p for p in self.service.ports)
                    + "; data folder " + self.base.data + "/QuellarTV/",
                    "logging in as qtv", "logged in as qtv", "catalogue loaded with 3 channels"]
        for line in expected:
            self.assertIn("quellartv: " + line, lines)
        self.assertLess(lines.index("quellartv: logging in as qtv"), lines.index("quellartv: logged in as qtv"))
        self.assertTrue([line for line in lines if line.startswith("quellartv: playing ")], lines)
        session = self.base.settings()[1].get("sessionid")
        self.assertTrue(session)
        self.assertNotIn(session, "\n".join(lines))

        client = self.start("quiet", ["--host=headless", "--host-audio=null", "--quiet", "--host-script=" + script])
        self.assertEqual(client.wait(timeout=120), 0, self.errors("quiet"))
        self.assertEqual(self.errors("quiet"), "")

    def test_a_service_that_does_not_answer_is_told_with_its_reason(self):
        # A port nobody listens on: the kernel picks it, and it is closed again at once.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        script = os.path.join(self.folder, "nothing.script")
        with open(script, "w", encoding="utf-8") as out:
            out.write('wait-log "GetSublocationsLoaded" 40000\nwait 500\nquit\n')
        errors = os.path.join(self.folder, "none.err")
        with open(errors, "w", encoding="utf-8") as out:
            code = subprocess.run([test_e2e_demo.PROGRAM, "--service=127.0.0.1:%d" % port, "--host=headless",
                                   "--host-audio=null", "--host-script=" + script], env=self.environment("none"),
                                  stdout=subprocess.DEVNULL, stderr=out, timeout=120).returncode
        self.assertEqual(code, 0, read_text(errors))
        self.assertIn("quellartv: the catalogue could not be loaded from the TV service\n", read_text(errors))


class EndingTest(ClientFixture):
    def started(self, name, arguments):
        client = self.start(name, arguments)
        wait_for(lambda: "catalogue loaded" in self.errors(name) or client.poll() is not None, 60, "catalogue")
        self.assertIsNone(client.poll(), self.errors(name))
        return client

    def test_ctrl_q_in_a_script_ends_the_run_normally(self):
        script = os.path.join(self.folder, "quit.script")
        with open(script, "w", encoding="utf-8") as out:
            out.write('wait-log "XMLLoaded: 4" 40000\nwait 500\nkey Ctrl+Q\nwait 60000\n')
        client = self.start("ctrlq", ["--host=headless", "--host-audio=null", "--host-script=" + script])
        self.assertEqual(client.wait(timeout=120), 0, self.errors("ctrlq"))
        self.assertIn("OnID2:40001", read_text(os.path.join(self.folder, "ctrlq.log")))

    def test_term_int_and_hup_close_the_client_as_its_window_does(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            name = "signal%d" % number
            client = self.started(name, ["--host=headless", "--host-audio=null"])
            client.send_signal(number)
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))
            # The window closed: the application saved its settings and wrote its last line.
            self.assertIn("Player Stopped", read_text(os.path.join(self.folder, name + ".log")))


class WindowFixture(ClientFixture):
    """The client in an SDL window on an Xvfb screen of its own."""

    def on_screen(self, screen, window_size=None, name=None):
        name = name or "sdl" + screen
        display = self.enterContext(own_display(screen))
        environment = self.environment(name)
        environment["DISPLAY"] = display
        client = self.start(name, ["--host=sdl", "--host-audio=null"], environment)

        def run(*command):
            return subprocess.run(list(command), env=environment, capture_output=True, text=True).stdout

        def window():
            if client.poll() is not None:
                raise AssertionError("%s: the client ended with status %d before its window showed: %s"
                                     % (name, client.returncode, self.errors(name)))
            return (run("xdotool", "search", "--name", "Quellar TV").split() or [None])[0]

        log = environment["QUELLAR_LOG"]
        handle = wait_for(window, 90, "window on " + name, log)
        if window_size:
            run("xdotool", "windowsize", "--sync", handle, str(window_size[0]), str(window_size[1]))
        wait_for(lambda: [r for r in self.base.catalogue_requests() if r["session"] == "valid"], 120,
                 "catalogue on " + name, log)
        # A tap before the pages are built lands on nothing; on a slow build that is seconds after the
        # catalogue's request.
        wait_for(lambda: "XMLLoaded: 4" in read_text(log), 120, "pages loaded on " + name, log)
        return client, environment, handle, run

    def geometry(self, run, handle):
        values = dict(line.split("=") for line in run("xdotool", "getwindowgeometry", "--shell", handle).split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def window_point(self, run, handle, point):
        width, height = self.geometry(run, handle)
        scale = min(width / float(WINDOW_WIDTH), height / float(WINDOW_HEIGHT))
        left = (width - round(WINDOW_WIDTH * scale)) // 2
        top = (height - round(WINDOW_HEIGHT * scale)) // 2
        return left + int(point[0] * scale), top + int(point[1] * scale)

    def display_x(self, run, handle, x):
        """The display's column under the window's column x: window_point's inverse."""
        width, height = self.geometry(run, handle)
        scale = min(width / float(WINDOW_WIDTH), height / float(WINDOW_HEIGHT))
        return (x - (width - round(WINDOW_WIDTH * scale)) // 2) / scale

    def tap(self, run, handle, point):
        x, y = self.window_point(run, handle, point)
        run("xdotool", "mousemove", "--window", handle, str(x), str(y), "click", "1")

    def bright_pixels(self, picture, rectangle):
        """How many pixels of the rectangle are brighter than 75 % grey: a title's glyphs (white) are,
        a caption's (greyed) are not."""
        crop = "%dx%d+%d+%d" % (rectangle[2], rectangle[3], rectangle[0], rectangle[1])
        return int(subprocess.run(["convert", picture, "-crop", crop, "+repage", "-colorspace", "gray", "-threshold",
                                   "75%", "-format", "%[fx:int(mean*w*h+0.5)]", "info:"], capture_output=True,
                                  text=True, check=True).stdout)

    def streams_since(self, count):
        return [r["path"] for r in self.service.requests()[count:]
                if r["path"].startswith("/streams/") and "preview" not in r["path"] and not r.get("control")]

    def picture_of_display(self, environment, run, handle, name, rows=640):
        """The display's part of the window's picture, the letterbox and the soft-key bar cut off and
        scaled back to 480x640; with rows=WINDOW_HEIGHT the bar is kept."""
        width, height = self.geometry(run, handle)
        scale = min(width / float(WINDOW_WIDTH), height / float(WINDOW_HEIGHT))
        shown = (round(WINDOW_WIDTH * scale), round(WINDOW_HEIGHT * scale))
        left, top = (width - shown[0]) // 2, (height - shown[1]) // 2
        whole = os.path.join(self.folder, name + "-window.png")
        picture = os.path.join(self.folder, name + ".png")
        subprocess.run(["import", "-window", handle, whole], env=environment, check=True)
        subprocess.run(["convert", whole, "-crop", "%dx%d+%d+%d" % (shown[0], round(rows * scale), left, top),
                        "+repage", "-resize", "480x%d!" % rows, picture], check=True)
        return picture, scale, (left, top)


class WindowTest(WindowFixture):
    """The 480x640 display in SDL windows on screens of other sizes: scaled whole, with its video."""

    def test_video_and_taps_land_where_the_skin_places_them_on_any_screen(self):
        video = POINTS["main-video-window"]
        play = POINTS["button-play"]
        pictures = {}
        for screen, size in (("640x800", None), ("1920x1080", (1280, 800))):
            client, environment, handle, run = self.on_screen(screen, size)
            time.sleep(2)
            listed, scale, origin = self.picture_of_display(environment, run, handle, screen + "-list")
            # The play button's point of the 480x640 display, where the window shows it.
            x, y = origin[0] + int(play[0] * scale), origin[1] + int(play[1] * scale)
            before = len(self.service.requests())
            run("xdotool", "mousemove", "--window", handle, str(x), str(y), "click", "1")
            wait_for(lambda: [r for r in self.service.requests()[before:] if r["path"] == "/streams/ch1.xs"], 90,
                     "stream request after the tap")
            # Playback starts at its own pace, and the page bar shows it started (its Play button
            # greys) a moment after the first frames: successive pictures until the video moves
            # while above it (the page bar) nothing does. A video that spilt out of its rectangle
            # would never give such a pair. (The scaler blends the rows next to it.)
            shots = []

            def video_moving_alone():
                shots.append(self.picture_of_display(environment, run, handle, "%s-play%d" % (screen, len(shots)))[0])
                return (len(shots) > 1 and differing_pixels(shots[-2], shots[-1], video) > 0
                        and differing_pixels(shots[-2], shots[-1], [0, 0, 480, video[1] - 8]) == 0)

            wait_for(video_moving_alone, 120, "video moving below a still page bar on " + screen)
            pictures[screen] = shots[-1]
            run("xdotool", "key", "--window", handle, "ctrl+q")
            self.assertEqual(client.wait(timeout=30), 0, self.errors("sdl" + screen))
        # Both screens show the same page, scaled back: above the moving video (the page bar) they
        # agree but for the scalers' rounding.
        outside = "480x%d+0+0" % (video[1] - 8)
        crops = []
        for screen, picture in sorted(pictures.items()):
            crops.append(os.path.join(self.folder, screen + "-bar.png"))
            subprocess.run(["convert", picture, "-crop", outside, "+repage", crops[-1]], check=True)
        compared = subprocess.run(["compare", "-metric", "AE", "-fuzz", "25%"] + crops + ["null:"],
                                  capture_output=True, text=True)
        self.assertLess(float(compared.stderr.split()[0]), 480 * (video[1] - 8) * 0.05, compared.stderr)


# The two windows a user sees the 480x640 display in: the screen's own size, and a larger window on
# a larger screen, the display scaled up and letterboxed.
WINDOWS = (("480x640", None), ("1920x1080", (1280, 800)))
# Points of the display: the page bar's Grid and Help, the main page's logos (one a 48-pixel cell,
# the fourth the films' folder) and the channel's live preview in the status bar.
GRID, HELP = (160, 24), (448, 24)
# The List tab, and the first line under the list page's second channel (Demo Two): a text, away from the
# row's buttons.
LIST_TAB, SECOND_ROW_TEXT = POINTS["sbutton-list"], (150, 139)
# The first film of the films' folder on the main page, the picture of the playback page, and the
# start of the film's position bar in the OSD over it (where the thumb is as the film starts).
FIRST_FILM, PICTURE, BAR_START = (150, 190), (240, 200), (203, 319)
# The track of that bar between its two arrows, where the thumb's centre runs from the film's start
# to its end (the skin's 276 to 612 of the OSD's 640 columns, shown at three quarters), and the
# film's length.
BAR_TRACK, FILM_MS = (207, 459), 120000
# The OSD's Play and Pause buttons under the picture, and the position row's text above the bar.
OSD_PLAY, OSD_PAUSE = (39, 381), (105, 381)
POSITION_ROW = [9, 309, 180, 21]
# The guide's top row, where its programme's title shows (white) above its time (greyed).
GUIDE_TOP_TITLE = [76, 220, 200, 20]
LOGOS = [(24 + 48 * index, 132) for index in range(4)]
STATUS_PREVIEW = [4, 596, 52, 40]


class UserWindowTest(WindowFixture):
    """What a user does with the pointer and keys in the window, at both window sizes."""

    def preview_moves(self, environment, run, handle, name):
        """Two pictures of the window in a row differ where the status bar's live preview plays."""
        shots = [self.picture_of_display(environment, run, handle, "%s%d" % (name, i))[0] for i in range(2)]
        return differing_pixels(shots[0], shots[1], STATUS_PREVIEW) > 0

    def logo_brightness(self, environment, run, handle, name):
        """The mean grey of the picture in each logo's cell: the logos are bright test cards, an
        empty cell shows the dark strip (about 0.12)."""
        picture = self.picture_of_display(environment, run, handle, name)[0]
        means = []
        for x, y in LOGOS:
            crop = "40x30+%d+%d" % (x - 20, y - 15)
            means.append(float(subprocess.run(["convert", picture, "-crop", crop, "+repage", "-colorspace", "gray",
                                               "-format", "%[fx:mean]", "info:"], capture_output=True, text=True,
                                              check=True).stdout))
        return means

    def assert_strip_whole(self, environment, run, handle, name):
        # The logos come after the page: the strip is whole once they all show.
        try:
            wait_for(lambda: min(self.logo_brightness(environment, run, handle, name)) > 0.22, 20, "logos")
        except AssertionError:
            self.fail("a logo is missing from the strip %s: %s"
                      % (name, self.logo_brightness(environment, run, handle, name)))

    def box_window(self, environment, caption):
        listing = subprocess.run(["xwininfo", "-root", "-children"], env=environment, capture_output=True,
                                 text=True).stdout
        return [line.split()[0] for line in listing.splitlines() if '"%s":' % caption in line]

    @staticmethod
    def centre(run, window):
        """A window's centre on the screen."""
        info = run("xwininfo", "-id", window)
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X") + field("Width") // 2, field("Absolute upper-left Y") + field("Height") // 2)

    def test_an_unanswered_help_box_leaves_the_window_drawing_and_closing(self):
        for screen, size in WINDOWS:
            for ending in ("ctrl+q", signal.SIGTERM):
                name = "help%s-%s" % (screen, ending)
                client, environment, handle, run = self.on_screen(screen, size, name)
                wait_for(lambda: self.preview_moves(environment, run, handle, name + "-before"), 60,
                         "live preview on " + name)
                # Away from the screen's corner, where the box once lay off the window by as much.
                run("xdotool", "windowmove", "--sync", handle, "40", "30")
                self.tap(run, handle, HELP)
                box = wait_for(lambda: self.box_window(environment, "Information"), 30, "help box on " + name,
                               environment["QUELLAR_LOG"])[0]
                # The box shows where SDL puts it and is moved over the window's centre a moment later
                # (to the pixel: half an odd size rounds down).
                over = lambda: all(abs(b - w) <= 1 for b, w in zip(self.centre(run, box), self.centre(run, handle)))
                try:
                    wait_for(over, 10, "box over the window")
                except AssertionError:
                    self.fail("the box's centre %s, the window's %s on %s"
                              % (self.centre(run, box), self.centre(run, handle), name))
                # The box waits for its answer, and the window goes on showing the preview.
                wait_for(lambda: self.preview_moves(environment, run, handle, name + "-open"), 30,
                         "drawing under the box on " + name)
                self.assertTrue(self.box_window(environment, "Information"), name)
                if ending == "ctrl+q":
                    run("xdotool", "key", "--window", handle, "ctrl+q")
                else:
                    client.send_signal(ending)
                # An unanswered box once kept the client for good: any end at all is the fix.
                self.assertEqual(client.wait(timeout=10 * SLOWDOWN), 0, self.errors(name))
                self.assertEqual(self.box_window(environment, "Information"), [], "the box outlived " + name)

    def test_a_tap_on_each_logo_chooses_it_the_strip_stays_whole_and_grids_play_plays(self):
        for screen, size in WINDOWS:
            name = "logos" + screen
            client, environment, handle, run = self.on_screen(screen, size, name)
            time.sleep(2)
            self.assert_strip_whole(environment, run, handle, "%s-start" % name)
            for index, logo in enumerate(LOGOS[:3]):
                before = len(self.service.requests())
                logged = len(read_text(environment["QUELLAR_LOG"]))
                self.tap(run, handle, logo)
                wait_for(lambda: self.streams_since(before), 60, "stream after a tap on logo %d on %s" % (index, screen))
                self.assertEqual(self.streams_since(before), ["/streams/ch%d.xs" % (index + 1)])
                wait_for(lambda: "Playback: Event: File Opened" in read_text(environment["QUELLAR_LOG"])[logged:], 60,
                         "playback")
                # Escape takes the picture away, then goes back to the main page.
                run("xdotool", "key", "--window", handle, "Escape")
                time.sleep(0.5)
                run("xdotool", "key", "--window", handle, "Escape")
                time.sleep(2)
                # Back on the main page, the channel just played keeps its logo.
                self.assert_strip_whole(environment, run, handle, "%s-after%d" % (name, index))
            # The films' folder shows its films in the page.
            logged = len(read_text(environment["QUELLAR_LOG"]))
            self.tap(run, handle, LOGOS[3])
            wait_for(lambda: "VOD: Start Preload" in read_text(environment["QUELLAR_LOG"])[logged:], 60,
                     "films after a tap on their logo on " + screen)
            # The page bar's Play on the grid plays the current channel.
            self.tap(run, handle, GRID)
            time.sleep(2)
            before = len(self.service.requests())
            self.tap(run, handle, POINTS["button-play"])
            wait_for(lambda: self.streams_since(before), 60, "stream after Play on the grid on " + screen)
            self.assertIn(self.streams_since(before), [["/streams/ch%d.xs" % n] for n in (1, 2, 3)])
            run("xdotool", "key", "--window", handle, "ctrl+q")
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))

    def test_the_guide_shows_whole_rows_and_the_help_box_leaves_no_lit_button(self):
        help_button = [HELP[0] - 30, HELP[1] - 14, 60, 28]
        for screen, size in WINDOWS:
            name = "guide" + screen
            client, environment, handle, run = self.on_screen(screen, size, name)
            time.sleep(2)
            # Down from the logos enters the current channel's guide, its running programme chosen.
            run("xdotool", "key", "--window", handle, "Down")
            wait_for(lambda: self.bright_pixels(self.picture_of_display(environment, run, handle, name + "-guide")[0],
                                                GUIDE_TOP_TITLE) > 20, 5, "title in the guide's top row on " + screen,
                     environment["QUELLAR_LOG"])
            run("xdotool", "mousemove", "--window", handle, "1", "1")
            time.sleep(0.5)
            unlit = self.picture_of_display(environment, run, handle, name + "-unlit")[0]
            self.tap(run, handle, HELP)
            box = wait_for(lambda: self.box_window(environment, "Information"), 30, "help box on " + screen,
                           environment["QUELLAR_LOG"])[0]
            run("xdotool", "windowfocus", "--sync", box, "key", "Return")
            wait_for(lambda: not self.box_window(environment, "Information"), 10, "the box closed on " + screen)
            run("xdotool", "windowfocus", "--sync", handle)
            run("xdotool", "mousemove", "--window", handle, "1", "1")
            time.sleep(1)
            after = self.picture_of_display(environment, run, handle, name + "-after")[0]
            self.assertLess(differing_pixels(unlit, after, help_button), 30, "Help lit after its box on " + screen)
            run("xdotool", "key", "--window", handle, "ctrl+q")
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))


class PlaybackWindowTest(WindowFixture):
    """What a user does with the pointer while a picture plays, at both window sizes."""

    def test_a_tab_during_playback_leaves_the_picture_for_a_list_whose_rows_play(self):
        list_area = [0, 48, 480, 520]
        for screen, size in WINDOWS:
            name = "tab" + screen
            client, environment, handle, run = self.on_screen(screen, size, name)
            time.sleep(2)
            log = environment["QUELLAR_LOG"]
            before = len(self.service.requests())
            self.tap(run, handle, POINTS["button-play"])
            wait_for(lambda: self.streams_since(before), 60, "stream after Play on " + screen)
            wait_for(lambda: "Playback: Event: File Opened" in read_text(log), 60, "playback on " + screen)
            self.tap(run, handle, LIST_TAB)
            # The list shows still: no picture plays under it, nor is it left over the rows.
            shots = []

            def list_still():
                shots.append(self.picture_of_display(environment, run, handle, "%s-list%d" % (name, len(shots)))[0])
                return len(shots) > 2 and differing_pixels(shots[-2], shots[-1], list_area) == 0
            try:
                wait_for(list_still, 20, "still list")
            except AssertionError:
                self.fail("the list under the List tab on %s keeps changing: %d pixels"
                          % (screen, differing_pixels(shots[-2], shots[-1], list_area)))
            # A tap on a row's text plays that row's channel, and only it.
            before = len(self.service.requests())
            self.tap(run, handle, SECOND_ROW_TEXT)
            wait_for(lambda: "playing Demo Two" in self.errors(name), 60, "Demo Two after a tap on its row on " + screen)
            # The status line can come before the stream's request reaches the service.
            wait_for(lambda: self.streams_since(before), 30, "the stream of Demo Two on " + screen)
            self.assertEqual(self.streams_since(before), ["/streams/ch2.xs"])
            run("xdotool", "key", "--window", handle, "ctrl+q")
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))

    def test_the_tab_a_picture_came_from_stops_it_as_the_other_tabs_do(self):
        # The pages' areas below the page bar, less the main page's status bar, whose live preview moves.
        main_area, list_area = [0, 48, 480, 540], [0, 48, 480, 520]
        for screen, size in WINDOWS:
            name = "origin" + screen
            client, environment, handle, run = self.on_screen(screen, size, name)
            time.sleep(2)
            log = environment["QUELLAR_LOG"]

            def plays(point, what):
                opened = read_text(log).count("Playback: Event: File Opened")
                self.tap(run, handle, point)
                wait_for(lambda: read_text(log).count("Playback: Event: File Opened") > opened, 60,
                         "playback after %s on %s" % (what, screen), log)

            def stops_for(tab, area, what):
                """A tap on the tab stops the picture within 6 s and leaves its page still, whole."""
                stopped = read_text(log).count("Playback: Stopped")
                self.tap(run, handle, tab)
                try:
                    wait_for(lambda: read_text(log).count("Playback: Stopped") > stopped, 6, "stop")
                except AssertionError:
                    self.fail("the tab of the page %s was started from left it playing on %s" % (what, screen))
                shots = []

                def still():
                    shots.append(self.picture_of_display(environment, run, handle,
                                                         "%s-%s%d" % (name, what, len(shots)))[0])
                    return len(shots) > 2 and differing_pixels(shots[-2], shots[-1], area) == 0
                wait_for(still, 20, "the page still after its tab on " + screen)

            # Started on the main page by its Play, the TV tab takes it back there.
            plays(POINTS["button-play"], "Play")
            stops_for(POINTS["sbutton-main"], main_area, "main")
            self.assertTrue(run("xdotool", "getwindowname", handle).startswith("Quellar TV - "))
            # Started from the list by a row, the List tab.
            self.tap(run, handle, LIST_TAB)
            time.sleep(2)
            plays(SECOND_ROW_TEXT, "a row")
            stops_for(LIST_TAB, list_area, "list")
            run("xdotool", "key", "--window", handle, "ctrl+q")
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))

    def seek_told(self, log, logged, what):
        """The first seek the client's log tells after its first `logged` characters: the time asked
        for, where the stream then stands (as the position row shows it) and the time of the first
        picture after it, in milliseconds."""
        def told():
            text = read_text(log)[logged:]
            seek = re.search(r"Playback: Seek to (\d+) ms, at (\d+) ms", text)
            picture = seek and re.search(r"First picture shown: (\d+) ms", text[seek.end():])
            return picture and (int(seek.group(1)), int(seek.group(2)), int(picture.group(1)))
        return wait_for(told, 30, what, log)

    def assert_plays_from(self, told, released, what):
        """The film plays from where the finger let go of the bar: the point's share of the track
        of the film's length, give or take a column of the scaled window (half a second), and its
        first picture is of the stream's index entry there (one every two seconds at most)."""
        expected = (released - BAR_TRACK[0]) * FILM_MS / (BAR_TRACK[1] - BAR_TRACK[0])
        asked, shown, picture = told
        self.assertLess(abs(asked - expected), 1000, "%s: asked for %d ms, let go at %d ms" % (what, asked, expected))
        self.assertLess(abs(shown - asked), 1000, "%s: the position row shows %d ms" % (what, shown))
        self.assertTrue(asked - 2500 <= picture <= asked + 2500,
                        "%s: the first picture is of %d ms for %d ms" % (what, picture, asked))

    def test_a_drag_or_a_tap_on_the_position_bar_seeks_the_film(self):
        # The picture is first tapped this many seconds after the film opened: while the panel shown
        # at the picture's start is up, and once it is fading or gone.
        for (display, size), opened in itertools.product(WINDOWS, (1, 4)):
            name = "seek%s-%d" % (display, opened)
            screen = "%s, %d s after the film opened" % (display, opened)
            client, environment, handle, run = self.on_screen(display, size, name)
            time.sleep(2)
            log = environment["QUELLAR_LOG"]
            self.tap(run, handle, LOGOS[3])
            wait_for(lambda: "VOD: Start Preload" in read_text(log), 60, "films on " + screen)
            time.sleep(1.5)
            before = len(self.service.requests())
            self.tap(run, handle, FIRST_FILM)
            wait_for(lambda: "Playback: Event: File Opened" in read_text(log), 60, "the film on " + screen)
            time.sleep(opened)
            # A tap on the picture shows the film's position bar; its thumb is near the start.
            self.tap(run, handle, PICTURE)
            time.sleep(1)
            logged = len(read_text(log))
            x, y = self.window_point(run, handle, BAR_START)
            run("xdotool", "mousemove", "--window", handle, str(x), str(y), "mousedown", "1")
            width = self.window_point(run, handle, (BAR_START[0] + 160, 0))[0] - x
            for step in range(1, 21):
                time.sleep(0.03)
                run("xdotool", "mousemove", "--window", handle, str(x + width * step // 20), str(y))
            run("xdotool", "mouseup", "1")
            # The film is asked for again from a later byte, and plays on from where the thumb was let go.
            seeks = lambda: [r for r in self.service.requests()[before:] if r["path"] == "/streams/ch1.xs"
                             and "Range" in r["headers"]]
            wait_for(seeks, 30, "a seek after the drag on " + screen)
            self.assert_plays_from(self.seek_told(log, logged, "the seek after the drag on " + screen),
                                   self.display_x(run, handle, x + width), "the drag on " + screen)
            # Then once more for a tap near the bar's end.
            time.sleep(1)
            self.tap(run, handle, PICTURE)
            time.sleep(1)
            logged = len(read_text(log))
            tapped = (BAR_START[0] + 245, BAR_START[1])
            self.tap(run, handle, tapped)
            wait_for(lambda: len(seeks()) > 1, 30, "a seek after a tap on the bar on " + screen)
            self.assert_plays_from(self.seek_told(log, logged, "the seek after the tap on " + screen),
                                   self.display_x(run, handle, self.window_point(run, handle, tapped)[0]),
                                   "the tap on " + screen)
            # Its source sent the last bytes seconds before the last pictures play: the end is no stall.
            wait_for(lambda: "the film ended" in self.errors(name), 30, "the film's end on " + screen, log)
            self.assertNotIn("nothing came", self.errors(name))
            run("xdotool", "key", "--window", handle, "ctrl+q")
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))

    def test_the_osd_pause_and_play_taps_act_every_time(self):
        tries = 10
        counts = {}
        for screen, size in WINDOWS:
            name = "pause" + screen
            client, environment, handle, run = self.on_screen(screen, size, name)
            time.sleep(2)
            log = environment["QUELLAR_LOG"]
            self.tap(run, handle, POINTS["button-play"])
            wait_for(lambda: "Playback: Event: File Opened" in read_text(log), 60, "playback on " + screen)
            time.sleep(1)

            def acted(button, state, show):
                """A tap on the OSD's button (its panel shown first by a tap on the picture when `show`):
                whether the player was told."""
                line = "SetPlayState + %d" % state
                seen = read_text(log).count(line)
                if show:
                    self.tap(run, handle, PICTURE)
                time.sleep(0.7)
                self.tap(run, handle, button)
                try:
                    wait_for(lambda: read_text(log).count(line) > seen, 5, line)
                    return True
                except AssertionError:
                    return False
            paused = played = 0
            # Play follows Pause on the panel still shown.
            for _ in range(tries):
                paused += acted(OSD_PAUSE, 1, True)
                played += acted(OSD_PLAY, 2, False)
            counts[screen] = (paused, played)
            run("xdotool", "key", "--window", handle, "ctrl+q")
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))
        sys.stderr.write("pause and play taps that acted, of %d: %s\n" % (tries, counts))
        self.assertEqual(counts, {screen: (tries, tries) for screen, size in WINDOWS})

    def moved_window(self, screen, size, name, place):
        """The client on the screen, its window (when it is not the whole screen) moved to `place`, and
        its log's path, once it had two seconds to start."""
        client, environment, handle, run = self.on_screen(screen, size, name)
        if size:
            run("xdotool", "windowmove", "--sync", handle, str(place[0]), str(place[1]))
        time.sleep(2)
        return client, environment, handle, run, environment["QUELLAR_LOG"]

    def test_pause_tapped_while_the_start_panel_fades_keeps_it_for_play(self):
        # Seconds from the picture's opening to the Pause tap (the panel shown at its start is up,
        # then fading) and from that tap to Play's.
        tries = ((0.5, 2.0), (1.5, 2.5), (2.8, 3.0))
        missed = {}
        for screen, size in WINDOWS:
            name = "startpause" + screen
            # Away from the screen's corner, where Play was missed every time.
            client, environment, handle, run, log = self.moved_window(screen, size, name, (720, 194))
            missed[screen] = []
            for paused, played in tries:
                opened = read_text(log).count("Playback: Event: File Opened")
                self.tap(run, handle, POINTS["button-play"])
                wait_for(lambda: read_text(log).count("Playback: Event: File Opened") > opened, 60,
                         "playback on " + screen, log)
                time.sleep(paused)
                for button, state, delay in ((OSD_PAUSE, 1, played), (OSD_PLAY, 2, 0)):
                    line = "SetPlayState + %d" % state
                    seen = read_text(log).count(line)
                    tapped = time.monotonic()
                    self.tap(run, handle, button)
                    try:
                        wait_for(lambda: read_text(log).count(line) > seen, 5, line)
                    except AssertionError:
                        missed[screen].append((paused, played, line))
                    time.sleep(max(0.0, tapped + delay - time.monotonic()))
                # Escape takes the panels away, then goes back to the main page.
                run("xdotool", "key", "--window", handle, "Escape")
                time.sleep(0.5)
                run("xdotool", "key", "--window", handle, "Escape")
                time.sleep(2)
            run("xdotool", "key", "--window", handle, "ctrl+q")
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))
        self.assertEqual(missed, {screen: [] for screen, size in WINDOWS})

    def test_a_live_channel_paused_after_a_film_shows_no_time(self):
        for screen, size in WINDOWS:
            name = "row" + screen
            client, environment, handle, run, log = self.moved_window(screen, size, name, (320, 140))
            # A film, sought by a tap on its bar at 80 %, left by the left soft key.
            self.tap(run, handle, LOGOS[3])
            wait_for(lambda: "VOD: Start Preload" in read_text(log), 60, "films on " + screen, log)
            time.sleep(1.5)
            self.tap(run, handle, FIRST_FILM)
            wait_for(lambda: "Playback: Event: File Opened" in read_text(log), 60, "the film on " + screen, log)
            time.sleep(1)
            self.tap(run, handle, PICTURE)
            time.sleep(1)
            logged = len(read_text(log))
            self.tap(run, handle, (BAR_TRACK[0] + (BAR_TRACK[1] - BAR_TRACK[0]) * 4 // 5, BAR_START[1]))
            self.seek_told(log, logged, "the seek after the tap on " + screen)
            time.sleep(1)
            self.tap(run, handle, PICTURE)
            time.sleep(1)
            film = self.picture_of_display(environment, run, handle, name + "-film")[0]
            run("xdotool", "key", "--window", handle, "F11")
            time.sleep(2)
            # A channel from the main page, its panels shown and paused.
            self.tap(run, handle, POINTS["sbutton-main"])
            time.sleep(2)
            opened = read_text(log).count("Playback: Event: File Opened")
            self.tap(run, handle, LOGOS[0])
            wait_for(lambda: read_text(log).count("Playback: Event: File Opened") > opened, 60,
                     "the channel on " + screen, log)
            time.sleep(1)
            self.tap(run, handle, PICTURE)
            time.sleep(0.7)
            paused = read_text(log).count("SetPlayState + 1")
            self.tap(run, handle, OSD_PAUSE)
            wait_for(lambda: read_text(log).count("SetPlayState + 1") > paused, 5, "pause on " + screen, log)
            time.sleep(0.5)
            live = self.picture_of_display(environment, run, handle, name + "-live")[0]
            # The film's row shows its time and length; the channel's, no time and no length.
            self.assertGreater(self.bright_pixels(film, POSITION_ROW), 20, "the film's row on " + screen)
            self.assertEqual(self.bright_pixels(live, POSITION_ROW), 0, "the channel's row on " + screen)
            run("xdotool", "key", "--window", handle, "ctrl+q")
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))


class RunScriptTest(unittest.TestCase):
    """./run.sh on a build folder of links to the built program and media, on the demo's own ports."""

    def setUp(self):
        import tempfile
        self.folder = tempfile.mkdtemp(prefix="quellar-runsh-")
        build = os.path.join(self.folder, "build")
        program_dir = os.path.join(build, "platform", "linux")
        os.makedirs(program_dir)
        os.makedirs(os.path.join(build, "demo"))
        built = os.path.dirname(os.path.abspath(test_e2e_demo.PROGRAM))
        for name in os.listdir(built):
            os.symlink(os.path.join(built, name), os.path.join(program_dir, name))
        os.symlink(os.path.abspath(test_e2e_demo.MEDIA), os.path.join(build, "demo", "media"))
        os.symlink(os.path.join(built, "..", "..", "tools"), os.path.join(build, "tools"))
        # Built after every source: run.sh has nothing to build.
        with open(os.path.join(build, ".run-built"), "w"):
            pass
        future = time.time() + 24 * 3600
        os.utime(os.path.join(build, ".run-built"), (future, future))
        self.environment = dict(os.environ, BUILD_DIR=build, QUELLAR_DATA_DIR=os.path.join(self.folder, "data"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QUELLAR_SERVICE_HOSTS", "QUELLAR_LOG"):
            self.environment.pop(name, None)
        self.run_sh = os.path.join(ROOT, "run.sh")

    def tearDown(self):
        import shutil
        shutil.rmtree(self.folder, ignore_errors=True)

    @staticmethod
    def listening(port):
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", port)) == 0

    def test_help_a_second_start_and_the_signals(self):
        if self.listening(18081):
            self.skipTest("the demo's port 18081 is taken on this machine")
        help_run = subprocess.run([self.run_sh, "--help"], env=self.environment, capture_output=True, text=True,
                                  timeout=60)
        self.assertEqual(help_run.returncode, 0, help_run.stderr)
        self.assertIn("--quiet", help_run.stdout)
        self.assertEqual(help_run.stderr, "")

        errors = open(os.path.join(self.folder, "first.err"), "w", encoding="utf-8")
        self.addCleanup(errors.close)
        first = helper_process.start([self.run_sh, "--host=headless", "--host-audio=null"], env=self.environment,
                                     stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)
        self.addCleanup(lambda: first.poll() is None and (os.killpg(first.pid, signal.SIGKILL), first.wait()))
        first_errors = lambda: read_text(os.path.join(self.folder, "first.err"))
        wait_for(lambda: "catalogue loaded" in first_errors() or first.poll() is not None, 60, "catalogue")
        if first.poll() is not None and "address already in use" in first_errors():
            self.skipTest("the demo's port 18081 was taken on this machine after the check")
        self.assertIsNone(first.poll(), first_errors())

        second = subprocess.run([self.run_sh, "--host=headless", "--host-audio=null", "abc"], env=self.environment,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("already answers", second.stderr)
        self.assertIsNone(first.poll(), "the second start ended the first")

        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(timeout=30), 0, first_errors())
        wait_for(lambda: not self.listening(18081), 10, "end of the demo service")
        clients = subprocess.run(["pgrep", "-s", str(first.pid)], capture_output=True, text=True).stdout.split()
        self.assertEqual(clients, [], "nothing of the first run is left")


# The soft keys below the display, in the window's picture ("Open" left, "Back" right), the strip they
# lie in (less the rows a scaled window blends with the display's), and the list page's first row
# (between the channel's texts and its Play button).
OPEN, BACK = (120, 666), (360, 666)
BAR = [0, 643, 480, 47]
FIRST_ROW = (290, 75)


class SoftKeyWindowTest(WindowFixture):
    """The application's one menu, its two soft keys, on each page, by F11 and F12 and by taps on the
    bar; and a tap-and-hold, for which the client has no menu."""

    def bar(self, environment, run, handle, name):
        """The bar's strip of the window's picture, and the brightest grey in each half: a label, or
        0 where the bar is hidden."""
        picture = self.picture_of_display(environment, run, handle, name, WINDOW_HEIGHT)[0]
        strip = os.path.join(self.folder, name + "-bar.png")
        subprocess.run(["convert", picture, "-crop", "%dx%d+%d+%d" % (BAR[2], BAR[3], BAR[0], BAR[1]), "+repage",
                        strip], check=True)
        halves = []
        for left in (0, BAR[2] // 2):
            halves.append(float(subprocess.run(["convert", strip, "-crop", "%dx%d+%d+0" % (BAR[2] // 2, BAR[3], left),
                                                "+repage", "-colorspace", "gray", "-format", "%[fx:maxima]", "info:"],
                                               capture_output=True, text=True, check=True).stdout))
        return strip, halves

    def plays(self, environment, act, stream, what):
        """Does what starts a channel and waits for the stream and its first pictures."""
        before = len(self.service.requests())
        logged = len(read_text(environment["QUELLAR_LOG"]))
        act()
        wait_for(lambda: self.streams_since(before), 60, "stream after " + what)
        self.assertEqual(self.streams_since(before), ["/streams/%s.xs" % stream], what)
        wait_for(lambda: "Playback: Event: File Opened" in read_text(environment["QUELLAR_LOG"])[logged:], 60,
                 "playback after " + what)

    def leaves_playback(self, environment, run, handle, key, presses, what):
        """Presses a soft key until the bar is back, which it is once the picture is gone; the number
        of presses it took."""
        for press in range(1, presses + 1):
            run("xdotool", "key", "--window", handle, key)
            try:
                wait_for(lambda: min(self.bar(environment, run, handle, what)[1]) > 0.8, 5, "bar")
                return press
            except AssertionError:
                pass
        self.fail("%s pressed %d times left the picture up after %s" % (key, presses, what))

    def test_open_and_back_act_on_every_page_and_a_tap_and_hold_is_a_tap(self):
        for screen, size in WINDOWS:
            name = "softkeys" + screen
            client, environment, handle, run = self.on_screen(screen, size, name)
            time.sleep(2)
            # Below the main page, a label on each soft key, nothing lit.
            labels = self.bar(environment, run, handle, name + "-main")[1]
            self.assertTrue(min(labels) > 0.8, labels)
            self.tap(run, handle, POINTS["sbutton-list"])
            time.sleep(2)
            rest = self.bar(environment, run, handle, name + "-list")[0]
            # "Open" is Return: a tap on it plays the list's focused row. Playback takes the whole
            # display and hides the bar, and the left soft key then goes back at once.
            self.plays(environment, lambda: self.tap(run, handle, OPEN), "ch1", "Open tapped on " + screen)
            self.assertEqual(max(self.bar(environment, run, handle, name + "-playing")[1]), 0.0)
            self.assertEqual(self.leaves_playback(environment, run, handle, "F11", 2, name + "-left"), 1)
            # The bar is back as it was: "Open" is not left lit.
            self.assertEqual(differing_pixels(rest, self.bar(environment, run, handle, name + "-back")[0]), 0)
            # The arrows move the list's focus, and F11 plays the row it is on; F12, "Back", first
            # takes away the on-screen display (when it shows) and then the picture.
            run("xdotool", "key", "--window", handle, "Down")
            time.sleep(1)
            self.plays(environment, lambda: run("xdotool", "key", "--window", handle, "F11"), "ch2",
                       "F11 on the second row on " + screen)
            self.leaves_playback(environment, run, handle, "F12", 2, name + "-right")
            # The list is whole again a moment after the bar.
            time.sleep(2)
            # A tap-and-hold opens no menu (the bar stays as it was, nothing lit) and, released, is a tap.
            # (The first row, so that the next window starts on it again.)
            x, y = self.window_point(run, handle, FIRST_ROW)

            def hold():
                run("xdotool", "mousemove", "--window", handle, str(x), str(y), "mousedown", "1")
                time.sleep(1)
                held = self.bar(environment, run, handle, name + "-held")[0]
                self.assertEqual(differing_pixels(rest, held), 0, "the bar changed under a tap-and-hold")
                run("xdotool", "mouseup", "1")

            self.plays(environment, hold, "ch1", "a tap-and-hold on the first row on " + screen)
            self.leaves_playback(environment, run, handle, "F11", 2, name + "-held-back")
            # On the grid "Back", tapped, goes to the main page, where F12 ends the client.
            self.tap(run, handle, GRID)
            wait_for(lambda: run("xdotool", "getwindowname", handle).strip() == "Quellar TV", 30, "grid")
            self.tap(run, handle, BACK)
            wait_for(lambda: run("xdotool", "getwindowname", handle).startswith("Quellar TV - "), 30,
                     "main page after Back on the grid on " + screen)
            self.assertEqual(differing_pixels(rest, self.bar(environment, run, handle, name + "-main-again")[0]), 0,
                             "a soft key left lit")
            run("xdotool", "key", "--window", handle, "F12")
            self.assertEqual(client.wait(timeout=30), 0, self.errors(name))
            self.assertEqual(self.base.settings()[1].get("currentPageSaved"), "main")


if __name__ == "__main__":
    test_e2e_demo.PROGRAM, test_e2e_demo.MEDIA = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
