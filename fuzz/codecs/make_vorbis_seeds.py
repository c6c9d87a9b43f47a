#!/usr/bin/env python3
"""Makes the Vorbis decoder's seeds of setup headers that the integer library takes but cannot
run: the identification and comment headers of the seed st-kind2, then a small setup header of
one kind of fault, then audio packets that reach the residue stage. Before the decoder refused
them, each seed ended the process (a division by zero when synthesis started or at the first
audio packet). Also st-kind2 with a comment header that ends the stream within its packets, as
xs-mux writes it (st-kind2-end), and the end's other cases (st-kind2-end-*: whole, damaged, past
the last packet, on moved timelines). Run from anywhere; it writes into fuzz/codecs/corpus/VorbisDecoder/."""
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


def with_comments(comment_header, texts):
    """The comment header with `texts` added behind its comments."""
    vendor = struct.unpack_from("<I", comment_header, 7)[0]
    count_at = 11 + vendor
    count = struct.unpack_from("<I", comment_header, count_at)[0]
    at = count_at + 4
    for _ in range(count):
        at += 4 + struct.unpack_from("<I", comment_header, at)[0]
    added = b"".join(struct.pack("<I", len(text)) + text for text in texts)
    return (comment_header[:count_at] + struct.pack("<I", count + len(texts)) + comment_header[count_at + 4:at]
            + added + comment_header[at:])


def with_end(comment_header, end):
    """The comment header with "XS_END_GRANULE=end" added behind its comments."""
    return with_comments(comment_header, [b"XS_END_GRANULE=%d" % end])


def end_seeds(kind, block, packets):
    """Seeds of st-kind2 whose comment header carries the stream's end: whole, damaged, past the
    last packet, and on timelines moved away from the file's own. The harness times packet i at
    i ms, so the first played packet (the fifth) starts at frame 176 of 44.1 kHz, and the six
    played packets hold 5696 frames: the stream runs from frame 176 to 5872."""
    first, last = 176, 176 + 5696
    headers, audio = packets[:3], packets[3:]

    def stream(comment):
        return [headers[0], comment, headers[2]] + audio

    def ends(end):
        return stream(with_end(headers[1], end))

    def fields(*texts):
        return stream(with_comments(headers[1], list(texts)))

    one_more = bytearray(with_end(headers[1], last - 300))
    count_at = 11 + struct.unpack_from("<I", one_more, 7)[0]
    struct.pack_into("<I", one_more, count_at, struct.unpack_from("<I", one_more, count_at)[0] + 1)
    return {
        # The last packet loses the encoder's padding past the end.
        "st-kind2-end-in-last-packet": ends(last - 300),
        "st-kind2-end-past-last-packet": ends(100000),
        # Times moved later (a start at the asked time, an offset record): a packet that starts at
        # or past the end makes the decoder forget it.
        "st-kind2-end-at-first-packet": ends(first),
        "st-kind2-end-moved-40ms": [b""] * 40 + ends(last - 300),
        # Joined recordings: the second stream's times run on from the first's.
        "st-kind2-end-joined": ends(last - 300) + ends(last - 300),
        # Names that are not the field, and the field in lower case among them.
        "st-kind2-end-among-tags": fields(b"TITLE=x", b"XS_END_GRANULES=12", b"XS_END_GRANULX=1",
                                          b"xs_end_granule=%d" % (last - 300), b"ARTIST=y"),
        # The last field counts, and a damaged one gives no end.
        "st-kind2-end-last-damaged": fields(b"XS_END_GRANULE=%d" % (last - 300), b"XS_END_GRANULE=55x2"),
        "st-kind2-end-empty": fields(b"XS_END_GRANULE="),
        "st-kind2-end-negative": fields(b"XS_END_GRANULE=-5"),
        "st-kind2-end-beyond-64-bits": fields(b"XS_END_GRANULE=99999999999999999999"),
        # Headers broken after the field: one comment more than they hold, and cut before the
        # framing bit.
        "st-kind2-end-one-comment-more": stream(bytes(one_more)),
        "st-kind2-end-header-cut": stream(with_end(headers[1], last - 300)[:-1]),
    }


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
    for name, seed in end_seeds(kind, block, packets).items():
        with open(os.path.join(CORPUS, name), "wb") as out:
            out.write(join(kind, block, seed))


if __name__ == "__main__":
    main()
