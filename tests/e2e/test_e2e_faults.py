#!/usr/bin/env python3
"""The client, headless, against the demo service with one of its fault switches on: what the user
is told (message boxes, the status lines on stderr) and that the client gives up instead of
looping. Each case runs under a time limit.

  test_e2e_faults.py PROGRAM MEDIA [FaultTest.test_name ...]"""
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from xml.etree import ElementTree

import test_e2e_demo
from test_e2e_demo import POINTS, DemoService


class FaultTest(unittest.TestCase):
    def start_service(self, *faults):
        """The demo service with these fault switches (and any option given with its "--")."""
        self.folder = tempfile.mkdtemp(prefix="quellar-faults-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        arguments = []
        for fault in faults:
            arguments += [fault] if fault.startswith("--") else ["--fault", fault]
        self.service = DemoService(self.folder, arguments)
        self.addCleanup(self.service.stop)

    def start_client(self, script, data=None):
        """The client started on the script; `data` is its data folder."""
        script_file = os.path.join(self.folder, "run.script")
        with open(script_file, "w", encoding="utf-8") as out:
            out.write(test_e2e_demo.stretched("\n".join(script) + "\nquit\n"))
        self.log = os.path.join(self.folder, "client.log")
        environment = dict(os.environ)
        for name in ("QUELLAR_SERVICE_HOSTS", "QUELLAR_SERVICE_USER", "XDG_RUNTIME_DIR", "DISPLAY",
                     "WAYLAND_DISPLAY"):
            environment.pop(name, None)
        environment.update({"QUELLAR_DATA_DIR": data or self.data(), "QUELLAR_LOG": self.log})
        self.started = time.time()
        client = subprocess.Popen([test_e2e_demo.PROGRAM, "--host=headless", "--host-audio=null",
                                   "--service=" + self.service.hosts(), "--host-script=" + script_file],
                                  env=environment, cwd=self.folder, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        self.addCleanup(client.kill)
        return client

    def finish_client(self, client):
        """The client's exit code, stderr and log once it ended."""
        _, errors = client.communicate(timeout=150 * test_e2e_demo.SLOWDOWN)
        return client.returncode, errors, self.logged()

    def run_client(self, script, data=None):
        """The client's exit code, stderr and log after the script; `data` is its data folder."""
        return self.finish_client(self.start_client(script, data))

    def logged(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as source:
                return source.read()
        except FileNotFoundError:
            return ""

    def wait_logged(self, text, seconds):
        test_e2e_demo.wait_for(lambda: text in self.logged(), seconds, "%r in the log" % text, self.log)

    def data(self):
        return os.path.join(self.folder, "data")

    def logins(self):
        return [r for r in self.service.requests() if r["path"] == "/login"]

    def catalogue_requests(self):
        return [r for r in self.service.requests() if r["path"] in ("/tv/playlist.xml", "/catalog/index")]

    @staticmethod
    def boxes(logged):
        """The message boxes shown: (caption, text) in order (the log is read as text, so a line
        break in a box's text reads as one "\\n")."""
        return re.findall(r'Message box "([^"]*)": (.*?) \(answered ', logged, re.S)

    def stream_requests(self):
        return [r for r in self.service.requests() if r["path"] == "/streams/ch1.xs" and not r.get("control")]

    def play(self, *after):
        return ['wait-log "XMLLoaded: 4" 40000', "wait 1500", "tap %d %d" % tuple(POINTS["button-play"])] + list(after)

    def test_a_stream_that_stops_sending_ends_with_a_message_that_offers_to_try_again(self):
        # Stalled before the pictures start, and after some seconds of them: the connection stays
        # open either way, so it is never told as closed.
        for stall in (65536, 262144):
            with self.subTest(stall=stall):
                self.start_service("stream-stall=%d" % stall)
                code, errors, logged = self.run_client(self.play('wait-log "Message box" 60000', "wait 500"))
                self.assertEqual(code, 0, errors + logged[-3000:])
                self.assertEqual(self.boxes(logged), [("Playback stopped",
                                                       "Nothing came from the stream for 10 seconds.\nTry again?")])
                self.assertIn("quellartv: the stream stopped: nothing came for 10 s\n", errors)
                self.assertNotIn("connection closed", errors)
                # The log counts milliseconds from the client's start.
                asked = self.started + int(re.search(r"^([0-9]+) ms Message box", logged, re.M).group(1)) / 1000.0
                self.assertEqual([r for r in self.stream_requests() if r["time"] > asked + 1], [],
                                 "the user said no: the stream is not asked for again")

    def test_a_cut_stream_ends_with_a_message_that_offers_to_try_again(self):
        self.start_service("stream-cut=65536")
        code, errors, logged = self.run_client(self.play('wait-log "Message box" 60000', "wait 500"))
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertEqual(self.boxes(logged), [("Playback stopped", "The stream stopped.\nTry again?")],
                         logged[-3000:])
        self.assertIn("quellartv: the stream's connection closed\n", errors)
        self.assertNotIn("nothing came", errors)

    def test_after_a_cut_stream_played_again_the_keys_still_change_channels(self):
        """The key focus survives a failed stream: once the user had it played again, the keys
        of a channel change (test_e2e_demo.CHANGE_KEYS) play another channel. The replayed stream is
        cut again, so keys can land while the box is up: they are typed three times, as a user would
        retry (more often in a slower build, whose replays take longer), and a focus that was lost for
        good takes none of them. Which channel a round reaches depends on where the box took a key, so
        any channel but the first counts."""
        self.start_service("stream-cut=65536")
        keys = [("wait %d" if isinstance(key, int) else "key %s") % key for key in test_e2e_demo.CHANGE_KEYS]
        code, errors, logged = self.run_client(["answer yes"] + self.play('wait-log "Message box" 60000', "wait 3000")
                                               + (keys + ["wait 1500"]) * (3 * test_e2e_demo.SLOWDOWN)
                                               + ["wait 2000"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertIn("Playback stopped", [caption for caption, _ in self.boxes(logged)])
        others = [r["path"] for r in self.service.requests()
                  if re.fullmatch(r"/streams/ch[0-9]+\.xs", r["path"]) and r["path"] != "/streams/ch1.xs"]
        self.assertNotEqual(others, [], logged[-3000:])

    def test_a_missing_stream_is_replayed_three_times_then_the_user_is_asked(self):
        self.start_service("stream-status=404")
        code, errors, logged = self.run_client(self.play('wait-log "Message box" 60000', "wait 6000"))
        self.assertEqual(code, 0, errors + logged[-3000:])
        boxes = self.boxes(logged)
        self.assertEqual(len(boxes), 1, boxes)
        self.assertEqual(boxes[0][0], "Cannot play")
        self.assertTrue(boxes[0][1].endswith(".\nTry again?"), boxes)
        self.assertEqual(len(self.stream_requests()), 4, "the first try and three replays, then none")
        self.assertIn("quellartv: the stream could not be opened", errors)

    def test_a_folder_that_cannot_be_opened_says_why(self):
        self.start_service("folder-status=503")
        code, errors, logged = self.run_client(['wait-log "XMLLoaded: 4" 40000', "wait 2000", "key Right",
                                                "key Right", "key Right", 'wait-log "Message box" 60000',
                                                "wait 500"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        boxes = self.boxes(logged)
        self.assertEqual(len(boxes), 1, boxes)
        self.assertEqual(boxes[0][0], "Cannot open the folder")
        # Named as the row the user opened, not as the catalogue that was listed before.
        self.assertTrue(boxes[0][1].startswith('"Films": '), boxes)
        self.assertIn("The TV service answered with an error (HTTP 503)", boxes[0][1])

    def test_an_error_answer_of_the_catalogue_names_its_status(self):
        self.start_service("catalogue-status=503")
        code, errors, logged = self.run_client(['wait-log "GetSublocationsLoaded" 40000', "wait 500"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertIn("quellartv: The TV service answered with an error (HTTP 503)\n", errors)
        self.assertEqual(self.boxes(logged), [], "the user did not start the catalogue's loading")

    def test_a_guide_of_ten_thousand_programmes_shows_today(self):
        self.start_service("guide-entries=10000")
        code, errors, logged = self.run_client(['wait-log "XMLLoaded: 4" 40000', 'wait-log "days" 60000',
                                                "wait 500"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        days = [int(n) for n in re.findall(r"Guide: ([0-9]+) days", logged)]
        self.assertTrue(days and days[-1] >= 208, logged[-3000:])


    def test_a_refused_login_answered_no_is_not_tried_again(self):
        self.start_service("--login-code=-6")
        code, errors, logged = self.run_client(['wait-log "Message box" 40000', "wait 30000"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertEqual(len(self.logins()), 1, "no second login within 30 s of the user's no")

    def test_a_service_that_keeps_asking_for_a_login_gets_three_then_a_message(self):
        self.start_service("session-refused")
        code, errors, logged = self.run_client(['wait-log "Playlist: Try" 40000', "wait 20000"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertIn("quellartv: The TV service keeps asking to log in\n", errors)
        # Three logins, then pauses of 1, 2, 4 ... s less at most a quarter of jitter between the next.
        times = [r["time"] for r in self.logins()]
        self.assertGreaterEqual(len(times), 3)
        for k, (before, after) in enumerate(zip(times[2:], times[3:])):
            self.assertGreaterEqual(after - before, 0.75 * 2 ** k - 0.05, times)
        self.assertLessEqual(len(times), 8, times)

    def test_a_host_that_answers_503_is_asked_on_the_back_off_schedule(self):
        self.start_service("catalogue-status=503")
        code, errors, logged = self.run_client(['wait-log "Playlist: Try" 40000', "wait 20000"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        served = [r for r in self.catalogue_requests() if r["session"] == "valid"]
        self.assertTrue(served)
        first = served[0]["time"]
        for port in self.service.ports:
            times = [r["time"] - first for r in served if r["port"] == port]
            # Pauses of 1, 2, 4, 8 ... s (with jitter) after each failure: five in 20 s at most.
            self.assertLessEqual(len(times), 6, (port, times))

    def test_a_catalogue_in_an_unknown_encoding_brings_no_login_to_another_host(self):
        self.start_service("wrong-encoding")
        code, errors, logged = self.run_client(['wait-log "Playlist: Try" 40000', "wait 15000"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertEqual(len({r["port"] for r in self.logins()}), 1, self.logins())
        self.assertIn("quellartv: The catalogue could not be read\n", errors)

    def test_damaged_settings_are_kept_beside_the_new_ones(self):
        self.start_service()
        folder = os.path.join(self.data(), "QuellarTV")
        os.makedirs(folder)
        with open(os.path.join(folder, "QuellarTV.xml"), "wb") as out:
            out.write(b"<?xml version=\"1.0\"?><settings><property name=\"a\" val")
        code, errors, logged = self.run_client(['wait-log "XMLLoaded: 4" 40000', "wait 1000"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        kept = [name for name in os.listdir(folder) if name.startswith("QuellarTV.xml.damaged-")]
        self.assertEqual(len(kept), 1, os.listdir(folder))
        with open(os.path.join(folder, kept[0]), "rb") as source:
            self.assertTrue(source.read().endswith(b"val"))

    def test_settings_that_cannot_be_saved_are_told_once(self):
        self.start_service()
        # A data folder that cannot be made: its place is taken by a file.
        blocked = os.path.join(self.folder, "blocked")
        with open(blocked, "w", encoding="utf-8") as out:
            out.write("not a folder")
        code, errors, logged = self.run_client(['wait-log "XMLLoaded: 4" 40000', "wait 1000"],
                                               os.path.join(blocked, "data"))
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertEqual(errors.count("quellartv: The settings could not be saved\n"), 1, errors)
        self.assertIn("QuellarTV.xml: its folder is missing and cannot be made", logged)
        self.assertNotIn("read-only", logged)

    def test_a_data_folder_deleted_while_the_client_runs_is_made_again_for_the_settings(self):
        self.start_service()
        data = self.data()
        client = self.start_client(['wait-log "XMLLoaded: 4" 40000', "wait 120000"])
        self.wait_logged("XMLLoaded: 4", 60)
        settings = os.path.join(data, "QuellarTV", "QuellarTV.xml")
        self.assertTrue(os.path.isdir(os.path.dirname(settings)), "made at start")
        # The client may be writing into it meanwhile: removed until it is gone.
        while os.path.exists(data):
            shutil.rmtree(data, ignore_errors=True)
        client.send_signal(signal.SIGTERM)
        code, errors, logged = self.finish_client(client)
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertNotIn("quellartv: The settings could not be saved", errors)
        for path, mode in ((data, 0o700), (os.path.dirname(settings), 0o700), (settings, 0o600)):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, path)
        root = ElementTree.parse(settings).getroot()
        values = {p.get("name"): p for p in root.iter("property")}
        self.assertNotEqual(values["sessionid"].get("value", ""), "", "the session of the run is kept")


if __name__ == "__main__":
    test_e2e_demo.PROGRAM, test_e2e_demo.MEDIA = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
