#!/bin/sh
# Makes a channel's ffmpeg input in the folder given as $1: one minute of the 320x240 test picture
# at 25 frames/s as Baseline H.264 with a sine tone as Vorbis (source.mkv); its video again as an
# Annex B stream (video.h264) with ffprobe's packet list (packets.csv), its sound as Ogg
# (sound.ogg), and ffprobe's duration of the source in seconds (duration.txt).
set -eu
out="$1"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: install the Debian package ffmpeg" >&2; exit 2; }
done
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine -t 60 \
  -c:v libx264 -profile:v baseline -pix_fmt yuv420p -c:a libvorbis "$out/source.mkv"
ffmpeg -nostdin -loglevel error -y -i "$out/source.mkv" -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 \
  "$out/video.h264"
ffmpeg -nostdin -loglevel error -y -i "$out/source.mkv" -map 0:a -c copy -f ogg "$out/sound.ogg"
ffprobe -v error -show_packets -show_entries packet=pos,size,flags -of compact=p=0 "$out/video.h264" \
  > "$out/packets.csv"
ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/source.mkv" > "$out/duration.txt"
