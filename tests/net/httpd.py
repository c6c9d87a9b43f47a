#!/usr/bin/env python3
"""The HTTP/1.1 test server of the network tests: standard library only, 127.0.0.1, a port the
kernel picks (printed as "port N"). It records every request line and header it receives and
counts connections; GET /_log answers them as JSON and is itself neither recorded nor counted.

Routes:
  /echo            JSON of the method, path, headers (in order) and body received
  /bytes/N         N bytes of a repeating pattern
  /once/N          N bytes, then the server closes the connection
  /fault/NAME      raw bytes on the socket: status-bare, status-short, status-letter, no-colon,
                   high-bytes, long-line, big-head, close-mid-head, stall, stall-extra-answer (a second
                   answer nobody asked for, on an open connection), and the body faults
                   close-mid-body, stall-body, stall-before-body, huge-length, chunk-huge, chunk-bad, chunk-ext,
                   gzip-truncated, gzip-bomb (100 MiB of zeros), chunk-cut
  /interim/NAME    interim answers ahead of the final one: continue, early-hints; switching is a
                   101 and nothing after it
  /status/N        status N with a short body and no Location
  /close/N         N bytes with "Connection: close"
  /quiet/N         N bytes, then the connection is closed without saying so
  /late/N          N bytes; the connection stays open until the next request arrives on it, which
                   is closed unanswered (a server's close crossing that request)
  /empty/204, /empty/0   a 204, and a 200 with "Content-Length: 0"
  /cookie/NAME/V   sets cookie NAME=V (with attributes)
  /gzip/N          N lines of text, gzip-encoded, in chunked transfer; /text/N the same text plain
  /chain/N         302 to /chain/N+1, without end
  /a/tonext, /     302 with Location "/next"; /a/torel 302 with Location "c"; /a/tobad 302
                   with Location "x://nowhere" and a body
  /next, /a/c      200 "arrived"
  /seek/...        the seek stream's routes (see seek_route)
  /fs/...          the file-system driver's routes (see fs_route)
Every record holds the connection number and the sha256 of the request body.
"""
import gzip
import hashlib
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
REQUESTS = []
CONNECTIONS = [0]
CLOSED = [0]


def pattern(size):
    unit = bytes(range(256))
    return (unit * (size // 256 + 1))[:size]


FAULTS = {
    "status-bare": b"HTTP/1.1\r\n\r\n",
    "status-short": b"HTTP/1.1 20\r\n\r\n",
    "status-letter": b"HTTP/1.1 2x0 OK\r\n\r\n",
    "no-colon": b"HTTP/1.1 200 OK\r\nNoColonHere\r\nContent-Length: 0\r\n\r\n",
    "high-bytes": b"HTTP/1.1 200 OK\r\nX-Odd: a\x00b\x80c\xe9d\xff\r\nContent-Length: 0\r\n\r\n",
    "long-line": b"HTTP/1.1 200 OK\r\nX-Long: " + b"a" * 70000 + b"\r\nContent-Length: 0\r\n\r\n",
    "big-head": b"HTTP/1.1 200 OK\r\n" + b"".join(b"X-Field-%05d: %s\r\n" % (i, b"v" * 80) for i in range(1100))
    + b"Content-Length: 0\r\n\r\n",
    "close-mid-head": b"HTTP/1.1 200 OK\r\nContent-Type: text/pl",
    "stall": b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n",
    "stall-extra-answer": b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" * 2,
}


def text_lines(count):
    return b"".join(b"line %06d of the test text\n" % i for i in range(count))


def chunked(body, piece=1000):
    out = b""
    for i in range(0, len(body), piece):
        out += b"%x\r\n" % len(body[i:i + piece]) + body[i:i + piece] + b"\r\n"
    return out + b"0\r\n\r\n"


HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
CHUNKED = HEAD + b"Transfer-Encoding: chunked\r\n"
BOMB = []


def gzip_bomb():
    if not BOMB:
        BOMB.append(gzip.compress(bytes(100 * 1024 * 1024), compresslevel=1))
    return BOMB[0]


BODY_FAULTS = {
    "close-mid-body": lambda: HEAD + b"Content-Length: 100\r\n\r\n" + b"x" * 40,
    "stall-body": lambda: HEAD + b"Content-Length: 100\r\n\r\n" + b"x" * 40,
    # A seekable file's answer whose bytes never come.
    "stall-before-body": lambda: HEAD + b"Accept-Ranges: bytes\r\nContent-Length: 100000\r\n\r\n",
    "huge-length": lambda: HEAD + b"Content-Length: 4294967396\r\n\r\n" + b"x" * 100,
    "chunk-huge": lambda: CHUNKED + b"\r\n80000000\r\n" + b"x" * 100,
    "chunk-bad": lambda: CHUNKED + b"\r\nzz\r\n" + b"x" * 100,
    "chunk-negative": lambda: CHUNKED + b"\r\n-10\r\n" + b"x" * 100,
    # A chunk of 1000 bytes of which 500 arrive.
    "chunk-cut": lambda: CHUNKED + b"\r\n3e8\r\n" + b"x" * 500,
    "chunk-ext": lambda: CHUNKED + b"\r\n1a;name=cafe\r\n" + b"y" * 26 + b"\r\n0\r\n\r\n",
    "gzip-truncated": lambda: CHUNKED + b"Content-Encoding: gzip\r\n\r\n"
    + chunked(gzip.compress(text_lines(2000))[:-20]),
    "gzip-bomb": lambda: CHUNKED + b"Content-Encoding: gzip\r\n\r\n" + chunked(gzip_bomb(), 65536),
}


FINAL = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\narrived"
INTERIM = {
    "continue": b"HTTP/1.1 100 Continue\r\n\r\n" + FINAL,
    "early-hints": b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
    b"HTTP/1.1 102 Processing\r\n\r\n" + FINAL,
    "switching": b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
}


def seek_replies(port):
    """Raw replies of /seek/reply/NAME; the connection stays open after them, so a reader has
    to find the end of the body from its framing."""
    partial = b"HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
    chunked_head = CHUNKED + b"\r\n"
    return {
        "partial": [partial + b"Content-Range: bytes 100-199/1000\r\nContent-Length: 100\r\n\r\n"
                    + pattern(1000)[100:200]],
        "reversed": [partial + b"Content-Range: bytes 199-100/1000\r\nContent-Length: 100\r\n\r\n" + b"x" * 100],
        "malformed": [partial + b"Content-Range: bytes 1x-2/1000\r\nContent-Length: 2\r\n\r\nxx"],
        "total-below": [partial + b"Content-Range: bytes 0-9/5\r\nContent-Length: 10\r\n\r\n" + b"x" * 10],
        "overflow": [partial + b"Content-Range: bytes 0-99999999999999999999/*\r\nContent-Length: 2\r\n\r\nxx"],
        "unknown-total": [partial + b"Content-Range: bytes 10-19/*\r\nContent-Length: 10\r\n\r\n"
                          + pattern(20)[10:]],
        "two-chunks": [chunked_head + b"10\r\n" + pattern(16) + b"\r\n5\r\n" + pattern(21)[16:] + b"\r\n0\r\n\r\n"],
        # The size line "1a;name=cafe" arrives as "1" and, 50 ms later, the rest.
        "split-chunk": [chunked_head + b"1", b"a;name=cafe\r\n" + pattern(26) + b"\r\n0\r\n\r\n"],
        "bad-chunk": [chunked_head + b"4\r\nabcd\r\nzz\r\n" + b"x" * 20],
        "huge-chunk": [chunked_head + b"80000000\r\n" + b"x" * 20],
        "chunk-no-crlf": [chunked_head + b"4\r\nabcdXY5\r\nfghij\r\n0\r\n\r\n"],
        "no-content": [b"HTTP/1.1 204 No Content\r\n\r\n"],
        "relative": [b"HTTP/1.1 302 Found\r\nLocation: ../file/20\r\nContent-Length: 0\r\n\r\n"],
        "root-relative": [b"HTTP/1.1 303 See Other\r\nLocation: /seek/file/30\r\nContent-Length: 0\r\n\r\n"],
        "secrets": [b"HTTP/1.1 302 Found\r\nSet-Cookie: session=hush-cookie; Path=/\r\n"
                    b"Location: http://127.0.0.1:%d/seek/file/10?sessionid=hush-session&x=1\r\n"
                    b"Content-Length: 0\r\n\r\n" % port],
    }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.counted = False
        self.connection = 0

    def log_message(self, *args):
        pass

    def record(self, body):
        if self.path == "/_log":
            return
        with LOCK:
            if not self.counted:
                self.counted = True
                CONNECTIONS[0] += 1
                self.connection = CONNECTIONS[0]
            REQUESTS.append({"line": self.requestline, "headers": [[k, v] for k, v in self.headers.items()],
                             "connection": self.connection, "sha256": hashlib.sha256(body).hexdigest(),
                             "length": len(body)})

    def send_bytes(self, body, content_type="application/octet-stream", close=False):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        if close:
            self.close_connection = True

    def send_chunked(self, body, headers=()):
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.write(chunked(body))
        self.wfile.flush()

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)
        self.wfile.flush()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def fs_route(self, parts):
        """/fs/up           200 "stored" for any method (the record keeps the body's hash)
           /fs/late/MS/N    N bytes after a pause of MS milliseconds before the head"""
        if parts[1] == "up" and len(parts) == 2:
            self.answer(200, b"stored")
        elif parts[1] == "late" and len(parts) == 4 and parts[2].isdigit() and parts[3].isdigit():
            time.sleep(int(parts[2]) / 1000.0)
            self.send_bytes(pattern(int(parts[3])))
        else:
            self.send_error(404)

    def seek_route(self, parts):
        """/seek/file/N      N bytes with "Accept-Ranges: bytes"; a Range "bytes=A-" or "bytes=A-B"
                             gets a 206 with its Content-Range, one outside the file a 416
           /seek/unsized/N   the same, but the whole file comes without its length, ended by
                             closing the connection
           /seek/hops/K      K 302s in a row (K > 0) with absolute Locations, the last to
                             /seek/file/1000
           /seek/reply/NAME  a raw reply of seek_replies, in pieces 50 ms apart"""
        port = self.server.server_address[1]
        if parts[1] in ("file", "unsized") and len(parts) == 3 and parts[2].isdigit():
            data = pattern(int(parts[2]))
            wanted = self.headers.get("Range")
            if wanted is None and parts[1] == "unsized":
                self.send_response(200)
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()
                self.close_connection = True
                return
            if wanted is None:
                self.answer(200, data, [("Accept-Ranges", "bytes"), ("Content-Type", "application/octet-stream")])
                return
            first, _, last = wanted[len("bytes="):].partition("-")
            valid = wanted.startswith("bytes=") and first.isdigit() and (last.isdigit() or not last)
            first = int(first) if valid else 0
            last = int(last) if valid and last else len(data) - 1
            if not valid or first > last or first >= len(data):
                self.answer(416, b"", [("Content-Range", "bytes */%d" % len(data))])
                return
            last = min(last, len(data) - 1)
            self.answer(206, data[first:last + 1], [("Accept-Ranges", "bytes"),
                                                    ("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))])
        elif parts[1] == "hops" and len(parts) == 3 and parts[2].isdigit():
            hops = int(parts[2])
            target = "/seek/hops/%d" % (hops - 1) if hops > 1 else "/seek/file/1000"
            self.answer(302, b"", [("Location", "http://127.0.0.1:%d%s" % (port, target))])
        elif parts[1] == "reply" and len(parts) == 3 and parts[2] in seek_replies(port):
            for i, piece in enumerate(seek_replies(port)[parts[2]]):
                if i:
                    time.sleep(0.05)
                self.wfile.write(piece)
                self.wfile.flush()
            time.sleep(5)
            self.close_connection = True
        else:
            self.send_error(404)

    def route(self):
        body = self.read_body()
        self.record(body)
        parts = self.path.split("?")[0].strip("/").split("/")
        if parts[0] == "_log":
            with LOCK:
                answer = {"connections": CONNECTIONS[0], "closed": CLOSED[0], "requests": REQUESTS}
            self.send_bytes(json.dumps(answer).encode(), "application/json")
        elif parts[0] == "echo":
            answer = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                      "body": body.decode("latin-1")}
            self.send_bytes(json.dumps(answer).encode(), "application/json")
        elif parts[0] in ("bytes", "once") and len(parts) == 2 and parts[1].isdigit():
            self.send_bytes(pattern(int(parts[1])), close=parts[0] == "once")
        elif parts[0] == "fault" and len(parts) == 2 and (parts[1] in FAULTS or parts[1] in BODY_FAULTS):
            self.wfile.write(FAULTS[parts[1]] if parts[1] in FAULTS else BODY_FAULTS[parts[1]]())
            self.wfile.flush()
            if parts[1].startswith("stall"):
                time.sleep(30)
            self.close_connection = True
        elif parts[0] == "interim" and len(parts) == 2 and parts[1] in INTERIM:
            # The connection stays open after a final answer, for the next request on it.
            self.wfile.write(INTERIM[parts[1]])
            self.wfile.flush()
            self.close_connection = parts[1] == "switching"
        elif parts[0] == "status" and len(parts) == 2 and parts[1].isdigit():
            self.answer(int(parts[1]), b"status page")
        elif parts[0] == "close" and len(parts) == 2 and parts[1].isdigit():
            self.send_bytes(pattern(int(parts[1])), close=True)
        elif parts[0] == "quiet" and len(parts) == 2 and parts[1].isdigit():
            self.send_bytes(pattern(int(parts[1])))
            self.close_connection = True
        elif parts[0] == "late" and len(parts) == 2 and parts[1].isdigit():
            self.send_bytes(pattern(int(parts[1])))
            self.request.settimeout(60)
            try:
                self.rfile.readline()
            except OSError:
                pass
            self.close_connection = True
        elif parts[0] == "empty" and len(parts) == 2:
            self.answer(204 if parts[1] == "204" else 200)
        elif parts[0] == "cookie" and len(parts) == 3:
            self.answer(200, b"ok", [("Set-Cookie", "%s=%s; Path=/; Domain=127.0.0.1" % (parts[1], parts[2]))])
        elif parts[0] in ("gzip", "text") and len(parts) == 2 and parts[1].isdigit():
            data = text_lines(int(parts[1]))
            if parts[0] == "text":
                self.send_bytes(data, "text/plain")
            else:
                self.send_chunked(gzip.compress(data), [("Content-Encoding", "gzip")])
        elif parts[0] == "chain" and len(parts) == 2 and parts[1].isdigit():
            self.answer(302, b"", [("Location", "/chain/%d" % (int(parts[1]) + 1))])
        elif self.path in ("/", "/a/tonext"):
            self.answer(302, b"", [("Location", "/next")])
        elif self.path == "/a/torel":
            self.answer(302, b"", [("Location", "c")])
        elif self.path == "/a/tobad":
            self.answer(302, b"moved", [("Location", "x://nowhere")])
        elif parts[0] == "seek" and len(parts) >= 2:
            self.seek_route(parts)
        elif parts[0] == "fs" and len(parts) >= 2:
            self.fs_route(parts)
        elif self.path in ("/next", "/a/c"):
            self.answer(200, b"arrived")
        else:
            self.send_error(404)

    do_GET = route
    do_POST = route
    do_HEAD = route


class Server(ThreadingHTTPServer):
    def shutdown_request(self, request):
        super().shutdown_request(request)
        with LOCK:
            CLOSED[0] += 1


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
