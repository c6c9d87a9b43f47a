#!/bin/sh
# Makes the DirectShow decoder tests' audio in the folder given as $1: two seconds of a 440 Hz sine
# as AAC-LC in ADTS, as MP3 and as AC-3, each with its PCM as ffmpeg decodes it and ffprobe's
# packets (byte position and size, in stream order).
set -eu
out="$1"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: install the Debian package ffmpeg" >&2; exit 2; }
done
for format in "aac adts aac" "libmp3lame mp3 mp3" "ac3 ac3 ac3"; do
  set -- $format
  ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:a "$1" -f "$2" "$out/sine.$3"
  ffmpeg -nostdin -loglevel error -y -i "$out/sine.$3" -f s16le "$out/sine-$3.pcm"
  ffprobe -v error -show_packets -show_entries packet=pos,size -of csv=p=0 "$out/sine.$3" > "$out/sine-$3.csv"
done
