#!/bin/sh
# Makes the ffmpeg inputs of the playback controller's end-to-end runs in the folder given as $1:
# raw I420 frames of testsrc at 25 frames/s and 16-bit stereo 44,100 Hz sine PCM. By default ten
# frames at 176x144 and 0.4 s of sound; $2 frames at the size $3 (WIDTHxHEIGHT) otherwise, with
# sound as long as the frames.
set -eu
out="$1"
frames="${2:-10}"
size="${3:-176x144}"
command -v ffmpeg >/dev/null 2>&1 || { echo "ffmpeg is missing: install the Debian package ffmpeg" >&2; exit 2; }
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=$size:rate=25" -frames:v "$frames" -pix_fmt yuv420p \
  -f rawvideo "$out/i420.yuv"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=duration=$(awk "BEGIN { print $frames / 25 }")" -ac 2 -ar 44100 \
  -c:a pcm_s16le -f s16le "$out/pcm.raw"
