#!/bin/sh
# Makes the video renderer's ffmpeg input in the folder given as $1: five seconds of a 320x240 test
# picture as an H.264 baseline Annex B stream, and ffprobe's packet list of it (duration and size
# of each packet, in stream order).
set -eu
out="$1"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: install the Debian package ffmpeg" >&2; exit 2; }
done
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 5 -pix_fmt yuv420p -c:v libx264 \
  -profile:v baseline -bsf:v h264_mp4toannexb -f h264 "$out/stream.h264"
ffprobe -v error -show_packets -show_entries packet=duration_time,size -of csv=p=0 "$out/stream.h264" \
  > "$out/packets.csv"
