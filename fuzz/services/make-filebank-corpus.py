#!/usr/bin/env python3
"""Writes the FileBank seeds: a 4-byte little-endian document length, a bank document (UTF-16 with
byte-order mark, as the bank writer saves it) and its blob file. The banks are those the bank tests
write: an information bank with a thumbnail and programme data, an empty bank, a settings bank
with streams, a picture and bookmarks, and one with a damaged blob."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
pictures = os.path.join(here, "..", "..", "tests", "services", "fixtures", "filebank")
out = os.path.join(here, "corpus", "FileBank")
jpeg = open(os.path.join(pictures, "tiny.jpg"), "rb").read()
png = open(os.path.join(pictures, "tiny.png"), "rb").read()


def blob(data):
    return struct.pack("<II", len(data), (136 - len(data)) % (1 << 32)) + data


def document(body):
    text = '<?xml version="1.0" encoding="utf-16"?>\r\n' + body + "\r\n"
    return b"\xff\xfe" + text.encode("utf-16-le")


def seed(name, body, blobs):
    doc = document(body)
    with open(os.path.join(out, name), "wb") as f:
        f.write(struct.pack("<I", len(doc)) + doc + blobs)


os.makedirs(out, exist_ok=True)
seed("info-thumb-program",
     '<files>\r\n\t<file fileid_name="movie.mp4" fileid_size="77" NumFrames="250" ResolutionX="320" '
     'ResolutionY="240" Duration="-3" Size="1000" Preloaded="4" Time="1767225600000" Timeout="1296000" '
     'Thumb="" Program="" ProgramTime="9"/>\r\n\t<file fileid_name="plain" fileid_size="0" Size="1"/>\r\n</files>',
     blob(jpeg) + blob(b"prog"))
seed("empty", "<files/>", b"")
seed("settings-round-trip",
     '<files>\r\n\t<file fileid_name="show.ts" fileid_size="12" AudioSkew="-40" TextSkew="70" Zoom="3" '
     'DeltaX="-1" DeltaY="2" AspectRateX="16" AspectRateY="9" AttachedAudioFile="dub.ogg" '
     'Comments="note &lt;&amp;&gt;" ActiveVideoStreamFileName="show.ts" ActiveVideoStreamStreamName="2" '
     'Time="1767225600000" Timeout="2592000" Picture="">\r\n'
     '\t\t<ActiveAudioStreams><STREAM FileName="a.ts" StreamName="5"/><STREAM FileName="b.ts"/>'
     '<STREAM FileName="z.ts" StreamName="0"/></ActiveAudioStreams>\r\n'
     '\t\t<BOOKMARKS><BOOKMARK Comments="chapter" Start="1234" Total="99999" Icon=""><ExtraTag k="v"/>'
     '</BOOKMARK><BOOKMARK Start="5" Total="6"/></BOOKMARKS>\r\n\t</file>\r\n</files>',
     blob(png) + blob(jpeg))
seed("damaged-check",
     '<files><file fileid_name="one" Size="1"/><file fileid_name="two" Size="2" Program="" ProgramTime="1"/>'
     '<file fileid_name="three" Size="3"/></files>',
     struct.pack("<II", 2, 135) + b"ab")
