#!/bin/sh
# Makes the ffmpeg inputs of the playback controller's end-to-end run in the folder given as $1:
# ten raw I420 frames of testsrc at 176x144 and 25 frames/s, and 0.4 s of 16-bit stereo 44,100 Hz
# sine PCM.
set -eu
out="$1"
command -v ffmpeg >/dev/null 2>&1 || { echo "ffmpeg is missing: install the Debian package ffmpeg" >&2; exit 2; }
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 10 -pix_fmt yuv420p \
  -f rawvideo "$out/i420.yuv"
ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=0.4 -ac 2 -ar 44100 -c:a pcm_s16le -f s16le "$out/pcm.raw"
