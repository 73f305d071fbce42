#pragma once
// Elementary streams made at test time by our own encoders, libqvavenc.so and libqvaaenc.so,
// kept as they delivered them: their format record, then their buffers with their flags and
// times (a picture over several buffers, the time on the first), ready for qvacmux.so's pins.
#include <cstdint>
#include <map>

#include "tests/mux/es_fixtures.h"

namespace orx::mux::test {

// Interlaced MPEG-2 (GOP 15, M 3, closed groups) of a moving lavfi pattern, at 25000 or 29970
// frames per 1000 s.
EsFixture OurMpeg2Video(int width, int height, uint32_t framesPer1000s, int frames, uint32_t bitRate);
// MPEG-4 Part 2 (output subtype MPV4, GOP 15, two B pictures between anchors) of a lavfi
// pattern at a whole rate or a 1001-divided one (29970 frames per 1000 s), its times counted in
// ticks of the rate's own resolution (1000 or 1001 a frame).
EsFixture OurMpeg4Video(int width, int height, uint32_t framesPer1000s, int frames, uint32_t bitRate);
// VC-1 simple/main profile (output subtype WMV9, GOP 15, M 1 unless asked) of a lavfi pattern at
// 25 frames/s; the format record's codec-private bytes are the 4-byte sequence header. M 2 or more
// makes main profile with B pictures.
EsFixture OurWmv9Video(int width, int height, int frames, uint32_t bitRate, uint32_t anchorDistance = 1);
// VC-1 advanced profile with its headers in the stream (output subtype VC1, GOP 15, M 1), made
// the same way: sequence header and entry point at each GOP start, a frame start code before
// every picture.
EsFixture OurVc1Video(int width, int height, int frames, uint32_t bitRate);
// How many pictures of each type ('I', 'P', 'B') ffmpeg decodes from a WMV9 fixture, its pictures
// carried in a VC-1 test bitstream file; empty when ffprobe reads none.
std::map<char, int> DecodedWmv9PictureTypes(const EsFixture& video, int width, int height);
// MP2 at 48 kHz stereo, 192 kbit/s, of a tone pushed in timed 100 ms pieces.
EsFixture OurMp2Audio(double seconds);
// MPEG-1 Layer III at 48 kHz stereo, 128 kbit/s, made the same way.
EsFixture OurMp3Audio(double seconds);
// The WMA style at 44.1 kHz stereo, 128 kbit/s, made the same way: its format record carries
// the codec-private record, its samples are the fixed-size blocks.
EsFixture OurWmaAudio(double seconds);
// AAC-LC at 48 kHz stereo, 128 kbit/s, made the same way of silence with a click (1 ms of a
// 1000 Hz tone at half scale, on both channels) at `clickSeconds`.
EsFixture OurAacClick(double seconds, double clickSeconds);
// Silence with the same click coded as `subtype` (48 kHz stereo) at `bitrate`, kept as `name`.
EsFixture OurClick(uint32_t subtype, uint32_t bitrate, double seconds, double clickSeconds, const char* name);

}  // namespace orx::mux::test
