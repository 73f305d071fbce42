#pragma once
// The AENC component's private area, its output object and the hooks the framework calls.
#include <cstdint>
#include <mutex>
#include <vector>

#include "aenc/core/audio_encoder.h"
#include "aenc/core/audio_encoder_config.h"
#include "aenc/core/mpeg_audio_encoder.h"
#include "framework/qva_component.h"
#include "media/media_params.h"
#include "media/media_type.h"

namespace orx::aenc {

inline constexpr uint32_t QVA_PARAM_AUDIOENCODER = 0x40005;
// QVA_PARAM_AUDIOENCODER_ADTS (0x40006, media/media_params.h), our addition next to it: a 4-byte
// word, 1 for ADTS headers before AAC frames (elementary files), 0 for raw data blocks (into a
// multiplexer, the default). It takes effect with the next encoder opened.

// Parameter 0x40005: stored and returned, never read by the encoder.
struct AudioEncoderParams {
  uint32_t size;  // 36
  uint32_t words[8];
};
static_assert(sizeof(AudioEncoderParams) == 36);

// The output object: one coded frame per output buffer; a time stamp goes on the frame it
// belongs to, which may leave after later frames were begun (a Layer III frame waits for the
// main data that fills it).
class CBitStream final : public IAudioBitstream {
 public:
  explicit CBitStream(ComponentInstance* instance) : instance_(instance) {}

  uint8_t* GetBuffer() override;
  void Commit(uint32_t bytes) override;

  // The time of the next frame the encoder begins; a later time for the same frame replaces it.
  void SetPendingTime(uint64_t time);
  // The encoder is handed the samples of one more frame.
  void BeginFrame() { ++framesBegun_; }
  // Frames the encoder has begun in this stream, sent or not (a Layer III frame waits for the
  // main data that fills it).
  uint32_t FramesBegun() const { return framesBegun_; }
  // A new stream (the encoder initialised): its frames count from 0, and no stamp is waiting.
  void StartStream() {
    framesBegun_ = framesOut_ = currentFrame_ = 0;
    stampCount_ = 0;
  }
  // Output buffers smaller than this are not written into (a frame would overrun them).
  void SetFrameCapacity(uint32_t bytes) { frameCapacity_ = bytes; }
  // Frames handed downstream since the last call.
  uint32_t TakeDelivered() {
    uint32_t count = delivered_;
    delivered_ = 0;
    return count;
  }

 private:
  struct PendingStamp {
    uint32_t frame;  // of the stream, counted from 0
    uint64_t time;
  };
  // Frames wait for their main data at most 511 bytes' worth: about ten at the lowest rates.
  static constexpr uint32_t kMaxPendingStamps = 32;
  PendingStamp stamps_[kMaxPendingStamps] = {};
  uint32_t stampCount_ = 0;  // stamps_[0] the oldest
  uint32_t framesBegun_ = 0;
  uint32_t framesOut_ = 0;     // frames the encoder has asked a buffer for
  uint32_t currentFrame_ = 0;  // the frame being written
  ComponentInstance* instance_;
  ComponentBuffer* current_ = nullptr;
  uint32_t frameCapacity_ = 0;
  uint32_t delivered_ = 0;
};

struct AudioEncComponentState {
  CMPEGAudioEncoder* encoder = nullptr;
  AudioEncoderConfig config;
  AudioEncoderParams params{36, {}};
  CBitStream* bitstream = nullptr;
  uint32_t reconfigure = 0;
  uint32_t adts = 0;  // QVA_PARAM_AUDIOENCODER_ADTS
  AudioMediaType inputType{};
  AudioMediaType outputType{};
  uint32_t formatSet = 0;
  uint32_t framesEncoded = 0;  // frames of the open encoder's current stream delivered downstream
  uint32_t encoderOpen = 0;
  // The pins' buffer sizes and counts: AEnc_SetParam(QVA_PARAM_BUFFERS) sets them on the caller's
  // thread while the worker rewrites them as it opens an encoder, and AEnc_GetInputPin reads
  // them. They are read and written under bufferLock, which is held too while either side sets a
  // pin up from them, so the two set-ups of one pin do not interleave. Recursive: resizing the
  // input queue may report its state to the event callback, which may call back on that thread.
  std::recursive_mutex bufferLock;
  uint32_t inputBufferSize = 16000;
  uint32_t inputBufferCount = 32;
  uint32_t outputBufferSize = 4096;
  uint32_t outputBufferCount = 32;
  uint64_t lastPts = 0;
  uint32_t carriedSamples = 0;  // 16-bit samples carried from the previous input buffer
  int16_t carry[4096] = {};
  std::vector<int16_t> mergeBuffer;  // carried and new samples joined
  // The format and parameter methods run on the caller's thread while the worker opens,
  // finishes and releases encoders. This lock guards what both sides read and write: the pin
  // formats, formatSet, adts, params and reconfigure (the worker reads them through
  // TakeFormatSnapshot), and for AEnc_GetFormat the coding rate and codec the worker keeps here
  // (ReportCodingFormat), never the encoder object itself.
  std::mutex formatLock;
  uint32_t reportedBitrate = 0;
  uint32_t reportedCodec = 0;
};

inline AudioEncComponentState& AencState(ComponentInstance* instance) {
  return *CompPrivate<AudioEncComponentState>(instance);
}

// The words the caller's thread may set, as the worker reads them at one moment.
struct FormatSnapshot {
  AudioMediaType inputType;
  AudioMediaType outputType;
  uint32_t formatSet;
  uint32_t adts;
  uint32_t reconfigure;
};
inline FormatSnapshot TakeFormatSnapshot(AudioEncComponentState& s) {
  std::lock_guard<std::mutex> hold(s.formatLock);
  return {s.inputType, s.outputType, s.formatSet, s.adts, s.reconfigure};
}

// Keeps what AEnc_GetFormat answers for the output from the encoder now open (or none): call on
// the worker whenever it builds, releases or reconfigures one.
void ReportCodingFormat(AudioEncComponentState& s);

// Component steps (aenc_process.cpp).
QVAStatus CreateAudioEncoder(ComponentInstance* instance);
QVAStatus AudioEncoderProcessBuf(ComponentInstance* instance, ComponentBuffer* buffer);
QVAStatus DestroyAudioEncoder(ComponentInstance* instance);
QVAStatus OpenAudioEncoder(ComponentInstance* instance, const void* record, uint32_t length);

// Samples of silence after the last input sample that a stream needs so that a decoder puts the
// sample out. MPEG audio: the analysis filter bank's delay plus a standard decoder's synthesis
// delay. AAC: a whole frame, as each frame's transform overlaps the previous one by 1024
// samples, so a decoder puts out a frame's samples only with the next frame.
// Layer III: the filter banks' 481 and the MDCT's overlap of one granule, 576 samples, whose
// second half a decoder adds only with the next granule.
inline constexpr uint32_t kCodecDelaySamples = 481;
inline constexpr uint32_t kLayer3CodecDelaySamples = 481 + 576;
inline constexpr uint32_t kAacCodecDelaySamples = 1024;
// The WMA style: the MDCT's overlap of one block of N samples (blockSamples).
inline uint32_t CodecDelaySamples(uint32_t codec, uint32_t layer = 2, uint32_t blockSamples = 2048) {
  if (codec == kCodecAacLc) return kAacCodecDelaySamples;
  if (codec >= kCodecWmaStyle) return blockSamples;
  return layer == 3 ? kLayer3CodecDelaySamples : kCodecDelaySamples;
}

}  // namespace orx::aenc
