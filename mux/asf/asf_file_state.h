#pragma once
// What the ASF writer keeps while a file is written: the data packet being filled, the pending
// video object, the held audio payload, the simple index, and the positions of the objects
// patched at the end. Every allocation is owned here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mux/asf/asf_objects.h"

namespace orx::mux {

// The simple index's slots reserved at the start (9 h 6 min of one-second entries); it grows past them.
inline constexpr uint32_t kAsfIndexSlots = 0x8000;

struct AsfHeldPayload {
  std::vector<uint8_t> bytes;
  bool held = false;
  uint32_t streamByte = 0;
  uint32_t objectNumber = 0;
  double time = 0;
};

// A completed video object kept back until the stream shows whether it has B pictures, which
// decides the time the object carries.
struct AsfVideoObject {
  std::vector<uint8_t> bytes;
  uint32_t number = 0;
  bool key = false;
  double presentationTime = 0;
  double decodeTime = 0;
};

// The time a video object carries: undecided for the first pictures; its presentation time
// when the stream has no B pictures; its decode time when it has them.
enum class AsfVideoTiming { kUndecided, kPresentation, kDecode };

struct AsfFileState {
  uint32_t packetSize = 4096;
  std::vector<uint8_t> packet;  // the data packet being filled
  bool multiple = false;        // it carries multiple payloads
  size_t payloadFlagsAt = 0;    // its payload-flags byte, 0 while absent
  uint32_t payloads = 0;
  uint32_t sendTime = 0;        // ms, of the packet being filled
  uint64_t packetsWritten = 0;

  std::vector<AsfIndexEntry> index;
  uint32_t largestIndexSpan = 0;
  AsfIndexEntry lastKey;              // the latest key-frame object, which later seconds point at
  uint32_t lastKeyPresentation = 0;  // ms, with the preroll
  bool hasKey = false;

  std::vector<uint8_t> object;  // the pending video object
  bool objectKey = false;
  double objectTime = 0;        // the pending object's presentation time
  double objectDecodeTime = 0;  // and its decode time
  bool objectPending = false;
  AsfVideoTiming videoTiming = AsfVideoTiming::kUndecided;
  uint32_t picturesStarted = 0;
  std::vector<AsfVideoObject> undecided;  // completed while the timing was undecided, in order
  uint32_t videoObjects = 0;
  uint32_t audioObjects = 0;
  uint32_t largestVideoObject = 0;
  uint32_t largestAudioObject = 0;
  AsfHeldPayload held;
  std::vector<uint8_t> pcm;  // an LPCM sample turned back to the wave format's byte order

  bool errorCorrection = false;  // audio spread
  uint32_t audioStreamNumber = 1;
  uint32_t sendTimeOffset = 0;  // ms
  uint32_t packetDuration = 0;  // ms
  uint32_t preroll = 125;       // ms
  double firstMediaTime = 0;

  uint64_t filePropertiesAt = 0;
  uint64_t dataAt = 0;
  uint64_t videoExtendedAt = 0;
  uint64_t audioExtendedAt = 0;
  bool hasVideo = false;
  bool hasAudio = false;
};

}  // namespace orx::mux
