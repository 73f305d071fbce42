// Formats and parameters the transcode engine pushes into the components of its graphs.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "engine/catalogue/component_calls.h"
#include "engine/transcode/tengine_record.h"
#include "framework/qva_clock.h"
#include "media/media_codes.h"
#include "media/media_params.h"
#include "platform/debug_output.h"

namespace {

constexpr uint32_t kTrace = ENGINEDEBUG_FLAG_TRACE;
// A format change of a running graph waits for room in a full input queue until the encoder has
// coded no picture for this long: dropped, it would leave the frames behind it read in the old
// layout. A queue stays full for longer while MULTIVENC's instances code whole batches.
constexpr uint32_t kRunningFormatPushWaitMs = 10000;
// The pause between two tries of a push into a full queue. A push given a time-out waits for a
// free slot without limit, so the push tries without waiting and the wait is counted here.
constexpr uint32_t kFormatPushPollMs = 2;
std::atomic<uint32_t> g_formatPushWaitMs{kRunningFormatPushWaitMs};

QVAStatus CheckConfigured(QVATengine* engine) {
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  return engine->configSet ? QVA_SUCCESS : QVA_ERR_CONFIG;
}

// The encoder's coded-picture count, read as the watchdog reads it; *graphGone says the target
// graph is gone.
uint32_t CodedPictures(QVATengine* engine, bool* graphGone) {
  std::lock_guard<std::mutex> graphs(engine->graphsLock);
  *graphGone = engine->targetGraph == nullptr;
  return *graphGone ? 0 : TengineEncodedPictures(engine);
}

// Pushes a video format record into a running graph. A full queue is tried again for as long as
// the encoder codes pictures (its batches done, the queue drains), and given up on when the count
// has not moved for the whole limit, or the target graph is gone. Any answer but "full" or "timed
// out" ends the wait; a record of this size is one slot, so neither answer leaves part of it
// queued.
QVAStatus PushRunningFormat(QVATengine* engine, ComponentInstance* component, uint32_t pin,
                            const VideoMediaType& record) {
  const uint32_t limit = g_formatPushWaitMs.load();
  bool graphGone = false;
  uint32_t coded = CodedPictures(engine, &graphGone);
  uint64_t stillSince = QVAGetTime();
  for (;;) {
    const QVAStatus status = comp::PushRecord(component, pin, QVA_FORMATRECORD_VIDEO, record, 0);
    if (status != QVA_ERR_TIMEOUT && status != QVA_ERR_FULL) return status;
    const uint32_t codedNow = CodedPictures(engine, &graphGone);
    const uint64_t now = QVAGetTime();
    if (graphGone) return status;
    if (codedNow != coded) {
      coded = codedNow;
      stillSince = now;
    } else if (now >= stillSince && now - stillSince >= limit) {
      return status;
    }
    QVASleep(kFormatPushPollMs);
  }
}

}  // namespace

void TengineSetFormatPushWaitMsForTest(uint32_t ms) { g_formatPushWaitMs.store(ms); }

QVAStatus tengine_ApplyVideoConfig(QVAHandle handle, ComponentInstance* scaler, uint32_t pin,
                                   ComponentInstance* encoder) {
  QVATengine* engine = TengineFromHandle(handle);
  if (const QVAStatus status = CheckConfigured(engine); status != QVA_SUCCESS) return status;
  TENGINE_TRACE(engine, kTrace, "tengine_ApplyVideoConfig() enter\n");
  QVATengineConfig& config = engine->config;
  const bool fileSource = engine->sourceGraph != nullptr;
  // While the graph runs, the components' workers read their formats and parameters as they
  // take the queued frames: set from this thread, they would be written under a worker reading
  // them. A running graph learns a new source format from the record pushed below, in order
  // with the frames it applies to; the target format and the parameters do not change.
  const bool setDirectly = !engine->running;
  const VideoMediaType* encoderInput = &config.sourceVideo;
  if (!fileSource || scaler != nullptr) {
    if (scaler != nullptr) {
      VideoMediaType& working = engine->workingVideo;
      working = config.sourceVideo;
      if (working.subtype != QVA_MSUBTYPE_NV12) working.subtype = QVA_MSUBTYPE_YUV420;
      working.width = working.secondWidth = config.targetVideo.secondWidth;
      working.height = working.secondHeight = config.targetVideo.secondHeight;
      config.targetVideo.width = config.targetVideo.secondWidth;
      config.targetVideo.height = config.targetVideo.secondHeight;
      if (setDirectly) comp::SetFormat(scaler, 1, 0, &working);
      encoderInput = &working;
    }
    if (setDirectly) comp::SetFormat(encoder, 0, scaler != nullptr ? 0 : pin, encoderInput);
  }
  if (setDirectly) {
    comp::SetFormat(encoder, 1, 0, &config.targetVideo);
    comp::SetParam(encoder, QVA_PARAM_VIDEOENCODER, &config.encoderParams, sizeof config.encoderParams);
  }
  QVAStatus pushed = QVA_SUCCESS;
  if (!fileSource) {
    const bool running = engine->running;
    const auto push = [&](ComponentInstance* component, uint32_t toPin, const VideoMediaType& record) {
      return running ? PushRunningFormat(engine, component, toPin, record)
                     : comp::PushRecord(component, toPin, QVA_FORMATRECORD_VIDEO, record, 0);
    };
    if (scaler != nullptr) pushed = push(scaler, pin, config.sourceVideo);
    // A running scaler that did not take the new source format goes on making frames of the old
    // working format: the encoder keeps its record of that format too.
    const bool scalerRefused = running && scaler != nullptr && pushed != QVA_SUCCESS;
    if (!scalerRefused) {
      const QVAStatus encoderPush = push(encoder, scaler != nullptr ? 0 : pin, *encoderInput);
      // Behind a scaler the encoder's input format stays the working one: only the scaler's
      // record must arrive.
      if (scaler == nullptr) pushed = encoderPush;
    }
  }
  if (setDirectly) comp::SetFormat(encoder, 1, 0, &config.targetVideo);
  // While the graph runs the frames behind the record depend on it: a record not taken is an
  // error the caller must see. At the run the answer stays 0, as the push may find no queue yet.
  return engine->running ? pushed : QVA_SUCCESS;
}

QVAStatus tengine_ApplyAudioConfig(QVAHandle handle, uint32_t pin, ComponentInstance* component) {
  QVATengine* engine = TengineFromHandle(handle);
  if (const QVAStatus status = CheckConfigured(engine); status != QVA_SUCCESS) return status;
  TENGINE_TRACE(engine, kTrace, "tengine_ApplyAudioConfig() enter\n");
  const QVATengineConfig& config = engine->config;
  const bool fileSource = engine->sourceGraph != nullptr;
  if (!fileSource) comp::SetFormat(component, 0, pin, &config.sourceAudio);
  // An output format the audio component refuses would leave it coding its default: the
  // refusal is the answer, and the run does not start.
  const QVAStatus output = comp::SetFormat(component, 1, 0, &config.targetAudio);
  if (output != QVA_SUCCESS) {
    TENGINE_TRACE(engine, kTrace, "tengine_ApplyAudioConfig() the audio encoder refused subtype 0x%X: 0x%X\n",
                  config.targetAudio.subtype, output);
    char line[128];
    std::snprintf(line, sizeof line,
                  "Engine: the audio encoder refused the output format (subtype 0x%X, status %u)\n",
                  static_cast<unsigned>(config.targetAudio.subtype), static_cast<unsigned>(output));
    orx::platform::DebugOutput(line);
    return output;
  }
  if (!fileSource) comp::PushRecord(component, pin, QVA_FORMATRECORD_AUDIO, config.sourceAudio, 0);
  return QVA_SUCCESS;
}

QVAStatus tengine_ApplyMuxConfig(QVAHandle handle, ComponentInstance* mux) {
  QVATengine* engine = TengineFromHandle(handle);
  if (const QVAStatus status = CheckConfigured(engine); status != QVA_SUCCESS) return status;
  TENGINE_TRACE(engine, kTrace, "tengine_ApplyMuxConfig() enter\n");
  const QVATengineConfig& config = engine->config;
  if (engine->targetStream.MType != 0) comp::SetFormat(mux, 1, 0, &engine->targetStream);
  if (config.videoEnabled && config.targetVideo.MType != 0) comp::SetFormat(mux, 0, 0, &config.targetVideo);
  comp::SetParam(mux, QVA_PARAM_VIDEOENCODER, &config.encoderParams, sizeof config.encoderParams);
  return QVA_SUCCESS;
}

QVAStatus tengine_ApplyDemuxConfig(QVAHandle handle, ComponentInstance* demux) {
  QVATengine* engine = TengineFromHandle(handle);
  if (const QVAStatus status = CheckConfigured(engine); status != QVA_SUCCESS) return status;
  TENGINE_TRACE(engine, kTrace, "tengine_ApplyMuxConfig() enter\n");
  if (engine->config.transcodeFlags & (QVA_TFLAG_ENCODED_VIDEO | QVA_TFLAG_ACCEPT_EMPTY_TARGET)) {
    DemuxSettings settings{};
    settings.passThrough = 1;
    comp::SetParam(demux, QVA_PARAM_DEMUX_SETTINGS, &settings, sizeof settings);
  }
  return QVA_SUCCESS;
}
