#!/usr/bin/env python3
"""A login service that fails in the ways the dialogs page tests need: standard library only,
127.0.0.1, a port the kernel picks (printed as "port N"). It prints one line per request,
"GET <path and query>", before answering it.

Routes:
  /code/N      <login code="N"/>
  /empty       200 with an empty body
  /slow/S      <login code="0"/>, S seconds late; when the client closes the connection first it
               prints "closed <path>" and answers nothing
"""
import select
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        print("GET %s" % self.path, flush=True)
        path = self.path.split("?", 1)[0]
        parts = path.strip("/").split("/")
        if parts[0] == "code" and len(parts) == 2:
            self.answer(b'<login code="%s"/>' % parts[1].encode())
        elif parts == ["empty"]:
            self.answer(b"")
        elif parts[0] == "slow" and len(parts) == 2:
            if self.client_left(float(parts[1])):
                print("closed %s" % path, flush=True)
                self.close_connection = True
                return
            self.answer(b'<login code="0"/>')
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def client_left(self, seconds):
        """Waits up to `seconds`; true when the client closed its side meanwhile."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            readable, _, _ = select.select([self.connection], [], [], left)
            if readable and not self.connection.recv(1, socket.MSG_PEEK):
                return True
            if readable:
                time.sleep(0.05)

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
sys.stdout.flush()
server.serve_forever()
