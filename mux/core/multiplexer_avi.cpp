// AVI files with the OpenDML extensions: the header lists, one chunk per video frame and per
// audio sample, standard indexes every few thousand chunks with a super index per stream in the
// room reserved for it, the legacy index of the first segment, and "AVIX" segments past about
// 1 GB.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "framework/qva_status.h"
#include "mux/core/multiplexer.h"
#include "mux/mp4/h264_nal_units.h"
#include "mux/mp4/mp4_index.h"
#include "mux/parse/es_parsers.h"
#include "mux/parse/es_tables.h"
#include "platform/debug_output.h"

namespace orx::mux {
namespace {

constexpr size_t kChunkHeader = 8;
constexpr size_t kFrameReserve = 1u << 20;
// A video frame beyond this is refused rather than gathered.
constexpr size_t kLargestFrame = 256u << 20;
// Room a file keeps under the size limit for its index.
constexpr uint64_t kSizeLimitMargin = 128000;
// A jump in a stream's times beyond this is no gap to fill: it is written back to back, as a
// stream without gaps is.
constexpr double kLongestGapSeconds = 3600;

// A length for a 32-bit header field: one beyond it stops at the largest the field holds (25 h
// of 48 kHz mono PCM wrapped round to 8 min 41 s).
uint32_t HeaderLength(uint64_t units) { return static_cast<uint32_t>(std::min<uint64_t>(units, UINT32_MAX)); }

uint64_t Position27MHz(double seconds) {
  const double ticks = std::round(seconds * 27000000.0);
  return ticks > 0 ? static_cast<uint64_t>(ticks) : 0;
}

// A Layer I or II frame of silence like the frame whose 4-byte header is given: the same header
// without a CRC, then zeros, which allocate no bits to any subband. Empty for another header.
std::vector<uint8_t> SilentMpegAudioFrame(const uint8_t* header) {
  if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return {};
  const uint32_t version = (header[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, others not ours
  const uint32_t layerBits = (header[1] >> 1) & 3;  // 3 Layer I, 2 Layer II
  if ((version != 3 && version != 2) || (layerBits != 3 && layerBits != 2)) return {};
  const uint32_t id = version & 1;
  const uint32_t bitRate = MpegAudioBitRateKbps(id, layerBits, header[2] >> 4) * 1000;
  const uint32_t sampleRate = MpegAudioSampleRate(id, (header[2] >> 2) & 3);
  if (bitRate == 0 || sampleRate == 0) return {};
  const uint32_t padding = (header[2] >> 1) & 1;
  const uint32_t bytes = layerBits == 3 ? (12 * bitRate / sampleRate + padding) * 4 : 144 * bitRate / sampleRate + padding;
  std::vector<uint8_t> frame(bytes, 0);
  std::memcpy(frame.data(), header, 4);
  frame[1] |= 1;  // protection_bit: no CRC
  return frame;
}

void StoreChunkHeader(uint8_t* at, const char* id, uint32_t size) {
  std::memcpy(at, id, 4);
  for (int i = 0; i < 4; ++i) at[4 + i] = static_cast<uint8_t>(size >> (8 * i));
}

}  // namespace

bool CMultiplexer::AviHasVideo() const { return avi_.video.positions.strh != 0; }
bool CMultiplexer::AviHasAudio() const { return avi_.audio.positions.strh != 0; }
const char* CMultiplexer::AviAudioChunkId() const { return AviHasVideo() ? "01wb" : "00wb"; }

void CMultiplexer::FailAvi(uint32_t status) {
  if (failure_ == 0) failure_ = status;
  state_ = kMuxStopped;
  videoState_ = kStreamAbsent;
  audioState_ = kStreamAbsent;
  avi_ = AviFileState{};
}

bool CMultiplexer::ReserveAviBuffers() {
  // The index arrays come from the same allowance as the MP4 index blocks, so one test hook
  // refuses them all.
  if (!Mp4IndexChain::MayAllocate(0)) return false;
  try {
    avi_.frame.reserve(kFrameReserve);
    avi_.frame.resize(kChunkHeader);
    avi_.legacy.reserve(std::min<uint32_t>(avi_.limits.legacyEntries, 0x80000));
    for (AviStreamIndex* index : {&avi_.video, &avi_.audio}) {
      index->entries.reserve(avi_.limits.stdIndexEntries);
      index->super.reserve(kAviSuperIndexSlots);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CMultiplexer::WriteAviHeader() {
  // WriteAviHeader:
  // 1. Buffers and counters; the current segment's byte count starts at its "movi" fourcc.
  avi_ = AviFileState{};
  avi_.limits = AviLimits::Current();
  if (!ReserveAviBuffers()) {
    FailAvi(QVA_ERR_NOMEMORY);
    return;
  }
  avi_.riffBytes = 4;
  avi_.latestVideoTime = lastVideoPts_;
  const AviAudioStream audioStream{audioKind_, config_.audioFormat, audioBytesPerSecond_};
  avi_.audioScale = AviAudioScale(audioStream);
  avi_.audioUnitsPerSecond = static_cast<double>(AviAudioRate(audioStream)) / AviAudioTimeScale(audioStream);
  desc_.kind = kWriteVideoPack;
  desc_.position = 0;
  desc_.muxRate = clockRate_;
  const bool video = Running(videoState_);
  const bool audio = Running(audioState_);

  // 2. RIFF "AVI ", the header list and the main header.
  const uint64_t base = bytesWritten_;
  RiffBuffer header;
  header.OpenChunk("RIFF");
  header.FourCC("AVI ");
  const size_t hdrl = header.OpenList("hdrl");
  AviMainHeader main;
  main.microsPerFrame = video && frameRate_ > 0 ? static_cast<uint32_t>(std::lround(1000000.0 / frameRate_)) : 0;
  main.streams = (video ? 1 : 0) + (audio ? 1 : 0);
  main.width = video ? width_ : 0;
  main.height = video ? height_ : 0;
  avi_.avihAt = base + WriteAvih(header, main);
  // 3-4. One stream header list per stream, each with its reserve for the super index.
  if (video) {
    AviVideoStream stream;
    stream.codec = videoCodec_;
    stream.rateNum = frameRateNum_;
    stream.rateDen = frameRateDen_;
    stream.width = width_;
    stream.height = height_;
    stream.aspectX = aspectX_;
    stream.aspectY = aspectY_;
    stream.codecPrivate = codecPrivate_;
    stream.codecPrivateLength = codecPrivateLength_;
    avi_.video.positions = WriteAviVideoStrl(header, stream);
    avi_.video.positions.strh += base;
    avi_.video.positions.junk += base;
  }
  if (audio) {
    avi_.audio.positions = WriteAviAudioStrl(header, audioStream);
    avi_.audio.positions.strh += base;
    avi_.audio.positions.junk += base;
  }
  // 5. The OpenDML header closes the header list.
  avi_.dmlhAt = base + WriteAviOdml(header, 0);
  header.CloseChunk(hdrl);
  // 6. The software's name.
  WriteAviInfo(header);
  // 7. The "movi" list; both standard indexes count from its fourcc.
  const size_t movi = header.OpenList("movi");
  avi_.riffAt = base;
  avi_.moviAt = base + movi;
  avi_.firstMoviAt = avi_.moviAt + 8;
  avi_.video.baseOffset = avi_.firstMoviAt;
  avi_.audio.baseOffset = avi_.firstMoviAt;
  AppendFileBytes(header.Data(), header.Size(), kWriteVideoPack, 0);
  // 8. The first pick is audio when there is audio.
  nextStream_ = audio ? kStreamAudio : kStreamVideo;
}

uint32_t CMultiplexer::WriteAviSample(uint32_t stream, const MuxSampleDesc& sample) {
  const bool end = (sample.flags & kSampleEndOfStream) != 0;
  const bool timed = (sample.flags & kSampleTimeValid) != 0;
  if (stream == kStreamVideo) {
    if (timed && sample.time > avi_.latestVideoTime) avi_.latestVideoTime = sample.time;
    // A timed sample, a picture start or the end completes the pending frame: an untimed picture
    // start that joined the frame before made two pictures one chunk, and every later picture
    // a frame early.
    const bool pictureStart = (sample.flags & kSamplePictureStart) != 0;
    if ((timed || pictureStart || end) && avi_.framePending) {
      if (!end && CutAviBeforePendingFrame()) return 0;
      if (!FillAviVideoGap(end || !timed, sample.time) || state_ != kMuxRunning) return sample.length;
      ++avi_.videoFrames;
      const uint32_t length = static_cast<uint32_t>(avi_.frame.size() - kChunkHeader);
      avi_.frame.push_back(0xFF);  // the pad byte of an odd-length chunk
      desc_.position = Position27MHz(avi_.latestVideoTime);
      const bool written = WriteAviChunk(kStreamVideo, avi_.frame.data(), length);
      avi_.frame.resize(kChunkHeader);
      avi_.framePending = false;
      if (!written || state_ != kMuxRunning) return sample.length;
    }
    // Past the size limit a timed frame may begin the next file; whether it can is known once
    // the frame is whole and the next one begins (CutAviBeforePendingFrame).
    if (!avi_.framePending && !end && sample.data != nullptr && sample.length > 0) {
      avi_.cutCandidate = config_.maxFileSize && timed && avi_.videoFrames + avi_.audioLength > 30 &&
                          bytesWritten_ + 16ull * avi_.legacy.size() + kSizeLimitMargin >= config_.maxFileSize;
    }
    if (end) {
      videoState_ = kStreamAbsent;
    } else if (sample.data != nullptr && sample.length > 0) {
      if (avi_.frame.size() - kChunkHeader + sample.length > kLargestFrame) {
        FailAvi(QVA_ERR_NOMEMORY);
        return sample.length;
      }
      try {
        avi_.frame.insert(avi_.frame.end(), sample.data, sample.data + sample.length);
      } catch (const std::bad_alloc&) {
        FailAvi(QVA_ERR_NOMEMORY);
        return sample.length;
      }
      if (!avi_.framePending) {
        avi_.pendingFrameTimed = timed;
        avi_.pendingFrameTime = sample.time;
      }
      avi_.framePending = true;
      if (timed) {
        avi_.earliestVideoTime = avi_.videoTimeKnown ? std::min(avi_.earliestVideoTime, sample.time) : sample.time;
        avi_.videoTimeKnown = true;
      }
    }
  } else {
    if (timed) audioTime_ = sample.time;
    if (end) {
      audioState_ = kStreamAbsent;
    } else if (sample.data != nullptr && sample.length > 0) {
      if (avi_.audioBytes == 0) avi_.firstAudioTime = audioTime_;
      if (timed && !FillAviPcmGap(sample.time)) return sample.length;
      if (timed && !FillAviCodedAudioGap(sample.time)) return sample.length;
      desc_.position = Position27MHz(audioTime_);
      if (!WriteAviAudioChunk(sample.data, sample.length) || state_ != kMuxRunning) return sample.length;
    }
  }
  const bool videoRuns = Running(videoState_);
  const bool audioRuns = Running(audioState_);
  if (!videoRuns && !audioRuns) {
    FinishAvi();
    return sample.length;
  }
  nextStream_ = (videoRuns && audioTime_ > avi_.latestVideoTime) || !audioRuns ? kStreamVideo : kStreamAudio;
  return sample.length;
}

// The size limit's cut: the pending frame, not yet written, goes into the next file when it can
// begin one; the sample that begins the frame after it is offered again there.
bool CMultiplexer::CutAviBeforePendingFrame() {
  if (!avi_.cutCandidate) return false;
  avi_.cutCandidate = false;
  const uint8_t* bytes = avi_.frame.data() + kChunkHeader;
  const size_t length = avi_.frame.size() - kChunkHeader;
  if (!IsCutPoint(bytes, length)) return false;
  heldPicture_.bytes.assign(bytes, bytes + length);
  heldPicture_.flags = kSampleTimeValid | kSamplePictureStart;
  heldPicture_.time = avi_.pendingFrameTime;
  avi_.frame.resize(kChunkHeader);
  avi_.framePending = false;
  // Audio that has ended goes on into no next file (a probe waiting for it waited for ever).
  const bool audioRuns = Running(audioState_);
  FinishAvi();
  desc_.kind = kWriteVideoPack;
  desc_.data = config_.bitStream->Write(&desc_, 0);
  state_ = kMuxProbing;
  videoState_ = kStreamWaiting;
  audioState_ = audioRuns ? kStreamWaiting : kStreamAbsent;
  return true;
}

// One audio chunk of n bytes; without data, n bytes of silence.
bool CMultiplexer::WriteAviAudioChunk(const uint8_t* data, uint32_t n) {
  // The length counts the whole units of all the audio bytes so far. Counted chunk by chunk,
  // the part of a unit that ends each chunk was lost: AAC frames are no multiple of their
  // block alignment, and the header's length fell 0.4 % short of the chunks a reader times.
  const uint64_t before = avi_.audioLength;
  avi_.audioBytes += n;
  avi_.audioLength = avi_.audioBytes / avi_.audioScale;
  avi_.lastAudioUnits = static_cast<uint32_t>(avi_.audioLength - before);
  try {
    avi_.scratch.resize(kChunkHeader + n + 1);
  } catch (const std::bad_alloc&) {
    FailAvi(QVA_ERR_NOMEMORY);
    return false;
  }
  uint8_t* bytes = avi_.scratch.data() + kChunkHeader;
  if (data != nullptr) {
    std::memcpy(bytes, data, n);
  } else {
    std::memset(bytes, 0, n);
  }
  // The multiplexer takes LPCM big-endian; a wave file's samples are little-endian.
  if (audioKind_ == kAudioLpcm && data != nullptr) {
    for (uint32_t i = 0; i + 1 < n; i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  bytes[n] = 0;
  // The header of the last Layer I or II frame, which a hole's silence copies.
  if (audioKind_ == kAudioMpegLayer12 && data != nullptr && n >= 4 && data[0] == 0xFF) {
    std::memcpy(avi_.lastMpegHeader, data, 4);
    avi_.mpegHeaderKnown = true;
  }
  return WriteAviChunk(kStreamAudio, avi_.scratch.data(), n);
}

// A picture missing from the video is an empty chunk in its place, which readers take for a
// repeat of the picture before; written back to back, everything after the gap played early
// and drifted from the audio. A picture's place comes from its time on the frame grid: an anchor
// picture (later than every picture before it) is decoded a frame after the anchor before it,
// or, when no B picture follows it, a frame before its own time. The file holds a constant
// number of chunks ahead of that place while no picture is missing; an anchor that finds fewer
// gets an empty chunk for each one missing before it. nextTime is the time of the picture after
// the pending one (none at the end, or when that picture came untimed). False when the file
// failed or ended.
bool CMultiplexer::FillAviVideoGap(bool end, double nextTime) {
  if (!avi_.pendingFrameTimed || frameRateNum_ == 0 || frameRateDen_ == 0) return true;
  const double framesPerSecond = static_cast<double>(frameRateNum_) / frameRateDen_;
  if (!avi_.videoGridKnown) {
    avi_.videoGridKnown = true;
    avi_.videoGridOrigin = avi_.pendingFrameTime;
  }
  const auto gridIndex = [&](double time) { return std::llround((time - avi_.videoGridOrigin) * framesPerSecond); };
  const int64_t at = gridIndex(avi_.pendingFrameTime);
  if (avi_.anchorKnown && at <= avi_.lastAnchorIndex) return true;  // a B picture
  const bool bPictureFollows = !end && gridIndex(nextTime) < at;
  const bool first = !avi_.anchorKnown;
  const int64_t previousAnchor = avi_.lastAnchorIndex;
  avi_.anchorKnown = true;
  avi_.lastAnchorIndex = at;
  // The first picture has no place until a later anchor follows it (B pictures before it
  // display earlier).
  if (first && bPictureFollows) return true;
  const int64_t place = first || !bPictureFollows ? at : previousAnchor + 1;
  const int64_t ahead = static_cast<int64_t>(avi_.videoFrames) - place;
  if (!avi_.chunksAheadKnown || ahead >= avi_.chunksAhead) {
    avi_.chunksAheadKnown = true;
    avi_.chunksAhead = ahead;
    return true;
  }
  const int64_t missing = avi_.chunksAhead - ahead;
  if (missing > kLongestGapSeconds * framesPerSecond) {
    platform::DebugOutput("CMUX: AVI video times jump by " + std::to_string(missing) + " frames: not filled");
    avi_.chunksAhead = ahead;
    return true;
  }
  desc_.position = Position27MHz(avi_.latestVideoTime);
  for (int64_t i = 0; i < missing; ++i) {
    uint8_t empty[kChunkHeader + 1] = {};
    ++avi_.videoFrames;
    if (!WriteAviChunk(kStreamVideo, empty, 0) || state_ != kMuxRunning) return false;
  }
  return true;
}

// A hole in PCM audio's times is silence: the samples after it were written back to back and
// played early. Coded audio has no silence to write here and keeps its frames back to back.
// time: the time of the chunk about to be written. False when the file failed or ended.
bool CMultiplexer::FillAviPcmGap(double time) {
  if (audioKind_ != kAudioLpcm || avi_.audioBytes == 0 || avi_.audioUnitsPerSecond <= 0) return true;
  const double audioEnd = avi_.firstAudioTime + static_cast<double>(avi_.audioLength) / avi_.audioUnitsPerSecond;
  const double gap = time - audioEnd;
  PcmSilence silence = PcmGapSilence(gap, avi_.audioUnitsPerSecond, avi_.audioScale);
  if (silence.tooLong) {
    platform::DebugOutput("CMUX: AVI audio times jump by " + std::to_string(gap) + " s: not filled");
    return true;
  }
  desc_.position = Position27MHz(audioEnd);
  while (silence.bytes > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(silence.bytes, silence.piece));
    if (!WriteAviAudioChunk(nullptr, n) || state_ != kMuxRunning) return false;
    silence.bytes -= n;
  }
  return true;
}

// A hole in coded audio's times: an AVI reader times the audio by its bytes, so the frames
// after the hole played early and drifted from the pictures. Layer I and II holes are filled
// with frames of silence the size of the frame before; WMA holes with blocks of zeros, which
// code no channel, where the record says a block is one frame of known samples (no bit
// reservoir, no block switching); other coded audio has no silence made here and keeps its
// frames back to back, which the debug output says. A jump of less than half a frame is the
// times' rounding. time: the time of the chunk about to be written. False when the file failed
// or ended.
bool CMultiplexer::FillAviCodedAudioGap(double time) {
  if (audioKind_ == kAudioLpcm || avi_.audioBytes == 0 || avi_.audioUnitsPerSecond <= 0) return true;
  const MuxAudioFormat* format = config_.audioFormat;
  const double sampleRate = format != nullptr && format->sampleRate != 0 ? format->sampleRate : 48000;
  const uint32_t wmaSamples = AviWmaSamplesPerBlock({audioKind_, format, audioBytesPerSecond_});
  const uint32_t frameSamples = audioKind_ == kAudioAc3   ? 1536
                                : audioKind_ == kAudioAac ? 1024
                                : wmaSamples != 0         ? wmaSamples
                                                          : audioFrameSamples_;
  const double frameSeconds = frameSamples / sampleRate;
  const double audioEnd = avi_.firstAudioTime + static_cast<double>(avi_.audioLength) / avi_.audioUnitsPerSecond;
  const double gap = time - audioEnd;
  if (gap < 0.5 * frameSeconds) return true;
  constexpr uint32_t kWmaReservoirOrSwitching = 6;  // encode options: bit reservoir, variable block length
  const bool wmaZerosAreSilence =
      wmaSamples != 0 && ((format->extra[4] | format->extra[5] << 8) & kWmaReservoirOrSwitching) == 0;
  std::vector<uint8_t> silence;
  if (audioKind_ == kAudioMpegLayer12 && avi_.mpegHeaderKnown) silence = SilentMpegAudioFrame(avi_.lastMpegHeader);
  if (wmaZerosAreSilence) silence.assign(avi_.audioScale, 0);
  if (silence.empty() || gap > kLongestGapSeconds) {
    if (!avi_.codedHoleReported) {
      platform::DebugOutput("CMUX: AVI audio times jump by " + std::to_string(gap) + " s: not filled");
      avi_.codedHoleReported = true;
    }
    return true;
  }
  desc_.position = Position27MHz(audioEnd);
  for (int64_t frames = std::llround(gap / frameSeconds); frames > 0; --frames) {
    if (!WriteAviAudioChunk(silence.data(), static_cast<uint32_t>(silence.size())) || state_ != kMuxRunning) return false;
  }
  return true;
}

bool CMultiplexer::WriteAviChunk(uint32_t stream, uint8_t* chunk, uint32_t n) {
  const bool video = stream == kStreamVideo;
  // 1. A new "AVIX" segment past the segment size, or when the first segment's legacy index is full.
  if (avi_.riffBytes + n > avi_.limits.segmentBytes ||
      (avi_.extraSegments == 0 && avi_.legacy.size() >= avi_.limits.legacyEntries)) {
    // The chunk is counted in its stream's length already, but goes into the new segment.
    FinishAviRiff(video ? 1 : AviHasVideo() ? 0 : avi_.lastAudioUnits);
    RiffBuffer segment;
    segment.OpenChunk("RIFF");
    segment.FourCC("AVIX");
    segment.OpenList("movi");
    avi_.riffAt = bytesWritten_;
    avi_.moviAt = bytesWritten_ + 12;
    ++avi_.extraSegments;
    avi_.riffBytes = 4;
    AppendFileBytes(segment.Data(), segment.Size(), kWriteVideoPack, desc_.position);
  }
  // 2. The size word: a video chunk that is not a key frame gets bit 31. An H.264 frame is a key
  //    frame only with an IDR slice: after another I picture (one that opens an open group),
  //    pictures may refer to pictures before it, and a player that starts there shows broken
  //    pictures.
  uint32_t sizeWord = n;
  if (video) {
    // An empty chunk (a missing picture) repeats the picture before it: no key frame.
    VideoEsInfo info;
    if (n == 0 || (videoCodec_ == kVideoH264 && !HoldsIdrSlice(chunk + kChunkHeader, n)) ||
        (ParseVideoHeader(chunk + kChunkHeader, n, info, videoCodec_, config_.videoFormat) &&
         info.pictureType >= kPictureP))
      sizeWord |= kAviNotKeyFrame;
  }
  AviStreamIndex& index = video ? avi_.video : avi_.audio;
  if (!KeepAviChunkInReachOfItsIndex(stream, n)) return false;
  const uint64_t position = bytesWritten_;
  // 3. The chunk, padded to even length.
  const char* id = video ? "00dc" : AviAudioChunkId();
  StoreChunkHeader(chunk, id, n);
  const uint32_t padded = (n + 1) & ~1u;
  AppendFileBytes(chunk, kChunkHeader + padded, video ? kWriteVideoPack : kWriteAudioPack, desc_.position);
  index.largestChunk = std::max<uint32_t>(index.largestChunk, padded + kChunkHeader);
  avi_.riffBytes += kChunkHeader + padded;
  // 4. The standard-index entry (and, 5., the legacy entry); a full standard index is written out.
  index.entries.push_back({static_cast<uint32_t>(position - index.baseOffset), sizeWord});
  // 5. The legacy index covers the first segment.
  if (avi_.extraSegments == 0 && avi_.legacy.size() < avi_.limits.legacyEntries) {
    const uint32_t offset = static_cast<uint32_t>(position - avi_.firstMoviAt) | (video ? 0 : kAviAudioEntry);
    avi_.legacy.push_back({offset, sizeWord});
  }
  if (index.entries.size() >= avi_.limits.stdIndexEntries) {
    FlushAviStdIndex(stream);
    if (avi_.superIndexFull) return EndAviAtFullSuperIndex();
  }
  return true;
}

bool CMultiplexer::EndAviAtFullSuperIndex() {
  // Standard indexes beyond the super index could not be found by any reader: the file ends
  // here, whole and indexed, and the stream fails.
  platform::DebugOutput("CMUX: AVI super index full (" + std::to_string(avi_.limits.superIndexEntries) +
                        " standard indexes per stream): the file ends here");
  FinishAvi();
  FailAvi(QVA_ERR_UNSUPPORTED);
  return false;
}

// A standard-index entry holds its chunk's offset from the index's base in 32 bits (the data's,
// 8 bytes on). A chunk beyond that reach from the base begins a new standard index: the entries
// so far are written out (or, with none pending, the base moves to the chunk). Written on, the
// offsets wrapped round, and a reader of the index fetched other bytes of the file for the
// chunks 4 GB or more past the base (a stream of fewer chunks than an index holds beside a
// heavier one, or large pictures). False when the file ended at a full super index instead.
bool CMultiplexer::KeepAviChunkInReachOfItsIndex(uint32_t stream, uint32_t n) {
  AviStreamIndex& index = stream == kStreamVideo ? avi_.video : avi_.audio;
  if (bytesWritten_ + kChunkHeader - index.baseOffset <= UINT32_MAX) return true;
  if (index.entries.empty()) {
    index.baseOffset = bytesWritten_;
    return true;
  }
  // The chunk is counted in the stream's length already, but belongs to the next index.
  const uint32_t units = stream == kStreamVideo ? 1 : avi_.lastAudioUnits;
  FlushAviStdIndex(stream, units);
  if (!avi_.superIndexFull) return true;
  if (stream == kStreamVideo) {
    --avi_.videoFrames;
  } else {
    avi_.audioLength -= units;
    avi_.audioBytes -= n;
  }
  return EndAviAtFullSuperIndex();
}

void CMultiplexer::FlushAviStdIndex(uint32_t stream, uint32_t notYetWritten) {
  const bool video = stream == kStreamVideo;
  AviStreamIndex& index = video ? avi_.video : avi_.audio;
  if (index.entries.empty() || index.super.size() >= avi_.limits.superIndexEntries) return;
  const uint32_t count = static_cast<uint32_t>(index.entries.size());
  const uint64_t total = (video ? avi_.videoFrames : avi_.audioLength) - notYetWritten;
  AviSuperIndexEntry entry;
  entry.offset = bytesWritten_;
  entry.size = 8 * count + 32;
  entry.duration = static_cast<uint32_t>(total - index.superDuration);
  index.superDuration = total;
  index.super.push_back(entry);
  const char* indexId = video || !AviHasVideo() ? "ix00" : "ix01";
  RiffBuffer chunk;
  WriteAviStdIndex(chunk, indexId, video ? "00dc" : AviAudioChunkId(), index.baseOffset, index.entries.data(), count);
  AppendFileBytes(chunk.Data(), chunk.Size(), video ? kWriteVideoPack : kWriteAudioPack, desc_.position);
  avi_.riffBytes += chunk.Size();
  index.baseOffset = bytesWritten_;
  index.entries.clear();
  if (index.super.size() >= avi_.limits.superIndexEntries) avi_.superIndexFull = true;
}

void CMultiplexer::WriteAviSuperIndex(uint32_t stream) {
  const bool video = stream == kStreamVideo;
  const AviStreamIndex& index = video ? avi_.video : avi_.audio;
  RiffBuffer indx;
  mux::WriteAviSuperIndex(indx, video ? "00dc" : AviAudioChunkId(), index.super.data(),
                     static_cast<uint32_t>(index.super.size()));
  PatchFileBytes(index.positions.junk, indx.Data(), indx.Size());
}

// The main header counts what the first segment holds, the units its legacy index lists.
void CMultiplexer::FinishAviRiff(uint32_t notYetWritten) {
  PatchFileU32(avi_.moviAt + 4, static_cast<uint32_t>(avi_.riffBytes));
  if (avi_.extraSegments == 0) {
    if (!avi_.legacy.empty()) WriteAviIdx1();
    PatchFileU32(avi_.avihAt + kAvihTotalFramesAt,
                 HeaderLength((AviHasVideo() ? avi_.videoFrames : avi_.audioLength) - notYetWritten));
  }
  PatchFileU32(avi_.riffAt + 4, static_cast<uint32_t>(bytesWritten_ - avi_.riffAt - 8));
  desc_.kind = kWriteVideoPack;
}

// A stream that starts after the other starts that much later in the file: its stream header's
// start counts the units before its first chunk (frames, or the audio's bytes, blocks or sample
// frames). Both streams began at the file's start whatever their first time stamps, so audio
// whose first frame came 2 s after the first picture played 2 s early. Streams that start
// together keep a start of 0.
void CMultiplexer::PatchAviStreamStart() {
  if (!AviHasVideo() || !AviHasAudio() || !avi_.videoTimeKnown || avi_.audioBytes == 0) return;
  const double audioLater = avi_.firstAudioTime - avi_.earliestVideoTime;
  if (std::fabs(audioLater) < 0.0005) return;
  const bool audioStartsLater = audioLater > 0;
  const double unitsPerSecond =
      audioStartsLater ? avi_.audioUnitsPerSecond : static_cast<double>(frameRateNum_) / frameRateDen_;
  const double units = std::round(std::fabs(audioLater) * unitsPerSecond);
  if (units < 1 || units > UINT32_MAX) return;
  const AviStreamIndex& later = audioStartsLater ? avi_.audio : avi_.video;
  PatchFileU32(later.positions.strh + kStrhStartAt, static_cast<uint32_t>(units));
}

void CMultiplexer::WriteAviIdx1() {
  RiffBuffer idx1;
  mux::WriteAviIdx1(idx1, avi_.legacy.data(), static_cast<uint32_t>(avi_.legacy.size()), AviAudioChunkId());
  AppendFileBytes(idx1.Data(), idx1.Size(), kWriteVideoPack, desc_.position);
}

void CMultiplexer::FinishAvi() {
  state_ = kMuxClosed;
  if (AviHasVideo()) FlushAviStdIndex(kStreamVideo);
  if (AviHasAudio()) FlushAviStdIndex(kStreamAudio);
  if (AviHasVideo()) WriteAviSuperIndex(kStreamVideo);
  if (AviHasAudio()) WriteAviSuperIndex(kStreamAudio);
  FinishAviRiff();
  PatchFileU32(avi_.dmlhAt + kDmlhTotalFramesAt, HeaderLength(AviHasVideo() ? avi_.videoFrames : avi_.audioLength));
  if (AviHasVideo()) {
    PatchFileU32(avi_.video.positions.strh + kStrhLengthAt, avi_.videoFrames);
    PatchFileU32(avi_.video.positions.strh + kStrhSuggestedBufferAt, avi_.video.largestChunk);
  }
  if (AviHasAudio()) {
    PatchFileU32(avi_.audio.positions.strh + kStrhLengthAt, HeaderLength(avi_.audioLength));
    PatchFileU32(avi_.audio.positions.strh + kStrhSuggestedBufferAt, avi_.audio.largestChunk);
  }
  PatchAviStreamStart();
  const AviLimits limits = avi_.limits;
  avi_ = AviFileState{};
  avi_.limits = limits;
}

}  // namespace orx::mux
