#!/usr/bin/env python3
"""A TV service for the catalogue and login tests: standard library only, 127.0.0.1, a
port the kernel picks (printed as "port N"). It serves the files of a folder and prints one line
per request, "GET <port> <path and query>", before answering it.

Usage: catalogue_httpd.py FOLDER [DELAY_SECONDS]
DELAY_SECONDS holds every answer back that long; a client that closes the connection meanwhile is
answered nothing, and "closed <path>" is printed. A file NAME.status beside NAME ("503", or
"302 LOCATION") makes the answer for NAME that status, empty, with that Location.
"""
import os
import select
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
DELAY = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        print("GET %d %s" % (self.server.server_address[1], self.path), flush=True)
        if DELAY and self.client_left(DELAY):
            print("closed %s" % self.path.split("?", 1)[0], flush=True)
            self.close_connection = True
            return
        name = os.path.normpath(self.path.split("?", 1)[0]).lstrip("/")
        full = os.path.join(FOLDER, name)
        if ".." not in name and os.path.isfile(full + ".status"):
            with open(full + ".status") as status:
                fields = status.read().split()
            self.send_response(int(fields[0]))
            if len(fields) > 1:
                self.send_header("Location", fields[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if ".." in name or not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(full, "rb") as source:
            body = source.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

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

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
