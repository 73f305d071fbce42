#!/usr/bin/env python3
"""Writes the seed corpora of the IL program, scaler format and preset parameter targets: the
dataflow kernels' own IL texts (read from their C++ sources) and two compute programs, each
behind four binding bytes; pairs of scaler format records the scaler serves; and preset edits,
a byte choosing the exporter, then lines "ID=value".
  make-record-corpus.py CORPUS-FOLDER"""
import ast
import pathlib
import re
import struct
import sys

root = pathlib.Path(__file__).resolve().parents[2]
corpus = pathlib.Path(sys.argv[1])
(corpus / "il_program").mkdir(parents=True, exist_ok=True)
(corpus / "scaler_formats").mkdir(parents=True, exist_ok=True)
(corpus / "preset_params").mkdir(parents=True, exist_ok=True)

# The kernels' texts: each `char g_ilName[] = "..." "...";` of venc/gpu/dataflow/kernels.
bindings = [bytes([0, 0x77, 0x40, 0x00]), bytes([9, 0x0F, 0x10, 0xC7]), bytes([21, 0xF3, 0xFF, 0x5A])]
count = 0
for source in sorted((root / "venc/gpu/dataflow/kernels").glob("*.cpp")):
    text = source.read_text()
    for name, body in re.findall(r"char (g_il\w+)\[\] =\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);", text):
        program = "".join(ast.literal_eval(part) for part in re.findall(r"\"(?:[^\"\\]|\\.)*\"", body))
        (corpus / "il_program" / name).write_bytes(bindings[count % 3] + program.encode())
        count += 1

compute = """il_cs_2_0
dcl_num_thread_per_group 64
dcl_resource_id(0)_type(2d,unnorm)_fmtx(uint)_fmty(uint)_fmtz(uint)_fmtw(uint)
dcl_literal l0, 1, 2, 0x10, -1
dcl_literal l1, 0.5f, 2.0f, 0.0f, 1.0f
mov r0.x, vaTid.x
and r1.x, r0.x, l0.z
itof r1.xy, r0.xx
mul r1.xy, r1.xy, l1.xxxx
sample_resource(0)_sampler(0) r2, r1.xyxx
if_logical r1.x
iadd r0.x, r0.x, l0.x
else
ishl r0.x, r0.x, l0.y
endif
mov g[r0.x+1], r2
end
"""
loop = """il_cs_2_0
dcl_num_thread_per_group 32
dcl_literal l0, 1, 4, 0, 0
mov r0.x, vaTid.x
mov r1.x, l0.z
whileloop
ige r2.x, r1.x, l0.y
break_logical r2.x
iadd r1.x, r1.x, l0.x
endloop
mov g[r1.x+0], r0
end
"""
(corpus / "il_program" / "compute_global").write_bytes(bytes([3, 0x33, 0x20, 0x80]) + compute.encode())
(corpus / "il_program" / "compute_loop").write_bytes(bytes([3, 0x33, 0x20, 0x80]) + loop.encode())

# Scaler records: the 156-byte video media type (23 words, then 64 bytes of codec private).
VIDEO, I420, NV12, BGRA, YUV444I = 0x40000, 0x80002, 0x81015, 0x40015, 0x80012
def record(subtype, width, height, second=(0, 0)):
    words = [156, VIDEO, subtype, 0, 0, 25000, subtype, width, height, 1, 1, subtype,
             second[0], second[1], 1, 1, 0, 0, 0, 0, 0, 0, 0]
    return struct.pack("<23I", *words) + bytes(64)
pairs = {
    "i420_down": (record(I420, 64, 48), record(I420, 32, 24), 1),
    "i420_up_copy": (record(I420, 32, 24), record(I420, 48, 40), 0),
    "nv12_picture": (record(NV12, 64, 32, (40, 30)), record(NV12, 32, 16), 1),
    "bgra_to_i420": (record(BGRA, 16, 16), record(I420, 32, 8, (16, 8)), 1),
    "yuv444_copy": (record(YUV444I, 24, 10), record(I420, 20, 10), 0),
    "short_input": (record(I420, 16, 16), record(I420, 16, 16), 3),
}
for name, (a, b, choice) in pairs.items():
    (corpus / "scaler_formats" / name).write_bytes(a + b + bytes([choice]))

# Preset edits: the exporters' own parameter ids, with listed values and values off the lists.
presets = {
    "size_and_aspect": (0, ["ADBEVideoWidth=1440", "ADBEVideoHeight=1080", "ORXVideoAspect=1:200"]),
    "pal_rate_bitrate": (1, ["ORXTVStandard=1", "ADBEVideoFPS=40040000", "ORXAverageBitrate=8000"]),
    "container_gop": (2, ["ORXMultiplexerContainer=0", "ORXVideoCodec=2", "ORXKeyframeSpacing=1",
                          "ORXSubKeySpacing=0", "ORXVideoDimension=3"]),
    "audio": (3, ["ADBEAudioCodec=4", "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1",
                  "ORXAudioBitRate=64000", "ORXAudioSampleSize=24", "ORXQuality=1"]),
    "scaler_and_rate": (2, ["ORXScaler=1", "ADBEVideoFPS=1", "ORXVideoAspect=40:33", "ORXTVStandard=2"]),
}
for name, (exporter, lines) in presets.items():
    (corpus / "preset_params" / name).write_bytes(bytes([exporter]) + "\n".join(lines).encode() + b"\n")
print(f"{count} kernel texts, {len(pairs)} scaler pairs, {len(presets)} presets")
