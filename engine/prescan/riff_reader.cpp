#include "engine/prescan/riff_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/prescan/reader_access.h"

namespace {

// The reader being read and the position in it: one per thread, since engines on their own
// threads prescan their files at the same time.
thread_local ComponentInstance* g_reader = nullptr;
thread_local uint64_t g_position = 0;

constexpr uint32_t kRiff = RiffFourCC("RIFF");
constexpr uint32_t kList = RiffFourCC("LIST");

uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A 32-bit field of a chunk's data, 0 where the chunk is shorter.
uint32_t ChunkWord(const RiffChunk* chunk, uint32_t offset) {
  if (chunk == nullptr || chunk->data == nullptr || offset + 4 > chunk->dataLength) return 0;
  return ReadLE32(chunk->data + offset);
}

bool ReadWord(uint32_t* out) {
  uint8_t bytes[4];
  if (Riff_ReadItems(bytes, 4, 1) != 1) return false;
  *out = ReadLE32(bytes);
  return true;
}

bool IsIndexChunkId(uint32_t id) {
  const char c2 = static_cast<char>(id >> 16), c3 = static_cast<char>(id >> 24);
  return (id & 0xFFFF) == ('i' | 'x' << 8) && std::isdigit(static_cast<unsigned char>(c2)) &&
         std::isdigit(static_cast<unsigned char>(c3));
}

bool StartsWithNoCase(const RiffChunk* chunk, const char* word) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(word));
  if (chunk->dataLength < n) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (std::tolower(chunk->data[i]) != word[i]) return false;
  return true;
}

// Replaces a stored chunk, freeing the one it held.
void Store(RiffChunk*& slot, RiffChunk* chunk) {
  Riff_FreeChunk(slot);
  slot = chunk;
}

// The frames the whole file holds as its OpenDML header ("LIST odml" > "dmlh") states them, 0
// without one: the header list is walked from the position to its end, and the position put back.
uint32_t OpenDmlTotalFrames(uint64_t headerListEnd) {
  const uint64_t back = g_position;
  uint32_t frames = 0;
  while (frames == 0 && g_position + 8 <= headerListEnd) {
    RiffChunk* chunk = Riff_ReadChunk();
    if (chunk == nullptr) break;
    const bool list = chunk->id == kList;
    const bool openDml = list && ReadLE32(chunk->data) == RiffFourCC("odml");
    const uint64_t listEnd = g_position + chunk->size;
    Riff_FreeChunk(chunk);
    if (!list) continue;
    while (openDml && frames == 0 && g_position + 8 <= listEnd) {
      RiffChunk* member = Riff_ReadChunk();
      if (member == nullptr) break;
      if (member->id == RiffFourCC("dmlh")) frames = ChunkWord(member, 0);
      Riff_FreeChunk(member);
    }
    // Other lists (the streams') are passed over whole.
    Riff_SeekTo(listEnd);
  }
  Riff_SeekTo(back);
  return frames;
}

// The bytes of the "AVIX" forms that follow the first RIFF form, each counted as the first one
// is (its size past the form type), walked from one form's end to the next, past 4 GB too; the
// position is put back.
void FollowingSegmentBytes(uint32_t firstDeclaredSize, uint64_t* bytes) {
  const uint64_t back = g_position;
  *bytes = 0;
  uint64_t at = 8 + uint64_t{firstDeclaredSize} + (firstDeclaredSize & 1);
  for (;;) {
    Riff_SeekTo(at);
    uint8_t head[12];
    if (Riff_ReadItems(head, 12, 1) != 1 || ReadLE32(head) != kRiff || ReadLE32(head + 8) != RiffFourCC("AVIX")) break;
    const uint32_t declared = ReadLE32(head + 4);
    if (declared < 4) break;
    *bytes += declared - 4;
    at += 8 + uint64_t{declared} + (declared & 1);
  }
  Riff_SeekTo(back);
}

}  // namespace

uint32_t Riff_ResetPosition() {
  g_position = 0;
  return 1;
}

uint64_t Riff_GetPosition() { return g_position; }

void Riff_SetReader(ComponentInstance* reader) { g_reader = reader; }

QVAStatus Riff_SeekTo(uint64_t position) {
  g_position = position;
  return Prescan_Seek(g_reader, position);
}

uint32_t Riff_ReadItems(void* buffer, uint32_t itemSize, uint32_t count) {
  const uint64_t wanted64 = static_cast<uint64_t>(itemSize) * count;
  if (itemSize == 0 || wanted64 > 0xFFFFFFFFu) return 0;
  const uint32_t wanted = static_cast<uint32_t>(wanted64);
  uint32_t got = 0;
  while (got < wanted) {
    uint32_t n = 0;
    const QVAStatus status = Prescan_ReadBytes(g_reader, static_cast<uint8_t*>(buffer) + got, wanted - got, &n);
    got += n;
    if (n == 0 || status != 0) break;
  }
  g_position += got;
  return got / itemSize;
}

void Riff_FreeChunk(RiffChunk* chunk) {
  if (chunk == nullptr) return;
  delete[] chunk->data;
  delete chunk;
}

RiffChunk* Riff_ReadChunk() {
  RiffChunk* chunk = new RiffChunk{};
  chunk->aux = -1;
  if (g_position & 1) Riff_SeekTo(g_position + 1);
  chunk->start = g_position;
  uint32_t size = 0;
  if (!ReadWord(&chunk->id) || !ReadWord(&size)) {
    Riff_FreeChunk(chunk);
    return nullptr;
  }
  // Empty chunks are passed over: the next 4 bytes are the following chunk's id (a list's
  // too, which is then read as a list).
  while (chunk->id != kRiff && chunk->id != kList && size == 0) {
    uint32_t id = 0;
    if (!ReadWord(&id) || !ReadWord(&size)) {
      Riff_FreeChunk(chunk);
      return nullptr;
    }
    chunk->id = id;
    chunk->start = g_position - 8;
  }
  if (chunk->id == kRiff || chunk->id == kList) {
    chunk->data = new uint8_t[4];
    if (size < 4 || Riff_ReadItems(chunk->data, 4, 1) != 1) {
      Riff_FreeChunk(chunk);
      return nullptr;
    }
    chunk->dataLength = 4;
    chunk->size = size - 4;
    return chunk;
  }
  if (size >= 0xFFFFFFF7u) {
    Riff_FreeChunk(chunk);
    return nullptr;
  }
  chunk->size = size;
  const uint32_t copy = size >= kRiffChunkLarge ? kRiffChunkCopyMax : size;
  chunk->data = new uint8_t[copy + 8];
  std::memset(chunk->data, 0xCD, copy + 8);
  if (Riff_ReadItems(chunk->data, 1, copy) != copy) {
    Riff_FreeChunk(chunk);
    return nullptr;
  }
  chunk->dataLength = copy;
  // A chunk read in part leaves the reader at its declared end, so the next read meets the
  // next chunk and not this one's data.
  if (copy != size) {
    Riff_SeekTo(chunk->start + 8 + size + (size & 1));
  }
  return chunk;
}

AviStreamInfo* Avi_ReadStreamList() {
  RiffChunk* list = nullptr;
  while ((list = Riff_ReadChunk()) != nullptr) {
    if (list->id == kList && ReadLE32(list->data) == RiffFourCC("strl")) break;
    // Stream lists come before the data: a main header that counts more streams than it lists
    // has the search stop at "movi", left to be read from its start. Read on, the search walked
    // the whole file, and the data list was never found after it.
    if (list->id == kList && ReadLE32(list->data) == RiffFourCC("movi")) {
      Riff_SeekTo(list->start);
      Riff_FreeChunk(list);
      return nullptr;
    }
    Riff_FreeChunk(list);
  }
  if (list == nullptr) return nullptr;
  AviStreamInfo* info = new AviStreamInfo{};
  info->nameKind = 'u';
  info->type = 'u';
  const uint64_t listEnd = g_position + list->size;
  Riff_FreeChunk(list);
  while (listEnd > g_position && listEnd - g_position > 8) {
    RiffChunk* member = Riff_ReadChunk();
    if (member == nullptr) break;
    switch (member->id) {
      case RiffFourCC("strh"): {
        const uint32_t kind = ChunkWord(member, 0);
        info->type = kind == RiffFourCC("vids") ? 'v' : kind == RiffFourCC("auds") ? 'a'
                   : kind == RiffFourCC("txts") ? 't' : 'u';
        Store(info->strh, member);
        break;
      }
      case RiffFourCC("strf"):
        Store(info->strf, member);
        break;
      case RiffFourCC("strd"):
        Store(info->strd, member);
        break;
      case RiffFourCC("indx"):
        Store(info->indx, member);
        break;
      case RiffFourCC("strn"):
        if (StartsWithNoCase(member, "video")) info->nameKind = 'v';
        else if (StartsWithNoCase(member, "audio")) info->nameKind = 'a';
        else if (StartsWithNoCase(member, "chapter")) info->nameKind = 'c';
        else if (StartsWithNoCase(member, "subtitle")) info->nameKind = 's';
        Store(info->strn, member);
        break;
      default:
        Riff_FreeChunk(member);
    }
  }
  return info;
}

void Avi_FreeStreamList(AviStreamInfo* info) {
  if (info == nullptr) return;
  Riff_FreeChunk(info->strh);
  Riff_FreeChunk(info->strf);
  Riff_FreeChunk(info->strd);
  Riff_FreeChunk(info->strn);
  Riff_FreeChunk(info->indx);
  delete info;
}

uint32_t Avi_Open(AviFile* file, ComponentInstance* reader, uint32_t* outBitrate, uint32_t* outPeakBitrate) {
  *file = AviFile{};
  if (outBitrate != nullptr) *outBitrate = 0;
  if (outPeakBitrate != nullptr) *outPeakBitrate = 0;
  Riff_SetReader(reader);
  Riff_ResetPosition();
  file->open = 1;
  RiffChunk* riff = Riff_ReadChunk();
  if (riff == nullptr || riff->id != kRiff || ReadLE32(riff->data) != RiffFourCC("AVI ")) {
    Riff_FreeChunk(riff);
    file->open = 0;
    return 2;
  }
  const uint32_t riffSize = riff->size;
  Riff_FreeChunk(riff);
  RiffChunk* chunk = nullptr;
  uint64_t headerListEnd = 0;
  while ((chunk = Riff_ReadChunk()) != nullptr) {
    const bool header = chunk->id == kList && ReadLE32(chunk->data) == RiffFourCC("hdrl");
    headerListEnd = g_position + chunk->size;
    Riff_FreeChunk(chunk);
    if (header) break;
  }
  if (chunk == nullptr) {
    std::printf("AVI in Pre-scan: couldn't find the header - return error\n");
    return 2;
  }
  RiffChunk* avih = Riff_ReadChunk();
  if (avih == nullptr || avih->id != RiffFourCC("avih")) {
    Riff_FreeChunk(avih);
    std::printf("AVI in Pre-scan: Problems reading the header \n");
    return 2;
  }
  file->avih = avih;
  const uint32_t microsPerFrame = ChunkWord(avih, 0);
  const uint32_t maxBytesPerSec = ChunkWord(avih, 4);
  const uint32_t totalFrames = ChunkWord(avih, 16);
  const uint32_t streams = ChunkWord(avih, 24);
  // Whole seconds of the file; a file shorter than a second has no usable duration and its bit
  // rate stays unknown (0). Both products in 64 bits: in 32 they wrapped for files longer than
  // 71 min 35 s or larger than 512 MB, and the bit rate came out several times too high or low.
  // A file past 1 GB goes on in "AVIX" forms: the main header counts the first form's frames
  // and the OpenDML header the whole file's. Its rate is every form's bytes over the whole
  // file's seconds (the first form's over its own came out several percent off).
  uint64_t frames = totalFrames, bytes = riffSize;
  const uint32_t openDmlFrames = OpenDmlTotalFrames(headerListEnd);
  uint64_t following = 0;
  if (openDmlFrames != 0) FollowingSegmentBytes(riffSize + 4, &following);
  if (following != 0) {
    frames = openDmlFrames;
    bytes += following;
  }
  const uint64_t seconds = frames * microsPerFrame / 1000000u;
  const uint64_t bitrate = (bytes != 0 && seconds != 0) ? bytes * 8u / seconds : 0;
  if (outBitrate != nullptr) *outBitrate = static_cast<uint32_t>(std::min<uint64_t>(bitrate, 0xFFFFFFFFu));
  if (outPeakBitrate != nullptr) {
    *outPeakBitrate = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{maxBytesPerSec} * 8u, 0xFFFFFFFFu));
  }
  const int32_t declared = static_cast<int32_t>(streams);
  if (declared <= 0) return 0;
  const uint32_t wanted = declared > static_cast<int32_t>(kAviMaxStreams) ? kAviMaxStreams : static_cast<uint32_t>(declared);
  for (uint32_t i = 0; i < wanted; ++i) {
    AviStreamInfo* info = Avi_ReadStreamList();
    if (info == nullptr) break;
    file->streams[file->streamCount++] = info;
  }
  return 0;
}

uint32_t Avi_GetStreamInfo(const AviFile* file, AviStreamInfo* out, uint32_t number) {
  if (number >= file->streamCount || file->streams[number] == nullptr) return 1;
  *out = *file->streams[number];
  return 0;
}

uint32_t Avi_NextChunk(AviFile* file, RiffChunk* out) {
  Riff_FreeChunk(file->last);
  file->last = nullptr;
  if (!file->moviFound) {
    RiffChunk* chunk = nullptr;
    while ((chunk = Riff_ReadChunk()) != nullptr) {
      // The data offsets the prescan records are 32-bit: a "movi" list past them is none of the
      // first form's.
      const bool movi = chunk->id == kList && ReadLE32(chunk->data) == RiffFourCC("movi") && g_position <= 0xFFFFFFFFu;
      if (movi) {
        file->moviStart = static_cast<uint32_t>(g_position - 4);
        // The end as the list's size counts from its type field (its declared size less 4):
        // the index offset the prescan stores, this end + 4, is where "idx1" follows the list.
        const uint64_t end = static_cast<uint64_t>(file->moviStart) + chunk->size;
        file->moviEnd = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
      }
      Riff_FreeChunk(chunk);
      if (movi) break;
    }
    if (chunk == nullptr) return 2;
    file->moviFound = true;
    // OpenDML standard index chunks ("ix00" ...) at the list's start are not data: the data
    // starts at the first chunk after them.
    const uint64_t first = g_position;
    bool skipped = false;
    for (;;) {
      const uint64_t at = g_position;
      uint32_t id = 0, size = 0;
      if (!ReadWord(&id) || !ReadWord(&size) || !IsIndexChunkId(id)) {
        Riff_SeekTo(at);
        if (skipped) file->moviStart = static_cast<uint32_t>(at);
        break;
      }
      const uint64_t next = static_cast<uint64_t>(at) + 8 + size + (size & 1);
      if (next >= file->moviEnd) {
        Riff_SeekTo(first);
        break;
      }
      Riff_SeekTo(next);
      skipped = true;
    }
  }
  if (file->index != nullptr) {
    if (file->nextEntry >= file->entryCount) return 1;
    const AviIndexEntry& entry = file->index[file->nextEntry++];
    Riff_SeekTo(uint64_t{entry.offset} + file->moviStart);
    RiffChunk* chunk = Riff_ReadChunk();
    if (chunk == nullptr) return 2;
    chunk->aux = static_cast<int32_t>(entry.flags);
    file->last = chunk;
    *out = *chunk;
    return 0;
  }
  while (g_position < file->moviEnd) {
    RiffChunk* chunk = Riff_ReadChunk();
    if (chunk == nullptr) return 2;
    // Lists ("rec ") are entered, index chunks passed over: only data chunks are handed out.
    if (chunk->id == kList || IsIndexChunkId(chunk->id)) {
      Riff_FreeChunk(chunk);
      continue;
    }
    chunk->aux = -1;
    file->last = chunk;
    *out = *chunk;
    return 0;
  }
  return 1;
}

void Avi_Close(AviFile* file) {
  Riff_FreeChunk(file->avih);
  for (AviStreamInfo*& info : file->streams) {
    Avi_FreeStreamList(info);
    info = nullptr;
  }
  delete[] file->index;
  Riff_FreeChunk(file->last);
  *file = AviFile{};
}
