#!/usr/bin/env python3
"""The client as a user starts and ends it, against the demo service on free ports of 127.0.0.1:
its status lines on stderr, Ctrl+Q and the signals that end it, its window on screens of other sizes,
and ./run.sh with a second start and the signals it passes on.

  test_e2e_client.py PROGRAM MEDIA [TestCase.test_name ...]"""
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

import test_e2e_demo
import helper_process
from test_e2e_demo import POINTS, WINDOW_HEIGHT, WINDOW_WIDTH, DemoService, differing_pixels, read_text

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


def wait_for(condition, seconds, what):
    """Polls a condition of the outside world until it holds; the ceiling only bounds a failure."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("no " + what)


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


class WindowTest(ClientFixture):
    """The 480x640 display in SDL windows on screens of other sizes: scaled whole, with its video."""

    def on_screen(self, screen, window_size=None):
        display = helper_process.start(["Xvfb", "-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp"],
                                       stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (display.terminate(), display.wait(), display.stdout.close()))
        number = display.stdout.readline().strip()
        environment = self.environment("sdl" + screen)
        environment["DISPLAY"] = ":" + number
        client = self.start("sdl" + screen, ["--host=sdl", "--host-audio=null"], environment)

        def run(*command):
            return subprocess.run(list(command), env=environment, capture_output=True, text=True).stdout

        handle = wait_for(lambda: (run("xdotool", "search", "--name", "Quellar TV").split() or [None])[0], 90,
                          "window")
        if window_size:
            run("xdotool", "windowsize", "--sync", handle, str(window_size[0]), str(window_size[1]))
        wait_for(lambda: [r for r in self.base.catalogue_requests() if r["session"] == "valid"], 120, "catalogue")
        # A tap before the pages are built lands on nothing; on a slow build that is seconds after the
        # catalogue's request.
        wait_for(lambda: "XMLLoaded: 4" in read_text(environment["QUELLAR_LOG"]), 120, "pages loaded")
        return client, environment, handle, run

    def geometry(self, run, handle):
        values = dict(line.split("=") for line in run("xdotool", "getwindowgeometry", "--shell", handle).split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def picture_of_display(self, environment, run, handle, name):
        """The display's part of the window's picture, the letterbox and the soft-key bar cut off and
        scaled back to 480x640."""
        width, height = self.geometry(run, handle)
        scale = min(width / float(WINDOW_WIDTH), height / float(WINDOW_HEIGHT))
        shown = (round(WINDOW_WIDTH * scale), round(WINDOW_HEIGHT * scale))
        left, top = (width - shown[0]) // 2, (height - shown[1]) // 2
        whole = os.path.join(self.folder, name + "-window.png")
        picture = os.path.join(self.folder, name + ".png")
        subprocess.run(["import", "-window", handle, whole], env=environment, check=True)
        subprocess.run(["convert", whole, "-crop", "%dx%d+%d+%d" % (shown[0], round(640 * scale), left, top),
                        "+repage", "-resize", "480x640!", picture], check=True)
        return picture, scale, (left, top)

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


if __name__ == "__main__":
    test_e2e_demo.PROGRAM, test_e2e_demo.MEDIA = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
