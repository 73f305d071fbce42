// The probe: the first video and audio samples give the streams' kinds, rates and timing.
#include <algorithm>
#include <iterator>

#include "mux/core/multiplexer.h"
#include "mux/parse/es_parsers.h"

namespace orx::mux {
namespace {

constexpr uint32_t kStatusFormatNotSupported = 40;

}  // namespace

uint32_t CMultiplexer::Probe(uint32_t stream, const MuxSampleDesc& sample) {
  if (sample.flags & kSampleEndOfStream) {
    if (stream == kStreamAudio) {
      audioState_ = kStreamAbsent;
    } else if (stream == kStreamVideo) {
      videoState_ = kStreamAbsent;
    } else {
      state_ = kMuxStopped;
    }
  } else if (stream == kStreamVideo) {
    if (videoState_ != kStreamWaiting) return 0;  // already probed: offered again once running
    if (!ProbeVideo(sample)) return sample.length;
  } else if (stream == kStreamAudio) {
    if (audioState_ != kStreamWaiting) return 0;
    if (!ProbeAudio(sample)) return sample.length;
  } else {
    state_ = kMuxStopped;
  }
  if (state_ == kMuxStopped) return sample.length;
  if (videoState_ == kStreamWaiting || audioState_ == kStreamWaiting) return 0;
  if (videoState_ != kStreamRunning && audioState_ != kStreamRunning) {
    // Every stream ended before a sample of it could start: no container here holds no stream
    // (an empty program stream is none a reader opens), so the run is refused as the open
    // refuses a configuration without a stream, rather than ended as if it had written a file.
    // The end of a later segment, after the size limit, is a normal end.
    if (!streamStarted_ && failure_ == 0) failure_ = kStatusFormatNotSupported;
    state_ = kMuxClosed;
    return sample.length;
  }
  streamStarted_ = true;
  StartStream();
  if (audioState_ == kStreamAbsent && nextStream_ == kStreamAudio && videoState_ != kStreamAbsent)
    nextStream_ = kStreamVideo;
  if (videoState_ == kStreamAbsent && nextStream_ == kStreamVideo && audioState_ != kStreamAbsent)
    nextStream_ = kStreamAudio;
  return 0;
}

// A picture's time goes with a buffer that shows its picture: the probe waits for a timed sample
// that shows an I picture, and the program and transport streams time a picture from its timed
// sample's picture header. An encoder that sends each NAL unit in a buffer of its own puts the
// picture's mark and time on its access-unit delimiter, which shows no picture, and sends the
// parameter sets and slices after it untimed: the probe dropped the delimiter, no later buffer
// had a time, and the video never started; a transport stream's pictures after the first had no
// time stamps. Such a leading buffer is kept, and the picture's next buffer is probed and written
// behind it, with its time, as one sample.
bool CMultiplexer::HoldVideoLead(uint32_t stream, const MuxSampleDesc& sample) {
  if (stream != kStreamVideo || videoCodec_ != kVideoH264) return false;
  if (!(state_ == kMuxProbing && videoState_ == kStreamWaiting) && !(state_ == kMuxRunning && Running(videoState_)))
    return false;
  if (!(sample.flags & kSampleTimeValid) || (sample.flags & kSampleEndOfStream)) return false;
  if (sample.data == nullptr || sample.length == 0) return false;
  VideoEsInfo info;
  if (ParseVideoHeader(sample.data, sample.length, info, videoCodec_, config_.videoFormat) &&
      !AwaitsSlicesForCut(sample))
    return false;
  heldLead_.bytes.assign(sample.data, sample.data + sample.length);
  heldLead_.flags = sample.flags;
  heldLead_.time = sample.time;
  return true;
}

// The next buffer joins the lead: with the lead's flags and time when it continues the picture,
// with its own when it begins one (the lead, a picture of none, belongs to it). The end drops the
// lead: a delimiter with no picture after it is nothing a decoder needs.
uint32_t CMultiplexer::WriteBehindVideoLead(const MuxSampleDesc& sample) {
  if ((sample.flags & kSampleEndOfStream) || sample.data == nullptr || sample.length == 0) {
    heldLead_ = HeldPicture{};
    return Write(kStreamVideo, &sample);
  }
  std::vector<uint8_t> joined = heldLead_.bytes;
  joined.insert(joined.end(), sample.data, sample.data + sample.length);
  MuxSampleDesc lead;
  lead.data = joined.data();
  lead.length = static_cast<uint32_t>(joined.size());
  const bool ownPicture = (sample.flags & (kSampleTimeValid | kSamplePictureStart)) != 0;
  lead.flags = ownPicture ? sample.flags : heldLead_.flags;
  lead.time = ownPicture ? sample.time : heldLead_.time;
  const uint32_t leadLength = static_cast<uint32_t>(heldLead_.bytes.size());
  if (state_ == kMuxProbing) {
    if (videoState_ != kStreamWaiting) return 0;  // offered again once running
    if (Probe(kStreamVideo, lead) < lead.length) return 0;
    // Still no picture: the buffer joins the lead while its picture has none to show.
    VideoEsInfo info;
    if (!ParseVideoHeader(lead.data, lead.length, info, videoCodec_, config_.videoFormat)) {
      heldLead_.bytes = std::move(joined);
      heldLead_.flags = lead.flags;
      heldLead_.time = lead.time;
    } else {
      heldLead_ = HeldPicture{};
    }
    return sample.length;
  }
  if (state_ != kMuxRunning || !Running(videoState_)) {
    heldLead_ = HeldPicture{};
    return sample.length;
  }
  // Past a size limit, parameter sets wait for the picture's slices to tell whether a cut may fall.
  if (AwaitsSlicesForCut(lead)) {
    heldLead_.bytes = std::move(joined);
    heldLead_.flags = lead.flags;
    heldLead_.time = lead.time;
    return sample.length;
  }
  // The program and transport streams may take a sample in parts: it is offered again, joined
  // again the same way, until all of it is taken.
  const uint32_t taken = WriteToContainer(kStreamVideo, lead);
  if (taken >= lead.length) {
    heldLead_ = HeldPicture{};
    return sample.length;
  }
  return taken > leadLength ? taken - leadLength : 0;
}

bool CMultiplexer::ProbeVideo(const MuxSampleDesc& sample) {
  VideoEsInfo info;
  if (!ParseVideoHeader(sample.data, sample.length, info, videoCodec_, config_.videoFormat)) return false;
  if (!(sample.flags & kSampleTimeValid) || !info.seqHeaderFound) return false;
  if (info.pictureType != kPictureI && info.kind != kVideoVc1) return false;
  videoCodec_ = info.kind;
  videoBytesPerSecond_ = std::max<uint32_t>(static_cast<uint32_t>(std::max(info.bitRate, 0)) / 8, 1);
  navCategory_ = 0;
  lastNavCategory_ = 0;
  if (info.vbvSize > 0) vbvSize_ = static_cast<uint32_t>(info.vbvSize);
  frameRateNum_ = info.frameRateNum > 0 ? static_cast<uint32_t>(info.frameRateNum) : 30000;
  frameRateDen_ = info.frameRateNum > 0 && info.frameRateDen > 0 ? info.frameRateDen : 1001;
  frameRate_ = static_cast<double>(frameRateNum_) / frameRateDen_;
  const double time = SnapVideoTime(sample.time);
  nextAnchorDts_ = time - (info.temporalRef + 1) / frameRate_;
  firstVideoTime_ = time;
  lastVideoPts_ = time;
  width_ = static_cast<uint32_t>(info.width);
  height_ = static_cast<uint32_t>(info.height);
  aspectX_ = static_cast<uint32_t>(info.aspectX);
  aspectY_ = static_cast<uint32_t>(info.aspectY);
  noVbvDelay_ = info.vbvDelay == kVbvDelayUnknown;
  videoSendTime_ = nextAnchorDts_;
  if (!noVbvDelay_)
    videoSendTime_ -= static_cast<double>(info.pictureOffset) / videoBytesPerSecond_ + info.vbvDelay / 90000.0;
  // ASF keeps the sample's sequence header as the codec-private bytes; it, the MP4 and the AVI
  // writers take the format's otherwise (the portable form gathers its parameter sets from the
  // stream).
  codecPrivateLength_ = 0;
  const MuxVideoFormat* format = config_.videoFormat;
  const uint32_t headerLength = SequenceHeaderLength(info);
  if (config_.muxType == kMuxAsf && headerLength > 0 && headerLength <= sample.length) {
    codecPrivateLength_ = std::min<uint32_t>(headerLength, sizeof(codecPrivate_));
    std::copy_n(sample.data, codecPrivateLength_, codecPrivate_);
  } else if ((config_.muxType == kMuxMp4 || config_.muxType == kMuxQuickTime || config_.muxType == kMuxAsf ||
              config_.muxType == kMuxAvi) &&
             format != nullptr && format->privateSize > 0) {
    codecPrivateLength_ = std::min<uint32_t>(format->privateSize, std::min<uint32_t>(sizeof(format->privateData),
                                                                                        sizeof(codecPrivate_)));
    std::copy_n(format->privateData, codecPrivateLength_, codecPrivate_);
  }
  videoState_ = kStreamRunning;
  return true;
}

// The bytes of the sample's sequence header that a decoder configuration keeps. The parser's
// header length ends inside an MPEG-4 video object layer (after its fixed part); a decoder needs
// the whole layer, which runs up to the picture's start code. The picture offset lies past that
// start code: a configuration that kept it ended in a picture with no picture data, which a
// decoder reads as a picture header of garbage.
uint32_t CMultiplexer::SequenceHeaderLength(const VideoEsInfo& info) const {
  uint32_t headerLength = info.headerLength > 0 ? static_cast<uint32_t>(info.headerLength) : 0;
  constexpr int32_t kStartCodeBytes = 4;
  const int32_t pictureStart = info.pictureOffset - kStartCodeBytes;
  if (videoCodec_ == kVideoMpeg4 && pictureStart > info.headerLength &&
      static_cast<uint32_t>(pictureStart) <= sizeof(codecPrivate_))
    headerLength = static_cast<uint32_t>(pictureStart);
  return headerLength;
}

bool CMultiplexer::ProbeAudio(const MuxSampleDesc& sample) {
  if (!(sample.flags & kSampleTimeValid)) return false;
  AudioHeaderInfo info;
  const MuxAudioFormat* format = config_.audioFormat;
  uint32_t syncOffset = 0;
  switch (config_.audioClass) {
    case kAudioClassMpeg:
      if (!ParseMpegAudioHeader(sample.data, sample.length, info)) return false;
      audioBytesPerSecond_ = info.bitRate / 8;
      audioKind_ = info.audioKind;
      audioFrameSamples_ = info.frameSamples;
      syncOffset = info.syncOffset;
      break;
    case kAudioClassAc3:
      if (!ParseAc3Header(sample.data, sample.length, info)) return false;
      audioBytesPerSecond_ = info.bitRate / 8;
      audioKind_ = kAudioAc3;
      syncOffset = info.syncOffset;
      break;
    case kAudioClassLpcm: {
      const uint32_t channels = format ? format->channels : 2;
      const uint32_t rate = format ? format->sampleRate : 48000;
      if ((rate != 48000 && rate != 96000) || channels < 1 || channels > 8) return false;
      audioBytesPerSecond_ = rate * channels * 2;
      lpcmFrameSize_ = audioBytesPerSecond_ / 600;
      std::fill(std::begin(audioSubstreamHeader_), std::end(audioSubstreamHeader_), 0);
      audioSubstreamHeader_[0] = 0xA0;
      audioSubstreamHeader_[4] &= 0x1F;
      audioSubstreamHeader_[5] = static_cast<uint8_t>((rate == 96000 ? 0x10 : 0) | ((channels - 1) & 7));
      audioSubstreamHeader_[6] = 0x80;
      audioKind_ = kAudioLpcm;
      break;
    }
    case kAudioClassAac:
      audioKind_ = kAudioAac;
      // A transport stream declares ADTS AAC (stream type 0x0F): its readers find every frame
      // by its ADTS header, so raw blocks would make a file whose audio no player decodes. They
      // are refused with the stream, not dropped one by one into a file without audio.
      if (config_.muxType == kMuxTransport &&
          !(ParseAdtsHeader(sample.data, sample.length, info) && info.syncOffset == 0)) {
        if (failure_ == 0) failure_ = kStatusFormatNotSupported;
        state_ = kMuxStopped;
        return false;
      }
      if (format) {
        audioBytesPerSecond_ = format->bitrate / 8;
      } else {
        if (!ParseAdtsHeader(sample.data, sample.length, info)) return false;
        audioBytesPerSecond_ = info.bitRate / 8;
      }
      break;
    default:
      audioKind_ = kAudioOther;
      audioBytesPerSecond_ = std::max<uint32_t>(format ? format->bitrate : 0, 1000) / 8;
      break;
  }
  if (audioBytesPerSecond_ == 0) return false;
  audioTime_ = sample.time;
  audioSampleLength_ = sample.length;
  audioSamplePacked_ = syncOffset;
  audioState_ = kStreamRunning;
  return true;
}

}  // namespace orx::mux
