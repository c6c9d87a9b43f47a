#!/usr/bin/env python3
# Writes the seeds of WaveOutFormat: the serialised 44.1 kHz stereo PCM type of the media-type
# corpus with its WAVEFORMATEX fields changed.
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
base = (here.parent / "media/corpus/MediaType/pcm-stereo.bin").read_bytes()
WAVE = 0x40  # the WAVEFORMATEX inside the serialised type


def seed(name, channels, rate, align, bits):
    data = bytearray(base)
    struct.pack_into("<HHIIHH", data, WAVE, 1, channels, rate, rate * align, align, bits)
    (here / "corpus/WaveOutFormat" / name).write_bytes(bytes(data))


seed("pcm-8k-mono.bin", 1, 8000, 2, 16)
seed("pcm-44k-stereo.bin", 2, 44100, 4, 16)
seed("pcm-6-channels.bin", 6, 48000, 12, 16)
seed("rate-7.bin", 2, 7, 4, 16)
seed("block-align-0.bin", 2, 44100, 0, 0)
