#!/bin/sh
# Makes the inputs of the sample queue tests in the folder given as $1: 50 raw 176x144 YUV 4:2:0
# frames with ffmpeg's per-frame md5s of the same input, and 2 s of stereo 16-bit sine.
set -eu
out="$1"
command -v ffmpeg >/dev/null 2>&1 || { echo "ffmpeg is missing: install the Debian package ffmpeg" >&2; exit 2; }
source="testsrc=size=176x144:rate=25"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "$source" -frames:v 50 -pix_fmt yuv420p -f rawvideo "$out/frames.yuv"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "$source" -frames:v 50 -pix_fmt yuv420p -f framemd5 "$out/frames.md5"
ffmpeg -nostdin -loglevel error -y -f lavfi -i sine -t 2 -ac 2 -f s16le "$out/sine.raw"
