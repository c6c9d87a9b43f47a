#!/usr/bin/env python3
"""Makes the seeds of the HTTP fuzz entry points: response heads captured from the test server
(tests/net/httpd.py, its fault routes included), request heads captured from curl, and a few
hostile request heads. Run from anywhere; it writes into fuzz/net/corpus/."""
import os
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")


def save(entry, name, data):
    folder = os.path.join(CORPUS, entry)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def fetch(port, path, timeout=2.0, fields=b""):
    with socket.create_connection(("127.0.0.1", port)) as conn:
        conn.settimeout(timeout)
        conn.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n%s\r\n" % (path.encode(), fields))
        data = b""
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        return data


def capture_curl(args):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        curl = subprocess.Popen(["curl", "-s", "-m", "3"] + [a.replace("PORT", str(port)) for a in args])
        conn, _ = listener.accept()
        conn.settimeout(3)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        conn.close()
        curl.wait()
        return data


def main():
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "net", "httpd.py")], stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline().split()[1])
        responses = {
            "bytes-16": "/bytes/16",
            "echo": "/echo",
            "not-found": "/missing",
        }
        # Heads past the 64 KiB limits are the unit tests' (HttpMessageTest): seeds stay a few KB,
        # small enough for the mutator, and reach the same field code with a long line and many fields.
        for name in ("status-bare", "status-short", "status-letter", "no-colon", "high-bytes", "close-mid-head"):
            responses["fault-" + name] = "/fault/" + name
        captured = {}
        for name, path in responses.items():
            captured[name] = fetch(port, path)
            save("HttpResponse", name, captured[name])
            save("HttpSession", name, captured[name])
        for name, head in (("long-field", b"X-Long: " + b"a" * 2000 + b"\r\n"),
                           ("many-fields", b"".join(b"X-Field-%05d: %s\r\n" % (i, b"v" * 40) for i in range(40)))):
            data = b"HTTP/1.1 200 OK\r\n" + head + b"Content-Length: 0\r\n\r\n"
            save("HttpResponse", name, data)
            save("HttpSession", name, data)
        save("HttpResponse", "fault-stall", fetch(port, "/fault/stall", timeout=0.5))
        save("HttpSession", "two-responses", captured["bytes-16"] + captured["echo"])
        save("HttpSession", "interim", fetch(port, "/interim/early-hints", timeout=0.5) + captured["bytes-16"])
        client = {
            "content-length": "/bytes/16",
            "gzip-chunked": "/gzip/40",
            "chunk-extension": "/fault/chunk-ext",
            "redirect": "/a/tonext",
            "cookie": "/cookie/a/1",
            "no-content": "/empty/204",
            "status-404": "/status/404",
            "interim-continue": "/interim/continue",
            "interim-switching": "/interim/switching",
        }
        for name, path in client.items():
            save("HttpClient", name, fetch(port, path))
        # The seek stream's replies; the raw ones keep the connection open, so they are cut by
        # a short time-out.
        seek = {
            "file": ("/seek/file/300", b""),
            "range": ("/seek/file/1000", b"Range: bytes=500-\r\n"),
            "range-length": ("/seek/file/1000", b"Range: bytes=100-199\r\n"),
            "redirect": ("/seek/hops/1", b""),
            "cookie": ("/cookie/a/1", b""),
            "status-503": ("/status/503", b""),
            "interim-early-hints": ("/interim/early-hints", b""),
            "cut-length": ("/fault/close-mid-body", b""),
            "cut-chunk": ("/fault/chunk-cut", b""),
        }
        for name, (path, fields) in seek.items():
            save("HttpSeekStream", name, fetch(port, path, fields=fields))
        for name in ("partial", "unknown-total", "reversed", "two-chunks", "split-chunk", "bad-chunk",
                     "chunk-no-crlf", "no-content", "relative"):
            save("HttpSeekStream", "reply-" + name, fetch(port, "/seek/reply/" + name, timeout=0.5))
        save("HttpSeekStream", "chunk-extension", fetch(port, "/fault/chunk-ext"))
        ranges = set()
        for name in os.listdir(os.path.join(CORPUS, "HttpSeekStream")):
            with open(os.path.join(CORPUS, "HttpSeekStream", name), "rb") as seed:
                for line in seed.read().split(b"\r\n\r\n")[0].split(b"\r\n"):
                    if line.lower().startswith(b"content-range: "):
                        ranges.add(line[len(b"content-range: "):])
        for i, value in enumerate(sorted(ranges)):
            save("ContentRange", "captured-%d" % i, value)
    finally:
        server.kill()
        server.wait()

    save("HttpRequest", "curl-get", capture_curl(["http://127.0.0.1:PORT/a/b?x=1"]))
    save("HttpRequest", "curl-post", capture_curl(["-d", "a=1&b=%C3%A9", "http://127.0.0.1:PORT/form"]))
    save("HttpRequest", "curl-absolute", capture_curl(["--path-as-is", "-x", "http://127.0.0.1:PORT", "http://host.invalid/a/../b"]))
    save("HttpRequest", "one-space", b"GET /only-one-space\r\nHost: a\r\n\r\n")
    save("HttpRequest", "long-target", b"GET /" + b"a" * 2000 + b" HTTP/1.1\r\n\r\n")
    for name, value in (("huge", b"bytes 0-99999999999999999999/*"),
                        ("largest", b"bytes 0-9223372036854775806/9223372036854775807"), ("unit", b"items 0-1/2")):
        save("ContentRange", name, value)
    save("HttpRequest", "high-bytes", b"GET /%41\xe9\x00/..%2e HTTP/1.1\r\nX: \x80\xff\r\nNoColon\r\n\r\n")
    async_seeds()


def async_seeds():
    """HttpAsync's seeds: a byte choosing the route (0 asynchronous "http://", 1 the same under
    mode bit 2, 2 "httpt://", 3 "httpt://" deferred; +4 seeks back after reading) before a reply
    saved above."""
    for name, route, source in (("async-length", 0, "HttpClient/content-length"),
                                ("async-gzip-seek", 4, "HttpClient/gzip-chunked"),
                                ("async-interim", 0, "HttpClient/interim-continue"),
                                ("async-redirect", 0, "HttpClient/redirect"),
                                ("async-only-success-404", 1, "HttpClient/status-404"),
                                ("async-no-content", 1, "HttpClient/no-content"),
                                ("seek-file", 6, "HttpSeekStream/file"),
                                ("seek-range", 2, "HttpSeekStream/range-length"),
                                ("seek-cut-chunk", 2, "HttpSeekStream/cut-chunk"),
                                ("deferred-two-chunks", 3, "HttpSeekStream/reply-two-chunks"),
                                ("deferred-cut-length", 7, "HttpSeekStream/cut-length")):
        with open(os.path.join(CORPUS, source), "rb") as reply:
            save("HttpAsync", name, bytes([route]) + reply.read())


if __name__ == "__main__":
    main()
