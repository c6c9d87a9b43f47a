#!/usr/bin/env python3
"""Makes the Vorbis decoder's seeds of setup headers that the integer library takes but cannot
run: the identification and comment headers of the seed st-kind2, then a small setup header of
one kind of fault, then audio packets that reach the residue stage. Before the decoder refused
them, each seed ended the process (a division by zero when synthesis started or at the first
audio packet). Also st-kind2 with a comment header that ends the stream within its packets, as
xs-mux writes it (st-kind2-end). Run from anywhere; it writes into fuzz/codecs/corpus/VorbisDecoder/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus", "VorbisDecoder")


class Bits:
    """Vorbis fields, lowest bit first."""

    def __init__(self):
        self.data = bytearray()
        self.bit = 0

    def put(self, value, count):
        for i in range(count):
            if self.bit % 8 == 0:
                self.data.append(0)
            self.data[-1] |= ((value >> i) & 1) << (self.bit % 8)
            self.bit += 1
        return self

    def take(self, padding=0):
        return bytes(self.data) + bytes(padding)


def setup_header(stage_lookup=1, stage_dimensions=1, floor_type=1, floor0_rate=44100):
    """Book 0 classifies, book 1 is the residue's one stage book and floor 0's book."""
    bits = Bits().put(5, 8)
    for c in b"vorbis":
        bits.put(c, 8)
    bits.put(1, 8)
    bits.put(0x564342, 24).put(1, 16).put(2, 24).put(0, 1).put(0, 1).put(0, 5).put(0, 5).put(0, 4)
    bits.put(0x564342, 24).put(stage_dimensions, 16).put(2, 24).put(0, 1).put(0, 1).put(0, 5).put(0, 5)
    bits.put(stage_lookup, 4)
    if stage_lookup:
        bits.put(0x60000000, 32).put(0x60000000, 32).put(0, 4).put(0, 1)
        if stage_lookup == 2:
            values = 2 * stage_dimensions
        else:
            values = {0: 0, 1: 2}.get(stage_dimensions, 1)
        for _ in range(values):
            bits.put(1, 1)
    bits.put(0, 6).put(0, 16)
    bits.put(0, 6).put(floor_type, 16)
    if floor_type == 0:
        bits.put(1, 8).put(floor0_rate, 16).put(10, 16).put(6, 6).put(10, 8).put(0, 4).put(1, 8)
    else:
        bits.put(0, 5).put(0, 2).put(4, 4)
    bits.put(0, 6).put(0, 16).put(0, 24).put(64, 24).put(15, 24).put(0, 6).put(0, 8).put(1, 3).put(0, 1).put(1, 8)
    bits.put(0, 6).put(0, 16).put(0, 1).put(0, 1).put(0, 2).put(0, 8).put(0, 8).put(0, 8)
    bits.put(0, 6).put(0, 1).put(0, 16).put(0, 16).put(0, 8)
    bits.put(1, 1)
    return bits.take()


def audio_packet(channels=2):
    bits = Bits().put(0, 1)
    for _ in range(channels):
        bits.put(1, 1).put(100, 8).put(100, 8)
    return bits.take(64)


def parts(seed):
    """The kind byte, the format block and the packets of a seed."""
    kind = seed[0]
    size = struct.unpack_from("<H", seed, 1)[0]
    block = seed[3:3 + size]
    at = 3 + size
    packets = []
    while at + 2 <= len(seed):
        length = struct.unpack_from("<H", seed, at)[0]
        packets.append(seed[at + 2:at + 2 + length])
        at += 2 + length
    return kind, block, packets


def join(kind, block, packets):
    out = bytes([kind]) + struct.pack("<H", len(block)) + block
    for packet in packets:
        out += struct.pack("<H", len(packet)) + packet
    return out


def with_end(comment_header, end):
    """The comment header with "XS_END_GRANULE=end" added behind its comments."""
    vendor = struct.unpack_from("<I", comment_header, 7)[0]
    count_at = 11 + vendor
    count = struct.unpack_from("<I", comment_header, count_at)[0]
    at = count_at + 4
    for _ in range(count):
        at += 4 + struct.unpack_from("<I", comment_header, at)[0]
    text = b"XS_END_GRANULE=%d" % end
    return (comment_header[:count_at] + struct.pack("<I", count + 1) + comment_header[count_at + 4:at]
            + struct.pack("<I", len(text)) + text + comment_header[at:])


def main():
    with open(os.path.join(CORPUS, "st-kind2"), "rb") as f:
        kind, block, packets = parts(f.read())
    cases = {
        "setup-stage-book-type1-no-dimensions": setup_header(stage_lookup=1, stage_dimensions=0),
        "setup-stage-book-type2-no-dimensions": setup_header(stage_lookup=2, stage_dimensions=0),
        "setup-floor0-rate-1": setup_header(floor_type=0, floor0_rate=1),
    }
    for name, setup in cases.items():
        audio = audio_packet()
        with open(os.path.join(CORPUS, name), "wb") as out:
            out.write(join(kind, block, [packets[0], packets[1], setup, audio, audio, b""]))
    with open(os.path.join(CORPUS, "st-kind2-end"), "wb") as out:
        out.write(join(kind, block, [packets[0], with_end(packets[1], 3000)] + packets[2:]))


if __name__ == "__main__":
    main()
