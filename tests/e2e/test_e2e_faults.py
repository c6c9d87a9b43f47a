#!/usr/bin/env python3
"""The client, headless, against the demo service with one of its fault switches on: what the user
is told (message boxes, the status lines on stderr) and that the client gives up instead of
looping. Each case runs under a time limit.

  test_e2e_faults.py PROGRAM MEDIA [FaultTest.test_name ...]"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import test_e2e_demo
from test_e2e_demo import POINTS, DemoService


class FaultTest(unittest.TestCase):
    def start_service(self, *faults):
        self.folder = tempfile.mkdtemp(prefix="quellar-faults-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        arguments = []
        for fault in faults:
            arguments += ["--fault", fault]
        self.service = DemoService(self.folder, arguments)
        self.addCleanup(self.service.stop)

    def run_client(self, script):
        """The client's exit code, stderr and log after the script."""
        script_file = os.path.join(self.folder, "run.script")
        with open(script_file, "w", encoding="utf-8") as out:
            out.write("\n".join(script) + "\nquit\n")
        log = os.path.join(self.folder, "client.log")
        environment = dict(os.environ)
        for name in ("QUELLAR_SERVICE_HOSTS", "QUELLAR_SERVICE_USER", "XDG_RUNTIME_DIR", "DISPLAY",
                     "WAYLAND_DISPLAY"):
            environment.pop(name, None)
        environment.update({"QUELLAR_DATA_DIR": os.path.join(self.folder, "data"), "QUELLAR_LOG": log})
        result = subprocess.run([test_e2e_demo.PROGRAM, "--host=headless", "--host-audio=null",
                                 "--service=" + self.service.hosts(), "--host-script=" + script_file],
                                env=environment, capture_output=True, text=True, timeout=150)
        with open(log, encoding="utf-8", errors="replace") as source:
            logged = source.read()
        return result.returncode, result.stderr, logged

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
        self.start_service("stream-stall=65536")
        code, errors, logged = self.run_client(self.play('wait-log "Message box" 30000', "wait 500"))
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertIn(("Playback stopped", "Nothing came from the stream for 10 seconds.\nTry again?"),
                      self.boxes(logged))
        self.assertIn("quellartv: the stream stopped: nothing came for 10 s\n", errors)
        self.assertEqual(len(self.stream_requests()), 1, "the user said no: no second request")

    def test_a_cut_stream_ends_with_a_message_that_offers_to_try_again(self):
        self.start_service("stream-cut=65536")
        code, errors, logged = self.run_client(self.play('wait-log "Message box" 30000', "wait 500"))
        self.assertEqual(code, 0, errors + logged[-3000:])
        captions = [caption for caption, _ in self.boxes(logged)]
        self.assertEqual(captions, ["Playback stopped"], logged[-3000:])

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
                                                "key Right", "key Right", 'wait-log "Message box" 20000',
                                                "wait 500"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        boxes = self.boxes(logged)
        self.assertEqual(len(boxes), 1, boxes)
        self.assertEqual(boxes[0][0], "Cannot open the folder")
        self.assertIn("The TV service answered with an error (HTTP 503)", boxes[0][1])

    def test_an_error_answer_of_the_catalogue_names_its_status(self):
        self.start_service("catalogue-status=503")
        code, errors, logged = self.run_client(['wait-log "GetSublocationsLoaded" 40000', "wait 500"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        self.assertIn("quellartv: The TV service answered with an error (HTTP 503)\n", errors)
        self.assertEqual(self.boxes(logged), [], "the user did not start the catalogue's loading")

    def test_a_guide_of_ten_thousand_programmes_shows_today(self):
        self.start_service("guide-entries=10000")
        code, errors, logged = self.run_client(['wait-log "XMLLoaded: 4" 40000', 'wait-log "days" 20000',
                                                "wait 500"])
        self.assertEqual(code, 0, errors + logged[-3000:])
        days = [int(n) for n in re.findall(r"Guide: ([0-9]+) days", logged)]
        self.assertTrue(days and days[-1] >= 208, logged[-3000:])


if __name__ == "__main__":
    test_e2e_demo.PROGRAM, test_e2e_demo.MEDIA = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
