#include "engine/seekindex/index_builders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/catalogue/component_calls.h"
#include "engine/prescan/asf_header.h"
#include "engine/prescan/byte_order.h"
#include "engine/prescan/mpeg_parsers.h"
#include "engine/prescan/reader_access.h"
#include "engine/seekindex/avi_segments.h"
#include "engine/seekindex/media_index.h"
#include "engine/text/engine_trace.h"
#include "media/media_codes.h"
#include "media/media_params.h"

namespace {

template <typename... Args>
void Trace(const char* format, Args... args) {
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, format, args...);
}
// A line without values, printed as it stands.
void Trace(const char* text) { QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "%s", text); }

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The rate an MPEG video sequence header states with its largest value, which marks a variable rate.
constexpr uint32_t kVariableVideoRate = 0x3FFFF * 400;

// value x 1000 / divisor: the product in 64 bits, halved with the divisor while it does not fit
// in 32 bits, then a 32-bit division. A divisor of 0 gives 0.
uint32_t TimesThousandOver(uint64_t value, uint32_t divisor) {
  if (divisor == 0) return 0;
  uint64_t product = value * 1000;
  while (product > 0xFFFFFFFFu && divisor >= 2) {
    product >>= 1;
    divisor >>= 1;
  }
  return static_cast<uint32_t>(static_cast<uint32_t>(product) / divisor);
}

MediaIndexHeader NewHeader(uint8_t* block, uint32_t flags, uint32_t kind, uint32_t meanStep,
                           const StreamMediaType* stream) {
  MediaIndexHeader h = MediaIndexHeader_Read(block);
  h.flags = flags;
  h.version = kMediaIndexVersion;
  h.kind = kind;
  h.one20 = 1;
  h.meanStep = meanStep;
  h.mark44 = 0x81;
  h.mediaLength = stream->LenInBytes;
  h.duration = stream->LenInTime;
  return h;
}

// The header's size word follows the entries written, so the block stays a whole index.
void Finish(uint8_t* block, MediaIndexHeader& h, uint32_t written) {
  h.entryCount = written;
  h.size = kMediaIndexHeaderSize + written * kMediaIndexEntrySize;
  MediaIndexHeader_Write(block, h);
}

// The largest index a file can have: every entry but the end entry names a byte of its own, so
// a file of n bytes has at most n + 1 entries. The length is the stream record's, or else the
// reader's; of a file whose length neither knows, any size the reader declares is taken.
uint64_t LargestReaderIndex(ComponentInstance* reader, const StreamMediaType* stream) {
  uint64_t length = stream->LenInBytes;
  if (length == 0) {
    StreamMediaType format{};
    format.size = sizeof format;
    if (comp::GetFormat(reader, 0, 0, &format) == 0) length = format.LenInBytes;
  }
  if (length == 0) return UINT64_MAX;
  return kMediaIndexHeaderSize + (length + 1) * kMediaIndexEntrySize;
}

}  // namespace

QVAStatus Prescan_GenericIndex(StreamMediaType* stream, uint8_t** outIndex) {
  *outIndex = nullptr;
  uint32_t bitrate = stream->BitrateAverage != 0 ? stream->BitrateAverage : stream->BitrateMax;
  Trace("Prescan_GenericIndex() bitrate=%d\n", bitrate);
  const uint64_t length = stream->LenInBytes;
  // A video sequence header's largest rate value marks a variable rate, not a rate: taken as one
  // (clamped to 20 Mbit/s) it put the entries of a slower stream at the wrong times, or none at
  // all. It counts as unknown. A stream of unknown rate whose time stamps gave its duration is
  // spaced by the rate they measure; one without a duration keeps the guess. The measured rate
  // is kept within what no stream reaches: at most 100000 entries (a day and more at one a
  // second, against a duration far beyond the file's), entry lengths within 32 bits.
  if (bitrate == kVariableVideoRate) bitrate = 0;
  uint32_t perSecond = 0;
  if (bitrate == 0 && length != 0 && stream->LenInTime != 0) {
    const uint64_t measured = length * 1000 / stream->LenInTime;
    // The floor first and the ceiling last: a length past 2^28 x 100000 bytes has a floor above it.
    perSecond = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>({measured, length / 100000, 1}), 0x10000000));
    Trace("Prescan_GenericIndex() Unknown bitrate: %d bytes a second over the duration\n", perSecond);
  } else {
    if (bitrate == 0) {
      Trace("Prescan_GENERIC_GetIndex() Unknown bitrate: guessing 12mbps\n");
      bitrate = 12000000;
    } else if (bitrate < 1000000) {
      bitrate = 1000000;
    } else if (bitrate > 20000000) {
      bitrate = 20000000;
    }
    perSecond = bitrate / 8;
  }
  const uint64_t estimate = length / perSecond;
  if (estimate > 0xFFFFFFFFu / kMediaIndexEntrySize) return QVA_ERR_NOMEMORY;
  const uint32_t n = static_cast<uint32_t>(estimate);
  uint8_t* block = MediaIndex_Allocate(n);
  if (block == nullptr) return QVA_ERR_NOMEMORY;
  MediaIndexHeader h = NewHeader(block, 0x1008, 0x80000001u, 1000, stream);
  h.typicalEntryLength = h.largestEntryLength = perSecond * 3 / 8;
  h.startTime = h.endTime = 0;
  // One entry a second, and never more than the block holds: a length that is no whole number
  // of seconds would otherwise ask for one entry beyond it.
  uint32_t written = 0;
  uint64_t lastTime = 0;
  for (uint32_t i = 0; i < n && static_cast<uint64_t>(i) * perSecond < length; ++i) {
    const uint64_t position = static_cast<uint64_t>(i) * perSecond;
    MediaIndexEntry e{};
    e.flags = static_cast<uint16_t>(kIndexEntryKey | (i == 0 ? kIndexEntryFirst : 0) |
                                    (i == n - 1 ? kIndexEntryLast : 0) | kIndexEntryByBitrate | kIndexEntryTimed);
    e.streams = e.streamsRepeat = 0x101;
    e.length = i == 0 ? perSecond : perSecond * 3 / 8;
    e.position = position;
    e.time = (position * 2 / perSecond) * 500;
    MediaIndexEntry_Write(MediaIndex_Entry(block, i), e);
    Trace("Prescan_GenericIndex: Video[%d] pts=%d length=%d offset=%d\n", i, static_cast<uint32_t>(e.time), e.length,
          static_cast<uint32_t>(position));
    lastTime = e.time;
    ++written;
  }
  h.flags |= 0x1800;
  h.endTime = lastTime;
  h.duration = h.endTime > h.startTime ? h.endTime - h.startTime : h.duration;
  if (n != 0) h.meanStep = static_cast<uint32_t>((h.endTime - h.startTime) / n);
  Finish(block, h, written);
  Trace("Prescan_GenericIndex: TotalIndex=%d tStart=%d tEnd=%d tLength=%d\n", written,
        static_cast<uint32_t>(h.startTime), static_cast<uint32_t>(h.endTime), static_cast<uint32_t>(h.duration));
  *outIndex = block;
  return QVA_SUCCESS;
}

QVAStatus Prescan_AVI_GetIndex(ComponentInstance* reader, StreamMediaType* stream, uint8_t** outIndex) {
  *outIndex = nullptr;
  uint32_t indexOffset = stream->IndexOffset;
  Trace("Prescan_AVI_GetIndex() indexoffset=%d, extrainfo is %d\n", indexOffset, stream->AviStreamCount);
  if (indexOffset == 0) return QVA_ERR_NOTFOUND;
  QVAStatus status = Prescan_Seek(reader, indexOffset);
  if (status != 0) return status;
  std::vector<uint8_t> head(16384);
  uint32_t got = 0;
  Prescan_ReadBytes(reader, head.data(), static_cast<uint32_t>(head.size()), &got);
  uint32_t at = 0;
  while (at + 8 <= got && std::memcmp(head.data() + at, "idx1", 4) != 0) ++at;
  const bool hasIdx1 = at + 8 <= got;
  if (hasIdx1) indexOffset += at;
  const uint32_t entries = hasIdx1 ? Le32(head.data() + at + 4) / 16 : 0;
  // The "idx1" covers the first segment only: a file past 1 GB goes on in OpenDML segments, whose
  // chunks its standard index chunks name (all of its chunks when it has no "idx1"). Without
  // them the index, and the duration it sets, ended with the first segment.
  const std::vector<AviIndexedChunk> segments = AviSegments_Chunks(reader, hasIdx1 ? indexOffset : 0);
  if (!hasIdx1 && segments.empty()) return QVA_ERR_NOINDEX;
  const uint64_t total = static_cast<uint64_t>(entries) + segments.size();
  const uint32_t limit = total <= 36140 ? static_cast<uint32_t>(total) : 18070;
  const uint32_t audioStep = total <= 36140 ? 0 : static_cast<uint32_t>(((total / 36140 * 200 + 499) / 500) * 500);
  uint8_t* block = MediaIndex_Allocate(limit);
  if (block == nullptr) return QVA_ERR_NOMEMORY;
  MediaIndexHeader h = NewHeader(block, 1, 0, 500, stream);

  // Audio streams: only those the prescan recorded can be timed.
  const uint32_t recorded = stream->AviStreamCount > 1
                                ? std::min<uint32_t>(stream->AviStreamCount - 1, kAviAudioRecordsMax)
                                : 0;
  const uint32_t dataOffset = stream->DataOffset;
  // What one reading of the indexes has counted and written; a second reading starts afresh.
  struct Reading {
    uint64_t audioCount[16] = {};
    bool audioWritten[16] = {};
    uint32_t lastAudioTime[16] = {};
    uint32_t written = 0, videoWritten = 0, frame = 0;
    uint64_t greatest = 0;
    bool timed = false, firstVideo = true, overflow = false, videoKeyWritten = false;
    uint32_t lastVideoKeyTime = 0, lastVideoTime = 0;
    uint32_t audioWanted = 0;  // audio entries the reading would write, thinned as they are
  } r;
  // Key pictures are written as they come, which a long file of key pictures only (MJPEG, DV)
  // has more of than the block holds: its index ended part way (a 25-minute file at 11 minutes,
  // later seeks landing there). Such a file is read again with its timed key pictures spaced by
  // videoStep ms, so that they span the whole file; a file whose entries fit is indexed as before.
  uint32_t videoStep = 0;
  // One chunk the indexes name, in file order: number is its place among all of them, position
  // that of its header. An "idx1" entry at or past the "idx1" itself is no data of the file.
  auto add = [&](uint64_t number, uint32_t id, bool key, uint64_t position, uint32_t chunkLength, bool fromIdx1) {
    MediaIndexEntry e{};
    e.flags = static_cast<uint16_t>((key ? kIndexEntryKey : 0) | (number == 0 ? kIndexEntryFirst : 0) |
                                    (number + 1 == total ? kIndexEntryLast : 0));
    e.length = chunkLength + 8;
    const char c0 = static_cast<char>(id), c1 = static_cast<char>(id >> 8), c2 = static_cast<char>(id >> 16),
               c3 = static_cast<char>(id >> 24);
    bool write = false;
    if (c2 == 'w' && c3 == 'b') {
      uint32_t number = static_cast<uint32_t>((c0 - '0') * 10 + (c1 - '0'));
      if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return;
      if (number > 0) --number;
      if (number >= 16) return;
      e.streams = e.streamsRepeat = 0x100;
      e.streamNumber = static_cast<uint16_t>(number);
      const AviAudioRecord record = number < recorded ? AviAudioRecord_Get(*stream, number) : AviAudioRecord{};
      // A stream without a record or rate cannot be timed: its entries go in untimed.
      bool hasTime = record.rate != 0;
      uint32_t time = 0;
      if (record.kind == 1) {
        const uint32_t samples = record.samplesPerFrame == 576 ? 576 : 1152;
        time = hasTime ? TimesThousandOver(r.audioCount[number] * samples, record.rate) : 0;
        ++r.audioCount[number];
      } else {
        time = hasTime ? TimesThousandOver(r.audioCount[number], record.rate) : 0;
        r.audioCount[number] += chunkLength;
      }
      if (hasTime) {
        e.flags |= kIndexEntryTimed;
        e.time = time;
        r.timed = true;
        if (time > r.greatest) r.greatest = time;
      }
      write = !r.audioWritten[number] || (hasTime && time > r.lastAudioTime[number] + audioStep) ||
              (!hasTime && audioStep == 0);
      if (write) {
        r.audioWritten[number] = true;
        r.lastAudioTime[number] = time;
        Trace("Prescan_AVI_GetIndex APTS[%d]=%d (recs=%d)\n", number, time, r.written);
      }
    } else if ((c2 == 'd' && c3 == 'c') || (c2 == 'd' && c3 == 'b')) {
      e.streams = e.streamsRepeat = 1;
      if (stream->AviVideoScale != 0 && stream->AviVideoRate != 0) {
        e.flags |= kIndexEntryTimed;
        e.time = TimesThousandOver(static_cast<uint64_t>(r.frame) * stream->AviVideoScale, stream->AviVideoRate);
        r.timed = true;
        if (e.time > r.greatest) r.greatest = e.time;
        if (e.flags & kIndexEntryKey)
          Trace("Prescan_AVI_GetIndex VPTS=%d (recs=%d)\n", static_cast<uint32_t>(e.time), r.written);
      }
      if (r.firstVideo) {
        r.firstVideo = false;
        if (position >= dataOffset) {
          e.length += static_cast<uint32_t>(position - dataOffset);
          position = dataOffset;
          Trace("Prescan_AVI_GetIndex: Including first chunks: length=%d offset=%d\n", e.length,
                static_cast<uint32_t>(position));
        }
      } else {
        position = position >= 24 ? position - 24 : 0;
        e.length += 24;
      }
      ++r.frame;
      write = (e.flags & kIndexEntryKey) != 0;
      if (write && videoStep != 0 && (e.flags & kIndexEntryTimed) != 0) {
        const uint32_t time = static_cast<uint32_t>(e.time);
        write = !r.videoKeyWritten || time >= r.lastVideoKeyTime + videoStep;
        if (write) {
          r.videoKeyWritten = true;
          r.lastVideoKeyTime = time;
        }
      }
      if (e.flags & kIndexEntryTimed) r.lastVideoTime = static_cast<uint32_t>(e.time);
    } else {
      Trace("Prescan_AVI_GetIndex: Ignore Index '%c%c' length=%d offset=%d\n", c2, c3, chunkLength,
            static_cast<uint32_t>(position));
      return;
    }
    if (!write || (fromIdx1 && position >= indexOffset)) return;
    if (e.streams != 1) ++r.audioWanted;
    if (r.written >= limit) {
      if (!r.overflow) Trace("Prescan_AVI_GetIndex: Reached max alloc entries: %d\n", limit);
      r.overflow = true;
      return;
    }
    e.position = position;
    e.reserved14 = 0;
    MediaIndexEntry_Write(MediaIndex_Entry(block, r.written++), e);
    if (e.streams == 1) ++r.videoWritten;
  };
  auto pass = [&]() {
    bool absolute = false;
    status = Prescan_Seek(reader, indexOffset + 8);
    for (uint32_t i = 0; i < entries && status == 0; ++i) {
      uint8_t raw[16];
      uint32_t n = 0;
      if (Prescan_ReadBytes(reader, raw, 16, &n) != 0 || n != 16) break;
      const uint32_t id = Le32(raw), idxFlags = Le32(raw + 4), offset = Le32(raw + 8), chunkLength = Le32(raw + 12);
      if (i == 0) absolute = offset >= dataOffset;
      const uint64_t position = absolute ? offset : static_cast<uint64_t>(dataOffset) + offset;
      add(i, id, (idxFlags & 0x10) != 0, position, chunkLength, true);
    }
    for (size_t i = 0; i < segments.size(); ++i) {
      const AviIndexedChunk& c = segments[i];
      add(entries + i, c.id, c.key, c.position, c.length, false);
    }
  };
  pass();
  // The audio entries wanted (already spaced) keep their room; the key pictures share the rest,
  // one less, spaced evenly over the last picture's time.
  if (r.overflow && r.audioWanted + 2 < limit && r.lastVideoTime != 0) {
    videoStep = r.lastVideoTime / (limit - r.audioWanted - 2) + 1;
    Trace("Prescan_AVI_GetIndex: key pictures spaced by %d ms\n", videoStep);
    r = Reading{};
    pass();
  }
  if (r.timed) {
    h.flags |= 0x7800;
    h.endTime = r.greatest;
    if (h.endTime > h.startTime) h.duration = h.endTime - h.startTime;
    stream->LenInTime = h.duration;
    stream->Start = h.startTime;
    stream->End = h.endTime;
    stream->StreamFlags |= 0x7000;
    if (r.videoWritten != 0) h.meanStep = static_cast<uint32_t>((h.endTime - h.startTime) / r.videoWritten);
  }
  Finish(block, h, r.written);
  *outIndex = block;
  return QVA_SUCCESS;
}

QVAStatus Prescan_MPEG_GetIndex(ComponentInstance* reader, StreamMediaType* stream, uint8_t** outIndex,
                                uint32_t options) {
  *outIndex = nullptr;
  const bool multiplexed = stream->MType == QVA_MTYPE_MPEG2_PS || stream->MType == QVA_MTYPE_MPEG2_TS ||
                           stream->MType == QVA_MTYPE_MPEG1_SYSTEMS;
  const bool mpeg1 = stream->MType == QVA_MTYPE_MPEG1_SYSTEMS;
  const uint32_t bitrate = stream->BitrateAverage != 0 ? stream->BitrateAverage : stream->BitrateMax;
  Trace("Prescan_MPEG_GetIndex() bitrate=%d\n", bitrate);
  // A video sequence header's largest rate value (0x3FFFF x 400 bit/s) marks a variable rate, not
  // a rate. Below 32 bit/s a quarter second would be no byte at all. Either counts as unknown.
  const bool variableRate = bitrate == kVariableVideoRate;
  if ((options & (kIndexBuild | kIndexRebuild)) == 0) return QVA_ERR_NOINDEX;
  // An elementary stream of variable rate has neither a rate nor time stamps to space an index
  // by rate: even a fast build takes its key pictures.
  if ((options & kIndexFast) && !(variableRate && !multiplexed)) return Prescan_GenericIndex(stream, outIndex);
  if (stream->MType == QVA_MTYPE_MPEG2_TS) {
    std::printf("Can't generate indexes for MPEG Transport streams\n");
    return QVA_ERR_NOINDEX;
  }
  const uint32_t perSecond = bitrate / 8 >= 4 && !variableRate ? bitrate / 8 : 625000;
  comp::End(reader);
  Prescan_Seek(reader, 0);
  // About four entries a second: by the rate, or by the duration the prescan measured from the
  // time stamps where that is more. A program stream's packs state its peak rate (a DVD-form
  // one 10.08 Mbit/s, whatever it carries), which alone sized the block for a fraction of the
  // file: the index ended there, or held no entry at all.
  uint64_t estimate = stream->LenInBytes / (perSecond / 4);
  const uint64_t byDuration = stream->LenInTime / 250 + (stream->LenInTime % 250 != 0 ? 1 : 0);
  if (byDuration > estimate) estimate = byDuration;
  // An elementary stream of variable rate has neither a rate nor time stamps to size by: the
  // block takes every key picture the file can hold. Each entry runs from its picture's header
  // (8 bytes at least) to the start of the next picture, so n bytes hold at most n / 8 + 1.
  if (variableRate && !multiplexed) estimate = stream->LenInBytes / 8 + 1;
  // So has a system stream whose stamps gave no duration (recordings joined with their clocks
  // going back): its packs' rate alone sized the block, and ffmpeg states hundreds of Mbit/s
  // there, which left the index without a single entry.
  if (multiplexed && stream->LenInTime == 0) estimate = std::max<uint64_t>(estimate, stream->LenInBytes / 8 + 1);
  if (estimate > 18070) estimate = 18070;
  const uint32_t n = static_cast<uint32_t>(estimate);
  uint8_t* block = MediaIndex_Allocate(n);
  if (block == nullptr) return QVA_ERR_NOMEMORY;
  MediaIndexHeader h = NewHeader(block, 8, 2, 250, stream);
  h.typicalEntryLength = h.largestEntryLength = perSecond / 2;
  std::printf("Creating MPEG Index (~%d entries)...\n", n);

  // The file is read in pieces of 32 KB. A start code, a picture's type or a PES header that a
  // piece's end cuts was read in neither piece, and its key picture went unindexed (one in some
  // 6500 of an elementary stream's): the bytes from the last kCarried of a piece on are scanned
  // with the next piece, carried to its front, or at the end of the file as they are.
  constexpr uint32_t kPiece = 32768;
  constexpr uint32_t kCarried = 64;  // beyond the longest header read at a start code
  std::vector<uint8_t> piece(kPiece + kCarried);
  // What a reading of the file writes and times; a second reading starts afresh.
  uint32_t written = 0;
  bool timeKnown = false;
  uint64_t lastTime = 0;
  // Key pictures are written as they come, and a file with more of them than the block holds
  // (intra-only video, or a long recording) had its index end part way: a 10 s intra-only
  // program stream's at 3.6 s, later seeks landing there. Such a file is read to its end and
  // then again with its key pictures spaced `spacing` bytes apart at least, so that they span
  // the whole file; a file whose key pictures fit is indexed as before. Answers whether a key
  // picture found no room.
  uint64_t bytesRead = 0;
  auto pass = [&](uint64_t spacing) -> bool {
    bool full = false;
    uint32_t held = 0;  // bytes carried at the front of the piece
    bool lastPiece = false;
    uint64_t base = 0;  // the file position of the piece's first byte
    int state = 0;
    uint64_t entryPosition = 0, lastVideoPes = 0;
    written = 0;
    timeKnown = false;
    lastTime = 0;
    bool startKnown = false;
    uint64_t previousTime = 0;
    uint64_t lastWrittenPosition = 0;
    h.startTime = 0;
    h.smallestStep = h.largestStep = 0;
    // A PES packet's stamp is the time of the first picture whose headers start in it, and a
    // packet may carry none: a key picture is timed only by a stamp met since the picture before
    // it. Taking the last stamp seen gave a key picture whose packets carry none the time of an
    // earlier picture, and a seek by time landed frames away from it.
    bool pesStamped = false;  // a video PES stamp met since the last picture start
    bool entryTimed = false;
    // Time stamps count 90 kHz ticks in 33 bits and wrap to 0 about every 26.5 hours. A recording
    // that passes the wrap goes on with stamps near 0: each stamp is taken in the turn of the wrap
    // that lies within half a turn of the last one, so the entries' times go on from the start's.
    constexpr uint64_t kWrap = uint64_t{1} << 33;
    uint64_t lastTicks = 0;
    while (!lastPiece) {
      uint32_t read = 0;
      const QVAStatus status = Prescan_ReadBytes(reader, piece.data() + held, kPiece, &read);
      if (status != 0 || read == 0) {
        lastPiece = true;
        read = 0;
      }
      const uint32_t got = held + read;
      const uint32_t scanEnd = lastPiece ? got : got - std::min(got, kCarried);
      uint32_t i = 0;
      while (i < scanEnd && i + 4 <= got) {
        const uint8_t* p = piece.data() + i;
        if (!(p[0] == 0 && p[1] == 0 && p[2] == 1)) {
          ++i;
          continue;
        }
        const uint8_t code = p[3];
        const uint64_t offset = base + i;
        if (code == 0x00) {  // a. picture start
          const int type = i + 6 <= got ? (p[5] >> 3) & 7 : -1;
          if (state == 2) {
            state = multiplexed ? 3 : 5;
          } else if ((!multiplexed || state == 1) && type == 1) {
            entryPosition = multiplexed ? lastVideoPes : offset;
            entryTimed = pesStamped;
            state = 2;
          }
          pesStamped = false;
        }
        const bool packetStart = (code >= 0xC0 && code <= 0xCF) || (code >= 0xE0 && code <= 0xEF) || code == 0xBA ||
                                 code == 0xBD || code == 0xBF;
        const bool entryEnds = state == 5 || ((state == 3 || state == 4) && packetStart);
        if (entryEnds && written > 0 && entryPosition < lastWrittenPosition + spacing) {  // b. too close: passed over
          state = 0;
        } else if (entryEnds && written == n) {  // b. no room left
          full = true;
          state = 0;
        } else if (entryEnds) {  // b. an entry ends here
          MediaIndexEntry e{};
          e.flags = static_cast<uint16_t>(kIndexEntryKey | (written == 0 ? kIndexEntryFirst : 0) |
                                          (written == n - 1 ? kIndexEntryLast : 0));
          e.streams = e.streamsRepeat = 1;
          e.length = static_cast<uint32_t>(offset - entryPosition);
          e.position = entryPosition;
          if (timeKnown) {
            // Without a stamp of its own the last one stays as the entry's estimate, unflagged,
            // so that the key search by time passes the entry over.
            if (entryTimed) e.flags |= kIndexEntryTimed;
            e.time = lastTime;
          }
          MediaIndexEntry_Write(MediaIndex_Entry(block, written), e);
          Trace("Prescan_MPEG_GetIndex: Video[%d] pts=%d length=%d offset=%d\n", written, static_cast<uint32_t>(e.time),
                e.length, static_cast<uint32_t>(e.position));
          ++written;
          lastWrittenPosition = entryPosition;
          if (written % 100 == 0) std::printf("Indexed %d (pts=%d)\n", written, static_cast<uint32_t>(e.time));
          state = 0;
        }
        if (code >= 0xE0 && code <= 0xEF) {  // c. video PES header
          if (state == 0) state = 1;
          else if (state == 3) state = 4;
          if (state != 2) {
            lastVideoPes = offset;
            PesHeader pes{};
            // An MPEG-1 system stream's packets have a header of their own form.
            const uint32_t parsed =
                mpeg1 ? Pes1_ParseHeader(p, got - i, &pes) : Pes_ParseHeader(p, got - i, &pes);
            if (multiplexed && parsed == 0 && pes.length > 2 && pes.hasPts) {
              pesStamped = true;
              uint64_t ticks = (lastTicks & ~(kWrap - 1)) + pes.pts;
              if (timeKnown && ticks + kWrap / 2 < lastTicks) ticks += kWrap;
              else if (timeKnown && ticks > lastTicks + kWrap / 2 && ticks >= kWrap) ticks -= kWrap;
              lastTicks = ticks;
              const uint64_t time = ticks / 90;
              if (!startKnown) {
                startKnown = true;
                h.startTime = time;
              } else {
                const uint32_t step = static_cast<uint32_t>(time - previousTime);
                if (step != 0) {
                  if (h.smallestStep == 0 || step < h.smallestStep) h.smallestStep = step;
                  if (step < 10000 && step > h.largestStep) h.largestStep = step;
                }
              }
              previousTime = time;
              lastTime = time;
              timeKnown = true;
            }
          }
        }
        i += 4;
      }
      held = i < got ? got - i : 0;
      std::memmove(piece.data(), piece.data() + got - held, held);
      base += got - held;
    }
    bytesRead = base;
    return full;
  };
  if (pass(0) && n >= 2) {
    const uint64_t spacing = bytesRead / (n - 1) + 1;
    Trace("Prescan_MPEG_GetIndex: key pictures spaced by %d bytes\n",
          static_cast<uint32_t>(std::min<uint64_t>(spacing, 0xFFFFFFFFu)));
    if (Prescan_Seek(reader, 0) == 0) pass(spacing);
  }
  if (timeKnown) {
    h.flags |= kMediaIndexHasTimes;
    h.endTime = lastTime;
    if (h.endTime > h.startTime) h.duration = h.endTime - h.startTime;
    if (n != 0) h.meanStep = static_cast<uint32_t>((h.endTime - h.startTime) / n);
  }
  Finish(block, h, written);
  std::printf("Created %d MPEG Indexes.\n", written);
  *outIndex = block;
  return QVA_SUCCESS;
}

QVAStatus ASF_GetIndex(ComponentInstance* reader, StreamMediaType* stream, VideoMediaType* video, uint8_t** outIndex) {
  *outIndex = nullptr;
  const uint32_t packetSize = stream->BlockSize;
  const uint64_t length = stream->LenInBytes;
  // The Simple Index object ends the file: its 56-byte header and 6 bytes an entry, reached
  // with room for an entry each half second and four seconds more.
  const uint64_t back = 56 + 12 * (stream->LenInTime / 1000 + 4);
  // A short file would put the search start before its data (or below 0): it starts at the data.
  uint64_t start = length > back ? length - back : 0;
  if (start < stream->DataOffset) start = stream->DataOffset;
  // A duration far beyond the file's (a hostile header) would have the whole file read into
  // memory: the search reaches back at most as far as an index of a day at 0.1 s steps needs.
  constexpr uint64_t kLongestTail = 56 + 6 * 864000;
  if (length > kLongestTail && start < length - kLongestTail) start = length - kLongestTail;
  if (start > 0xFFFFFFFFu) return QVA_ERR_NOINDEX;
  stream->IndexOffset = static_cast<uint32_t>(start);
  if (stream->IndexOffset == 0) return QVA_ERR_NOTFOUND;
  // Packets of size 0 cannot be counted or rounded: no index.
  if (packetSize == 0 || start >= length) return QVA_ERR_NOINDEX;
  QVAStatus status = Prescan_Seek(reader, stream->IndexOffset);
  if (status != 0) return status;
  std::vector<uint8_t> tail(static_cast<size_t>(length - start));
  uint32_t got = 0;
  while (got < tail.size()) {
    uint32_t n = 0;
    status = Prescan_ReadBytes(reader, tail.data() + got, static_cast<uint32_t>(tail.size() - got), &n);
    got += n;
    if (status != 0 || n == 0) break;
  }
  const uint8_t* guid = Asf_ObjectGuid(AsfObjectKind::SimpleIndex);
  uint32_t at = 0;
  while (at + 16 <= got && std::memcmp(tail.data() + at, guid, 16) != 0) ++at;
  if (at + 56 > got) return QVA_ERR_NOINDEX;
  stream->IndexOffset += at;
  const uint8_t* o = tail.data() + at;
  const uint64_t objectSize = Le64(o + 16);
  const uint64_t interval = Le64(o + 40);
  const uint32_t maxPackets = Le32(o + 48);
  uint32_t count = Le32(o + 52);
  Trace("Index Object is %d bytes long\n", static_cast<uint32_t>(objectSize));
  Trace("Interval between Indices is at %d which is %d msec\n", static_cast<uint32_t>(interval),
        static_cast<uint32_t>(interval / 10000));
  Trace("Last Index entry is at %d packet\n", maxPackets);
  // The entry count is believed only as far as the object's size, and the bytes read, hold.
  const uint64_t room = std::min<uint64_t>(objectSize > 56 ? objectSize - 56 : 0, got - at - 56) / 6;
  if (count > room) count = static_cast<uint32_t>(room);
  if (count == 0) return QVA_ERR_NOINDEX;
  uint8_t* block = MediaIndex_Allocate(count);
  if (block == nullptr) return QVA_ERR_NOMEMORY;
  MediaIndexHeader h = NewHeader(block, 1, 0, static_cast<uint32_t>(interval / 10000), stream);
  h.typicalEntryLength = packetSize;
  const uint64_t rounded = (static_cast<uint64_t>(video->maxObjectSize) + packetSize - 1) / packetSize * packetSize;
  h.largestEntryLength = static_cast<uint32_t>(rounded > 0xFFFFFFFFu ? 0xFFFFFFFFu : rounded);
  const uint64_t step = stream->LenInTime / count;
  uint32_t written = 0;
  uint32_t previousPacket = 0xFFFFFFFFu;
  uint64_t lastTime = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = o + 56 + 6 * static_cast<size_t>(i);
    const uint32_t packet = Le32(entry);
    const uint32_t packets = static_cast<uint32_t>(entry[4] | entry[5] << 8);
    const uint64_t position = static_cast<uint64_t>(packet) * packetSize + stream->DataOffset;
    if (packet == previousPacket || position >= stream->IndexOffset) continue;
    previousPacket = packet;
    if (written > 0) {  // the previous entry ends where this one starts
      uint8_t* before = MediaIndex_Entry(block, written - 1);
      MediaIndexEntry b = MediaIndexEntry_Read(before);
      if (b.position + b.length > position) {
        b.length = static_cast<uint32_t>(position - b.position);
        MediaIndexEntry_Write(before, b);
      }
    }
    MediaIndexEntry e{};
    e.flags = static_cast<uint16_t>(kIndexEntryKey | kIndexEntryTimed | (i == 0 ? kIndexEntryFirst : 0) |
                                    (i + 1 == count ? kIndexEntryLast : 0));
    e.streams = e.streamsRepeat = 1;
    e.length = static_cast<uint32_t>((static_cast<uint64_t>(packets) + 1) * packetSize);
    e.position = position;
    e.time = i * step + h.startTime;
    MediaIndexEntry_Write(MediaIndex_Entry(block, written++), e);
    lastTime = e.time;
    Trace("ASF_GetIndex: KEY Packet=%d(%d) pts=%d off=%d len=%d\n", packet, packets, static_cast<uint32_t>(e.time),
          static_cast<uint32_t>(position), e.length);
  }
  if (written > 0) {
    h.flags |= kMediaIndexHasTimes;
    h.endTime = lastTime;
  }
  Finish(block, h, written);
  *outIndex = block;
  return QVA_SUCCESS;
}

QVAStatus QVAengine_PrescanGetIndex(ComponentInstance* reader, StreamMediaType* stream, AudioMediaType*,
                                    VideoMediaType* video, uint8_t** outIndex, uint32_t options) {
  if (outIndex == nullptr || stream == nullptr || video == nullptr) return QVA_ERR_BADARG;
  *outIndex = nullptr;
  Trace("QVAengine_PrescanGetIndex() enter\n");
  if ((options & kIndexAskReader) && !(options & kIndexRebuild) && reader != nullptr &&
      reader->methods.QVAComp_GetParam != nullptr) {
    uint8_t header[kMediaIndexHeaderSize] = {};
    Put32(header + 4, kMediaIndexHeaderOnly);
    const uint32_t size = comp::GetParam(reader, QVA_PARAM_STREAMINDEX, header, sizeof header) == 0 ? Le32(header) : 0;
    if (size >= kMediaIndexHeaderSize && size > LargestReaderIndex(reader, stream)) {
      Trace("QVAengine_PrescanGetIndex() Reader's Index of %d bytes is more than the file can hold\n", size);
    } else if (size >= kMediaIndexHeaderSize) {
      Trace("QVAengine_PrescanGetIndex() Reader returned Index: Size=%d bytes\n", size);
      uint8_t* block = static_cast<uint8_t*>(std::calloc(1, size));
      if (block != nullptr) {
        Put32(block, size);
        QVAStatus status = comp::GetParam(reader, QVA_PARAM_STREAMINDEX, block, size);
        // The lookups walk the entries the header counts: a block that does not hold them is
        // refused like a failed answer.
        if (status == 0 && !MediaIndex_IsWhole(block, size)) status = QVA_ERR_BADINDEX;
        if (status == 0) {
          *outIndex = block;
          return QVA_SUCCESS;
        }
        Trace("QVAengine_PrescanGetIndex() Error getting Index from Reader: 0x%X\n", status);
        std::free(block);
      }
    }
  }
  QVAStatus status;
  const uint32_t mtype = stream->MType;
  if (mtype == QVA_MTYPE_ASF) {
    status = ASF_GetIndex(reader, stream, video, outIndex);
  } else if (mtype == QVA_MTYPE_AVI) {
    status = Prescan_AVI_GetIndex(reader, stream, outIndex);
  } else if (mtype == QVA_MTYPE_MPEG2_PS || mtype == QVA_MTYPE_MPEG2_TS || mtype == QVA_MTYPE_MPEG1_SYSTEMS ||
             stream->subtype == QVA_MSUBTYPE_MPV || stream->subtype == QVA_MSUBTYPE_MPV2) {
    status = Prescan_MPEG_GetIndex(reader, stream, outIndex, options);
    if (*outIndex != nullptr && !(options & kIndexNoSave))
      Put32(*outIndex + 4, Le32(*outIndex + 4) | kMediaIndexBuiltByEngine);
  } else {
    return QVA_ERR_UNSUPPORTED;
  }
  if (*outIndex == nullptr && status == 0) status = QVA_ERR_NOINDEX;
  if (*outIndex != nullptr && (options & kIndexTellReader))
    comp::SetParam(reader, QVA_PARAM_STREAMINDEX, *outIndex, Le32(*outIndex));
  Prescan_Seek(reader, 0);
  return status;
}
