#!/bin/sh
# Makes the ffmpeg inputs of the media type tests in the folder given as $1: a 176x144 BGR24 BMP,
# a six-channel 16-bit WAV, ffprobe's report of the WAV's stream, and one second of raw stereo 16-bit sine.
set -eu
out="$1"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: install the Debian package ffmpeg" >&2; exit 2; }
done
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144 -frames:v 1 -pix_fmt bgr24 "$out/f.bmp"
ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=0.1 -ac 6 -c:a pcm_s16le "$out/six.wav"
ffprobe -v error -show_streams -of flat "$out/six.wav" > "$out/six.txt"
ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 -ac 2 -ar 44100 -f s16le "$out/sine.s16"
