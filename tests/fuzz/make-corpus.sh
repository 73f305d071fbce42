#!/usr/bin/env bash
# Regenerates the seed corpora of the prescan and index-file fuzz targets: short ffmpeg-made
# files of every container and audio format the prescan knows (cut to 64 KB, the probes' seeds
# to their first 16 KB), hand-made bytes ffmpeg cannot make, and index files.
# wmv9_wma.asf and lpcm.mpg are orx-export's own (ffmpeg writes no WMV9, and its ASF has no
# extended stream properties); they are not made here.
#   make-corpus.sh [CORPUS-FOLDER]   (default tests/fuzz/corpus)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
corpus="${1:-$here/corpus}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus/probes" "$corpus/prescan" "$corpus/index_file"

video=(-f lavfi -i testsrc2=size=64x48:rate=25)
audio=(-f lavfi -i sine=frequency=440:sample_rate=48000)
make() {  # name, seconds, then ffmpeg arguments after the inputs
  local name="$1" seconds="$2"; shift 2
  ffmpeg -nostdin -v error -y "$@" -t "$seconds" "$work/$name"
}
make ps.vob 0.4 "${video[@]}" "${audio[@]}" -c:v mpeg2video -g 6 -c:a mp2 -f vob
make ps_ac3.vob 0.4 "${video[@]}" "${audio[@]}" -c:v mpeg2video -g 6 -c:a ac3 -f vob
make system.mpg 0.4 "${video[@]}" "${audio[@]}" -c:v mpeg1video -c:a mp2 -f mpeg
make ts.ts 0.3 "${video[@]}" "${audio[@]}" -c:v mpeg2video -c:a mp2 -f mpegts
make ts_aac.ts 0.3 "${video[@]}" "${audio[@]}" -c:v libx264 -preset ultrafast -c:a aac -f mpegts
make m2ts.m2ts 0.3 "${video[@]}" -c:v libx264 -preset ultrafast -f mpegts -mpegts_m2ts_mode 1
make video.m2v 0.4 "${video[@]}" -c:v mpeg2video -g 6 -f mpeg2video
make video.m4v 0.4 "${video[@]}" -c:v mpeg4 -f m4v
make video.h264 0.4 "${video[@]}" -c:v libx264 -preset ultrafast -f h264
make xvid.avi 0.4 "${video[@]}" "${audio[@]}" -c:v mpeg4 -vtag XVID -g 4 -c:a libmp3lame
make pcm.avi 0.4 "${video[@]}" "${audio[@]}" -c:v mpeg1video -vtag MPG1 -c:a pcm_s16le
make audio_only.avi 0.3 "${audio[@]}" -c:a pcm_s16le
make h264_aac.mp4 0.4 "${video[@]}" "${audio[@]}" -c:v libx264 -preset ultrafast -c:a aac -movflags +faststart
make mpeg4_mp2.mov 0.4 "${video[@]}" "${audio[@]}" -c:v mpeg4 -c:a mp2 -movflags +faststart
make wmv.asf 0.4 "${video[@]}" "${audio[@]}" -c:v wmv2 -c:a wmav2
make wma.asf 0.3 "${audio[@]}" -c:a wmav2
make vorbis.ogg 0.3 "${audio[@]}" -c:a libvorbis
make pcm.wav 0.2 "${audio[@]}" -c:a pcm_s16le
make mp3.wav 0.3 "${audio[@]}" -c:a libmp3lame -f wav
make audio.aiff 0.2 "${audio[@]}" -c:a pcm_s16be
make audio.ac3 0.3 "${audio[@]}" -c:a ac3
make audio.aac 0.3 "${audio[@]}" -c:a aac -f adts
make id3.mp3 0.3 "${audio[@]}" -c:a libmp3lame -write_id3v2 1 -metadata title=seed

for f in "$work"/*; do
  head -c 65536 "$f" > "$corpus/prescan/$(basename "$f")"
done
for f in audio.ac3 audio.aac id3.mp3 vorbis.ogg audio.aiff mp3.wav pcm.wav h264_aac.mp4 mpeg4_mp2.mov wma.asf ps.vob video.m2v; do
  head -c 16384 "$work/$f" > "$corpus/probes/$f"
done

# Hand-made: byte-swapped AC-3, an ADIF header and index files.
python3 - "$work/audio.ac3" "$corpus" <<'PY'
import struct, sys
ac3, corpus = sys.argv[1], sys.argv[2]
data = open(ac3, "rb").read()[:8192]
swapped = bytearray(data[: len(data) // 2 * 2])
swapped[0::2], swapped[1::2] = data[1 : len(swapped) : 2], data[0 : len(swapped) : 2]
open(f"{corpus}/probes/swapped.ac3", "wb").write(bytes(swapped))
# ADIF: "ADIF", no copyright id, not original, no home, variable rate 128000, one program
# element at 44100 Hz (index 4), then zero bytes.
bits = "0" + "0" + "0" + "1" + format(128000, "023b") + "0000" + "0" * 20 + "0100" + "0" * 40
adif = b"ADIF" + int(bits.ljust((len(bits) + 7) // 8 * 8, "0"), 2).to_bytes((len(bits) + 7) // 8, "big")
open(f"{corpus}/probes/adif.aac", "wb").write(adif + bytes(256))

def index(entries, flags=0x800, version=0x50001):
    size = 122 + 34 * len(entries)
    head = struct.pack("<IIIIIIIIIIIHIII", size, flags, version, 2, 0, 1, 1000, 5000, 40, 480, 250, 0x81,
                       len(entries), 34, 122)
    head += struct.pack("<QQQQ", 10_000_000, 10_000, 0, 10_000) + bytes(32)
    body = b"".join(struct.pack("<HHHHHIIQQ", f, 1, 1, 0, 0, 100, 0, pos, t) for f, pos, t in entries)
    return head + body
keys = [(0x31, 0, 0), (0x20, 4096, 480), (0x30, 8192, 960), (0x32, 12288, 1440)]
open(f"{corpus}/index_file/four.idx", "wb").write(index(keys))
open(f"{corpus}/index_file/end_only.idx", "wb").write(index([(0x22, 100, 900)]))
open(f"{corpus}/index_file/untimed.idx", "wb").write(index(keys, flags=0x1008))
open(f"{corpus}/index_file/old_version.idx", "wb").write(index(keys, version=0x40001))
open(f"{corpus}/index_file/cut.idx", "wb").write(index(keys)[:150])
PY
# The IL program and scaler format seeds, from our own kernel texts and records.
python3 "$here/make-record-corpus.py" "$corpus"
du -sh "$corpus"/probes "$corpus"/prescan "$corpus"/index_file
