#include "engine/prescan/asf_header.h"

#include <cstdio>
#include <cstring>

#include "engine/text/engine_trace.h"
#include "media/media_codes.h"

AsfStreamEntry g_asfStreamTable[kAsfStreamTableSize];

namespace {

struct AsfKnownObject {
  AsfObjectKind kind;
  const char* name;  // its name in the ASF GUID table
  uint8_t guid[16];  // as a file holds it: first three groups little-endian
};

// The prescan tests compare each row with the ASF GUID table (CSV); the Padding object, which
// that table lacks, is the GUID ASF files give it: 1806D474-CADF-4509-A4BA-9AABCB96AAE8.
const AsfKnownObject kKnownObjects[] = {
    {AsfObjectKind::Header, "ASF_Header_Object", {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
    {AsfObjectKind::Data, "ASF_Data_Object", {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
    {AsfObjectKind::SimpleIndex, "ASF_Simple_Index_Object", {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}},
    {AsfObjectKind::FileProperties, "ASF_File_Properties_Object", {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}},
    {AsfObjectKind::StreamProperties, "ASF_Stream_Properties_Object", {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}},
    {AsfObjectKind::HeaderExtension, "ASF_Header_Extension_Object", {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}},
    {AsfObjectKind::CodecList, "ASF_Codec_List_Object", {0x40, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11, 0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6}},
    {AsfObjectKind::ContentDescription, "ASF_Content_Description_Object", {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
    {AsfObjectKind::ExtendedContentDescription, "ASF_Extended_Content_Description_Object", {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50}},
    {AsfObjectKind::Padding, "ASF_Padding_Object", {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45, 0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8}},
    {AsfObjectKind::ExtendedStreamProperties, "ASF_Extended_Stream_Properties_Object", {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43, 0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A}},
    {AsfObjectKind::StreamBitrateProperties, "ASF_Stream_Bitrate_Properties_Object", {0xCE, 0x75, 0xF8, 0x7B, 0x8D, 0x46, 0xD1, 0x11, 0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2}},
    {AsfObjectKind::AudioMedia, "ASF_Audio_Media", {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}},
    {AsfObjectKind::VideoMedia, "ASF_Video_Media", {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}},
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

void Trace(const char* format, uint32_t value) { QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, format, value); }

constexpr uint32_t kObjectHeader = 24;

// The walk's state between objects.
struct AsfWalk {
  int audioStream = -1;
  int videoStream = -1;
  bool unsupported = false;
};

void ReadFileProperties(const uint8_t* o, uint64_t size, StreamMediaType* stream) {
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF FILE_PROPERTIES\n");
  if (size < 104) return;
  const uint64_t packets = Le64(o + 56);
  const uint64_t playDuration = Le64(o + 64);
  const uint64_t preroll = Le64(o + 80);
  const uint32_t flags = Le32(o + 88);
  const uint32_t minPacket = Le32(o + 92), maxPacket = Le32(o + 96), maxBitrate = Le32(o + 100);
  // The play duration counts the preroll in (100-ns units against the preroll's ms): the
  // file's own duration is what lies beyond it.
  const uint64_t playMs = playDuration / 10000;
  stream->LenInTime = playMs > preroll ? playMs - preroll : 0;
  stream->Start = preroll;
  stream->End = preroll + stream->LenInTime;
  stream->StreamFlags |= 0x3000;
  stream->BitrateMax = maxBitrate;
  stream->BlockSize = maxPacket;
  Trace("\tASF File Prop: Flags=0x%X\n", flags);
  Trace("\tASF File Prop: Preroll=%d\n", static_cast<uint32_t>(preroll));
  Trace("\tASF File Prop: DataPacketsCount=%d\n", static_cast<uint32_t>(packets));
  Trace("\tASF File Prop: MinDataPacketSize=%d\n", minPacket);
  Trace("\tASF File Prop: MaxDataPacketSize=%d\n", maxPacket);
  Trace("\tASF File Prop: MaxBitRate=%d\n", maxBitrate);
}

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
  if (dataSize < 11 + 40) return;
  const uint8_t* bitmap = data + 11;
  Trace("\t\tbiSize    : %d\n", Le32(bitmap));
  Trace("\t\tbiWidth   : %d\n", Le32(bitmap + 4));
  Trace("\t\tbiHeight  : %d\n", Le32(bitmap + 8));
  entry.compression = Le32(bitmap + 16);
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "\tCompressID: %c%c%c%c\n", bitmap[16], bitmap[17], bitmap[18],
                  bitmap[19]);
  if (formatSize > 40) Trace("\tCodec Specific Data %d bytes skipped\n", formatSize - 40);
}

void ReadStreamProperties(const uint8_t* o, uint64_t size, AsfWalk& walk, VideoMediaType* video) {
  if (size < 78) return;
  const uint32_t number = Le16(o + 72) & 0x7F;
  const uint32_t typeLength = Le32(o + 64);
  const uint64_t dataSize = size - 78 < typeLength ? size - 78 : typeLength;
  const AsfObjectKind type = Asf_ClassifyObject(o + 24);
  if (number >= kAsfStreamTableSize) return;
  AsfStreamEntry& entry = g_asfStreamTable[number];
  entry.seen = 1;
  entry.streamNumber = number;
  if (type == AsfObjectKind::AudioMedia) {
    entry.isAudio = 1;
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
  if (size < kObjectHeader + 64) return;
  const uint32_t number = Le16(o + 72);
  if (number >= kAsfStreamTableSize) return;
  AsfStreamEntry& e = g_asfStreamTable[number];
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
  if (size < 44) return true;
  const uint32_t count = Le32(o + 40);
  uint64_t at = 44;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 4 > size) break;
    const uint32_t type = Le16(o + at);
    at += 4 + 2ull * Le16(o + at + 2);  // type, name length, name
    if (at + 2 > size) break;
    at += 2 + 2ull * Le16(o + at);  // description
    if (at + 2 > size) break;
    const uint32_t infoLength = Le16(o + at);
    at += 2;
    if (at + infoLength > size) break;
    if (type == 1) {
      const bool wmv3 = infoLength >= 4 && (std::memcmp(o + at, "WMV3", 4) == 0 || std::memcmp(o + at, "wmv3", 4) == 0);
      if (!wmv3) return false;
    }
    at += infoLength;
  }
  return true;
}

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
  std::memset(g_asfStreamTable, 0, sizeof g_asfStreamTable);
  AsfWalk walk;
  bool headerSeen = false;
  uint32_t pos = 0;
  while (length - pos > kObjectHeader) {
    const uint8_t* o = buffer + pos;
    const uint64_t size = Le64(o + 16);
    const uint32_t left = length - pos;
    const AsfObjectKind kind = Asf_ClassifyObject(o);
    if (!headerSeen && kind != AsfObjectKind::Header) {
      ++pos;
      continue;
    }
    // An object that cannot be walked over (smaller than its own header, or beyond the bytes
    // in hand) ends the walk.
    if (size < kObjectHeader || (kind != AsfObjectKind::Header && kind != AsfObjectKind::HeaderExtension &&
                                 size > left)) {
      break;
    }
    switch (kind) {
      case AsfObjectKind::Header:
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF HEADER\n");
        headerSeen = true;
        stream->MType = QVA_MTYPE_ASF;
        stream->DataOffset = static_cast<uint32_t>(size + 50);
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF File Prop: HeaderObjSize=%d  DataOffset=%d\n",
                        static_cast<uint32_t>(size), stream->DataOffset);
        if (left < 30) return 0;
        pos += 30;
        continue;
      case AsfObjectKind::HeaderExtension:
        QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "ASF HEADER_EXTENSION\n");
        if (left < 46) {
          pos = length;
          continue;
        }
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
    pos += static_cast<uint32_t>(size);
  }
  if (!headerSeen) return length - pos <= kObjectHeader ? 29 : 2;
  FinishWalk(walk, stream, audio, video);
  return 0;
}
