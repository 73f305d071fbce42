// libFuzzer target: every probe that recognises a format from a file's first bytes, on any
// bytes (the probes work on memory and must never read past the length they are given).
#include <cstdint>
#include <vector>

#include "engine/prescan/asf_header.h"
#include "engine/prescan/audio_probes.h"
#include "engine/prescan/mpeg_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so a read one byte past the input is a heap overflow the sanitizer reports.
  const std::vector<uint8_t> copy(data, data + size);
  const uint8_t* p = copy.data();
  const uint32_t n = static_cast<uint32_t>(size);
  AudioMediaType audio{};
  StreamMediaType stream{};
  VideoMediaType video{};
  uint32_t frames = 0;
  MpegAudio_Scan(p, n, &audio, &frames);
  audio = {};
  Ac3_Scan(p, n, &audio, false, &frames);
  Ac3_Scan(p, n, &audio, true, &frames);
  audio = {};
  Aac_Probe(p, n, &audio, &frames);
  Aac_ParseAdif(p, n, &audio);
  Aac_ScanAdts(p, n, &audio);
  audio = {};
  Mp4_Scan(p, n, &stream, &audio, &video);
  Mp4_ParseAudioTrack(p, n, &audio);
  const uint8_t* cursor = p;
  Mp4_ReadDescriptorLength(cursor, p + n);
  Ogg_Probe(p, n, &audio);
  if (n >= 10) Aiff_LookupSampleRate(p);
  bool tooLong = false;
  Id3_TagLength(p, n, &tooLong);
  audio = {};
  stream = {};
  Prescan_Audio(&audio, p, n, &stream, 1);
  audio = {};
  Prescan_Audio(&audio, p, n, &stream, 7);
  // The container parsers of the prescan that take a buffer.
  stream = {};
  Mpeg2_ParsePackHeader(p, n, &stream);
  Mpeg1_ParsePackHeader(p, n, &stream);
  Mpeg_ParseSystemHeader(p, n);
  PesHeader pes{};
  Pes_ParseHeader(p, n, &pes);
  MpegVideo_ParseSequenceHeader(p, n, &video);
  Ts_CheckSync(p, n, 188, 4);
  Ts_CheckSync(p, n, 192, 4);
  audio = {};
  video = {};
  stream = {};
  Asf_WalkHeader(p, n, &stream, &audio, &video);
  return 0;
}
