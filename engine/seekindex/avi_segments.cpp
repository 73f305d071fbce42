#include "engine/seekindex/avi_segments.h"

#include <algorithm>

#include "engine/prescan/byte_order.h"
#include "engine/prescan/reader_access.h"
#include "engine/prescan/riff_reader.h"

namespace {

// The chunks kept at most: ten hours of 25 frame/s video with two audio streams at a chunk a
// frame, in 48 MB. An index that names more (a hostile one) is read that far.
constexpr size_t kMostChunks = 2u << 20;

// The file positions of the standard index chunks a super index names: its header is 24 bytes
// (4 bytes an entry, type 0 "of indexes", the entry count), then 16 bytes an entry whose first 8
// are the position.
void SuperIndexTargets(const RiffChunk* indx, std::vector<uint64_t>* targets) {
  if (indx == nullptr || indx->dataLength < 24) return;
  const uint8_t* d = indx->data;
  if (Le16(d) != 4 || d[3] != 0) return;
  const uint32_t count = std::min<uint32_t>(Le32(d + 4), (indx->dataLength - 24) / 16);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t position = Le64(d + 24 + 16 * static_cast<size_t>(i));
    if (position != 0) targets->push_back(position);
  }
}

bool ReadFully(ComponentInstance* reader, uint8_t* buffer, uint32_t size) {
  uint32_t got = 0;
  while (got < size) {
    uint32_t n = 0;
    const QVAStatus status = Prescan_ReadBytes(reader, buffer + got, size - got, &n);
    got += n;
    if (status != 0 || n == 0) break;
  }
  return got == size;
}

// The chunks one standard index chunk names: after its 8-byte header, 2 longs an entry, type 1
// "of chunks", the entry count, the chunk id and a 64-bit base; then per entry the data's offset
// from the base and its size, whose top bit marks a chunk that is no key frame.
void ReadStandardIndex(ComponentInstance* reader, uint64_t at, uint64_t from, std::vector<AviIndexedChunk>* out) {
  if (Prescan_Seek(reader, at) != 0) return;
  uint8_t head[32];
  if (!ReadFully(reader, head, sizeof head)) return;
  const uint32_t size = Le32(head + 4);
  if (Le16(head + 8) != 2 || head[11] != 1 || size < 24) return;
  const uint32_t id = Le32(head + 16);
  const uint64_t base = Le64(head + 20);
  // The count is believed only as far as the chunk's size holds; the entries are read in pieces,
  // so a count no file backs costs no more memory than the bytes the reader delivers.
  uint32_t left = std::min<uint32_t>(Le32(head + 12), (size - 24) / 8);
  uint8_t piece[8 * 1024];
  while (left > 0) {
    const uint32_t take = std::min<uint32_t>(left, sizeof piece / 8);
    if (!ReadFully(reader, piece, take * 8)) return;
    for (uint32_t i = 0; i < take && out->size() < kMostChunks; ++i) {
      const uint32_t offset = Le32(piece + 8 * i), sizeWord = Le32(piece + 8 * i + 4);
      const uint64_t data = base + offset;
      if (data < 8 || data - 8 < from) continue;
      out->push_back({id, (sizeWord & 0x80000000u) == 0, data - 8, sizeWord & 0x7FFFFFFFu});
    }
    left -= take;
  }
}

}  // namespace

std::vector<AviIndexedChunk> AviSegments_Chunks(ComponentInstance* reader, uint64_t from) {
  std::vector<uint64_t> targets;
  AviFile file{};
  // The header lists are read from the file's start.
  if (Prescan_Seek(reader, 0) == 0 && Avi_Open(&file, reader, nullptr, nullptr) == 0) {
    for (uint32_t i = 0; i < file.streamCount; ++i) SuperIndexTargets(file.streams[i]->indx, &targets);
  }
  Avi_Close(&file);
  // A position named twice is read once.
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  std::vector<AviIndexedChunk> chunks;
  for (const uint64_t at : targets) ReadStandardIndex(reader, at, from, &chunks);
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const AviIndexedChunk& a, const AviIndexedChunk& b) { return a.position < b.position; });
  return chunks;
}
