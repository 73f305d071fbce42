/*
 * Walks the objects of an ASF header in a memory buffer and turns them into the stream, audio and
 * video records of the prescan. Asf_WalkHeader finds the Header object, steps into it and into the
 * Header Extension, and hands the other objects it knows to a reader by kind. The readers put what
 * they learn about a stream into g_asfStreamTable under its number, while AsfWalk remembers the
 * first audio and the first video stream. FinishWalk runs last, because the two objects describing
 * one stream may come in either order. It then copies the chosen entries into the caller's
 * records.
 */
#include "engine/prescan/asf_header.h"

#include <cstdio>
#include <cstring>

#include "engine/text/engine_trace.h"
#include "media/asf_guids.h"
#include "engine/prescan/byte_order.h"
#include "media/media_codes.h"

// Indexed by stream number, so numbers of 16 and above are left out by the readers. Each walk
// clears it first; afterwards it describes the last buffer walked on this thread.
thread_local AsfStreamEntry g_asfStreamTable[kAsfStreamTableSize];

namespace {

// The pointer refers to constant bytes that live as long as the program; nothing here owns or
// frees them.
struct AsfKnownObject {
  AsfObjectKind kind;
  const uint8_t* guid;  // as a file holds it: first three groups little-endian
};

// The Padding object is missing from the ASF GUID table the others come from; this is the GUID
// ASF files give it: 1806D474-CADF-4509-A4BA-9AABCB96AAE8.
constexpr uint8_t kPaddingObject[16] = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                                        0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

// Searched in both directions, by GUID and by kind, with the first match winning, so a kind or
// GUID should appear once. The last two rows are stream types found inside a Stream Properties
// object, not objects of the walk.
const AsfKnownObject kKnownObjects[] = {
    {AsfObjectKind::Header, kAsfHeaderObject.bytes},
    {AsfObjectKind::Data, kAsfDataObject.bytes},
    {AsfObjectKind::SimpleIndex, kAsfSimpleIndexObject.bytes},
    {AsfObjectKind::FileProperties, kAsfFilePropertiesObject.bytes},
    {AsfObjectKind::StreamProperties, kAsfStreamPropertiesObject.bytes},
    {AsfObjectKind::HeaderExtension, kAsfHeaderExtensionObject.bytes},
    {AsfObjectKind::CodecList, kAsfCodecListObject.bytes},
    {AsfObjectKind::ContentDescription, kAsfContentDescriptionObject.bytes},
    {AsfObjectKind::ExtendedContentDescription, kAsfExtendedContentDescriptionObject.bytes},
    {AsfObjectKind::Padding, kPaddingObject},
    {AsfObjectKind::ExtendedStreamProperties, kAsfExtendedStreamPropertiesObject.bytes},
    {AsfObjectKind::StreamBitrateProperties, kAsfStreamBitratePropertiesObject.bytes},
    {AsfObjectKind::AudioMedia, kAsfAudioMedia.bytes},
    {AsfObjectKind::VideoMedia, kAsfVideoMedia.bytes},
};


void Trace(const char* format, uint32_t value) { QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, format, value); }

// A 16-byte GUID followed by a 64-bit size that counts these 24 bytes as well.
constexpr uint32_t kObjectHeader = 24;

// The walk's state between objects.
struct AsfWalk {
  // Negative means no such stream so far. The first stream of each kind is kept and later ones do
  // not replace it.
  int audioStream = -1;
  int videoStream = -1;
  bool unsupported = false;
};

void ReadFileProperties(const uint8_t* o, uint64_t size, StreamMediaType* stream) {
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF FILE_PROPERTIES\n");
  // The last field read starts at offset 100 and takes four bytes, so a shorter object leaves the
  // record untouched.
  if (size < 104) return;
  const uint64_t packets = Le64(o + 56);
  const uint64_t playDuration = Le64(o + 64);
  const uint64_t preroll = Le64(o + 80);
  const uint32_t flags = Le32(o + 88);
  const uint32_t minPacket = Le32(o + 92), maxPacket = Le32(o + 96), maxBitrate = Le32(o + 100);
  // The play duration counts the preroll in (100-ns units against the preroll's ms): the
  // file's own duration is what lies beyond it.
  const uint64_t playMs = playDuration / 10000;
  // A play duration of 630000000 is 63000 ms; with a preroll of 3000 the length is 60000, Start
  // 3000 and End 63000. A preroll at or above the play time gives length 0 instead of an unsigned
  // wrap.
  stream->LenInTime = playMs > preroll ? playMs - preroll : 0;
  stream->Start = preroll;
  stream->End = preroll + stream->LenInTime;
  stream->StreamFlags |= 0x3000;
  // FinishWalk falls back on this file-wide rate when the audio stream has no Extended Stream
  // Properties.
  stream->BitrateMax = maxBitrate;
  stream->BlockSize = maxPacket;
  Trace("\tASF File Prop: Flags=0x%X\n", flags);
  Trace("\tASF File Prop: Preroll=%d\n", static_cast<uint32_t>(preroll));
  Trace("\tASF File Prop: DataPacketsCount=%d\n", static_cast<uint32_t>(packets));
  Trace("\tASF File Prop: MinDataPacketSize=%d\n", minPacket);
  Trace("\tASF File Prop: MaxDataPacketSize=%d\n", maxPacket);
  Trace("\tASF File Prop: MaxBitRate=%d\n", maxBitrate);
}

// The data is width, height, one byte passed over and a 16-bit format size, 11 bytes together,
// then a bitmap header of 40 bytes.
void ReadVideoFormat(const uint8_t* data, uint64_t dataSize, AsfStreamEntry& entry, VideoMediaType* video) {
  if (dataSize < 11) return;
  entry.width = Le32(data);
  entry.height = Le32(data + 4);
  video->width = entry.width;
  video->height = entry.height;
  const uint32_t formatSize = Le16(data + 9);
  Trace("\tEncoded Image Width  : %d\n", entry.width);
  Trace("\tEncoded Image Height : %d\n", entry.height);
  Trace("\tFormat Data Size     : %d\n", formatSize);
  // Without a whole bitmap header the compression code stays 0, and FinishWalk then does not set
  // the video type.
  if (dataSize < 11 + 40) return;
  const uint8_t* bitmap = data + 11;
  Trace("\t\tbiSize    : %d\n", Le32(bitmap));
  Trace("\t\tbiWidth   : %d\n", Le32(bitmap + 4));
  Trace("\t\tbiHeight  : %d\n", Le32(bitmap + 8));
  // Read little-endian, so the first character in the file is the low byte: "WMV3" becomes
  // 0x33564D57.
  entry.compression = Le32(bitmap + 16);
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "\tCompressID: %c%c%c%c\n", bitmap[16], bitmap[17], bitmap[18],
                  bitmap[19]);
  if (formatSize > 40) Trace("\tCodec Specific Data %d bytes skipped\n", formatSize - 40);
}

// Relies on the walk having checked that size lies within the buffer; the checks here are against
// size alone.
void ReadStreamProperties(const uint8_t* o, uint64_t size, AsfWalk& walk, VideoMediaType* video) {
  if (size < 78) return;
  // The low seven bits of the flags word are the stream number; the other bits must go before it
  // serves as an index.
  const uint32_t number = Le16(o + 72) & 0x7F;
  const uint32_t typeLength = Le32(o + 64);
  // The stated length is cut to what the object really holds after its 78 fixed bytes, so a false
  // length cannot lead the format readers past its end.
  const uint64_t dataSize = size - 78 < typeLength ? size - 78 : typeLength;
  const AsfObjectKind type = Asf_ClassifyObject(o + 24);
  if (number >= kAsfStreamTableSize) return;
  AsfStreamEntry& entry = g_asfStreamTable[number];
  entry.seen = 1;
  entry.streamNumber = number;
  if (type == AsfObjectKind::AudioMedia) {
    entry.isAudio = 1;
    // Audio data opens with the 16-bit wave format tag. Data too short for it gives tag 0, which
    // FinishWalk reports as an undefined subtype.
    entry.formatTag = dataSize >= 2 ? Le16(o + 78) : 0;
    if (walk.audioStream < 0) walk.audioStream = static_cast<int>(number);
    Trace("ASF prescan: identified audioType = 0x%X\n", entry.formatTag);
  } else if (type == AsfObjectKind::VideoMedia) {
    entry.isVideo = 1;
    ReadVideoFormat(o + 78, dataSize, entry, video);
    if (walk.videoStream < 0) walk.videoStream = static_cast<int>(number);
    Trace("ASF prescan: identified videoType = 0x%X\n", entry.compression);
  }
}

void ExtractExtStreamPropertiesObject(const uint8_t* o, uint64_t size) {
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ExtractExtStreamPropertiesObject()\n");
  // 88 bytes in all: the last field read, the payload extension count, ends there.
  if (size < kObjectHeader + 64) return;
  // Here the number has a 16-bit field of its own with no flags in it, so it is not masked.
  const uint32_t number = Le16(o + 72);
  if (number >= kAsfStreamTableSize) return;
  AsfStreamEntry& e = g_asfStreamTable[number];
  // Kept apart from seen, since this object may come before the Stream Properties object of the
  // same number or without one.
  e.extSeen = 1;
  e.startTime = Le64(o + 24);
  e.endTime = Le64(o + 32);
  e.dataBitrate = Le32(o + 40);
  e.bufferSize = Le32(o + 44);
  e.initialBufferFullness = Le32(o + 48);
  e.altDataBitrate = Le32(o + 52);
  e.altBufferSize = Le32(o + 56);
  e.altInitialBufferFullness = Le32(o + 60);
  e.maxObjectSize = Le32(o + 64);
  e.flags = Le32(o + 68);
  e.streamNumber = number;
  e.languageIndex = Le16(o + 74);
  e.averageTimePerFrame = Le64(o + 76);
  e.nameCount = Le16(o + 84);
  e.payloadExtensionCount = Le16(o + 86);
}

// false when a video codec other than WMV3 is listed.
bool ReadCodecList(const uint8_t* o, uint64_t size) {
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF CODEC_LIST\n");
  // The object header, a 16-byte GUID and the entry count come before the first entry.
  if (size < 44) return true;
  const uint32_t count = Le32(o + 40);
  uint64_t at = 44;
  for (uint32_t i = 0; i < count; ++i) {
    // A list that breaks off is judged by the entries read until then. Each round moves at least 8
    // bytes on or leaves the loop, so a huge count cannot keep it running past the object.
    if (at + 4 > size) break;
    const uint32_t type = Le16(o + at);
    // Name and description lengths count 16-bit characters: a name length of 5 moves on by 4 + 10
    // = 14 bytes. The information length further down counts bytes.
    at += 4 + 2ull * Le16(o + at + 2);  // type, name length, name
    if (at + 2 > size) break;
    at += 2 + 2ull * Le16(o + at);  // description
    if (at + 2 > size) break;
    const uint32_t infoLength = Le16(o + at);
    at += 2;
    if (at + infoLength > size) break;
    // Type 1 is video; audio and other entries are stepped over. A video entry with fewer than
    // four information bytes counts as not WMV3.
    if (type == 1) {
      const bool wmv3 = infoLength >= 4 && (std::memcmp(o + at, "WMV3", 4) == 0 || std::memcmp(o + at, "wmv3", 4) == 0);
      if (!wmv3) return false;
    }
    at += infoLength;
  }
  return true;
}

// The copy puts the characters back in file order on a little-endian machine. The digit in the
// code is not the version: WMV1, WMV2 and WMV3 are Windows Media Video 7, 8 and 9.
uint32_t VideoSubtype(uint32_t code) {
  char c[4];
  std::memcpy(c, &code, 4);
  if (std::memcmp(c, "WMV1", 4) == 0 || std::memcmp(c, "wmv1", 4) == 0) return QVA_MSUBTYPE_WMV7;
  if (std::memcmp(c, "WMV2", 4) == 0 || std::memcmp(c, "wmv2", 4) == 0) return QVA_MSUBTYPE_WMV8;
  if (std::memcmp(c, "WMV3", 4) == 0 || std::memcmp(c, "wmv3", 4) == 0) return QVA_MSUBTYPE_WMV9;
  return QVA_MSUBTYPE_UNDEFINED;
}

void FinishWalk(const AsfWalk& walk, StreamMediaType* stream, AudioMediaType* audio, VideoMediaType* video) {
  if (walk.audioStream >= 0) {
    const AsfStreamEntry& e = g_asfStreamTable[walk.audioStream];
    audio->MType = QVA_MTYPE_AUDIO;
    // Tags other than 0x161 and 0x162 still give an audio record with its FormatID, but an
    // undefined subtype.
    audio->subtype = e.formatTag == 0x161 ? QVA_MSUBTYPE_WMA : e.formatTag == 0x162 ? QVA_MSUBTYPE_WMAPRO
                                                                                  : QVA_MSUBTYPE_UNDEFINED;
    audio->FormatID = e.formatTag;
    if (e.extSeen) {
      audio->Bitrate = e.dataBitrate;
      audio->secondBitrate = e.altDataBitrate;
      audio->maxObjectSize = e.maxObjectSize;
    } else {
      audio->Bitrate = stream->BitrateMax;
      audio->secondBitrate = stream->BitrateMax;
      stream->BitrateAverage = stream->BitrateMax;
    }
  }
  // A video stream whose format data was cut has compression 0 and leaves the type, subtype and
  // FormatID as they were.
  if (walk.videoStream >= 0 && g_asfStreamTable[walk.videoStream].compression != 0) {
    const AsfStreamEntry& e = g_asfStreamTable[walk.videoStream];
    video->MType = QVA_MTYPE_VIDEO;
    video->subtype = VideoSubtype(e.compression);
    video->FormatID = e.compression;
    if (e.extSeen) {
      video->BitrateAverage = e.dataBitrate;
      video->BitrateMax = e.altDataBitrate;
      video->maxObjectSize = e.maxObjectSize;
    }
  }
}

}  // namespace

// Reads 16 bytes at guid, which the caller must have. Bytes are compared in file order, so no GUID
// field is swapped.
AsfObjectKind Asf_ClassifyObject(const uint8_t* guid) {
  for (const AsfKnownObject& known : kKnownObjects)
    if (std::memcmp(known.guid, guid, 16) == 0) return known.kind;
  return AsfObjectKind::Unknown;
}

const uint8_t* Asf_ObjectGuid(AsfObjectKind kind) {
  for (const AsfKnownObject& known : kKnownObjects)
    if (known.kind == kind) return known.guid;
  return nullptr;
}

uint32_t Asf_WalkHeader(const uint8_t* buffer, uint32_t length, StreamMediaType* stream, AudioMediaType* audio,
                        VideoMediaType* video) {
  // Entries of the previous file on this thread would otherwise show up as streams of this one.
  std::memset(g_asfStreamTable, 0, sizeof g_asfStreamTable);
  AsfWalk walk;
  bool headerSeen = false;
  uint32_t pos = 0;
  // The steps below keep pos at or under length, without which this unsigned subtraction would
  // wrap.
  while (length - pos > kObjectHeader) {
    // Until the header object is found only its identifier is looked for, at the next place its
    // first byte occurs: any other file is passed over in one scan instead of being classified
    // against every known object at every byte.
    if (!headerSeen) {
      const uint8_t* at = buffer + pos;
      // Ending the search 24 bytes early leaves a whole object header behind any match, enough for
      // the GUID comparison and the size.
      const uint32_t span = length - pos - kObjectHeader;
      const void* next = std::memchr(at, kAsfHeaderObject.bytes[0], span);
      if (next == nullptr) {
        // Exactly 24 bytes are left over, which makes the return below give 29.
        pos = length - kObjectHeader;
        break;
      }
      pos = static_cast<uint32_t>(static_cast<const uint8_t*>(next) - buffer);
      if (std::memcmp(buffer + pos, kAsfHeaderObject.bytes, 16) != 0) {
        ++pos;
        continue;
      }
    }
    const uint8_t* o = buffer + pos;
    const uint64_t size = Le64(o + 16);
    const uint32_t left = length - pos;
    const AsfObjectKind kind = Asf_ClassifyObject(o);
    // An object that cannot be walked over (smaller than its own header, or beyond the bytes
    // in hand) ends the walk.
    if (size < kObjectHeader || (kind != AsfObjectKind::Header && kind != AsfObjectKind::HeaderExtension &&
                                 size > left)) {
      // This leaves the whole walk, not just the object; if a header was seen, FinishWalk still
      // uses what was gathered.
      break;
    }
    // In the cases below, break goes on to the step over the whole object, while continue enters
    // an object at its first child.
    switch (kind) {
      case AsfObjectKind::Header:
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF HEADER\n");
        headerSeen = true;
        stream->MType = QVA_MTYPE_ASF;
        // Counted from the start of the Header object: its size plus the 50 bytes that open the
        // Data object before the packets. A header of 5000 bytes gives 5050.
        stream->DataOffset = static_cast<uint32_t>(size + 50);
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF File Prop: HeaderObjSize=%d  DataOffset=%d\n",
                        static_cast<uint32_t>(size), stream->DataOffset);
        if (left < 30) return 0;
        // Past the object header, a 32-bit object count and two reserved bytes, to the first
        // object inside.
        pos += 30;
        continue;
      case AsfObjectKind::HeaderExtension:
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF HEADER_EXTENSION\n");
        if (left < 46) {
          pos = length;
          continue;
        }
        // Past the object header, 22 bytes of fixed fields, to the first object inside the
        // extension.
        pos += 46;
        continue;
      case AsfObjectKind::FileProperties:
        ReadFileProperties(o, size, stream);
        break;
      case AsfObjectKind::StreamProperties:
        ReadStreamProperties(o, size, walk, video);
        break;
      case AsfObjectKind::ExtendedStreamProperties:
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF STREAM_PROPERTIES_EXT\n");
        ExtractExtStreamPropertiesObject(o, size);
        break;
      case AsfObjectKind::CodecList:
        // The result is 0 here too, so a caller learns of the refusal from the zeroed types.
        if (!ReadCodecList(o, size)) {
          stream->MType = 0;
          stream->subtype = 0;
          audio->MType = 0;
          audio->subtype = 0;
          video->MType = 0;
          video->subtype = 0;
          QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "QVAengine_Prescan() :video format not supported\n");
          std::printf("QVAengine_Prescan() video format not supported\n");
          std::fflush(stdout);
          return 0;
        }
        break;
      case AsfObjectKind::ContentDescription:
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF CONTENT_DESCRIPTION\n");
        break;
      case AsfObjectKind::ExtendedContentDescription:
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF EXTENDED_CONTENT_DESCRIPTION\n");
        break;
      case AsfObjectKind::Padding:
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF PADDING_OBJECT\n");
        break;
      default:
        break;
    }
    // Size is at most left for the kinds that get here, so the cast loses nothing and pos stays
    // within length.
    pos += static_cast<uint32_t>(size);
  }
  // The value 2 arises when a Header identifier was found but its size field is below 24.
  if (!headerSeen) return length - pos <= kObjectHeader ? 29 : 2;
  FinishWalk(walk, stream, audio, video);
  return 0;
}
