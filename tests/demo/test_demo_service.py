#!/usr/bin/env python3
"""The demo TV service against what the client reads from a service: the catalogue's URL rules,
login and session, byte ranges (checked with curl), control requests on a streaming connection,
file names and malformed requests."""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import helper_process  # noqa: E402

SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "demo-service",
                       "demo_service.py")
STREAM = bytes((i * 7) % 256 for i in range(300000))


class DemoServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        media = os.path.join(cls.folder.name, "media")
        for sub in ("streams", "logos", "previews"):
            os.makedirs(os.path.join(media, sub))
        with open(os.path.join(media, "streams", "ch1.xs"), "wb") as out:
            out.write(STREAM)
        with open(os.path.join(cls.folder.name, "outside.xs"), "wb") as out:
            out.write(b"not for the service")
        cls.log = os.path.join(cls.folder.name, "requests.log")
        cls.process = helper_process.start([sys.executable, SERVICE, "--ports", "0,0,0,0", "--media", media,
                                            "--log", cls.log], stdout=subprocess.PIPE, stderr=None, text=True)
        line = cls.process.stdout.readline()
        match = re.match(r"^ready port ([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+)$", line.strip())
        if not match:
            cls.process.kill()
            raise RuntimeError("the demo service did not start: %r" % line)
        cls.ports = [int(p) for p in match.groups()]
        cls.port = cls.ports[0]

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait()
        cls.process.stdout.close()
        cls.folder.cleanup()

    def get(self, path, cookie=None, host=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path))
        if cookie:
            request.add_header("Cookie", cookie)
        if host:
            request.add_header("Host", host)
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def raw(self, request_bytes):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
            connection.sendall(request_bytes)
            answer = b""
            while True:
                piece = connection.recv(65536)
                if not piece:
                    return answer
                answer += piece

    def login(self, user="qtv", password=""):
        status, headers, body = self.get("/login?user=%s&pswd=%s&deviceuid=PPC-1&deviceinfo=x&brand=QuellarWM"
                                         % (user, password))
        self.assertEqual(status, 200)
        return headers.get("Set-Cookie"), ElementTree.fromstring(body).get("code")

    def log_lines(self):
        with open(self.log, encoding="utf-8") as source:
            return [json.loads(line) for line in source]

    def test_catalogue_asks_for_login_until_a_session_is_valid(self):
        for cookie in (None, "sessionid=0123456789abcdef"):
            status, _, body = self.get("/tv/playlist.xml?deviceclass=6&netmode=httponly", cookie)
            root = ElementTree.fromstring(body)
            self.assertEqual((status, root.tag, root.get("code"), root.get("path")), (200, "channels", "406", "login"))
            self.assertEqual(len(root), 0)
        set_cookie, code = self.login()
        self.assertEqual(code, "0")
        self.assertRegex(set_cookie, r"^sessionid=[0-9a-f]{32}; Path=/; HttpOnly$")
        sessions = [line["session"] for line in self.log_lines() if line["path"] == "/tv/playlist.xml"]
        self.assertIn("absent", sessions)
        self.assertIn("invalid", sessions)
        status, _, body = self.get("/tv/playlist.xml?x=1", set_cookie.split(";")[0])
        self.assertEqual(ElementTree.fromstring(body).tag, "channels")
        self.assertIsNone(ElementTree.fromstring(body).get("code"))
        self.assertEqual(self.log_lines()[-1]["session"], "valid")

    def test_other_users_are_refused_and_no_secret_reaches_the_log(self):
        set_cookie, code = self.login("abc", "secret-word")
        self.assertEqual((set_cookie, code), (None, "-6"))
        set_cookie, _ = self.login()
        self.get("/catalog/index?id=", set_cookie.split(";")[0])
        with open(self.log, encoding="utf-8") as source:
            text = source.read()
        self.assertNotIn("secret-word", text)
        self.assertNotIn(set_cookie.split(";")[0].split("=")[1], text)
        self.assertIn('"pswd": "***"', text)

    def test_catalogue_urls_name_their_port_and_hold_no_stray_variables(self):
        set_cookie, _ = self.login()
        for path, host in (("/tv/playlist.xml?a=1", None), ("/catalog/index?id=films", None),
                           ("/tv/playlist.xml?a=1", "localhost")):
            _, _, body = self.get(path, set_cookie.split(";")[0], host)
            root = ElementTree.fromstring(body)
            self.assertEqual((root.get("timeout_catalog2"), root.get("timeout_catalog_update")), ("600", "60"))
            texts = [e.text for e in root.iter() if e.tag in ("url", "guide", "logo", "all_logos", "all_previews")]
            self.assertTrue(texts)
            for text in texts:
                self.assertRegex(text, r"^(http|xttpt)://[^/:]+:[0-9]+/", text)
                self.assertNotRegex(text.replace("%id%", ""), r"[%$]", text)
            plays = [e.text for e in root.iter("url") if e.get("comment") is None]
            self.assertTrue(plays)
            for text in plays:
                self.assertTrue(text.startswith("xttpt://"), text)
        channels = [e.get("id") for e in root.iter("channel")]
        self.assertEqual(channels, ["ch1", "ch2", "ch3"])
        self.assertEqual(root.find("folder").find("cast").text, "{catalog:films}")

    def test_the_login_path_is_relative_so_its_base_is_the_answering_host(self):
        _, _, body = self.get("/tv/playlist.xml?a=1", host="127.0.0.1:%d" % self.port)
        self.assertEqual(ElementTree.fromstring(body).get("path"), "login")

    def test_curl_gets_exactly_the_range_asked_for_in_a_film(self):
        got = subprocess.run(["curl", "-s", "-r", "100-199", "http://127.0.0.1:%d/streams/ch1.xs?film=film1" % self.port],
                             capture_output=True, check=True, timeout=30).stdout
        self.assertEqual(got, STREAM[100:200])
        got = subprocess.run(["curl", "-s", "-i", "http://127.0.0.1:%d/streams/ch1.xs?film=film1" % self.port],
                             capture_output=True, check=True, timeout=30).stdout
        self.assertIn(b"X-Duration: 120000\r\n", got.partition(b"\r\n\r\n")[0])
        # A channel is live: it has neither ranges nor a length.
        got = subprocess.run(["curl", "-s", "-i", "-r", "100-199", "http://127.0.0.1:%d/streams/ch1.xs" % self.port],
                             capture_output=True, check=True, timeout=30).stdout
        head, _, body = got.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
        self.assertNotIn(b"Accept-Ranges", head)
        self.assertNotIn(b"X-Duration", head)
        self.assertEqual(body, STREAM)
        status, _, body = self.get("/streams/ch1.xs")
        self.assertEqual((status, body), (200, STREAM))
        head = self.raw(b"HEAD /streams/ch1.xs HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
        self.assertIn(b"Content-Length: %d\r\n" % len(STREAM), head)
        self.assertTrue(head.endswith(b"\r\n\r\n"), head[-20:])

    def test_a_control_request_is_logged_and_the_body_goes_on(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
            connection.sendall(b"GET /streams/ch1.xs?brand=QuellarWM HTTP/1.1\r\nHost: x\r\nX-Compression: supported\r\n\r\n")
            answer = connection.recv(4096)
            connection.sendall(b"GET /X-Command-Paused HTTP/1.1\r\nHost: x\r\n\r\n")
            while True:
                piece = connection.recv(65536)
                if not piece:
                    break
                answer += piece
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertNotIn(b"X-Duration", head)
        self.assertEqual(body, STREAM)
        # The service reads control requests beside the body, so the line may follow its end.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            controls = [line["path"] for line in self.log_lines() if line.get("control")]
            if controls:
                break
            time.sleep(0.05)
        self.assertEqual(controls, ["/X-Command-Paused"])

    def test_names_outside_the_media_folder_and_malformed_requests_are_refused(self):
        for path in ("/streams/../outside.xs", "/streams/%2e%2e/outside.xs", "/streams/%2e%2e.xs", "/logos/..%2fx.png",
                     "/streams/ch%201.xs", "/streams/missing.xs", "/previews/ch1.png", "/elsewhere"):
            self.assertEqual(self.raw(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")[:12],
                             b"HTTP/1.1 404", path)
        for request in (b"BREW /pot HTTP/1.1\r\n\r\n", b"GET relative HTTP/1.1\r\n\r\n", b"GET / HTTP/1.1\r\nnocolon\r\n\r\n",
                        b"GET /login?user=%ff HTTP/1.1\r\n\r\n"):
            self.assertEqual(self.raw(request)[:12], b"HTTP/1.1 400", request)

    def test_every_port_listens_on_the_loopback_only(self):
        listening = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, check=True).stdout
        for port in self.ports:
            local = [line.split()[3] for line in listening.splitlines() if line.split()[3].endswith(":%d" % port)]
            self.assertEqual(local, ["127.0.0.1:%d" % port])


class FaultSwitchTest(unittest.TestCase):
    """Each fault switch against curl and Python's own HTTP client."""

    def start(self, *faults):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        for sub in ("streams", "logos", "previews"):
            os.makedirs(os.path.join(folder.name, sub))
        with open(os.path.join(folder.name, "streams", "ch1.xs"), "wb") as out:
            out.write(STREAM)
        arguments = [sys.executable, SERVICE, "--ports", "0,0,0,0", "--media", folder.name, "--no-login"]
        for fault in faults:
            arguments += ["--fault", fault]
        process = helper_process.start(arguments, stdout=subprocess.PIPE, stderr=None, text=True)
        self.addCleanup(lambda: (process.terminate(), process.wait(), process.stdout.close()))
        self.port = int(process.stdout.readline().split()[2])

    def status(self, path):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port, path), timeout=10) as answer:
                return answer.status
        except urllib.error.HTTPError as error:
            return error.code

    def test_status_faults_answer_their_status_where_they_apply(self):
        cases = [(("catalogue-status=503",), {"/tv/playlist.xml": 503, "/catalog/index?id=films": 503,
                                              "/guide/ch1.xml": 200}),
                 (("folder-status=500",), {"/tv/playlist.xml": 200, "/catalog/index?id=films": 500}),
                 (("stream-status=404",), {"/streams/ch1.xs": 404, "/tv/playlist.xml": 200})]
        for faults, expected in cases:
            with self.subTest(faults=faults):
                self.start(*faults)
                self.assertEqual({path: self.status(path) for path in expected}, expected)

    def test_a_cut_stream_closes_after_its_bytes_and_a_stalled_one_stays_open(self):
        # A film has a length, so a cut shows as missing bytes and a range can be asked for.
        self.start("stream-cut=1000")
        url = "http://127.0.0.1:%d/streams/ch1.xs?film=film1" % self.port
        cut = subprocess.run(["curl", "-s", url], capture_output=True, timeout=30)
        self.assertEqual(cut.returncode, 18, "curl: a transfer closed with data outstanding")
        self.assertEqual(cut.stdout, STREAM[:1000])
        beyond = subprocess.run(["curl", "-s", "-r", "2000-", url], capture_output=True, timeout=30)
        self.assertEqual((beyond.returncode, beyond.stdout), (18, b""), "the cut counts from the file's start")

        self.start("stream-stall=1000")
        url = "http://127.0.0.1:%d/streams/ch1.xs" % self.port
        stalled = subprocess.run(["curl", "-s", "-m", "2", url], capture_output=True, timeout=30)
        self.assertEqual(stalled.returncode, 28, "curl: timed out on the open connection")
        self.assertEqual(stalled.stdout, STREAM[:1000])

    def test_a_guide_lists_the_number_of_programmes_asked_for(self):
        self.start("guide-entries=10000")
        with urllib.request.urlopen("http://127.0.0.1:%d/guide/ch1.xml" % self.port, timeout=30) as answer:
            root = ElementTree.fromstring(answer.read())
        starts = [int(e.get("start")) for e in root.iter("tvprogram")]
        self.assertEqual(len(starts), 10000)
        self.assertEqual(starts, sorted(starts))

    def test_a_fault_that_is_not_known_or_has_no_number_is_refused(self):
        for fault in ("stream-nothing=1", "stream-cut", "catalogue-status=99"):
            result = subprocess.run([sys.executable, SERVICE, "--ports", "0", "--fault", fault], capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual(result.returncode, 2, fault)


if __name__ == "__main__":
    unittest.main()
