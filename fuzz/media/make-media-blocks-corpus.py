#!/usr/bin/env python3
# Makes the seeds of the MediaTypeBlocks entry point: the wave formats and bitmap headers the
# media tests build, each behind the entry point's constructor byte and sample size.
import os
import struct
import uuid

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "MediaTypeBlocks")
os.makedirs(out, exist_ok=True)

PCM = uuid.UUID("00000001-0000-0010-8000-00aa00389b71").bytes_le
NO_GUID = bytes(16)


def wave(tag, channels, rate, bits, extra=b""):
    align = channels * bits // 8
    return struct.pack("<HHIIHHH", tag, channels, rate, rate * align, align, bits, len(extra)) + extra


def bitmap(width, height, bits, compression, extra=b"", image=0):
    return struct.pack("<IiiHHIIiiII", 40 + len(extra), width, height, 1, bits, compression, image, 0, 0, 0, 0) + extra


def fourcc(text):
    return struct.unpack("<I", text.encode())[0]


def seed(name, constructor, sample_size, body):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([constructor]) + struct.pack("<I", sample_size) + body)


seed("audio-pcm-stereo", 0, 4, b"\x00" + NO_GUID + wave(1, 2, 44100, 16))
extensible = struct.pack("<HI", 16, 0x3F) + PCM
seed("audio-extensible-6ch", 0, 12, b"\x00" + NO_GUID + wave(0xFFFE, 6, 48000, 16, extensible))
seed("audio-extensible-cut", 0, 12, b"\x00" + NO_GUID + wave(0xFFFE, 6, 48000, 16, extensible[:6]))
seed("audio-vorbis-subtype", 0, 0, b"\x01" + uuid.UUID(int=0x674F).bytes_le + wave(0x674F, 2, 44100, 16, bytes(30)))
record = struct.pack("<iiiiIiiiiiq4i", 176, 144, 176, 12, fourcc("YV12"), 38016, 25344, 4, 3, 0, 400000, 0, 0, 0, 0)
seed("video-yv12-record", 1, 38016, record)
seed("video-padded-record", 1, 0, struct.pack("<iiiiIiiiiiq4i", 170, 144, 192, 12, fourcc("YV12"), 41472, 27648, 0, 0, 0, 0, 0, 0, 0, 0)
     + bitmap(192, 144, 12, fourcc("YV12")))
seed("video-avc1-extra", 2, 0, bitmap(320, 240, 24, fourcc("avc1"), bytes.fromhex("0142c01effe1000967")))
seed("video-rgb565-bitfields", 2, 0, bitmap(16, -16, 16, 3, struct.pack("<III", 0xF800, 0x07E0, 0x001F)))
seed("video-ratio-wide", 3, 0, struct.pack("<ii", 16, 9) + bitmap(720, 576, 24, 0))
seed("video-short-header", 3, 0, struct.pack("<ii", 4, 3) + struct.pack("<I", 20) + bytes(16))
seed("text-subtype", 4, 0, b"\x01" + uuid.UUID("e436eb85-524f-11ce-9f53-0020af0ba770").bytes_le)
seed("text-none", 4, 1, b"\x00")
