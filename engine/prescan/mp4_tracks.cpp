#include "engine/prescan/mp4_tracks.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/prescan/byte_order.h"
#include "engine/prescan/reader_access.h"

namespace {

// A track's boxes before its media handler (track header, edit list, reference, media header)
// fit in this.
constexpr uint32_t kTrackHead = 4096;
// More boxes than this on one level is no file a writer made.
constexpr int kMostBoxes = 256;

struct Box {
  uint64_t at = 0;
  uint64_t size = 0;
  uint32_t headerSize = 8;
  char type[4] = {};
};

// The seek names 64-bit positions: a movie box after media past 4 GB is read where it lies.
uint32_t ReadAt(ComponentInstance* reader, uint64_t at, uint8_t* buffer, uint32_t size) {
  if (Prescan_Seek(reader, at) != 0) return 0;
  uint32_t got = 0;
  Prescan_ReadBytes(reader, buffer, size, &got);
  return got;
}

// The box at `at`, which must end by `end`: a 32-bit size, a 64-bit one (size 1), or the rest of
// its parent (size 0).
bool ReadBox(ComponentInstance* reader, uint64_t at, uint64_t end, Box& box) {
  uint8_t header[16] = {};
  const uint32_t got = ReadAt(reader, at, header, sizeof header);
  if (got < 8) return false;
  uint64_t size = Be32(header);
  uint32_t headerSize = 8;
  if (size == 1) {
    if (got < 16) return false;
    size = static_cast<uint64_t>(Be32(header + 8)) << 32 | Be32(header + 12);
    headerSize = 16;
  } else if (size == 0) {
    size = end - at;
  }
  if (size < headerSize || size > end - at) return false;
  box.at = at;
  box.size = size;
  box.headerSize = headerSize;
  std::memcpy(box.type, header + 4, 4);
  return true;
}

bool IsType(const Box& box, const char* type) { return std::memcmp(box.type, type, 4) == 0; }

// The handlers named in a track's first bytes: "hdlr", version and flags, a pre-defined word (the
// component type in QuickTime), then the handler type. The media handler comes first; a
// QuickTime data handler ("alis", "url ") or a metadata handler after it names no media. A video
// track's first sample description ("stsd": version and flags, entry count, then the entry's size
// and type) follows in the same bytes.
Mp4VideoTrack TrackHandler(ComponentInstance* reader, const Box& trak, Mp4SampleEntry* sampleEntry) {
  std::vector<uint8_t> head(static_cast<size_t>(trak.size < kTrackHead ? trak.size : kTrackHead));
  const uint32_t got = ReadAt(reader, trak.at, head.data(), static_cast<uint32_t>(head.size()));
  bool handlerSeen = false;
  for (uint32_t i = 0; i + 16 <= got; ++i) {
    if (std::memcmp(head.data() + i, "hdlr", 4) != 0) continue;
    if (std::memcmp(head.data() + i + 12, "vide", 4) == 0) {
      for (uint32_t k = i + 16; sampleEntry != nullptr && k + 20 <= got; ++k) {
        if (std::memcmp(head.data() + k, "stsd", 4) != 0) continue;
        std::memcpy(sampleEntry->data(), head.data() + k + 16, 4);
        break;
      }
      return Mp4VideoTrack::kPresent;
    }
    handlerSeen = true;
  }
  return handlerSeen ? Mp4VideoTrack::kAbsent : Mp4VideoTrack::kUnknown;
}

// The child of `parent` of the type given, read by walking the parent's boxes.
bool FindChild(ComponentInstance* reader, const Box& parent, const char* type, Box& child) {
  const uint64_t end = parent.at + parent.size;
  uint64_t at = parent.at + parent.headerSize;
  for (int n = 0; n < kMostBoxes && at < end; ++n) {
    if (!ReadBox(reader, at, end, child)) return false;
    if (IsType(child, type)) return true;
    at += child.size;
  }
  return false;
}

// The movie box, found by walking the top-level boxes from the start of the file (the file as
// the parent of its boxes).
bool FindMovie(ComponentInstance* reader, uint64_t fileLength, Box& movie) {
  Box file;
  file.size = fileLength;
  file.headerSize = 0;
  return FindChild(reader, file, "moov", movie);
}

// Whether the track whose first bytes are `head` has a media handler of type `handler`.
bool HasHandler(const std::vector<uint8_t>& head, uint32_t got, const char* handler) {
  for (uint32_t i = 0; i + 16 <= got; ++i) {
    if (std::memcmp(head.data() + i, "hdlr", 4) == 0 && std::memcmp(head.data() + i + 12, handler, 4) == 0) return true;
  }
  return false;
}

// The first bytes of a box's body, at most capacity of them; how many were read.
uint32_t ReadBoxBody(ComponentInstance* reader, const Box& box, uint8_t* body, uint32_t capacity) {
  const uint64_t bodySize = box.size - box.headerSize;
  return ReadAt(reader, box.at + box.headerSize, body, static_cast<uint32_t>(bodySize < capacity ? bodySize : capacity));
}

// The first value of a full box after its version and flags: 32 bits in version 0, 64 in version 1.
bool ReadFullBoxValue(ComponentInstance* reader, const Box& box, uint64_t* value) {
  uint8_t body[12] = {};
  const uint32_t got = ReadBoxBody(reader, box, body, sizeof body);
  const bool wide = got >= 1 && body[0] == 1;
  if (got < (wide ? 12u : 8u)) return false;
  *value = wide ? (static_cast<uint64_t>(Be32(body + 4)) << 32 | Be32(body + 8)) : Be32(body + 4);
  return true;
}

}  // namespace

bool Prescan_Mp4MovieDuration(ComponentInstance* reader, uint64_t fileLength, uint64_t* milliseconds) {
  *milliseconds = 0;
  if (fileLength == 0) return false;
  Box movie;
  Box header;
  if (!FindMovie(reader, fileLength, movie) || !FindChild(reader, movie, "mvhd", header)) return false;
  // The movie header: creation and modification times, then the time scale (always 32 bits)
  // and the duration.
  uint8_t body[40] = {};
  const uint32_t got = ReadBoxBody(reader, header, body, sizeof body);
  const bool wide = got >= 1 && body[0] == 1;
  if (got < (wide ? 32u : 20u)) return false;
  const uint32_t timeScale = Be32(body + (wide ? 20 : 12));
  uint64_t duration = wide ? (static_cast<uint64_t>(Be32(body + 24)) << 32 | Be32(body + 28)) : Be32(body + 16);
  // All ones states an unknown duration.
  if (duration == (wide ? UINT64_MAX : 0xFFFFFFFFu)) duration = 0;
  // A fragmented file (its movie box extends into fragments) states in its movie header only
  // the samples before the first fragment (none, or the first second): the whole duration is
  // its extends header's, in the same time scale, and unknown without one.
  Box extends;
  if (FindChild(reader, movie, "mvex", extends)) {
    Box extendsHeader;
    if (!FindChild(reader, extends, "mehd", extendsHeader) || !ReadFullBoxValue(reader, extendsHeader, &duration))
      duration = 0;
  }
  if (timeScale == 0 || duration == 0) return false;
  // A duration whose milliseconds pass 63 bits states no time a file can hold: unknown, not
  // wrapped round to another.
  if (duration / timeScale > static_cast<uint64_t>(INT64_MAX) / 1000) return false;
  // Whole seconds and the rest apart, so that a long duration in a fine time scale does not wrap.
  *milliseconds = duration / timeScale * 1000 + duration % timeScale * 1000 / timeScale;
  return true;
}

bool Prescan_Mp4TrackHead(ComponentInstance* reader, uint64_t fileLength, const char* handler,
                          std::vector<uint8_t>& head) {
  if (fileLength == 0) return false;
  Box movie;
  if (!FindMovie(reader, fileLength, movie)) return false;
  const uint64_t end = movie.at + movie.size;
  for (uint64_t at = movie.at + movie.headerSize, n = 0; at < end; ++n) {
    Box box;
    if (n == kMostBoxes || !ReadBox(reader, at, end, box)) break;
    if (IsType(box, "trak")) {
      head.assign(static_cast<size_t>(box.size < kTrackHead ? box.size : kTrackHead), 0);
      const uint32_t got = ReadAt(reader, box.at, head.data(), static_cast<uint32_t>(head.size()));
      head.resize(got);
      if (HasHandler(head, got, handler)) return true;
    }
    at += box.size;
  }
  head.clear();
  return false;
}

Mp4VideoTrack Prescan_Mp4VideoTrack(ComponentInstance* reader, uint64_t fileLength, Mp4SampleEntry* sampleEntry) {
  if (fileLength == 0) return Mp4VideoTrack::kUnknown;
  // 1. The top-level boxes up to the movie box.
  Box movie;
  if (!FindMovie(reader, fileLength, movie)) return Mp4VideoTrack::kUnknown;
  // 2. Its tracks' handlers: one video handler makes a video track.
  const uint64_t end = movie.at + movie.size;
  uint64_t at = movie.at + movie.headerSize;
  bool tracks = false;
  for (int n = 0; at < end; ++n) {
    Box box;
    if (n == kMostBoxes || !ReadBox(reader, at, end, box)) return Mp4VideoTrack::kUnknown;
    if (IsType(box, "trak")) {
      const Mp4VideoTrack handler = TrackHandler(reader, box, sampleEntry);
      if (handler != Mp4VideoTrack::kAbsent) return handler;
      tracks = true;
    }
    at += box.size;
  }
  return tracks ? Mp4VideoTrack::kAbsent : Mp4VideoTrack::kUnknown;
}
