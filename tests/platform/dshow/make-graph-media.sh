#!/bin/sh
# Makes the graph tests' ffmpeg input in the folder given as $1: two seconds of a 176x144 test
# picture as an Annex B stream, and ffprobe's packet list of it (size and duration of each packet,
# in stream order).
set -eu
out="$1"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: install the Debian package ffmpeg" >&2; exit 2; }
done
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v libx264 \
  -bsf:v h264_mp4toannexb -f h264 "$out/stream.h264"
ffprobe -v error -show_packets -show_entries packet=size,duration_time -of csv=p=0 "$out/stream.h264" \
  > "$out/packets.csv"
# A baseline stream, whose pictures come out in stream order, with its packets and its pictures
# as ffmpeg decodes them.
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline \
  -bsf:v h264_mp4toannexb -f h264 "$out/baseline.h264"
ffprobe -v error -show_packets -show_entries packet=size,duration_time -of csv=p=0 "$out/baseline.h264" \
  > "$out/baseline.csv"
ffmpeg -nostdin -loglevel error -y -i "$out/baseline.h264" -f rawvideo -pix_fmt yuv420p "$out/baseline.yuv"
# Two seconds of AAC-LC sine in ADTS, and its PCM as ffmpeg decodes it.
ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:a aac -f adts "$out/sine.aac"
ffmpeg -nostdin -loglevel error -y -i "$out/sine.aac" -f s16le "$out/sine.pcm"
