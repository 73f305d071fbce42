/*
 * Keeps a seek index as one block of little-endian bytes and converts, checks, searches and
 * allocates it. The Read and Write functions turn a header or an entry into a struct of numbers
 * and back, while the searches read single fields straight from the block at fixed offsets. A
 * block starts in MediaIndex_Allocate with its layout words set, has its header and entries
 * written, and can then be searched. The time searches share one linear scan, and the search by
 * fraction works out a number and passes it on to the search by number. Returned entries point
 * into the block, so they last only as long as it does.
 */
#include "engine/seekindex/media_index.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/prescan/byte_order.h"

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Low word first, so all eight bytes run from least to most significant. Storing byte by byte also
// suits fields such as the 32-bit count at offset 46, which is not 4-byte aligned.
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

bool Matches(uint16_t flags, uint32_t mask) { return mask == 0 || (flags & mask) != 0; }

uint32_t EntryCount(const uint8_t* index) { return Le32(index + 46); }

constexpr uint16_t kEntryHasVideo = 1;  // in an entry's streams word

// Scans until the first entry with the video bit: streams 0x101 (both) counts, 0x100 (audio alone)
// does not.
bool HasVideoEntry(uint8_t* index) {
  const uint32_t count = EntryCount(index);
  for (uint32_t i = 0; i < count; ++i) {
    if ((Le16(MediaIndex_Entry(index, i) + 2) & kEntryHasVideo) != 0) return true;
  }
  return false;
}

// The entry whose time (low 32 bits) lies nearest, the first on equal distance; the first entry
// when none qualifies. Any entry but the end entry qualifies; a key is sought among every timed
// entry matching the mask, the last included (the builders' blocks end with a key picture, not
// an end entry), and among the video entries only where the index has video: the audio chunks
// of an AVI file carry the key flag too, and a seek to one lands between key pictures.
uint8_t* Nearest(uint8_t* index, uint64_t timeMs, bool keysOnly, uint32_t mask, uint32_t* outNumber) {
  const uint32_t count = EntryCount(index);
  // The count must be at least 1 here, or count - 1 would wrap; both callers test it first.
  const uint32_t searched = keysOnly ? count : count - 1;
  const bool videoOnly = keysOnly && HasVideoEntry(index);
  const uint32_t wanted = static_cast<uint32_t>(timeMs);
  uint8_t* best = nullptr;
  uint32_t bestNumber = 0;
  uint32_t bestDistance = 0;
  for (uint32_t i = 0; i < searched; ++i) {
    uint8_t* entry = MediaIndex_Entry(index, i);
    const uint16_t flags = Le16(entry);
    if (keysOnly && ((flags & kIndexEntryTimed) == 0 || !Matches(flags, mask))) continue;
    if (videoOnly && (Le16(entry + 2) & kEntryHasVideo) == 0) continue;
    const uint32_t time = static_cast<uint32_t>(Le64(entry + 26));
    // Subtracts the smaller from the larger because the values are unsigned. For a wanted time of
    // 1000, entries at 900 and 1100 both give 100, and the strict comparison below keeps the
    // earlier one in the block.
    const uint32_t distance = time > wanted ? time - wanted : wanted - time;
    if (best == nullptr || distance < bestDistance) {
      best = entry;
      bestNumber = i;
      bestDistance = distance;
    }
  }
  // The result is therefore never null, but after this fallback it need not match the mask or be
  // timed.
  if (best == nullptr) {
    best = MediaIndex_Entry(index, 0);
    bestNumber = 0;
  }
  if (outNumber != nullptr) *outNumber = bestNumber;
  return best;
}

}  // namespace

MediaIndexHeader MediaIndexHeader_Read(const uint8_t* b) {
  MediaIndexHeader h{};
  h.size = Le32(b);
  h.flags = Le32(b + 4);
  h.version = Le32(b + 8);
  h.kind = Le32(b + 12);
  h.reserved16 = Le32(b + 16);
  h.one20 = Le32(b + 20);
  h.typicalEntryLength = Le32(b + 24);
  h.largestEntryLength = Le32(b + 28);
  h.smallestStep = Le32(b + 32);
  h.largestStep = Le32(b + 36);
  h.meanStep = Le32(b + 40);
  h.mark44 = Le16(b + 44);
  h.entryCount = Le32(b + 46);
  h.entrySize = Le32(b + 50);
  h.firstEntry = Le32(b + 54);
  h.mediaLength = Le64(b + 58);
  h.duration = Le64(b + 66);
  h.startTime = Le64(b + 74);
  h.endTime = Le64(b + 82);
  return h;
}

// Overwrites all 122 bytes, including the size, count, entry size and first-entry words that
// MediaIndex_Allocate set, so the struct must carry those values too. Bytes 90 to 121 have no
// field and are zeroed.
void MediaIndexHeader_Write(uint8_t* b, const MediaIndexHeader& h) {
  Put32(b, h.size);
  Put32(b + 4, h.flags);
  Put32(b + 8, h.version);
  Put32(b + 12, h.kind);
  Put32(b + 16, h.reserved16);
  Put32(b + 20, h.one20);
  Put32(b + 24, h.typicalEntryLength);
  Put32(b + 28, h.largestEntryLength);
  Put32(b + 32, h.smallestStep);
  Put32(b + 36, h.largestStep);
  Put32(b + 40, h.meanStep);
  Put16(b + 44, h.mark44);
  Put32(b + 46, h.entryCount);
  Put32(b + 50, h.entrySize);
  Put32(b + 54, h.firstEntry);
  Put64(b + 58, h.mediaLength);
  Put64(b + 66, h.duration);
  Put64(b + 74, h.startTime);
  Put64(b + 82, h.endTime);
  std::memset(b + 90, 0, 32);
}

MediaIndexEntry MediaIndexEntry_Read(const uint8_t* e) {
  MediaIndexEntry v{};
  v.flags = Le16(e);
  v.streams = Le16(e + 2);
  v.streamsRepeat = Le16(e + 4);
  v.streamNumber = Le16(e + 6);
  v.reserved8 = Le16(e + 8);
  v.length = Le32(e + 10);
  v.reserved14 = Le32(e + 14);
  v.position = Le64(e + 18);
  v.time = Le64(e + 26);
  return v;
}

// The fields fill the 34 bytes exactly, ending with the 8-byte time at offset 26.
void MediaIndexEntry_Write(uint8_t* e, const MediaIndexEntry& v) {
  Put16(e, v.flags);
  Put16(e + 2, v.streams);
  Put16(e + 4, v.streamsRepeat);
  Put16(e + 6, v.streamNumber);
  Put16(e + 8, v.reserved8);
  Put32(e + 10, v.length);
  Put32(e + 14, v.reserved14);
  Put64(e + 18, v.position);
  Put64(e + 26, v.time);
}

// Three entries need a size of 3 x 34 + 122 = 224. The product is taken in 64 bits: in 32 bits a
// count of 0x80000000 would wrap to 0 and pass with a size of 122.
bool MediaIndex_IsWhole(const uint8_t* header, uint64_t bytes) {
  const uint32_t size = Le32(header);
  return size >= kMediaIndexHeaderSize && size == bytes && Le32(header + 50) == kMediaIndexEntrySize &&
         Le32(header + 54) == kMediaIndexHeaderSize &&
         static_cast<uint64_t>(EntryCount(header)) * kMediaIndexEntrySize + kMediaIndexHeaderSize == size;
}

uint8_t* MediaIndex_Entry(uint8_t* index, uint32_t number) {
  return index + kMediaIndexHeaderSize + static_cast<size_t>(number) * kMediaIndexEntrySize;
}

// Takes the first match in block order, so it is the nearest one only if positions ascend. With
// entries at 0, 1000, 2000 and an end entry at 3000, position 1500 gives entry 2 and 2500 gives
// none. Testing i + 1 < count also copes with an empty index.
uint8_t* MediaIndex_FindByPosition(uint8_t* index, uint64_t position, uint32_t mask, uint32_t* outNumber) {
  if (outNumber != nullptr) *outNumber = 0;
  if (index == nullptr) return nullptr;
  const uint32_t count = EntryCount(index);
  for (uint32_t i = 0; i + 1 < count; ++i) {
    uint8_t* entry = MediaIndex_Entry(index, i);
    if (Le64(entry + 18) >= position && Matches(Le16(entry), mask)) {
      if (outNumber != nullptr) *outNumber = i;
      return entry;
    }
  }
  // No entry at or after the position: none, whatever entry the search looked at last.
  return nullptr;
}

// The key flag is not tested as such: the caller asks for it through the mask, and a mask of 0
// accepts any timed entry.
uint8_t* MediaIndex_FindKeyByTime(uint8_t* index, uint64_t timeMs, uint32_t mask, uint32_t* outNumber) {
  if (outNumber != nullptr) *outNumber = 0;
  if (index == nullptr || (Le32(index + 4) & kMediaIndexHasTimes) == 0 || EntryCount(index) < 2) return nullptr;
  return Nearest(index, timeMs, true, mask, outNumber);
}

uint8_t* MediaIndex_FindByTime(uint8_t* index, uint64_t timeMs, uint32_t, uint32_t* outNumber) {
  if (outNumber != nullptr) *outNumber = 0;
  if (index == nullptr || EntryCount(index) == 0) return nullptr;
  return Nearest(index, timeMs, false, 0, outNumber);
}

// Reads the last entry's time, not the header's endTime field. A result of 0 can also mean no
// index, no times or no entries.
uint64_t MediaIndex_GetEndTime(const uint8_t* index) {
  if (index == nullptr || (Le32(index + 4) & kMediaIndexHasTimes) == 0) return 0;
  const uint32_t count = Le32(index + 46);
  if (count == 0) return 0;
  return Le64(index + kMediaIndexHeaderSize + static_cast<size_t>(count - 1) * kMediaIndexEntrySize + 26);
}

// Without a mask the number is taken exactly; with one, the search moves forward from it and never
// back.
uint8_t* MediaIndex_GetEntry(uint8_t* index, uint32_t number, uint32_t mask, uint32_t* outNumber) {
  if (outNumber != nullptr) *outNumber = 0;
  if (index == nullptr) return nullptr;
  const uint32_t count = EntryCount(index);
  if (number >= count) return nullptr;
  if (mask == 0) {
    if (outNumber != nullptr) *outNumber = number;
    return MediaIndex_Entry(index, number);
  }
  for (uint32_t i = number; i + 1 < count; ++i) {
    uint8_t* entry = MediaIndex_Entry(index, i);
    if (Matches(Le16(entry), mask)) {
      if (outNumber != nullptr) *outNumber = i;
      return entry;
    }
  }
  return nullptr;
}

// The fraction is in ten-thousandths of the last entry's number: with 101 entries, 5000 gives 100
// x 5000 / 10000 = entry 50. The product needs 64 bits once that number passes 429496.
uint8_t* MediaIndex_FindByFraction(uint8_t* index, uint32_t fraction, uint32_t mask, uint32_t* outNumber) {
  if (outNumber != nullptr) *outNumber = 0;
  if (index == nullptr || EntryCount(index) == 0) return nullptr;
  if (fraction > 10000) fraction = 10000;
  const uint32_t number = static_cast<uint32_t>(static_cast<uint64_t>(EntryCount(index) - 1) * fraction / 10000);
  return MediaIndex_GetEntry(index, number, mask, outNumber);
}

uint8_t* MediaIndex_Allocate(uint32_t entryCount) {
  const uint64_t size = kMediaIndexHeaderSize + static_cast<uint64_t>(entryCount) * kMediaIndexEntrySize;
  // The size word has 32 bits, which limits a block to 126322563 entries.
  if (size > 0xFFFFFFFFu) return nullptr;
  // Zeroed memory leaves the flags at 0, so the key search finds nothing until a header with
  // kMediaIndexHasTimes is written.
  uint8_t* block = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(size)));
  if (block == nullptr) return nullptr;
  Put32(block, static_cast<uint32_t>(size));
  Put32(block + 46, entryCount);
  Put32(block + 50, kMediaIndexEntrySize);
  Put32(block + 54, kMediaIndexHeaderSize);
  return block;
}

QVAStatus Prescan_FreeIndex(uint8_t* index) {
  if (index == nullptr) return QVA_ERR_BADARG;
  std::free(index);
  return QVA_SUCCESS;
}

uint32_t PathReplaceExtension(char* out, const char* name, const char* extension) {
  const size_t length = std::strlen(name);
  size_t stem = length;
  for (size_t i = length; i-- > 0;) {
    const char c = name[i];
    if (c == '/' || c == '\\') break;  // a dot in a folder's name starts no extension
    // The cast matters because isalnum is undefined for negative char values. "a.tar.gz" is cut at
    // ".gz", while the dot ending "clip." is passed over.
    if (c == '.' && i + 1 < length && std::isalnum(static_cast<unsigned char>(name[i + 1]))) {
      stem = i;
      break;
    }
  }
  constexpr size_t kMax = 511;
  size_t written = stem < kMax ? stem : kMax;
  std::memcpy(out, name, written);
  for (const char* e = extension; *e != '\0' && written < kMax; ++e) out[written++] = *e;
  out[written] = '\0';
  return static_cast<uint32_t>(length);
}

// The destination needs room for one more character than the count returned: "abc" returns 3 and
// writes 4 bytes.
uint32_t StrCopyCount(const char* source, char* destination) {
  uint32_t n = 0;
  while ((destination[n] = source[n]) != '\0') ++n;
  return n;
}
