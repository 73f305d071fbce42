// The audio flow of an export pass: the host's audio is pulled in blocks of at most a quarter
// second, converted to interleaved 16-bit samples and copied into the engine.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/debug_output.h"
#include "plugin/export/enc_session.h"
#include "plugin/export/engine_silence.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/export/tengine_calls.h"

namespace orx::plugin {
namespace {

constexpr uint32_t kAudioBlockFlags = QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_EXTERNAL;  // 0x1200004
constexpr uint32_t kAudioBlockOffFlags = QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EXTERNAL;  // 0x200004
constexpr uint32_t kPumpEndFlags = kAudioBlockFlags | QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI;  // 0x1214004

int16_t ToSample(float value) {
  // Rounded, not truncated: truncation moved every sample of a 16-bit source one step toward
  // zero, and quiet passages lost level and gained a dead zone around zero.
  double scaled = std::round(static_cast<double>(value) * 32768.0);
  // Samples beyond full scale are held at it instead of wrapping around.
  if (!(scaled >= -32768.0)) return scaled != scaled ? 0 : -32768;
  if (scaled > 32767.0) return 32767;
  return static_cast<int16_t>(scaled);
}

// A failed audio request ends the pass's audio short of the sequence: the pass is marked failed
// (the first answer kept and traced), so the export does not answer success with the audio cut.
void NoteFailedAudioRequest(EncSessionState& s, const char* request, int32_t answer) {
  if (s.audioRequestAnswer != 0) return;
  s.audioRequestAnswer = answer;
  char line[160];
  std::snprintf(line, sizeof line,
                "ORXEncoder: the host's %s answered %d at audio sample frame %llu; the audio "
                "ends there\n",
                request, static_cast<int>(answer),
                static_cast<unsigned long long>(s.audioPosition));
  EncSession_NoteFailureCause(s, line);
}

void NoteRefusedAudioBlock(EncSessionState& s, QVAStatus status) {
  if (s.refusedAudioStatus != QVA_SUCCESS) return;
  s.refusedAudioStatus = status;
  char line[128];
  std::snprintf(line, sizeof line,
                "ORXEncoder: the engine refused an audio block (status %u) at audio sample frame "
                "%llu; the audio ends there\n",
                static_cast<unsigned>(status), static_cast<unsigned long long>(s.audioPosition));
  EncSession_NoteFailureCause(s, line);
}

}  // namespace

void InterleaveSamples(const float* const* channels, int channelCount, uint32_t frames,
                       int16_t* out) {
  for (uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channelCount; ++c) *out++ = ToSample(channels[c][i]);
  }
}

int32_t EncSession_PumpAudio(host_sdk::StandardParameters* /*standard*/,
                             const host_sdk::SequenceRenderSuite* /*render*/,
                             const host_sdk::SequenceAudioSuite* audio, int64_t limitMs,
                             host_sdk::ExportRecord* record, int64_t endTicks) {
  EncSessionState& s = Session();
  ExporterInstance* instance = s.instance;
  if (instance == nullptr || audio == nullptr) return 0;
  const QVATengineConfig& config = GlobalExportState().config;
  double rate = instance->audioSampleRate;
  int64_t ticksPerSecond = s.ticksPerSecond;
  if (instance->timeSuite != nullptr) instance->timeSuite->GetTicksPerSecond(&ticksPerSecond);
  // The export's start in sequence milliseconds: the audio renderer begins there, and the
  // video frames are stamped with their sequence time, so the blocks are stamped from it too.
  const int64_t startMs = ticksPerSecond > 0 ? TicksToMilliseconds(record->startTime, ticksPerSecond) : 0;
  double limitFrames = (static_cast<double>(limitMs) - static_cast<double>(startMs)) * rate / 1000.0;
  uint64_t limit =
      limitFrames > 0.0 && limitFrames < 9.0e15 ? static_cast<uint64_t>(limitFrames) : 0;
  int channels = instance->audioChannelType == 1 ? 1 : 2;
  uint32_t wholeRate = static_cast<uint32_t>(rate);
  // The sequence's end is counted from its ticks, not whole milliseconds: one that ends inside a
  // millisecond (a frame at 29.97 lasts 33.37 ms) keeps its audio up to that end.
  if (endTicks > record->startTime) {
    limit = TicksToSampleFrames(endTicks - record->startTime, ticksPerSecond, wholeRate);
  }
  auto stamp = [&s, wholeRate, startMs] {
    return static_cast<uint64_t>(startMs) + (wholeRate != 0 ? s.audioPosition * 1000 / wholeRate : 0);
  };

  int32_t answer = 0;
  // An engine that stopped taking frames is given no more audio: the export stops there.
  while (s.audioState == kAudioRunning && s.audioPosition < limit && !s.engineStalled.load()) {
    uint64_t n = limit - s.audioPosition;
    int32_t maximum = 0;
    const int32_t sizeAnswer =
        audio->GetMaxBlockSize(instance->audioRendererId, ticksPerSecond / 4, &maximum);
    if (sizeAnswer != 0) NoteFailedAudioRequest(s, "audio block size request", sizeAnswer);
    // A block of no sample frames while audio is still due ends the audio as a refusal does: the
    // export answered success with its audio cut there. It is kept as a bad argument.
    if (sizeAnswer == 0 && n != 0 && maximum <= 0) {
      NoteFailedAudioRequest(s, "audio block size request (a block of no sample frames)",
                             host_sdk::kSuiteErrorBadArgument);
    }
    if (n == 0 || maximum <= 0 || sizeAnswer != 0) {
      s.audioState = kAudioEnded;
      break;
    }
    // The channel buffers hold 48000 samples whatever the host offers.
    n = std::min<uint64_t>({n, static_cast<uint64_t>(maximum), kAudioBufferFrames});
    answer =
        audio->GetAudio(instance->audioRendererId, static_cast<uint32_t>(n), s.channelBuffers, 0);
    if (answer != 0) {
      NoteFailedAudioRequest(s, "audio request", answer);
      s.audioState = kAudioEnded;
      break;
    }
    InterleaveSamples(s.channelBuffers, channels, static_cast<uint32_t>(n), s.interleaveBuffer);
    ComponentBuffer block{};
    block.flags = config.audioEnabled ? kAudioBlockFlags : kAudioBlockOffFlags;
    block.timestamp = stamp();
    block.data = reinterpret_cast<uint8_t*>(s.interleaveBuffer);
    block.capacity = block.length = static_cast<uint32_t>(n) * static_cast<uint32_t>(channels) * 2;
    if (config.audioEnabled) {
      const QVAStatus delivered = EncSession_DeliverAudio(s, block);
      if (delivered == QVA_ERR_UNSUPPORTED) {
        s.audioState = kAudioStopped;
      } else if (s.engineStalled.load()) {
        // The engine stopped: the pass fails as stalled, and no more audio is given.
        s.audioState = kAudioEnded;
        break;
      } else if (delivered != QVA_SUCCESS && delivered != QVA_ERR_STOPPED) {
        // A block the engine refused is missing from the audio: it was let go and the export
        // answered success with a gap in its sound. The audio ends here and the pass fails; a
        // stop ends the pass as a stop.
        NoteRefusedAudioBlock(s, delivered);
        s.audioState = kAudioEnded;
        break;
      }
    }
    s.audioPosition += n;
  }
  if (s.audioState == kAudioEnded) {
    ComponentBuffer marker{};
    marker.flags = kPumpEndFlags;
    marker.timestamp = stamp();
    EncSession_DeliverAudio(s, marker);
  }
  return answer;
}

QVAStatus EncSession_DeliverAudio(EncSessionState& s, ComponentBuffer& record) {
  if (s.engineStalled.load()) return Tengine().DeliverAudio(s.engine, &record, 0, nullptr, 0);
  // The multiplexer takes no audio while it waits for video, which an encoder coding whole
  // batches holds back: coded pictures are work, not silence.
  EngineSilence silence(s);
  EncodedPicturesWatch coded(s.engine);
  for (;;) {
    const QVAStatus r = Tengine().DeliverAudio(s.engine, &record, 0, nullptr, kFrameDeliveryWaitMs);
    if (r == QVA_ERR_FULL) {
      silence.Heard();
    } else if (r != QVA_ERR_TIMEOUT) {
      return r;
    }
    if (s.engineStalled.load()) return r;
    if (silence.Stopped(kFrameDeliveryWaitMs, coded.Moved())) {
      NoteEngineStalled(s);
      return r;
    }
  }
}

}  // namespace orx::plugin
