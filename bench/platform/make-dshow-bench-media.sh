#!/bin/sh
# Makes the DirectShow decoder benchmark's input in the folder given as $1: ten seconds of a 720p
# H.264 picture (Annex B) with ffprobe's packet sizes, and three minutes of AAC-LC in ADTS.
set -eu
out="$1"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: install the Debian package ffmpeg" >&2; exit 2; }
done
[ -s "$out/clip720.csv" ] && [ -s "$out/music.aac" ] && exit 0
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 10 -pix_fmt yuv420p -c:v libx264 \
  -bsf:v h264_mp4toannexb -f h264 "$out/clip720.h264"
ffprobe -v error -show_packets -show_entries packet=size -of csv=p=0 "$out/clip720.h264" > "$out/clip720.csv"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100,aformat=channel_layouts=stereo" \
  -t 180 -c:a aac -f adts "$out/music.aac"
