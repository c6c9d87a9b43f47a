#!/usr/bin/env python3
"""The X-streaming test server: standard library only, asyncio, 127.0.0.1, a port the kernel picks
(printed as "port N"). Every request gets a 200 whose body is the stream file; the reply carries
the fields given with --field. While the body goes out the server keeps reading the connection and
records every control request the client writes on it. GET /_log answers all records as JSON
(each one the request's head as text, with its connection number) and is itself not recorded.

Options:
  --file PATH        the X-stream to send
  --field "N: V"     a reply field (repeatable)
  --rate N           at most N bytes per second (0: as fast as the socket takes them)
  --stop-after N     send only the first N bytes, then keep the connection open and silent
  --cut              with --stop-after: close the connection after those bytes instead
  --ranges           a stored file: "Content-Length" and "Accept-Ranges: bytes", and a Range
                     "bytes=A-B" or "bytes=A-" answered with a 206 and its "Content-Range"
A request carrying "X-Start" is answered with that field echoed, so a test sees it was honoured.
"""
import argparse
import asyncio
import json
import sys

RECORDS = []
CONNECTIONS = [0]


async def read_head(reader):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        return None
    return head.decode("latin-1")


def header_value(head, name):
    for line in head.split("\r\n")[1:]:
        if ":" in line:
            key, value = line.split(":", 1)
            if key.strip().lower() == name.lower():
                return value.strip()
    return None


async def record_controls(reader, record):
    while True:
        head = await read_head(reader)
        if head is None:
            return
        record(head)


def byte_range(head, size):
    wanted = header_value(head, "Range")
    if not wanted or not wanted.startswith("bytes="):
        return None
    first, _, last = wanted[len("bytes="):].partition("-")
    first = int(first)
    last = int(last) if last else size - 1
    return first, min(last, size - 1)


async def send_body(writer, data, options):
    chunk = 16384
    sent = 0
    limit = len(data) if options.stop_after < 0 else min(options.stop_after, len(data))
    loop = asyncio.get_running_loop()
    start = loop.time()
    while sent < limit:
        piece = data[sent:min(limit, sent + chunk)]
        writer.write(piece)
        await writer.drain()
        sent += len(piece)
        if options.rate > 0:
            due = start + sent / options.rate
            delay = due - loop.time()
            if delay > 0:
                await asyncio.sleep(delay)


async def handle(reader, writer, data, options):
    CONNECTIONS[0] += 1
    connection = CONNECTIONS[0]
    try:
        head = await read_head(reader)
        if head is None:
            return
        if head.startswith("GET /_log "):
            body = json.dumps(RECORDS).encode()
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(body) + body)
            await writer.drain()
            return
        RECORDS.append({"connection": connection, "head": head})
        await send_stream(reader, writer, head, data, options,
                          lambda control: RECORDS.append({"connection": connection, "head": control}))
    except (ConnectionError, asyncio.TimeoutError):
        pass
    finally:
        writer.close()


async def send_stream(reader, writer, head, data, options, record):
    """Answers one X-streaming request whose head has been read: the reply fields, then `data` (or
    the range asked for), while `record` gets the head of every control request the client writes
    on the connection meanwhile. `options` holds field, rate, stop_after, cut and ranges as above; the
    caller closes the writer. The demo TV service streams through this too."""
    fields = "".join(field + "\r\n" for field in options.field)
    start = header_value(head, "X-Start")
    if start is not None:
        fields += "X-Start: %s\r\n" % start
    status = "200 OK"
    body = data
    if options.ranges:
        wanted = byte_range(head, len(data))
        if wanted is not None:
            status = "206 Partial Content"
            body = data[wanted[0]:wanted[1] + 1]
            fields += "Content-Range: bytes %d-%d/%d\r\n" % (wanted[0], wanted[1], len(data))
        fields += "Accept-Ranges: bytes\r\nContent-Length: %d\r\n" % len(body)
    writer.write(("HTTP/1.1 %s\r\nContent-Type: application/octet-stream\r\n%s\r\n" % (status, fields)).encode("latin-1"))
    await writer.drain()
    controls = asyncio.ensure_future(record_controls(reader, record))
    await send_body(writer, body, options)
    if options.cut:
        # The connection ends short of the body, as a dropped link ends it.
        controls.cancel()
        return
    if options.stop_after < 0:
        # The end of the body is the end of the stream; control requests may still come.
        writer.write_eof()
    await controls


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", required=True)
    parser.add_argument("--field", action="append", default=[])
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--stop-after", type=int, default=-1)
    parser.add_argument("--ranges", action="store_true")
    parser.add_argument("--cut", action="store_true")
    options = parser.parse_args()
    with open(options.file, "rb") as source:
        data = source.read()
    server = await asyncio.start_server(lambda r, w: handle(r, w, data, options), "127.0.0.1", 0)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
