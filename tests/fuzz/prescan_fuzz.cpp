// libFuzzer target: the container prescan on any bytes served by the memory reader double, then
// the index builders on what it found (for an MPEG stream also the fast index, estimated from
// its bit rate). Every read is counted: an input that makes the prescan or a builder read
// without end reaches the bound and aborts, as a crash would.
#include <cstdint>
#include <cstdlib>

#include "engine/prescan/container_prescan.h"
#include "engine/seekindex/index_builders.h"
#include "engine/seekindex/media_index.h"
#include "media/media_codes.h"
#include "tests/engine/prescan/reader_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace prescan_test;
  ComponentInstance* reader = NewMemoryReader(data, size);
  if (reader == nullptr) return 0;
  State(reader).readBound = 50000;
  StreamMediaType stream{};
  AudioMediaType audio{};
  VideoMediaType video{};
  stream.size = sizeof stream;
  audio.size = sizeof audio;
  video.size = sizeof video;
  QVAengine_Prescan(reader, &stream, &audio, &video);
  // The index built from the file, then for an MPEG stream the fast one, estimated from its
  // bit rate and length without reading.
  const bool mpeg = stream.MType == QVA_MTYPE_MPEG2_PS || stream.MType == QVA_MTYPE_MPEG2_TS ||
                    stream.MType == QVA_MTYPE_MPEG1_SYSTEMS || stream.subtype == QVA_MSUBTYPE_MPV ||
                    stream.subtype == QVA_MSUBTYPE_MPV2;
  for (uint32_t options : {kIndexBuild, kIndexBuild | kIndexFast}) {
    if (options & kIndexFast && !mpeg) break;
    uint8_t* index = nullptr;
    QVAengine_PrescanGetIndex(reader, &stream, &audio, &video, &index, options);
    if (index == nullptr) continue;
    // A built index is a whole block: its lookups walk only its own entries.
    if (!MediaIndex_IsWhole(index, MediaIndexHeader_Read(index).size)) std::abort();
    uint32_t number = 0;
    MediaIndex_FindByPosition(index, size / 2, kIndexEntryKey, &number);
    MediaIndex_FindKeyByTime(index, 1000, kIndexEntryKey, &number);
    MediaIndex_GetEndTime(index);
    Prescan_FreeIndex(index);
  }
  const bool hung = State(reader).boundReached;
  ReleaseReader(reader);
  if (hung) std::abort();
  return 0;
}
