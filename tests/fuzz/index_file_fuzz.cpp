// libFuzzer target: any bytes as a media file's ".idx" index file: the load (with and without
// the version check), every lookup on what loaded, then a save and a second load that must give
// the same block back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/seekindex/media_index.h"

namespace {

void Lookups(uint8_t* index) {
  const MediaIndexHeader h = MediaIndexHeader_Read(index);
  uint32_t number = 0;
  for (uint64_t value : {uint64_t{0}, h.mediaLength / 2, h.endTime, ~uint64_t{0}}) {
    for (uint32_t mask : {0u, 0x10u}) {
      MediaIndex_FindByPosition(index, value, mask, &number);
      MediaIndex_FindKeyByTime(index, value, mask, &number);
      MediaIndex_FindByTime(index, value, mask, &number);
      MediaIndex_GetEntry(index, static_cast<uint32_t>(value), mask, &number);
      MediaIndex_FindByFraction(index, static_cast<uint32_t>(value), mask, &number);
    }
  }
  MediaIndex_GetEndTime(index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    std::string f = "/tmp/orx-fuzz-index-" + std::to_string(::getpid());
    ::mkdir(f.c_str(), 0700);
    return f;
  }();
  const std::string media = folder + "/movie.mpg";
  FILE* file = std::fopen((folder + "/movie.idx").c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  for (const bool checkVersion : {false, true}) {
    uint8_t* index = nullptr;
    if (MediaIndex_Load(media.c_str(), &index, checkVersion) != 0) {
      if (index != nullptr) std::abort();  // a refusal hands out nothing
      continue;
    }
    const uint32_t blockSize = MediaIndexHeader_Read(index).size;
    // Bytes after the block are not read; the block itself is whole.
    if (blockSize > size || !MediaIndex_IsWhole(index, blockSize)) std::abort();
    Lookups(index);
    const std::string copy = folder + "/copy.mpg";
    if (MediaIndex_Save(copy.c_str(), index) == 0) {
      uint8_t* again = nullptr;
      if (MediaIndex_Load(copy.c_str(), &again, false) != 0) std::abort();
      // The save cleared the flags' low and top bytes (in the block too) and the load set the
      // low byte to 2: apart from that byte the same block came back.
      if (again[4] != 2 || index[4] != 0 || std::memcmp(again, index, 4) != 0 ||
          std::memcmp(again + 5, index + 5, blockSize - 5) != 0) {
        std::abort();
      }
      MediaIndex_Free(again);
    }
    MediaIndex_Free(index);
  }
  return 0;
}
