#!/usr/bin/env python3
# Makes the seeds of the DecoderTypeCorrection entry point from streams ffmpeg makes: the
# MPEG-2 video and video-info blocks of an H.264 stream (its first sequence and picture parameter
# sets), video-info blocks of an MPEG-4 part 2 picture of the same size, and the wave format of an
# AAC stream with the AudioSpecificConfig its ADTS header gives. Each seed is [row] [format type] block.
# The same seeds, with the device's corrected AVC and AAC blocks besides, serve DecoderSetupData.
import os
import struct
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
outs = [os.path.join(here, "corpus", name) for name in ("DecoderTypeCorrection", "DecoderSetupData")]
for out in outs:
    os.makedirs(out, exist_ok=True)
MP4A, AAC0, XVID, MP4V, AVC1, H264, DEVICE_AVC, DEVICE_AAC = range(8)
VIDEOINFO, VIDEOINFO2, MPEGVIDEO, MPEG2VIDEO, WAVEFORMATEX, NONE = range(6)


def ffmpeg(folder, name, *arguments):
    path = os.path.join(folder, name)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *arguments, path], check=True)
    with open(path, "rb") as f:
        return f.read()


def nal_units(stream):
    starts = []
    at = 0
    while True:
        at = stream.find(b"\x00\x00\x01", at)
        if at < 0:
            break
        starts.append(at + 3)
        at += 3
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(stream)
        yield stream[start:end].rstrip(b"\x00")


def bitmap(width, height, bits, compression):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, 0, 0, 0, 0, 0)


def head(frame_duration):
    return bytes(32) + struct.pack("<IIq", 0, 0, frame_duration)


def seed(name, row, format_type, block, folders=outs):
    for out in folders:
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([row, format_type]) + block)


def setup_record(words):
    return struct.pack("<7I", *words)


with tempfile.TemporaryDirectory() as folder:
    lavfi = ["-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-t", "0.2"]
    h264 = ffmpeg(folder, "a.h264", *lavfi, "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb", "-f", "h264")
    units = list(nal_units(h264))
    sps = next(u for u in units if u[0] & 0x1F == 7)
    pps = next(u for u in units if u[0] & 0x1F == 8)
    sets = struct.pack(">H", len(sps)) + sps + struct.pack(">H", len(pps)) + pps
    avc1 = struct.unpack("<I", b"AVC1")[0]
    mpeg2 = head(400000) + bytes(24) + bitmap(176, 144, 24, avc1) + struct.pack("<IIIII", 0, len(sets), 100, 30, 0)
    seed("avc1-mpeg2-video", AVC1, MPEG2VIDEO, mpeg2 + sets)
    seed("avc1-video-info", AVC1, VIDEOINFO, head(400000) + bitmap(176, 144, 24, avc1))

    xvid = struct.unpack("<I", b"XVID")[0]
    seed("xvid-video-info", XVID, VIDEOINFO, head(400000) + bitmap(176, 144, 12, xvid))
    seed("mp4v-video-info2", MP4V, VIDEOINFO2, head(400000) + bytes(24) + bitmap(176, 144, 12, xvid))

    adts = ffmpeg(folder, "a.aac", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "0.2",
                  "-c:a", "aac", "-f", "adts")
    profile = adts[2] >> 6
    rate_index = (adts[2] >> 2) & 0xF
    channels = ((adts[2] & 1) << 2) | (adts[3] >> 6)
    config = struct.pack(">H", ((profile + 1) << 11) | (rate_index << 7) | (channels << 3))
    wave = struct.pack("<HHIIHHH", 0xAAC0, channels, 44100, 16000, 1, 16, len(config)) + config
    seed("mp4a-wave-format", MP4A, WAVEFORMATEX, wave)
    seed("aac0-wave-format", AAC0, WAVEFORMATEX, wave)
    seed("h264-video-info", H264, VIDEOINFO, head(400000) + bitmap(176, 144, 24, avc1))
    sets_at = 48 + 40 + 28
    device_avc = head(400000) + bitmap(176, 144, 16, 0) + setup_record(
        [sets_at, len(sets), len(sps) + 2, len(pps) + 2, 2, 2, 3]) + sets
    seed("device-avc-video-info", DEVICE_AVC, VIDEOINFO, device_avc, outs[1:])
    device_wave = struct.pack("<HHIIHHH", 0xAAC0, channels, 44100, 16000, 1, 16, 28 + len(config))
    device_aac = device_wave + setup_record([0, len(config), 0xFFFFFFFF, 0, 0, 0, 0]) + config
    seed("device-aac-wave-format", DEVICE_AAC, WAVEFORMATEX, device_aac, outs[1:])
