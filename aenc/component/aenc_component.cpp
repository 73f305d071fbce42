// The qvaaenc library: the "AENC" component's descriptor, method table and exports, and the
// methods that read and write its formats and parameters.
#include <algorithm>
#include <cstring>
#include <new>

#include "aenc/aac/aac_state.h"
#include "aenc/component/aenc_component.h"
#include "aenc/component/audio_encoder_setup.h"
#include "aenc/core/mpeg_audio_tables.h"
#include "framework/component_library.h"
#include "framework/shipped_descriptors.h"
#include "media/media_codes.h"

namespace orx::aenc {
namespace {

AudioMediaType* PinType(AudioEncComponentState& s, uint32_t direction, uint32_t pin) {
  if (pin != 0) return nullptr;
  if (direction == 0) return &s.inputType;
  if (direction == 1) return &s.outputType;
  return nullptr;
}

// The bit rate the encoder codes at: the frame headers' rate once an MPEG audio encoder is built,
// the configured rate (128 kbit/s when none was given) for AAC and the WMA style, whose encoder
// words hold no table index; AAC at most at its frames' ceiling of 6144 bits a channel.
uint32_t CodingBitrate(const AudioEncComponentState& s) {
  if (!s.encoder || !s.encoderOpen) return s.config.bitrate;
  if (s.config.codec == kCodecMpegAudio)
    return static_cast<uint32_t>(MpegBitrateKbps(s.encoder->id, s.encoder->layer, s.encoder->bitrateIndex)) * 1000;
  if (s.config.codec == kCodecAacLc) {
    const uint64_t ceiling = uint64_t{kAacMaxChannelBits} * static_cast<uint64_t>(s.encoder->channels) *
                             static_cast<uint64_t>(s.encoder->sampleRate) / kAacFrameSamples;
    return static_cast<uint32_t>(std::min<uint64_t>(s.config.bitrate, ceiling));
  }
  return s.config.bitrate;
}

}  // namespace

void ReportCodingFormat(AudioEncComponentState& s) {
  const uint32_t bitrate = CodingBitrate(s);
  std::lock_guard<std::mutex> hold(s.formatLock);
  s.reportedBitrate = bitrate;
  s.reportedCodec = s.config.codec;
}

namespace {

void InitPrivate(ComponentInstance* instance) {
  auto* s = new (instance->privateArea) AudioEncComponentState();
  s->inputType.size = sizeof(AudioMediaType);
  s->inputType.MType = QVA_MTYPE_AUDIO;
  s->inputType.subtype = QVA_MSUBTYPE_PCM;
  s->outputType.size = kMediaTypeHeaderSize;
  s->outputType.MType = QVA_MTYPE_AUDIO;
  s->outputType.subtype = QVA_MSUBTYPE_MPA2;
  s->outputType.secondBitrate = 128000;
  s->bitstream = new (std::nothrow) CBitStream(instance);
  MakeAudioEncoderConfig(s->inputType, s->outputType, s->config);
  ReportCodingFormat(*s);
}

void ReleasePrivate(ComponentInstance* instance) {
  AudioEncComponentState& s = AencState(instance);
  // A release without QVAComp_End still holds the encoder: it goes with the rest (its frames
  // are not completed, there is no stream to send them into any more).
  if (s.encoder) s.encoder->Release();
  s.encoder = nullptr;
  delete s.bitstream;
  s.~AudioEncComponentState();
}

}  // namespace

extern "C" {

QVAStatus AEnc_GetInputPin(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn* outGet,
                           QVADeliverBufferFn* outDeliver) {
  AudioEncComponentState& s = AencState(instance);
  std::lock_guard<std::recursive_mutex> hold(s.bufferLock);
  return CompBase_GetInputPin(instance, pin, outGet, outDeliver, s.inputBufferSize, s.inputBufferCount);
}

QVAStatus AEnc_GetFormat(ComponentInstance* instance, uint32_t direction, uint32_t pin, void* record) {
  AudioEncComponentState& s = AencState(instance);
  const AudioMediaType* type = PinType(s, direction, pin);
  if (!type) return QVA_ERR_UNSUPPORTED;
  if (!record) return QVA_ERR_BADARG;
  uint32_t size;
  std::memcpy(&size, record, sizeof size);
  if (size < kMediaTypeHeaderSize) return QVA_ERR_TOOSMALL;
  AudioMediaType out;
  uint32_t codingBitrate, codec;
  {
    std::lock_guard<std::mutex> hold(s.formatLock);
    out = *type;
    codingBitrate = s.reportedBitrate;
    codec = s.reportedCodec;
  }
  if (size < sizeof(AudioMediaType)) {
    std::memcpy(record, &out, kMediaTypeHeaderSize);
    uint32_t headerSize = kMediaTypeHeaderSize;
    std::memcpy(record, &headerSize, sizeof headerSize);
    return QVA_SUCCESS;
  }
  if (direction == 1) {
    // The multiplexer takes an AAC or WMA-style rate from +52: it carries the coding rate too.
    out.secondBitrate = codingBitrate;
    // The codec-private block belongs to the WMA-style codec alone; its block size is the one
    // coded at the coding rate.
    if (codec >= kCodecWmaStyle) {
      uint32_t samples, bytes;
      WmaBlockInfo(out.SamplRate, out.secondBitrate, samples, bytes);
      WriteWmaCodecPrivate(out, samples, bytes);
    } else {
      out.codecPrivateLength = 0;
    }
  }
  std::memcpy(record, &out, sizeof out);
  return QVA_SUCCESS;
}

QVAStatus AEnc_SetFormat(ComponentInstance* instance, uint32_t direction, uint32_t pin, void* record) {
  AudioEncComponentState& s = AencState(instance);
  AudioMediaType* type = PinType(s, direction, pin);
  if (!type) return QVA_ERR_UNSUPPORTED;
  if (!record) return QVA_ERR_BADARG;
  if (ReceivedMediaTypeSize(record) < kMediaTypeHeaderSize) return QVA_ERR_TOOSMALL;
  MediaTypeHeader head;
  std::memcpy(&head, record, sizeof head);
  // The worker reads and rewrites the formats at each format change in the stream.
  std::lock_guard<std::mutex> hold(s.formatLock);
  if (direction == 0) {
    if (head.MType != QVA_MTYPE_AUDIO ||
        (head.subtype != QVA_MSUBTYPE_PCM && head.subtype != QVA_MSUBTYPE_YUV444I && head.subtype != QVA_MSUBTYPE_BGRA))
      return QVA_ERR_FORMAT;
    AudioMediaType received = *type;
    ApplyReceivedMediaType(received, record);
    if (!IsReadableSampleSize(received.BitsPerSample)) return QVA_ERR_FORMAT;
    *type = received;
    return QVA_SUCCESS;
  }
  if (!IsCodableOutputSubtype(head.subtype)) return QVA_ERR_FORMAT;
  AudioMediaType received = *type;
  ApplyReceivedMediaType(received, record);
  // Layer III at a rate it cannot code (the rate given, else the input's) is refused here
  // already, as the open would refuse it.
  const uint32_t rate = received.SamplRate != 0 ? received.SamplRate : s.inputType.SamplRate;
  if (received.subtype == QVA_MSUBTYPE_MPA3 && rate != 0 && !IsLayer3Rate(rate)) return QVA_ERR_FORMAT;
  // So are the WMA style and AAC below their bit-rate floors and Layer II at a bit rate its
  // channels do not allow, when the rate and channels are known.
  const int channels = s.inputType.Channels == 1 ? 1 : 2;
  const uint32_t bitrate = received.Bitrate != 0 ? received.Bitrate : 128000;
  if (received.subtype == QVA_MSUBTYPE_WMA && rate != 0 && s.inputType.Channels != 0 &&
      !IsWmaCodable(rate, channels, bitrate))
    return QVA_ERR_FORMAT;
  const bool layer2 = received.subtype == QVA_MSUBTYPE_MPA2 || received.subtype == QVA_MSUBTYPE_MPA;
  if (layer2 && rate != 0 && s.inputType.Channels != 0 && !IsLayer2BitrateForChannels(rate, channels, bitrate))
    return QVA_ERR_FORMAT;
  if (received.subtype == QVA_MSUBTYPE_AAC && IsAacTableRate(rate) && s.inputType.Channels != 0 &&
      !IsAacCodable(rate, channels, bitrate, s.adts != 0))
    return QVA_ERR_FORMAT;
  uint32_t keptSecondBitrate = type->secondBitrate;
  *type = received;
  if (type->secondBitrate == 0) type->secondBitrate = keptSecondBitrate;
  s.formatSet = 1;
  return QVA_SUCCESS;
}

QVAStatus AEnc_GetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  if (id == QVA_PARAM_AUDIOENCODER_ADTS) {
    if (size < sizeof(uint32_t)) return QVA_ERR_TOOSMALL;
    if (!data) return QVA_ERR_BADARG;
    AudioEncComponentState& s = AencState(instance);
    std::lock_guard<std::mutex> hold(s.formatLock);
    std::memcpy(data, &s.adts, sizeof(uint32_t));
    return QVA_SUCCESS;
  }
  if (id != QVA_PARAM_AUDIOENCODER) return CompBase_GetParam(instance, id, data, size);
  if (size < sizeof(AudioEncoderParams)) return QVA_ERR_TOOSMALL;
  if (!data) return QVA_ERR_BADARG;
  AudioEncComponentState& s = AencState(instance);
  std::lock_guard<std::mutex> hold(s.formatLock);
  std::memcpy(data, &s.params, sizeof(AudioEncoderParams));
  return QVA_SUCCESS;
}

QVAStatus AEnc_SetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  AudioEncComponentState& s = AencState(instance);
  if (id == QVA_PARAM_BUFFERS && data && size >= sizeof(PinBufferConfig)) {
    PinBufferConfig config;
    std::memcpy(&config, data, sizeof config);
    // The worker rewrites these words and sets the pins up from them as it opens an encoder.
    std::lock_guard<std::recursive_mutex> hold(s.bufferLock);
    bool outputChanged = false;
    if (config.bufferSize != 0) {
      if (config.pinIndex == 0) {
        s.inputBufferSize = config.bufferSize;
      } else if (config.pinIndex == 1 && config.bufferSize != s.outputBufferSize) {
        s.outputBufferSize = config.bufferSize;
        outputChanged = true;
      }
    }
    if (config.bufferCount != 0) {
      if (config.pinIndex == 0) {
        s.inputBufferCount = config.bufferCount;
      } else if (config.pinIndex == 1 && config.bufferCount != s.outputBufferCount) {
        s.outputBufferCount = config.bufferCount;
        outputChanged = true;
      }
    }
    if (outputChanged)
      CompBase_SetupOutputPin(instance, 0, nullptr, nullptr, instance, s.outputBufferSize, s.outputBufferCount);
    return CompBase_SetParam(instance, id, data, size);
  }
  if (id == QVA_PARAM_AUDIOENCODER_ADTS) {
    if (size < sizeof(uint32_t)) return QVA_ERR_TOOSMALL;
    if (!data) return QVA_ERR_BADARG;
    uint32_t value;
    std::memcpy(&value, data, sizeof value);
    if (value > 1) return QVA_ERR_BADARG;
    std::lock_guard<std::mutex> hold(s.formatLock);
    s.adts = value;
    return QVA_SUCCESS;
  }
  if (id == QVA_PARAM_AUDIOENCODER) {
    if (size < sizeof(AudioEncoderParams)) return QVA_ERR_TOOSMALL;
    if (!data) return QVA_ERR_BADARG;
    std::lock_guard<std::mutex> hold(s.formatLock);
    std::memcpy(&s.params, data, sizeof(AudioEncoderParams));
    s.reconfigure = 1;
    return QVA_SUCCESS;
  }
  return CompBase_SetParam(instance, id, data, size);
}

}  // extern "C"

namespace {

QVACompMethods AencMethods() {
  QVACompMethods methods = kCompLibDefaultMethods;
  methods.QVAComp_GetInputPin = QVA_GUARDED(AEnc_GetInputPin);
  methods.QVAComp_GetFormat = QVA_GUARDED(AEnc_GetFormat);
  methods.QVAComp_GetParam = QVA_GUARDED(AEnc_GetParam);
  methods.QVAComp_SetParam = QVA_GUARDED(AEnc_SetParam);
  methods.QVAComp_SetFormat = QVA_GUARDED(AEnc_SetFormat);
  return methods;
}

const ComponentInfo kAencDescriptors[] = {QVAMakeDescriptor(kShippedAENC, AencMethods())};

const CompLibraryDefinition kAencLibrary = {
    kAencDescriptors, 1, sizeof(AudioEncComponentState),
    16000, 32,  // input pin 0 (slot 0 reads the private area's values)
    4096, 32,   // output pin 0
    nullptr, nullptr, InitPrivate, ReleasePrivate};

}  // namespace
}  // namespace orx::aenc

QVA_COMPONENT_LIBRARY(orx::aenc::kAencLibrary)
