#!/usr/bin/env python3
"""The HTTP/1.1 test server of the network tests: standard library only, 127.0.0.1, a port the
kernel picks (printed as "port N"). It records every request line and header it receives and
counts connections; GET /_log answers them as JSON and is itself neither recorded nor counted.

Routes:
  /echo            JSON of the method, path, headers (in order) and body received
  /bytes/N         N bytes of a repeating pattern
  /once/N          N bytes, then the server closes the connection
  /fault/NAME      raw bytes on the socket: status-bare, status-short, status-letter, no-colon,
                   high-bytes, long-line, big-head, close-mid-head, stall
"""
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
REQUESTS = []
CONNECTIONS = [0]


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
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.counted = False

    def log_message(self, *args):
        pass

    def record(self):
        if self.path == "/_log":
            return
        with LOCK:
            if not self.counted:
                self.counted = True
                CONNECTIONS[0] += 1
            REQUESTS.append({"line": self.requestline, "headers": [[k, v] for k, v in self.headers.items()]})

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

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def route(self):
        self.record()
        body = self.read_body()
        parts = self.path.split("?")[0].strip("/").split("/")
        if parts[0] == "_log":
            with LOCK:
                answer = {"connections": CONNECTIONS[0], "requests": REQUESTS}
            self.send_bytes(json.dumps(answer).encode(), "application/json")
        elif parts[0] == "echo":
            answer = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                      "body": body.decode("latin-1")}
            self.send_bytes(json.dumps(answer).encode(), "application/json")
        elif parts[0] in ("bytes", "once") and len(parts) == 2 and parts[1].isdigit():
            self.send_bytes(pattern(int(parts[1])), close=parts[0] == "once")
        elif parts[0] == "fault" and len(parts) == 2 and parts[1] in FAULTS:
            self.wfile.write(FAULTS[parts[1]])
            self.wfile.flush()
            if parts[1] == "stall":
                time.sleep(30)
            self.close_connection = True
        else:
            self.send_error(404)

    do_GET = route
    do_POST = route
    do_HEAD = route


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
