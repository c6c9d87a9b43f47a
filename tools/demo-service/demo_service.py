#!/usr/bin/env python3
"""The demo TV service: the catalogue, login, pictures, guides and X-streams the client asks a TV
service for, on 127.0.0.1 only. Python standard library, asyncio; the streams go out through the
X-streaming handler of tests/net/xserver.py.

Options:
  --ports P1,P2,P3,P4  the four ports (default 18081-18084; 0 lets the kernel pick)
  --media DIR          the folder of tools/demo-media/make-demo-media.sh (streams/, logos/, previews/)
  --log FILE           one JSON line per request (no cookie or password value)
  --user NAME          the account that may log in (default qtv)
  --no-login           serve the catalogue without a session
  --login-code N       answer every login with this code (0 still sets a session)
  --slow-login MS      answer a login only after MS milliseconds
  --update required|offer   announce a required or an offered newer application
  --balancer PORT      tell the client to use PORT for this service
  --scheme xttpt|xttpo the scheme of the stream URLs (default xttpt; xttpo has the client try
                       reliable UDP first, which this service does not speak, then TCP)
  --fault KIND[=VALUE] a fault, for trying the client against a failing service (repeatable):
                         catalogue-status=CODE  every catalogue answers this HTTP status
                         folder-status=CODE     the films folder answers this HTTP status
                         stream-status=CODE     every stream answers this HTTP status
                         stream-stall=BYTES     a stream sends BYTES of its body, then nothing more
                         stream-cut=BYTES       a stream sends BYTES of its body, then closes
                         guide-entries=N        each guide lists N half-hour programmes
                         session-refused        the catalogue asks for a login whatever the session
                         wrong-encoding         the catalogue declares an encoding nobody knows

Once every port listens it prints "ready port P1 P2 P3 P4" on its standard output.
"""
import argparse
import asyncio
import json
import os
import re
import secrets
import sys
import time
import types
from urllib.parse import parse_qsl, unquote
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "net"))
import xserver  # noqa: E402  (the X-streaming handler lives beside the network tests)

DEFAULT_PORTS = [18081, 18082, 18083, 18084]
NAME = re.compile(r"^[A-Za-z0-9_-]+$")
HOST = re.compile(r"^[A-Za-z0-9.-]+(:[0-9]{1,5})?$")
REQUEST_LINE = re.compile(r"^(GET|HEAD) (/[^ ]*) HTTP/1\.[01]$")
SECRET_KEYS = ("pswd", "sessionid", "password")
STREAM_SECONDS = 120
CHANNELS = [("ch1", "Demo One"), ("ch2", "Demo Two"), ("ch3", "Demo Three")]
FILMS = [("film1", "Film One", "ch1"), ("film2", "Film Two", "ch3")]
PICTURES = {"logos": ("png", "image/png"), "previews": ("jpg", "image/jpeg")}
GUIDE_ENTRIES = 24
# The faults: their value's meaning and whether it is an HTTP status.
FAULTS = {"catalogue-status": "status", "folder-status": "status", "stream-status": "status",
          "stream-stall": "count", "stream-cut": "count", "guide-entries": "count",
          "session-refused": "flag", "wrong-encoding": "flag"}
STATUS_TEXTS = {400: "Bad Request", 403: "Forbidden", 404: "Not Found", 500: "Internal Server Error",
                502: "Bad Gateway", 503: "Service Unavailable"}


class Request:
    def __init__(self, method, path, query, headers, port):
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.port = port

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def cookie(self, name):
        for field in (self.header("Cookie") or "").split(";"):
            key, _, value = field.strip().partition("=")
            if key == name:
                return value
        return None


def parse_head(head, port):
    """A Request, or None for a head that is not a plain HTTP/1.x GET or HEAD."""
    lines = head.split("\r\n")
    match = REQUEST_LINE.match(lines[0])
    if not match:
        return None
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        key, colon, value = line.partition(":")
        if not colon or not key or key != key.strip():
            return None
        headers.append((key, value.strip()))
    target = match.group(2)
    raw_path, _, raw_query = target.partition("?")
    try:
        query = parse_qsl(raw_query, keep_blank_values=True, strict_parsing=False, errors="strict")
        path = unquote(raw_path, errors="strict")
    except (UnicodeDecodeError, ValueError):
        return None
    return Request(match.group(1), path, query, headers, port)


def reply(status, body=b"", content_type="text/xml; charset=utf-8", extra=()):
    head = "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n" % (
        status, content_type, len(body))
    head += "".join("%s: %s\r\n" % field for field in extra)
    return head.encode("latin-1") + b"\r\n" + body


class DemoService:
    def __init__(self, options):
        self.options = options
        self.sessions = set()
        self.log_file = open(options.log, "a", encoding="utf-8") if options.log else None
        self.streams = {}

    # --- the request log -------------------------------------------------------------------
    def log(self, request, session, **more):
        if not self.log_file:
            return
        query = {}
        for key, value in request.query:
            query[key] = "***" if key in SECRET_KEYS and value else value
        line = {"time": time.time(), "port": request.port, "method": request.method, "path": request.path,
                "query": query, "headers": [key for key, _ in request.headers], "session": session}
        line.update(more)
        self.log_file.write(json.dumps(line) + "\n")
        self.log_file.flush()

    def session_of(self, request):
        value = request.cookie("sessionid")
        if value is None:
            return "absent"
        return "valid" if value in self.sessions else "invalid"

    # --- documents -------------------------------------------------------------------------
    def base(self, request):
        """The answering host's root, always with its port: a URL without one would go to the
        client's default port for its scheme."""
        host = request.header("Host")
        if not host or not HOST.match(host):
            host = "127.0.0.1"
        if ":" not in host:
            host += ":%d" % request.port
        return host

    def catalogue(self, request, host):
        wanted = dict(request.query).get("id", "")
        scheme = self.options.scheme
        now = int(time.time() * 1000)
        root = '<channels id=%s timeout_catalog2="600" timeout_catalog_update="60">\n' % quoteattr(
            wanted or "tv")
        parts = [root, "  <name>Quellar Demo</name>\n",
                 '  <all_logos width="60">http://%s/logos/%%id%%.png</all_logos>\n' % host,
                 '  <all_previews width="160">http://%s/previews/%%id%%.jpg</all_previews>\n' % host]
        if self.options.balancer:
            parts.append('  <balancer port="%d"/>\n' % self.options.balancer)
        if self.options.update == "required":
            parts.append('  <player version="390" version_text="3.90" url="http://%s/download"/>\n' % host)
            parts.append('  <version required="390" manual="false"/>\n')
        elif self.options.update == "offer":
            parts.append('  <player version="390" version_text="3.90" url="http://%s/download"/>\n' % host)
            parts.append('  <version required="1"/>\n')
        if wanted == "films":
            for item, name, stream in FILMS:
                parts.append('  <channel id="%s">\n    <name>%s</name>\n' % (item, escape(name)))
                parts.append("    <url>%s://%s/streams/%s.xs?film=%s</url>\n  </channel>\n" % (scheme, host, stream, item))
        else:
            for item, name in CHANNELS:
                parts.append('  <channel id="%s">\n    <name>%s</name>\n' % (item, escape(name)))
                parts.append("    <url>%s://%s/streams/%s.xs</url>\n" % (scheme, host, item))
                parts.append('    <url comment="preview">%s://%s/streams/%s-preview.xs</url>\n' % (scheme, host, item))
                parts.append('    <url comment="hq-preview">%s://%s/streams/%s-preview.xs</url>\n' % (scheme, host, item))
                parts.append("    <guide>http://%s/guide/%s.xml</guide>\n" % (host, item))
                parts.append('    <tvprogram start="%d" finish="%d" title="%s now"/>\n' % (
                    now - 3600000, now, escape(name)))
                parts.append('    <tvprogram start="%d" finish="%d" title="%s next"/>\n' % (
                    now, now + 3600000, escape(name)))
                parts.append("  </channel>\n")
            parts.append('  <folder id="films" childs="%d">\n    <name>Films</name>\n' % len(FILMS))
            parts.append("    <cast>{catalog:films}</cast>\n")
            parts.append("    <logo>http://%s/logos/films.png</logo>\n  </folder>\n" % host)
        parts.append("</channels>\n")
        encoding = "x-unknown" if "wrong-encoding" in self.options.faults else "utf-8"
        return ('<?xml version="1.0" encoding="%s"?>\n' % encoding + "".join(parts)).encode("utf-8")

    def fault_reply(self, kind):
        """The error reply of a status fault that is switched on, else None."""
        code = self.options.faults.get(kind)
        if code is None:
            return None
        return reply("%d %s" % (code, STATUS_TEXTS.get(code, "Error")), b"", "text/plain")

    def guide(self, item):
        """Half-hour programmes from three hours before the current half hour on (twelve hours of
        them unless a fault asks for another count)."""
        step = 1800000
        start = int(time.time() * 1000) // step * step - 6 * step
        count = self.options.faults.get("guide-entries", GUIDE_ENTRIES)
        entries = ['<tvprogram start="%d" finish="%d" title="Programme %d"/>' % (
            start + i * step, start + (i + 1) * step, i + 1) for i in range(count)]
        return ('<?xml version="1.0" encoding="utf-8"?>\n<guide id="%s">\n  %s\n</guide>\n' % (
            item, "\n  ".join(entries))).encode("utf-8")

    def media_file(self, folder, name, extension):
        """The file of a checked name inside the media folder, or None."""
        if not NAME.match(name):
            return None
        media = os.path.realpath(self.options.media)
        path = os.path.realpath(os.path.join(media, folder, name + "." + extension))
        if os.path.dirname(path) != os.path.join(media, folder) or not os.path.isfile(path):
            return None
        return path

    # --- routes ----------------------------------------------------------------------------
    async def login(self, request, session):
        query = dict(request.query)
        if self.options.slow_login:
            await asyncio.sleep(self.options.slow_login / 1000.0)
        code = self.options.login_code
        if code is None:
            code = 0 if query.get("user") == self.options.user else -6
        extra = ()
        if code == 0:
            sessionid = secrets.token_hex(16)
            self.sessions.add(sessionid)
            extra = (("Set-Cookie", "sessionid=%s; Path=/; HttpOnly" % sessionid),)
        self.log(request, session)
        return reply("200 OK", b'<?xml version="1.0" encoding="utf-8"?>\n<login code="%d"/>\n' % code, extra=extra)

    async def answer(self, request, reader, writer):
        """The reply bytes, or None when the request was a stream answered on the connection."""
        session = self.session_of(request)
        parts = request.path.strip("/").split("/")
        if request.path in ("/tv/playlist.xml", "/catalog/index"):
            self.log(request, session)
            refused = "session-refused" in self.options.faults
            if (session != "valid" or refused) and not self.options.no_login:
                return reply("200 OK", b'<?xml version="1.0" encoding="utf-8"?>\n<channels code="406" path="login"/>\n')
            failed = self.fault_reply("catalogue-status")
            if dict(request.query).get("id") == "films":
                failed = failed or self.fault_reply("folder-status")
            return failed or reply("200 OK", self.catalogue(request, self.base(request)))
        if request.path == "/login":
            return await self.login(request, session)
        self.log(request, session)
        if request.path == "/download":
            return reply("200 OK", b"Quellar TV demo: no newer application here.\n", "text/plain")
        if len(parts) == 2 and parts[0] in PICTURES:
            name, dot, extension = parts[1].rpartition(".")
            wanted, content_type = PICTURES[parts[0]]
            path = self.media_file(parts[0], name, wanted) if dot and extension == wanted else None
            if path:
                with open(path, "rb") as source:
                    return reply("200 OK", source.read(), content_type)
        if len(parts) == 2 and parts[0] == "guide" and parts[1].endswith(".xml"):
            item = parts[1][:-4]
            if item in dict(CHANNELS):
                return reply("200 OK", self.guide(item))
        if len(parts) == 2 and parts[0] == "streams" and parts[1].endswith(".xs"):
            path = self.media_file("streams", parts[1][:-3], "xs")
            failed = self.fault_reply("stream-status")
            if path and failed:
                return failed
            if path:
                return await self.stream(request, path, session, reader, writer)
        return reply("404 Not Found", b"", "text/plain")

    def stream_stop(self, wanted):
        """How many bytes of the body a stalled or cut stream sends: the fault's offset counts from
        the start of the file, so a range asked after the stall or the cut gets nothing either."""
        offset = self.options.faults.get("stream-stall", self.options.faults.get("stream-cut"))
        if offset is None:
            return -1
        first = int(wanted[len("bytes="):].split("-")[0]) if wanted is not None else 0
        return max(0, offset - first)

    async def stream(self, request, path, session, reader, writer):
        if path not in self.streams:
            with open(path, "rb") as source:
                self.streams[path] = source.read()
        data = self.streams[path]
        if request.method == "HEAD":
            return reply("200 OK", data, "application/octet-stream")
        # A film has a length and can be sought in; a channel is live: no length, no ranges.
        film = any(name == "film" for name, _ in request.query)
        wanted = request.header("Range") if film else None
        if wanted is not None and not re.match(r"^bytes=[0-9]+-[0-9]*$", wanted):
            return reply("416 Range Not Satisfiable", b"", "text/plain")
        if wanted is not None and int(wanted[len("bytes="):].split("-")[0]) >= len(data):
            return reply("416 Range Not Satisfiable", b"", "text/plain",
                         (("Content-Range", "bytes */%d" % len(data)),))
        options = types.SimpleNamespace(field=["X-Duration: %d" % (STREAM_SECONDS * 1000)] if film else [], rate=0,
                                        stop_after=self.stream_stop(wanted), cut="stream-cut" in self.options.faults,
                                        ranges=film)

        def control(head):
            control_request = parse_head(head, request.port)
            if control_request:
                self.log(control_request, session, control=True)

        head = "%s %s HTTP/1.1\r\n%s\r\n" % (request.method, request.path,
                                             "".join("%s: %s\r\n" % field for field in request.headers))
        await xserver.send_stream(reader, writer, head, data, options, control)
        return None

    async def handle(self, reader, writer, port):
        try:
            head = await xserver.read_head(reader)
            if head is None:
                return
            request = parse_head(head, port)
            if request is None:
                writer.write(reply("400 Bad Request", b"", "text/plain"))
            else:
                answer = await self.answer(request, reader, writer)
                if answer is not None:
                    writer.write(answer if request.method == "GET" else answer.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n")
            await writer.drain()
        except (ConnectionError, asyncio.TimeoutError):
            pass
        finally:
            writer.close()


def parse_options(argv):
    parser = argparse.ArgumentParser(description="The demo TV service on 127.0.0.1.")
    parser.add_argument("--ports", default=",".join(str(p) for p in DEFAULT_PORTS))
    parser.add_argument("--media", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                        "build", "demo", "media"))
    parser.add_argument("--log")
    parser.add_argument("--user", default="qtv")
    parser.add_argument("--no-login", action="store_true")
    parser.add_argument("--login-code", type=int)
    parser.add_argument("--slow-login", type=int, default=0)
    parser.add_argument("--update", choices=["required", "offer"])
    parser.add_argument("--balancer", type=int)
    parser.add_argument("--scheme", choices=["xttpt", "xttpo"], default="xttpt")
    parser.add_argument("--fault", action="append", default=[])
    options = parser.parse_args(argv)
    options.faults = {}
    for fault in options.fault:
        kind, _, value = fault.partition("=")
        if FAULTS.get(kind) == "flag" and not value:
            options.faults[kind] = True
            continue
        if kind not in FAULTS or FAULTS[kind] == "flag" or not value.isdigit():
            parser.error("--fault takes one of %s, with a number where it counts or names a status"
                         % ", ".join(sorted(FAULTS)))
        number = int(value)
        if FAULTS[kind] == "status" and not 100 <= number <= 599:
            parser.error("--fault %s takes an HTTP status" % kind)
        options.faults[kind] = number
    try:
        options.ports = [int(p) for p in options.ports.split(",")]
    except ValueError:
        parser.error("--ports takes numbers separated by commas")
    if not options.ports or any(p < 0 or p > 65535 for p in options.ports):
        parser.error("--ports takes port numbers")
    if options.balancer is not None and not 0 < options.balancer < 65536:
        parser.error("--balancer takes a port number")
    return options


async def serve(options):
    service = DemoService(options)
    servers = []
    for port in options.ports:
        try:
            server = await asyncio.start_server(
                lambda r, w: service.handle(r, w, w.get_extra_info("sockname")[1]), "127.0.0.1", port)
        except OSError as error:
            print("demo service: cannot listen on 127.0.0.1:%d: %s" % (port, error.strerror), file=sys.stderr)
            return 1
        servers.append(server)
    ports = [server.sockets[0].getsockname()[1] for server in servers]
    print("ready port %s" % " ".join(str(p) for p in ports), flush=True)
    await asyncio.gather(*(server.serve_forever() for server in servers))
    return 0


def main(argv=None):
    options = parse_options(argv)
    try:
        return asyncio.run(serve(options))
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(main())
