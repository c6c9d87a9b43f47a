#!/bin/sh
# Makes the ffmpeg inputs of the X-stream round trip in the folder given as $1: five raw I420
# frames, 0.2 s of 16-bit stereo PCM, ten H.264 frames as an Annex B stream, and ffprobe's
# packet list of the H.264 stream (position and size of each access unit).
set -eu
out="$1"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: install the Debian package ffmpeg" >&2; exit 2; }
done
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 5 -pix_fmt yuv420p \
  -f rawvideo "$out/i420.yuv"
ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=0.2 -ac 2 -c:a pcm_s16le -f s16le "$out/pcm.raw"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 10 -c:v libx264 \
  -bsf:v h264_mp4toannexb -f h264 "$out/video.h264"
ffprobe -v error -show_packets -show_entries packet=pos,size,flags -of compact=p=0 "$out/video.h264" > "$out/packets.csv"
