#!/usr/bin/env python3
# Makes the seeds of the PcmChain entry point: serialised PCM media types in the layouts decoders
# deliver (the fixture formats, WAVEFORMATEXTENSIBLE, 4-, 1- and 32-bit), each followed by the
# output choice, the split byte and a little noise.
import os
import random
import struct
import uuid

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "PcmChain")
os.makedirs(out, exist_ok=True)

AUDIO = uuid.UUID("73647561-0000-0010-8000-00aa00389b71").bytes_le
PCM = uuid.UUID("00000001-0000-0010-8000-00aa00389b71").bytes_le
WAVE_FORMAT_EX = uuid.UUID("05589f81-c356-11ce-bf01-00aa0055595a").bytes_le


def wave(channels, rate, bits, extensible=False):
    align = channels * bits // 8 or 1
    if not extensible:
        return struct.pack("<HHIIHHH", 1, channels, rate, rate * align, align, bits, 0)
    mask = (1 << channels) - 1
    return struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * align, align, bits, 22, bits, mask) + PCM


def media_type(block):
    return AUDIO + PCM + WAVE_FORMAT_EX + struct.pack("<iiII", 1, 0, 0, len(block)) + block


def seed(name, block, choice, split, samples):
    body = media_type(block)
    noise = bytes(random.Random(name).randrange(256) for _ in range(samples))
    with open(os.path.join(out, name), "wb") as f:
        f.write(struct.pack("<H", len(body)) + body + bytes([choice, split]) + noise)


seed("u8-stereo-22050-to-44100", wave(2, 22050, 8), 13, 100, 300)
seed("s24-stereo-48000-to-44100", wave(2, 48000, 24, True), 13, 30, 1200)
seed("s16-six-48000-to-stereo-44100", wave(6, 48000, 16, True), 13, 200, 2400)
seed("s16-mono-44100-to-48000", wave(1, 44100, 16), 16, 128, 700)
seed("s16-stereo-44100-hollow", wave(2, 44100, 16), 13, 77, 256)
seed("s4-stereo-8000-to-mono-8000", wave(2, 8000, 4), 0, 90, 100)
seed("s4-mono-8000", wave(1, 8000, 4), 1, 90, 100)
seed("s1-stereo-8000", wave(2, 8000, 1), 1, 90, 100)
seed("s32-stereo-44100", wave(2, 44100, 32), 13, 90, 256)
seed("s16-quad-11025-to-six-8000", wave(4, 11025, 16), 3, 10, 500)
