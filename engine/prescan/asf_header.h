#pragma once
// The ASF part of the prescan: object kinds by GUID, the walk over the Header object and its
// File Properties, Stream Properties, Header Extension (Extended Stream Properties) and Codec
// List objects, and the process-wide table of what they say about each stream number.
#include <cstdint>

#include "media/media_type.h"

enum class AsfObjectKind {
  Unknown,
  Header,
  Data,
  SimpleIndex,
  FileProperties,
  StreamProperties,
  HeaderExtension,
  CodecList,
  ContentDescription,
  ExtendedContentDescription,
  Padding,
  ExtendedStreamProperties,
  StreamBitrateProperties,
  AudioMedia,
  VideoMedia,
};

AsfObjectKind Asf_ClassifyObject(const uint8_t* guid);
// The 16 bytes an ASF file holds for a kind (none for Unknown).
const uint8_t* Asf_ObjectGuid(AsfObjectKind kind);

// What the header says about one stream number (its layout is ours).
struct AsfStreamEntry {
  uint32_t seen;  // 1 once a Stream Properties object named the number
  uint32_t isAudio;
  uint32_t isVideo;
  uint32_t formatTag;  // audio
  uint32_t compression;  // video: the bitmap header's compression code
  uint32_t width, height;  // video: the encoded image size
  uint32_t extSeen;  // 1 once an Extended Stream Properties object named the number
  uint64_t startTime, endTime;
  uint32_t dataBitrate, bufferSize, initialBufferFullness;
  uint32_t altDataBitrate, altBufferSize, altInitialBufferFullness;
  uint32_t maxObjectSize;
  uint32_t flags;
  uint32_t streamNumber;
  uint32_t languageIndex;
  uint64_t averageTimePerFrame;
  uint32_t nameCount;
  uint32_t payloadExtensionCount;
  uint8_t reserved[88];
};
static_assert(sizeof(AsfStreamEntry) == 192);
inline constexpr uint32_t kAsfStreamTableSize = 16;
// One table per thread: engines on their own threads walk their files' headers at the same time.
extern thread_local AsfStreamEntry g_asfStreamTable[kAsfStreamTableSize];

// Walks the objects of the buffer: 0 after a Header object (the records filled as far as the
// header says), 29 when the bytes ran out at the start of an object, another non-zero value
// when no Header object was seen.
uint32_t Asf_WalkHeader(const uint8_t* buffer, uint32_t length, StreamMediaType* stream, AudioMediaType* audio,
                        VideoMediaType* video);
