#!/bin/sh
# Makes the ffmpeg inputs of the playback controller's end-to-end runs in the folder given as $1:
# raw I420 frames of testsrc at 25 frames/s and 16-bit sine PCM. By default ten frames at 176x144
# and 0.4 s of stereo sound at 44,100 Hz; $2 frames at the size $3 (WIDTHxHEIGHT) otherwise, with
# sound as long as the frames, at the rate $4 with $5 channels when given.
set -eu
out="$1"
frames="${2:-10}"
size="${3:-176x144}"
rate="${4:-44100}"
channels="${5:-2}"
command -v ffmpeg >/dev/null 2>&1 || { echo "ffmpeg is missing: install the Debian package ffmpeg" >&2; exit 2; }
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=$size:rate=25" -frames:v "$frames" -pix_fmt yuv420p \
  -f rawvideo "$out/i420.yuv"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=duration=$(awk "BEGIN { print $frames / 25 }")" -ac "$channels" -ar "$rate" \
  -c:a pcm_s16le -f s16le "$out/pcm.raw"
