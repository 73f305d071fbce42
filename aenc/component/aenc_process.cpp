// The AENC component's processing: the encoder built from the pin formats, input buffers cut
// into whole frames with the remainder carried, and the end of a stream coded to its last sample.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "aenc/component/aenc_component.h"
#include "aenc/component/audio_encoder_setup.h"
#include "aenc/simd/audio_factories.h"
#include "platform/debug_output.h"

namespace orx::aenc {
namespace {

constexpr uint32_t kPassThroughFlags = QVA_BUFFLAG_BATCHSTART | QVA_BUFFLAG_STREAMSTART;  // 0x28000

// Sends an empty output buffer with the given flags, and the input's time stamp when it has one.
void SendMarker(ComponentInstance* instance, uint32_t flags, const ComponentBuffer& input) {
  ComponentBuffer* out = nullptr;
  if (CompBase_GetEmptyOutput(instance, 0, &out) != QVA_SUCCESS || !out) return;
  out->flags = flags;
  out->length = 0;
  if (input.flags & QVA_BUFFLAG_TIMESTAMP) {
    out->flags |= QVA_BUFFLAG_TIMESTAMP;
    out->timestamp = input.timestamp;
  }
  CompBase_DeliverOutput(instance, 0, out);
}

// The time of the next frame's first sample when a buffer stamped `time` arrives: the samples
// carried from earlier buffers come before the buffer's own, so the frame begins that much
// earlier (stamped with the buffer's time, a program stream's audio ran up to a frame late).
// Their time is reckoned at the rate the stream is coded at, which an input of unknown rate
// (0, coded at 48 kHz) does not name.
uint64_t FirstFrameTime(const AudioEncComponentState& s, uint64_t time) {
  const uint64_t rate = s.encoder ? static_cast<uint64_t>(s.encoder->sampleRate) : 0;
  const uint64_t channels = s.encoder ? static_cast<uint64_t>(s.encoder->channels) : 0;
  if (s.carriedSamples == 0 || rate == 0 || channels == 0) return time;
  const uint64_t carriedMs = (s.carriedSamples / channels * 1000 + rate / 2) / rate;
  return time > carriedMs ? time - carriedMs : 0;
}

// A frame the encoder could not code (no memory for its bookkeeping) ends the stream with
// QVA_ERR_NOMEMORY through the worker's failure path.
QVAStatus EncodeOneFrame(AudioEncComponentState& s, const int16_t* pcm) {
  s.bitstream->BeginFrame();
  const bool coded = s.encoder->EncodeFrame(pcm);
  s.framesEncoded += s.bitstream->TakeDelivered();
  return coded ? QVA_SUCCESS : QVA_ERR_NOMEMORY;
}

// Codes every whole frame of the carried samples followed by `count` new ones; the rest is
// carried to the next buffer.
QVAStatus EncodePcm(AudioEncComponentState& s, const uint8_t* data, uint32_t length) {
  const uint32_t frame = s.config.frameSamples;
  uint32_t count = data ? length / 2 : 0;  // an odd last byte is dropped
  const int16_t* samples = reinterpret_cast<const int16_t*>(data);
  bool unaligned = reinterpret_cast<uintptr_t>(data) % alignof(int16_t) != 0;
  if (s.carriedSamples > 0 || unaligned) {
    try {
      s.mergeBuffer.resize(s.carriedSamples + count);
    } catch (const std::bad_alloc&) {
      return QVA_ERR_NOMEMORY;
    }
    std::copy(s.carry, s.carry + s.carriedSamples, s.mergeBuffer.begin());
    if (count) std::memcpy(s.mergeBuffer.data() + s.carriedSamples, data, size_t{count} * 2);
    samples = s.mergeBuffer.data();
    count += s.carriedSamples;
    s.carriedSamples = 0;
  }
  while (count >= frame) {
    if (QVAStatus status = EncodeOneFrame(s, samples)) {
      s.carriedSamples = 0;
      return status;
    }
    samples += frame;
    count -= frame;
  }
  std::copy(samples, samples + count, s.carry);
  s.carriedSamples = count;
  return QVA_SUCCESS;
}

// Codes what is left of a stream: the carried samples padded with silence to a whole frame,
// and one more frame of silence when the padding is shorter than the codec's delay, so that
// a decoder puts out every input sample. A stream that took no sample has no tail: its end
// alone coded a frame of silence that no input asked for.
QVAStatus FlushCarriedSamples(AudioEncComponentState& s) {
  const uint32_t frame = s.config.frameSamples;
  const uint32_t channels = s.encoder->channels;
  if (s.carriedSamples == 0 && s.bitstream->FramesBegun() == 0) return QVA_SUCCESS;
  uint32_t padding = 0;
  if (s.carriedSamples > 0) {
    std::fill(s.carry + s.carriedSamples, s.carry + frame, int16_t{0});
    padding = (frame - s.carriedSamples) / channels;
    s.carriedSamples = 0;
    if (QVAStatus status = EncodeOneFrame(s, s.carry)) return status;
  }
  if (padding < CodecDelaySamples(s.config.codec, s.config.layer, frame / channels)) {
    std::fill(s.carry, s.carry + frame, int16_t{0});
    return EncodeOneFrame(s, s.carry);
  }
  return QVA_SUCCESS;
}

// Ends the open encoder's stream: its tail, EndOfStream, and the encoder made ready for another.
QVAStatus FinishStream(ComponentInstance* instance, const ComponentBuffer* endBuffer) {
  AudioEncComponentState& s = AencState(instance);
  const QVAStatus status = FlushCarriedSamples(s);
  // Frames the end completes (Layer III's, waiting for main data) count as delivered too.
  s.encoder->EndOfStream();
  s.framesEncoded += s.bitstream->TakeDelivered();
  if (status) return status;
  if (endBuffer && (endBuffer->flags & QVA_BUFFLAG_EOI))
    SendMarker(instance, QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EOS, *endBuffer);
  return QVA_SUCCESS;
}

// A component whose stream has ended pauses, as the video encoders and the multiplexer do: the
// engine's wait for the end of a graph waits for its leaves to leave PLAYING, and the audio
// encoder is the leaf of an audio-only graph. PAUSING becomes PAUSED at the end of this round;
// CMD_PLAY (or a format change) starts the next stream. A component being stopped stays so.
void PauseAtStreamEnd(ComponentInstance* instance) {
  if (CompBase_IsRunning(instance))
    CompBase_ChangeState(instance, QVA_STATE_STARTING | QVA_STATE_PLAYING, QVA_STATE_PAUSING);
}

void CloseEncoder(AudioEncComponentState& s) {
  if (s.encoder) s.encoder->Release();
  s.encoder = nullptr;
  s.encoderOpen = 0;
  s.framesEncoded = 0;
}

// No queue yet, or one with no slot queued or held (the format change being processed may sit
// in one).
bool InputQueueIdle(ComponentInstance* instance) {
  QVAHandle queue = CompBase_GetInputQueue(instance, 0);
  if (!queue) return true;
  uint32_t count = 0, size = 0, inUse = 0, bytes = 0;
  return BufferQueue_GetStatus(queue, &count, &size, &inUse, &bytes) == QVA_SUCCESS && inUse == 0;
}

bool SameCoding(const AudioEncoderConfig& a, const AudioEncoderConfig& b) {
  return a.mode == b.mode && a.sampleRate == b.sampleRate && a.codec == b.codec &&
         a.layer == b.layer && a.bitrate == b.bitrate && a.psyMode == b.psyMode && a.adts == b.adts;
}

// What a refused configuration asked for, and what the codec takes.
std::string RefusalText(const AudioEncoderConfig& config, uint32_t channels) {
  std::string text = "AENC: cannot code " + std::to_string(config.sampleRate) + " Hz, " + std::to_string(channels) +
                     " channels at " + std::to_string(config.bitrate) + " bit/s (codec " +
                     std::to_string(config.codec) + ", layer " + std::to_string(config.layer) + "); ";
  if (config.codec >= kCodecWmaStyle)
    return text + "the WMA style takes 8000, 22050, 32000, 44100 or 48000 Hz with one or two channels above its "
                  "bit-rate floor\n";
  if (config.codec == kCodecAacLc) {
    text += "AAC takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200 or 96000 Hz "
            "with one or two channels";
    const uint32_t lowest = AacLowestBitrate(config.sampleRate, channels == 1 ? 1 : 2, config.adts != 0);
    if (lowest != 0) text += ", here from " + std::to_string(lowest) + " bit/s" + (config.adts ? " with ADTS headers" : "");
    return text + "\n";
  }
  if (config.layer == 3) return text + "MPEG audio layer III takes 32000, 44100 or 48000 Hz with one or two channels\n";
  return text + "MPEG audio layer II takes 16000, 22050, 24000, 32000, 44100 or 48000 Hz with one or two channels; "
                "at 32000 to 48000 Hz one channel 32 to 192 kbit/s, two 64 to 384 kbit/s but 80\n";
}

}  // namespace

QVAStatus OpenAudioEncoder(ComponentInstance* instance, const void* record, uint32_t length) {
  AudioEncComponentState& s = AencState(instance);
  uint32_t size = 0;
  if (length >= sizeof size) std::memcpy(&size, record, sizeof size);
  if (length < kMediaTypeHeaderSize || size < kMediaTypeHeaderSize) return QVA_ERR_TOOSMALL;
  // A refused open too leaves the output format reporting what is open after it (nothing).
  struct ReportOnReturn {
    AudioEncComponentState& s;
    ~ReportOnReturn() { ReportCodingFormat(s); }
  } report{s};
  const FormatSnapshot formats = TakeFormatSnapshot(s);
  AudioMediaType input = formats.inputType;
  const bool whole = size >= sizeof(AudioMediaType) && length >= sizeof(AudioMediaType);
  std::memcpy(static_cast<void*>(&input), record, whole ? sizeof(AudioMediaType) : kMediaTypeHeaderSize);

  AudioMediaType output = formats.outputType;
  if (output.BitsPerSample == 0) output.BitsPerSample = input.BitsPerSample;
  AudioEncoderConfig wanted = s.config;
  MakeAudioEncoderConfig(input, output, wanted);
  wanted.adts = formats.adts;
  // The stream has the input's rate and channels (the encoder converts neither), and the output
  // format a multiplexer describes it by says so, whatever rate or channel count it asked for.
  output.SamplRate = wanted.sampleRate;
  output.Channels = wanted.mode == 3 ? 1 : 2;

  // An open encoder is used on only while it has coded nothing and codes the same way; otherwise
  // its stream is finished and a new one is built from the new format. A stream that has not
  // begun (none yet, or the last one ended) has no tail: finishing it would code silence. Frames
  // begun count though none was sent: Layer III frames wait for the main data after them.
  const bool readable = IsReadableSampleSize(input.BitsPerSample);
  const bool coded = s.framesEncoded > 0 || (s.bitstream && s.bitstream->FramesBegun() > 0);
  if (s.encoderOpen && (coded || !SameCoding(wanted, s.config) || !readable)) {
    if (coded || s.carriedSamples > 0) FinishStream(instance, nullptr);
    CloseEncoder(s);
  }
  {
    std::lock_guard<std::mutex> hold(s.formatLock);
    s.inputType = input;
    s.outputType = output;
    s.formatSet = 1;
    if (!s.encoderOpen) s.reconfigure = 0;
  }
  if (!s.encoderOpen) s.config = wanted;
  if (!s.encoderOpen) {
    if (s.encoder) CloseEncoder(s);
    QVAStatus refused = CheckCodableConfig(s.config);
    // Every coder takes one or two channels: the MPEG layers would read the samples of more as
    // the pairs of a stereo stream.
    if (!refused && input.Channels > 2) refused = QVA_ERR_FORMAT;
    if (!readable) {
      platform::DebugOutput("AENC: cannot read " + std::to_string(input.BitsPerSample) +
                            "-bit samples: the input takes 16-bit PCM\n");
      return QVA_ERR_FORMAT;
    }
    if (refused) {
      // The export fails on this: say what was asked for.
      platform::DebugOutput(RefusalText(s.config, input.Channels));
      return refused;
    }
    if (!s.bitstream) return QVA_ERR_NOMEMORY;
    if (!NewMPEGAudioEncoder(&s.encoder, &s.config)) {
      s.encoder = nullptr;
      return QVA_ERR_NOMEMORY;
    }
    s.encoder->Init(s.bitstream);
    s.bitstream->StartStream();
    s.bitstream->SetFrameCapacity(s.config.maxFrameBytes);
    // The output pin's own buffers hold a whole frame: the WMA style's blocks pass 4096 bytes
    // from about 700 kbit/s, and each one was lost. A downstream pin lends buffers of its own.
    {
      std::lock_guard<std::recursive_mutex> hold(s.bufferLock);
      if (s.config.maxFrameBytes > s.outputBufferSize) {
        s.outputBufferSize = s.config.maxFrameBytes;
        CompBase_SetupOutputPin(instance, 0, nullptr, nullptr, instance, s.outputBufferSize, s.outputBufferCount);
      }
    }
    s.encoderOpen = 1;
  }
  // Room for two frames of 16-bit samples per input slot. A queue that holds slots is not
  // resized (that would free them); the carrying takes buffers of any size anyway.
  {
    std::lock_guard<std::recursive_mutex> hold(s.bufferLock);
    s.inputBufferSize = s.config.frameSamples * 4;
    if (InputQueueIdle(instance))
      CompBase_SetupInputPin(instance, 0, nullptr, nullptr, s.inputBufferSize, s.inputBufferCount);
  }
  CompBase_SetProgressPending(instance, 1);
  // The format sent downstream is read through AEnc_GetFormat: it reports the new encoder.
  ReportCodingFormat(s);
  CompBase_SendFormatChange(instance, 0);
  return QVA_SUCCESS;
}

QVAStatus CreateAudioEncoder(ComponentInstance* instance) {
  if (!CompBase_IsState(instance, QVA_STATE_NONE)) return QVA_ERR_WRONGSTATE;
  AudioEncComponentState& s = AencState(instance);
  if (!s.encoder) {
    s.framesEncoded = 0;
    s.lastPts = 0;
    s.carriedSamples = 0;
  }
  CompBase_Init(instance);
  return QVA_SUCCESS;
}

QVAStatus DestroyAudioEncoder(ComponentInstance* instance) {
  if (CompBase_IsState(instance, QVA_STATE_NONE)) {
    CompBase_Deinit(instance);
    return QVA_ERR_WRONGSTATE;
  }
  AudioEncComponentState& s = AencState(instance);
  if (s.encoder) {
    if (s.encoderOpen) s.encoder->EndOfStream();
    CloseEncoder(s);
    ReportCodingFormat(s);
  }
  CompBase_Deinit(instance);
  return QVA_SUCCESS;
}

QVAStatus AudioEncoderProcessBuf(ComponentInstance* instance, ComponentBuffer* buffer) {
  if (!buffer) return QVA_SUCCESS;
  AudioEncComponentState& s = AencState(instance);
  const uint32_t flags = buffer->flags;
  const bool isFormat = flags & QVA_BUFFLAG_FORMAT;
  const bool isEnd = flags & (QVA_BUFFLAG_EOI | QVA_BUFFLAG_EOS);

  if (flags & kPassThroughFlags) SendMarker(instance, QVA_BUFFLAG_AUDIO | (flags & kPassThroughFlags), *buffer);
  if (isFormat && buffer->data) {
    // A format the encoder cannot take, or an encoder that cannot be built, stops the worker now.
    if (QVAStatus status = OpenAudioEncoder(instance, buffer->data, buffer->length)) return status;
    CompBase_SetState(instance, QVA_STATE_PLAYING);
  }
  FormatSnapshot formats = TakeFormatSnapshot(s);
  if (!s.encoderOpen && formats.formatSet) {
    if (QVAStatus status = OpenAudioEncoder(instance, &formats.inputType, sizeof formats.inputType)) return status;
    formats = TakeFormatSnapshot(s);
  }
  if (formats.reconfigure && s.encoderOpen) {
    // The parameter is kept; the open encoder codes on as it was built, and its configuration
    // keeps saying so. Rewritten from formats set since, the configuration named a coding the
    // encoder did not follow: the next format change compared itself with it, found it the same
    // and kept the old encoder (mono input coded as a stereo stream, 44.1 kHz input under
    // 48 kHz headers), and the reported rate was not the frames' rate.
    std::lock_guard<std::mutex> hold(s.formatLock);
    s.reconfigure = 0;
  }
  if (flags & QVA_BUFFLAG_TIMESTAMP) {
    s.lastPts = buffer->timestamp;
    if (s.bitstream) s.bitstream->SetPendingTime(FirstFrameTime(s, buffer->timestamp));
    CompBase_SetTimestamp(instance, 0, static_cast<uint32_t>(buffer->timestamp),
                          static_cast<uint32_t>(buffer->timestamp >> 32));
  }
  if (!s.encoder) return QVA_ERR_OPEN;  // "Unable to open or initialize": stops the worker
  if (!s.encoderOpen) return QVA_SUCCESS;
  if (!isFormat) {
    if (QVAStatus status = EncodePcm(s, buffer->data, buffer->length)) {
      // The stream cannot go on: its queued frames still go out before the worker stops.
      s.encoder->EndOfStream();
      s.framesEncoded += s.bitstream ? s.bitstream->TakeDelivered() : 0;
      return status;
    }
  }
  if (isEnd) {
    // The end buffer's own PCM is coded above; then the tail, the end marker, and a fresh start.
    if (QVAStatus status = FinishStream(instance, buffer)) return status;
    s.encoder->Init(s.bitstream);
    s.bitstream->StartStream();
    s.framesEncoded = 0;  // of the next stream
    PauseAtStreamEnd(instance);
  }
  if (!isFormat) {
    CompBase_CountFrame(instance, 0, QVA_PROGRESS_KIND_AUDIO, QVA_COUNT_DONE);
    CompBase_SendProgress(instance, 0);
  }
  return QVA_SUCCESS;
}

}  // namespace orx::aenc

// The hooks the framework calls by name.
QVAStatus CompCreateHook(ComponentInstance* instance) { return orx::aenc::CreateAudioEncoder(instance); }
QVAStatus CompProcessHook(ComponentInstance* instance, ComponentBuffer* buffer) {
  return orx::aenc::AudioEncoderProcessBuf(instance, buffer);
}
QVAStatus CompDestroyHook(ComponentInstance* instance) { return orx::aenc::DestroyAudioEncoder(instance); }
