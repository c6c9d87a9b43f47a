#!/usr/bin/env python3
"""Makes the seeds of fuzz/net/RudpDatagramFuzz.cpp: short conversations in the reliable-UDP wire
format (handshake records, data datagrams with chunks, parity datagrams, acknowledgements, a close
record), framed as the entry point reads them. Run from anywhere; it writes into
fuzz/net/corpus/RudpDatagram/. Seeds it does not make are fuzz findings kept as found
(acknowledgement-span-past-the-last-number: an in-order point plus span past the largest number)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "corpus", "RudpDatagram")
PROTOCOL = 0x51554C5255445031
DEFAULTS = [1372, 0, 200, 10, 200, 300, 100, 6000, 10000, 1000, 0x40000, 200, 1000]


def record(kind, parity=0, port=4000):
    words = list(DEFAULTS)
    words[1] = parity
    head = struct.pack("<IIQQIIHH", kind, 0, PROTOCOL, 0, 0x0100007F, 0, port, 0)
    return head + struct.pack("<13I", *words)


def chunk(data, first=True, last=True):
    return struct.pack("<H", len(data) | (0x4000 if first else 0) | (0x8000 if last else 0)) + data


def message(number, data, reliable=True, previous=0):
    return struct.pack("<II", number | (0x80000000 if reliable else 0), previous) + data


def datagram(sequence, payload, index=0, parity=False):
    return struct.pack("<I", sequence | index << 24 | (0x800000 if parity else 0)) + payload


def ack(highest, point, span, missing):
    return struct.pack("<IIBB", highest, point | 0x80000000, span, len(missing)) + bytes(missing) + bytes(7)


def piece(whole, offset, length):
    """A piece of a resent message: one chunk, the terminating chunk header, then the piece's name."""
    flags = (0x4000 if offset == 0 else 0) | (0x8000 if offset + length == len(whole) else 0)
    head = struct.pack("<H", length | flags)
    name = struct.pack("<IIII", 0x31505251, struct.unpack_from("<I", whole)[0], offset, len(whole))
    return head + whole[offset:offset + length] + b"\x00\xc0" + name


def frame(flags, datagrams):
    out = bytes([flags])
    for data, second in datagrams:
        out += struct.pack("<H", len(data) | (0x8000 if second else 0)) + data
    return out


def xor(blocks, size):
    result = bytearray(size)
    for block in blocks:
        for i, byte in enumerate(block):
            result[i] ^= byte
    return bytes(result)


def main():
    os.makedirs(FOLDER, exist_ok=True)
    seeds = {}
    data = [datagram(i, chunk(message(i, b"m%d" % i, previous=max(i - 1, 0))) + b"\x00\xc0") for i in range(4)]
    seeds["connected-in-order"] = frame(0, [(d, False) for d in data])
    seeds["connected-reordered-duplicated"] = frame(4, [(data[0], False), (data[2], False), (data[2], True),
                                                        (data[1], False), (data[3], False)])
    payloads = [d[4:] for d in data]
    parity = datagram(4, xor(payloads, 1368), index=4, parity=True)
    grouped = [datagram(i, payloads[i], index=i) for i in range(4)]
    seeds["parity-rebuild"] = frame(2, [(grouped[0], False), (grouped[2], False), (grouped[3], False), (parity, False)])
    secondary = datagram(0, chunk(ack(2, 0, 2, [1])) + b"\x00\xc0", index=0x7F)
    seeds["acknowledgement"] = frame(0, [(data[0], False), (secondary, False)])
    long_message = message(0, b"L" * 2000)
    split = [datagram(0, chunk(long_message[:1366], True, False)), datagram(1, chunk(long_message[1366:], False, True))]
    seeds["two-chunk-message"] = frame(0, [(d, False) for d in split])
    seeds["listener-handshake"] = frame(1, [(record(0x80000001), False), (record(0x80000001), False),
                                            (record(0x80000001, parity=4, port=4001), True), (data[0], False),
                                            (record(0x80000002), False)])
    seeds["close"] = frame(0, [(data[0], False), (record(0x80000002), False)])
    # The second datagram of a long message cut short in transit, then the rest of the stream.
    seeds["truncated-datagram"] = frame(0, [(split[0], False), (split[1][:300], False), (data[1], False)])
    # Datagrams from the peer's address with numbers far outside its window, among real ones.
    spoofed = [datagram((0x400000 + 977 * i) & 0x7FFFFF, chunk(message(0x7FFFFF00 + i, b"forged"))) for i in range(4)]
    seeds["spoofed-numbers"] = frame(4, [(data[0], False), (spoofed[0], False), (spoofed[1], True), (data[1], False),
                                         (spoofed[2], False), (data[2], False), (spoofed[3], False), (data[3], False)])
    # A long message resent in named pieces twice, each time with another piece lost, one piece
    # cut inside its name and one whose name lies about its place.
    resent = message(0, b"R" * 3000)
    named = [piece(resent, offset, min(1348, len(resent) - offset)) for offset in range(0, len(resent), 1348)]
    sent = [datagram(i, p, index=0x7F) for i, p in enumerate(named + named)]
    lying = datagram(6, named[1][:-8] + struct.pack("<II", 5, len(resent)), index=0x7F)
    seeds["resent-in-named-chunks"] = frame(4, [(sent[0], False), (sent[2], False), (sent[3][:1360], False), (sent[4], False),
                                       (lying, False), (lying, True)])
    for name, seed in seeds.items():
        with open(os.path.join(FOLDER, name), "wb") as out:
            out.write(seed)


if __name__ == "__main__":
    main()
