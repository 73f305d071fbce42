// Where a size limit may end one file and begin the next: at a picture a decoder can start from.
// The decision waits until that picture is whole; it is then held back from the file that ends
// and given to the next one ahead of the sample offered then.
#include "mux/core/multiplexer.h"
#include "mux/mp4/h264_nal_units.h"
#include "mux/parse/es_parsers.h"

namespace orx::mux {

// A sequence header begins a new file only where the next file can start decoding: for H.264 an
// IDR picture (an I picture of an open group, with the parameter sets sent again before it, is
// followed by pictures that refer to the group before, so the next file began with pictures no
// decoder could show).
bool CMultiplexer::IsCutPoint(const uint8_t* unit, size_t length) const {
  if (videoCodec_ == kVideoH264) return HoldsIdrSlice(unit, length);
  VideoEsInfo info;
  return ParseVideoHeader(unit, length, info, videoCodec_, config_.videoFormat) && info.seqHeaderFound;
}

// The program and transport streams decide at the picture's first buffer. When that buffer holds
// the picture's slices, H.264 begins the next file only at an IDR picture; a buffer of parameter
// sets alone cannot tell what picture follows and keeps the sequence-header rule.
bool CMultiplexer::IsCutPointBuffer(const uint8_t* data, size_t length) const {
  if (videoCodec_ == kVideoH264 && HoldsSlice(data, length)) return HoldsIdrSlice(data, length);
  return true;
}

// Parameter sets that come in a buffer of their own (or behind the delimiter) were judged alone, by
// the sequence-header rule, and the next file began at the I picture of an open group. Past the
// limit such a buffer waits for the picture's slices (HoldVideoLead, WriteBehindVideoLead); a
// buffer the writer has begun to take is not held.
bool CMultiplexer::AwaitsSlicesForCut(const MuxSampleDesc& sample) const {
  const bool packed = !IsMp4() && config_.muxType != kMuxAvi && config_.muxType != kMuxAsf;
  return videoCodec_ == kVideoH264 && packed && state_ == kMuxRunning && Running(videoState_) &&
         config_.maxFileSize != 0 && outputBytes_ >= config_.maxFileSize && videoSampleOffset_ == 0 &&
         sample.data != nullptr && !HoldsSlice(sample.data, sample.length);
}

bool CMultiplexer::PlaceHeldPicture(uint32_t stream, const MuxSampleDesc& sample, uint32_t* taken) {
  if (stream != kStreamVideo || heldPicture_.bytes.empty()) return false;
  MuxSampleDesc held;
  held.data = heldPicture_.bytes.data();
  held.length = static_cast<uint32_t>(heldPicture_.bytes.size());
  held.flags = heldPicture_.flags;
  held.time = heldPicture_.time;
  if (state_ == kMuxProbing && videoState_ == kStreamWaiting) {
    Probe(kStreamVideo, held);
    // Started on the held picture: the offered sample comes again once the file is running.
    if (videoState_ == kStreamRunning) {
      *taken = 0;
      return true;
    }
    heldPicture_ = HeldPicture{};
    return false;
  }
  if (state_ != kMuxRunning || !Running(videoState_)) return false;
  const HeldPicture picture = std::move(heldPicture_);
  heldPicture_ = HeldPicture{};
  held.data = picture.bytes.data();
  WriteToContainer(kStreamVideo, held);
  if (state_ == kMuxRunning) return false;
  *taken = sample.length;
  return true;
}

}  // namespace orx::mux
