// ASF files: the header object, fixed-size data packets carrying the payloads of video and
// audio media objects (one video object per picture), and the simple index with one entry per
// second; at the end the header's sizes, counts and durations are patched.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/qva_status.h"
#include "mux/core/multiplexer.h"
#include "mux/mp4/h264_nal_units.h"
#include "mux/mp4/mp4_index.h"
#include "mux/parse/es_parsers.h"
#include "platform/debug_output.h"

namespace orx::mux {
namespace {

constexpr size_t kObjectReserve = 1u << 20;
constexpr size_t kHoldReserve = 4096;
// A video object beyond this is refused rather than gathered.
constexpr size_t kLargestObject = 256u << 20;
constexpr uint32_t kPrerollBaseMs = 125;
constexpr uint32_t kMultiplePayloadHeader = 17;
constexpr uint32_t kSinglePayloadHeader = 15;
constexpr uint32_t kMaxPayloadsPerPacket = 63;
// Length-type flags: multiple payloads (bit 0), padding length as a byte (01) or word (10) in
// bits 3-4. Property flags: byte replicated-data length, dword offset, byte object number, byte
// stream number.
constexpr uint8_t kMultiplePayloads = 0x01;
constexpr uint8_t kPaddingByte = 0x08;
constexpr uint8_t kPaddingWord = 0x10;
constexpr uint8_t kPropertyFlags = 0x5D;
constexpr uint8_t kWordPayloadLengths = 0x80;
constexpr uint8_t kKeyFrameStream = 0x80;

void PutU16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void CMultiplexer::FailAsf(uint32_t status) {
  if (failure_ == 0) failure_ = status;
  state_ = kMuxStopped;
  videoState_ = kStreamAbsent;
  audioState_ = kStreamAbsent;
  asf_ = AsfFileState{};
}

uint32_t CMultiplexer::AsfPacketSize() const {
  // Audio-only WMA: packets sized for the first audio frame, one frame or a few per packet.
  const uint32_t length = audioSampleLength_;
  if (Running(videoState_) || audioKind_ != kAudioOther || length == 0 || length + 29 >= 4096) return 4096;
  if (length >= 2000) return length + 29;
  uint32_t size = length + 30;
  while (size < 2048) size += length + 17;
  return size;
}

uint32_t CMultiplexer::AsfHeaderRate() const {
  uint64_t sum = 0;
  if (Running(audioState_)) sum += audioBytesPerSecond_;
  if (Running(videoState_)) sum += videoBytesPerSecond_;
  const uint64_t rate = (sum / packConfig_.packSize + 1) * 80 + sum;
  return static_cast<uint32_t>(std::min<uint64_t>(rate, 0xFFFFFFFFull));
}

void CMultiplexer::WriteAsfHeader() {
  // WriteAsfHeader:
  // 1. Buffers, packet duration, counters.
  asf_ = AsfFileState{};
  const uint32_t packetSize = packConfig_.packSize;
  asf_.packetSize = packetSize;
  if (!Mp4IndexChain::MayAllocate(0)) {
    FailAsf(QVA_ERR_NOMEMORY);
    return;
  }
  try {
    asf_.object.reserve(kObjectReserve);
    asf_.held.bytes.reserve(kHoldReserve);
    asf_.index.reserve(kAsfIndexSlots);
    asf_.packet.reserve(packetSize + 1);
  } catch (const std::bad_alloc&) {
    FailAsf(QVA_ERR_NOMEMORY);
    return;
  }
  desc_.kind = kWriteVideoPack;
  desc_.position = 0;
  desc_.muxRate = clockRate_;
  asf_.packetDuration = std::min<uint32_t>(static_cast<uint32_t>(uint64_t{packetSize} * 1000 / clockRate_), 125);
  asf_.preroll = kPrerollBaseMs;
  asf_.hasVideo = Running(videoState_);
  asf_.hasAudio = Running(audioState_);
  asf_.audioStreamNumber = asf_.hasVideo ? 2 : 1;
  asf_.errorCorrection = asf_.hasAudio && audioKind_ == kAudioOther && audioSampleLength_ + 29 <= packetSize;

  // 2-3. Header object and file properties.
  const uint64_t base = bytesWritten_;
  RiffBuffer header;
  WriteAsfHeaderObjectStart(header, 2 + (asf_.hasVideo ? 1 : 0) + (asf_.hasAudio ? 1 : 0));
  asf_.filePropertiesAt = base + header.Size();
  WriteAsfFileProperties(header, {AsfFileTimeNow(), asf_.preroll, packetSize, clockRate_ * 8});
  // 4. Header extension: language list, metadata, one extended stream properties object per stream.
  const size_t extension = header.Size();
  WriteAsfGuid(header, kAsfHeaderExtensionObject);
  header.U64(0);
  WriteAsfGuid(header, kAsfReserved1);
  header.U16(6);
  header.U32(0);
  WriteAsfLanguageList(header);
  if (asf_.hasVideo) {
    uint32_t x = 1, y = 1;
    AsfAspectRatio(aspectX_, aspectY_, width_, height_, x, y);
    WriteAsfMetadata(header, 1, x, y);
    asf_.videoExtendedAt = base + header.Size();
    WriteAsfExtendedStreamProperties(
        header, {1, videoBytesPerSecond_ * 8, asf_.preroll, 65536, AsfTimePerFrame(frameRate_)});
  }
  if (asf_.hasAudio) {
    asf_.audioExtendedAt = base + header.Size();
    WriteAsfExtendedStreamProperties(header, {asf_.audioStreamNumber, audioBytesPerSecond_ * 8, asf_.preroll, 65536, 0});
  }
  const uint32_t extensionData = static_cast<uint32_t>(header.Size() - extension - 46);
  header.PatchU32(extension + 16, extensionData + 46);
  header.PatchU32(extension + 42, extensionData);
  // 5-6. Stream properties.
  if (asf_.hasVideo) {
    // An avcC record (as the encoder's format carries it) goes out as Annex B, as the payloads are.
    const bool avcC = videoCodec_ == kVideoH264 && codecPrivateLength_ > 0 && codecPrivate_[0] == 1;
    const std::vector<uint8_t> annexB = avcC ? AsfAnnexBParameterSets() : std::vector<uint8_t>{};
    WriteAsfVideoStreamProperties(header, {videoCodec_, width_, height_, aspectX_, aspectY_,
                                           avcC ? annexB.data() : codecPrivate_,
                                           avcC ? static_cast<uint32_t>(annexB.size()) : codecPrivateLength_});
  }
  if (asf_.hasAudio) {
    WriteAsfAudioStreamProperties(
        header, {asf_.audioStreamNumber, audioKind_, config_.audioFormat, audioBytesPerSecond_, asf_.errorCorrection});
  }
  header.PatchU32(16, static_cast<uint32_t>(header.Size()));
  // 7. The data object's header; everything goes out at once.
  asf_.dataAt = base + header.Size();
  WriteAsfDataObjectHeader(header, kAsfDataObjectHeaderSize, 0);
  AppendFileBytes(header.Data(), header.Size(), kWriteVideoPack, 0);
  // 8. The time base, the send-time offset and the preroll.
  Interleave(true);
  asf_.held.time = timeBase_;
  asf_.sendTimeOffset = static_cast<uint32_t>(ScrMilliseconds());
  const bool videoFirst = !asf_.hasAudio || (asf_.hasVideo && firstVideoTime_ <= audioTime_);
  asf_.firstMediaTime = videoFirst ? firstVideoTime_ : audioTime_;
  asf_.preroll = static_cast<uint32_t>(std::max<int64_t>(AsfRoundToInt64((asf_.firstMediaTime - timeBase_) * 1000), 0)) +
                 kPrerollBaseMs;
}

// An H.264 stream's payloads are Annex B, and a reader takes the stream's codec-private bytes in
// the same form: an avcC record there made readers take every payload for length-prefixed NAL
// units and read its start codes as lengths. The record's SPS and PPS go out behind start codes
// instead (nothing when the record does not parse).
std::vector<uint8_t> CMultiplexer::AsfAnnexBParameterSets() const {
  std::vector<uint8_t> header;
  std::vector<uint8_t> sps, pps;
  if (!ReadParameterSets(codecPrivate_, codecPrivateLength_, sps, pps)) return header;
  for (const std::vector<uint8_t>* set : {&sps, &pps}) {
    if (set->empty()) continue;
    header.insert(header.end(), {0, 0, 0, 1});
    header.insert(header.end(), set->begin(), set->end());
  }
  return header;
}

uint32_t CMultiplexer::AsfPresentationMs(double time) const {
  return static_cast<uint32_t>(std::max<int64_t>(AsfRoundToInt64((time - timeBase_) * 1000), 0) + kPrerollBaseMs);
}

// Presentation and send times are 32-bit milliseconds: 49 days 17 h 2 min 47 s from the time
// base, the preroll included. A later time wrapped round to the file's start, and a reader
// played or sought it there.
bool CMultiplexer::AsfTimeFits(double time) const {
  return AsfRoundToInt64((time - timeBase_) * 1000) + kPrerollBaseMs <= int64_t{UINT32_MAX};
}

// The file ends, whole and indexed, before the first media object whose time it cannot hold,
// and the stream fails.
void CMultiplexer::EndAsfAtTimeLimit() {
  platform::DebugOutput("CMUX: ASF times end 2^32 ms after the first: the file ends here");
  asf_.object.clear();
  asf_.objectPending = false;
  DecideAsfVideoTiming(AsfVideoTiming::kPresentation);
  if (asf_.held.held) {
    if (GetAsfPacketSpace() < asf_.held.bytes.size()) FlushAsfPacket();
    PlaceHeldAsfPayload();
  }
  FinishAsf();
  FailAsf(QVA_ERR_UNSUPPORTED);
}

void CMultiplexer::StartAsfPacket(uint32_t bytesLeft) {
  std::vector<uint8_t>& packet = asf_.packet;
  packet.clear();
  if (asf_.errorCorrection) packet.insert(packet.end(), {0x82, 0x00, 0x00});
  const uint32_t room = asf_.packetSize - (asf_.errorCorrection ? 3 : 0);
  asf_.multiple = bytesLeft + 44 < room;
  packet.push_back(static_cast<uint8_t>(kPaddingByte | (asf_.multiple ? kMultiplePayloads : 0)));
  packet.push_back(kPropertyFlags);
  packet.push_back(0);  // padding length
  PutU32(packet, asf_.sendTime);
  packet.push_back(static_cast<uint8_t>(asf_.packetDuration));
  packet.push_back(static_cast<uint8_t>(asf_.packetDuration >> 8));
  asf_.payloadFlagsAt = 0;
  asf_.payloads = 0;
}

uint32_t CMultiplexer::GetAsfPacketSpace() const {
  if (asf_.packet.empty()) return asf_.packetSize;
  const uint32_t header = asf_.multiple ? kMultiplePayloadHeader : kSinglePayloadHeader;
  const uint32_t used = static_cast<uint32_t>(asf_.packet.size()) + header + 1;
  return used < asf_.packetSize ? asf_.packetSize - used : 0;
}

void CMultiplexer::AddAsfPayload(const uint8_t* data, uint32_t n, uint32_t streamByte, uint32_t objectNumber,
                                 double time) {
  const uint32_t presentation = AsfPresentationMs(time);
  uint64_t firstPacket = asf_.packetsWritten;
  bool started = false;
  uint32_t placed = 0;
  while (placed < n) {
    // 1. An empty packet takes the held audio payload first.
    if (asf_.packet.empty()) {
      StartAsfPacket(n - placed);
      if (asf_.held.held) PlaceHeldAsfPayload();
    }
    // 2. The payload header by packet kind.
    uint32_t header = kSinglePayloadHeader;
    if (asf_.multiple) {
      header = kMultiplePayloadHeader;
      if (asf_.payloadFlagsAt == 0) {
        asf_.payloadFlagsAt = asf_.packet.size();
        asf_.packet.push_back(kWordPayloadLengths);
      }
      if (asf_.payloads >= kMaxPayloadsPerPacket) {
        FlushAsfPacket();
        continue;
      }
    } else if (asf_.payloads > 0) {
      FlushAsfPacket();
      continue;
    }
    // 3. The header and at least one byte must fit.
    const size_t used = asf_.packet.size();
    if (used + header + 1 > asf_.packetSize) {
      FlushAsfPacket();
      continue;
    }
    const uint32_t piece = std::min<uint32_t>(n - placed, static_cast<uint32_t>(asf_.packetSize - used - header));
    if (!started) {
      firstPacket = asf_.packetsWritten;
      started = true;
    }
    std::vector<uint8_t>& packet = asf_.packet;
    packet.push_back(static_cast<uint8_t>(streamByte));
    packet.push_back(static_cast<uint8_t>(objectNumber));
    PutU32(packet, placed);
    packet.push_back(8);
    PutU32(packet, n);
    PutU32(packet, presentation);
    if (asf_.multiple) {
      packet.push_back(static_cast<uint8_t>(piece));
      packet.push_back(static_cast<uint8_t>(piece >> 8));
    }
    packet.insert(packet.end(), data + placed, data + placed + piece);
    placed += piece;
    ++asf_.payloads;
    if (asf_.multiple) packet[asf_.payloadFlagsAt] = static_cast<uint8_t>(kWordPayloadLengths | asf_.payloads);
  }
  // 4. The simple index: entry i names the latest key-frame object presented at or before i
  //    seconds of presentation time (which counts the preroll, as the payloads' times do), so a
  //    reader that seeks by it starts at or before the time asked for; seconds before the first
  //    key frame name the first. A key-frame object fills the slots before its own time with the
  //    key frame before it. The index grows past its first slots, so a file of more than 9 h
  //    6 min is indexed to its end (a presentation time of 32 bits of ms bounds it); only a
  //    failed allocation leaves the later seconds without entries.
  if (streamByte == (kKeyFrameStream | 1u)) {
    const AsfIndexEntry key{static_cast<uint32_t>(firstPacket),
                            static_cast<uint16_t>(std::min<uint64_t>(asf_.packetsWritten - firstPacket + 1, 0xFFFF))};
    FillAsfIndex(presentation, asf_.hasKey ? asf_.lastKey : key);
    asf_.lastKey = key;
    asf_.lastKeyPresentation = presentation;
    asf_.hasKey = true;
  }
}

// The index slots of the seconds before `presentation` ms that have none yet name `entry`.
void CMultiplexer::FillAsfIndex(uint64_t presentation, const AsfIndexEntry& entry) {
  try {
    while (uint64_t{asf_.index.size()} * 1000 < presentation) {
      asf_.index.push_back(entry);
      asf_.largestIndexSpan = std::max<uint32_t>(asf_.largestIndexSpan, entry.count);
    }
  } catch (const std::bad_alloc&) {
  }
}

void CMultiplexer::PlaceHeldAsfPayload() {
  AsfHeldPayload held = std::move(asf_.held);
  asf_.held = AsfHeldPayload{};
  asf_.held.time = held.time;
  AddAsfPayload(held.bytes.data(), static_cast<uint32_t>(held.bytes.size()), held.streamByte, held.objectNumber,
                held.time);
  held.bytes.clear();
  asf_.held.bytes = std::move(held.bytes);  // keeps the buffer's room
}

void CMultiplexer::QueueAsfPayload(const uint8_t* data, uint32_t n, uint32_t streamByte, uint32_t objectNumber,
                                   double time) {
  if (asf_.held.held) {
    if (GetAsfPacketSpace() < asf_.held.bytes.size()) FlushAsfPacket();
    asf_.held.objectNumber = objectNumber - 1;
    PlaceHeldAsfPayload();
  }
  if (!asf_.packet.empty() && GetAsfPacketSpace() < 2) FlushAsfPacket();
  if (!asf_.packet.empty() && n > GetAsfPacketSpace()) {
    if (n > kHoldReserve) {
      AddAsfPayload(data, n, streamByte, objectNumber, time);
      return;
    }
    asf_.held.bytes.assign(data, data + n);
    asf_.held.held = true;
    asf_.held.streamByte = streamByte;
    asf_.held.objectNumber = objectNumber;
    asf_.held.time = time;
    return;
  }
  AddAsfPayload(data, n, streamByte, objectNumber, time);
}

void CMultiplexer::FlushAsfPacket() {
  std::vector<uint8_t>& packet = asf_.packet;
  if (packet.empty()) return;
  const size_t flagsAt = asf_.errorCorrection ? 3 : 0;
  const size_t paddingAt = flagsAt + 2;
  uint32_t padding = asf_.packetSize - static_cast<uint32_t>(packet.size());
  if (padding >= 256) {
    // A word padding length: the bytes after it move one on.
    packet[flagsAt] = static_cast<uint8_t>((packet[flagsAt] & ~0x18) | kPaddingWord);
    packet.insert(packet.begin() + static_cast<std::ptrdiff_t>(paddingAt) + 1, 0);
    if (asf_.payloadFlagsAt != 0) ++asf_.payloadFlagsAt;
    padding = asf_.packetSize - static_cast<uint32_t>(packet.size());
    PutU16(packet.data() + paddingAt, padding);
  } else {
    packet[paddingAt] = static_cast<uint8_t>(padding);
  }
  packet.resize(asf_.packetSize, 0);
  AppendFileBytes(packet.data(), packet.size(), kWriteVideoPack, Scr27MHz());
  ++asf_.packetsWritten;
  packet.clear();
  // The next packet's send time: the clock, or earlier when a stream with data still to send is
  // due sooner: the audio at its latest object's time (a held payload is that object), the video
  // at its send time. Once neither has data left it stays, and the file's send duration is the
  // last packet's send time. The audio's term was the held payload's time, which only audio
  // spread set: every packet of a file with other audio was sent at 0 and its send duration was
  // 0; and a stream that had ended held every later packet at its last time.
  const bool audioDue = asf_.hasAudio && (Running(audioState_) || asf_.held.held);
  const bool videoDue = asf_.hasVideo && Running(videoState_);
  if (!audioDue && !videoDue) return;
  int64_t next = ScrMilliseconds() - asf_.sendTimeOffset;
  if (audioDue) next = std::min<int64_t>(next, AsfRoundToInt64((audioTime_ - timeBase_) * 1000));
  if (videoDue) next = std::min<int64_t>(next, AsfRoundToInt64((videoSendTime_ - timeBase_) * 1000));
  // Never beyond 32 bits: the objects' times, which bound it, stop there.
  asf_.sendTime = static_cast<uint32_t>(std::clamp<int64_t>(next, 0, UINT32_MAX));
}

void CMultiplexer::CompleteAsfVideoObject() {
  if (!asf_.objectPending) return;
  ++asf_.videoObjects;
  const uint32_t size = static_cast<uint32_t>(asf_.object.size());
  asf_.largestVideoObject = std::max(asf_.largestVideoObject, size);
  // An H.264 picture is a key frame only with an IDR slice: after another I picture (one that
  // opens an open group), pictures may refer to pictures before it, and a player that seeks
  // there by the index shows them broken.
  const bool key = asf_.objectKey && (videoCodec_ != kVideoH264 || HoldsIdrSlice(asf_.object.data(), size));
  if (asf_.videoTiming == AsfVideoTiming::kUndecided) {
    try {
      asf_.undecided.push_back({asf_.object, asf_.videoObjects, key, asf_.objectTime, asf_.objectDecodeTime});
    } catch (const std::bad_alloc&) {
      FailAsf(QVA_ERR_NOMEMORY);
      return;
    }
  } else {
    const double time = asf_.videoTiming == AsfVideoTiming::kDecode ? asf_.objectDecodeTime : asf_.objectTime;
    AddAsfPayload(asf_.object.data(), size, key ? (kKeyFrameStream | 1u) : 1u, asf_.videoObjects, time);
  }
  asf_.object.clear();
  asf_.objectPending = false;
}

// An ASF object carries one time, and readers take the objects' times in file order as the
// times the decoder is fed at (ffmpeg reads them as decode time stamps): a decoder that holds an
// anchor picture back for the B pictures shown before it gives out each picture at the time of
// the object that made it come out. With B pictures each object therefore carries its decode
// time, and the pictures come out at their presentation times; presentation times in decode
// order gave the pictures the times of their neighbours, and a player dropped the pictures whose
// times went back (17 of 30 of an MPEG-2 stream with two B pictures between anchors). Without B
// pictures decode and presentation are the same picture, and each object carries its
// presentation time. Which of the two holds is seen by the third picture at the latest: a B
// picture among the first three, or none.
void CMultiplexer::NoteAsfPictureOrder(bool bPicture) {
  if (asf_.videoTiming != AsfVideoTiming::kUndecided) return;
  if (bPicture) {
    DecideAsfVideoTiming(AsfVideoTiming::kDecode);
  } else if (++asf_.picturesStarted >= 3) {
    DecideAsfVideoTiming(AsfVideoTiming::kPresentation);
  }
}

// The objects kept back go out with the times the decision gives them.
void CMultiplexer::DecideAsfVideoTiming(AsfVideoTiming timing) {
  if (asf_.videoTiming != AsfVideoTiming::kUndecided) return;
  asf_.videoTiming = timing;
  std::vector<AsfVideoObject> objects = std::move(asf_.undecided);
  asf_.undecided.clear();
  for (const AsfVideoObject& o : objects) {
    const double time = timing == AsfVideoTiming::kDecode ? o.decodeTime : o.presentationTime;
    AddAsfPayload(o.bytes.data(), static_cast<uint32_t>(o.bytes.size()), o.key ? (kKeyFrameStream | 1u) : 1u, o.number,
                  time);
  }
}

uint32_t CMultiplexer::WriteAsfSample(uint32_t stream, const MuxSampleDesc& sample) {
  const bool end = (sample.flags & kSampleEndOfStream) != 0;
  const bool timed = (sample.flags & kSampleTimeValid) != 0;
  if (stream == kStreamVideo) {
    // Every timed sample that starts a picture begins a media object of its own, B pictures too;
    // untimed pieces continue the picture before them.
    VideoEsInfo info;
    const bool parsed = !end && sample.data != nullptr &&
                        ParseVideoHeader(sample.data, sample.length, info, videoCodec_, config_.videoFormat) &&
                        info.pictureType >= kPictureI && info.pictureType <= kPictureS;
    const bool startsPicture = timed && !end && ((sample.flags & kSamplePictureStart) || parsed);
    if (startsPicture) NoteAsfPictureOrder(parsed && info.pictureType == kPictureB);
    if (end || startsPicture) CompleteAsfVideoObject();
    if (end) DecideAsfVideoTiming(AsfVideoTiming::kPresentation);
    if (startsPicture && !AsfTimeFits(sample.time)) {
      EndAsfAtTimeLimit();
      return sample.length;
    }
    if (startsPicture) {
      const bool bPicture = parsed && info.pictureType == kPictureB;
      if (bPicture) {
        videoSendTime_ = sample.time;
      } else {
        videoSendTime_ = nextAnchorDts_;
        nextAnchorDts_ = sample.time;
      }
      lastVideoPts_ = sample.time;
      asf_.objectTime = sample.time;
      asf_.objectDecodeTime = videoSendTime_;
      asf_.objectKey = parsed && info.pictureType == kPictureI;
    }
    if (end) {
      videoState_ = kStreamAbsent;
    } else if (sample.data != nullptr && sample.length > 0) {
      if (asf_.object.size() + sample.length > kLargestObject) {
        FailAsf(QVA_ERR_NOMEMORY);
        return sample.length;
      }
      try {
        asf_.object.insert(asf_.object.end(), sample.data, sample.data + sample.length);
      } catch (const std::bad_alloc&) {
        FailAsf(QVA_ERR_NOMEMORY);
        return sample.length;
      }
      asf_.objectPending = true;
    }
  } else if (end) {
    audioState_ = kStreamAbsent;
  } else if (sample.data != nullptr && sample.length > 0) {
    if (timed) {
      audioTime_ = sample.time;
    } else if (audioBytesPerSecond_ > 0) {
      audioTime_ += static_cast<double>(audioSampleLength_) / audioBytesPerSecond_;
    }
    if (!AsfTimeFits(audioTime_)) {
      EndAsfAtTimeLimit();
      return sample.length;
    }
    audioSampleLength_ = sample.length;
    asf_.largestAudioObject = std::max(asf_.largestAudioObject, sample.length);
    const uint32_t objectNumber = asf_.audioObjects + 1;
    const uint8_t* data = sample.data;
    if (audioKind_ == kAudioLpcm) {
      // The multiplexer takes LPCM big-endian; the wave format's samples are little-endian.
      try {
        asf_.pcm.assign(sample.data, sample.data + sample.length);
      } catch (const std::bad_alloc&) {
        FailAsf(QVA_ERR_NOMEMORY);
        return sample.length;
      }
      for (size_t i = 0; i + 1 < asf_.pcm.size(); i += 2) std::swap(asf_.pcm[i], asf_.pcm[i + 1]);
      data = asf_.pcm.data();
    }
    if (asf_.errorCorrection) {
      QueueAsfPayload(data, sample.length, asf_.audioStreamNumber, objectNumber, audioTime_);
    } else {
      AddAsfPayload(data, sample.length, asf_.audioStreamNumber, objectNumber, audioTime_);
    }
    ++asf_.audioObjects;
  }
  if (!Running(videoState_) && !Running(audioState_)) {
    if (asf_.held.held) {
      if (GetAsfPacketSpace() < asf_.held.bytes.size()) FlushAsfPacket();
      PlaceHeldAsfPayload();
    }
    FinishAsf();
    return sample.length;
  }
  Interleave(false);
  if (asf_.held.held && Running(videoState_)) nextStream_ = kStreamVideo;
  return sample.length;
}

void CMultiplexer::FinishAsf() {
  FlushAsfPacket();
  state_ = kMuxClosed;
  const uint64_t indexAt = bytesWritten_;
  // The index runs to the first second at or after the last key frame, which names it.
  if (asf_.hasKey) FillAsfIndex((uint64_t{asf_.lastKeyPresentation} + 999) / 1000 * 1000 + 1, asf_.lastKey);
  if (!asf_.index.empty()) {
    RiffBuffer index;
    WriteAsfSimpleIndex(index, asf_.index.data(), static_cast<uint32_t>(asf_.index.size()), asf_.largestIndexSpan);
    AppendFileBytes(index.Data(), index.Size(), kWriteVideoPack, Scr27MHz());
  }
  const uint64_t position = desc_.position;
  auto patch64 = [&](uint64_t at, uint64_t value) {
    PatchFileU32(at, static_cast<uint32_t>(value));
    PatchFileU32(at + 4, static_cast<uint32_t>(value >> 32));
  };
  const uint64_t fp = asf_.filePropertiesAt;
  patch64(fp + kAsfFileSizeAt, bytesWritten_);
  patch64(fp + kAsfDataPacketsAt, asf_.packetsWritten);
  // The play duration runs from the first media object's presentation (the preroll) to the end
  // of the last one: the last picture and the last audio object last a frame and their bytes'
  // time. (It ended where they began, so a one-picture file lasted 0, one second of MP2 0.984 s.)
  double end = 0;
  if (asf_.hasAudio && audioBytesPerSecond_ > 0)
    end = audioTime_ + static_cast<double>(audioSampleLength_) / audioBytesPerSecond_;
  if (asf_.hasVideo && frameRate_ > 0) end = std::max(end, nextAnchorDts_ + 1.0 / frameRate_);
  const int64_t playing = std::max<int64_t>(AsfRoundToInt64((end - asf_.firstMediaTime) * 1e7), 0);
  patch64(fp + kAsfPlayDurationAt, uint64_t{asf_.preroll} * 10000 + static_cast<uint64_t>(playing));
  patch64(fp + kAsfSendDurationAt, uint64_t{asf_.sendTime} * 10000);
  patch64(fp + kAsfPrerollAt, asf_.preroll);
  PatchFileU32(fp + kAsfFlagsAt, 2);
  RiffBuffer data;
  WriteAsfDataObjectHeader(data, indexAt - asf_.dataAt, asf_.packetsWritten);
  PatchFileBytes(asf_.dataAt, data.Data(), data.Size());
  struct Extended {
    bool present;
    uint64_t at;
    uint32_t bitrate;
    uint32_t largest;
  };
  for (const Extended e : {Extended{asf_.hasVideo, asf_.videoExtendedAt, videoBytesPerSecond_ * 8, asf_.largestVideoObject},
                           Extended{asf_.hasAudio, asf_.audioExtendedAt, audioBytesPerSecond_ * 8, asf_.largestAudioObject}}) {
    if (!e.present) continue;
    const uint32_t values[7] = {e.bitrate, asf_.preroll, 0, e.bitrate, asf_.preroll, 0, e.largest};
    uint8_t bytes[28];
    for (int i = 0; i < 7; ++i)
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(values[i] >> (8 * b));
    PatchFileBytes(e.at + kAsfExtendedBitrateAt, bytes, sizeof(bytes));
  }
  desc_.position = position;
  asf_ = AsfFileState{};
}

}  // namespace orx::mux
