// The renderers' start and end sequences, which hand the video renderer's acceleration record
// and the audio renderer's clock to the components that need them, and the display parameters.
#include "engine/playback/engine_record.h"

namespace {

// A record with connection -1 and every other field zero, which EndVideoRenderer sends in place of
// the live one.
VideoAccelParam ResetAccel() {
  VideoAccelParam accel{};
  accel.connection = -1;
  return accel;
}

void SendResetClock(ComponentInstance* component) {
  ClockParam clock{};
  clock.flags = QVA_CLOCK_RESET;
  comp::SetParam(component, QVA_PARAM_CLOCK, &clock, sizeof clock);
}

void EnableStream(QVAEngine* engine, uint32_t flag, EngineStream& stream) {
  // The test has to come before the flag is set: only a stream going from disabled to enabled
  // forgets its time, so a repeated start of an enabled stream keeps it.
  if (!StreamEnabled(engine, flag)) stream.timeKnown = 0;
  // One atomic step, so that a change to the other stream's bit made at the same moment is not
  // lost.
  engine->enabledStreams.fetch_or(flag);
}

}  // namespace

// With no video streams or no video renderer there is nothing to start, which counts as success.
QVAStatus StartVideoRenderer(QVAEngine* engine) {
  if (!HasVideoStreams(engine) || engine->videoRenderer == nullptr) return QVA_SUCCESS;
  EnableStream(engine, ENGINESTREAM_VIDEO, engine->streams[kStreamVideo]);
  comp::Start(engine->videoRenderer);
  VideoAccelParam accel{};
  // A renderer that returns no record does not fail the start: the decoder and the audio renderer
  // are then simply not sent one.
  if (comp::GetParam(engine->videoRenderer, QVA_PARAM_VIDEOACCEL, &accel, sizeof accel) == QVA_SUCCESS) {
    comp::SetParam(engine->videoDecoder, QVA_PARAM_VIDEOACCEL, &accel, sizeof accel);
    comp::SetParam(engine->audioRenderer, QVA_PARAM_VIDEOACCEL, &accel, sizeof accel);
  }
  return QVA_SUCCESS;
}

QVAStatus EndVideoRenderer(QVAEngine* engine) {
  if (engine->videoRenderer == nullptr) return QVA_SUCCESS;
  // The reset goes out before the renderer is ended, so the decoder and the audio renderer are
  // told to drop its record while it still exists.
  const VideoAccelParam reset = ResetAccel();
  comp::SetParam(engine->videoDecoder, QVA_PARAM_VIDEOACCEL, &reset, sizeof reset);
  comp::SetParam(engine->audioRenderer, QVA_PARAM_VIDEOACCEL, &reset, sizeof reset);
  // The result is kept rather than tested, so the stream is marked disabled and its time unknown
  // even when the end fails.
  const QVAStatus result = comp::End(engine->videoRenderer);
  engine->enabledStreams.fetch_and(~ENGINESTREAM_VIDEO);
  engine->streams[kStreamVideo].timeKnown = 0;
  return result;
}

QVAStatus StartAudioRenderer(QVAEngine* engine) {
  if (!HasAudioStreams(engine) || engine->audioRenderer == nullptr) return QVA_SUCCESS;
  EnableStream(engine, ENGINESTREAM_AUDIO, engine->streams[kStreamAudio]);
  comp::Start(engine->audioRenderer);
  // Repeats the handover of StartVideoRenderer, so the audio renderer gets the record whichever of
  // the two renderers starts first.
  if (HasVideoStreams(engine) && engine->videoRenderer != nullptr) {
    VideoAccelParam accel{};
    if (comp::GetParam(engine->videoRenderer, QVA_PARAM_VIDEOACCEL, &accel, sizeof accel) == QVA_SUCCESS) {
      comp::SetParam(engine->audioRenderer, QVA_PARAM_VIDEOACCEL, &accel, sizeof accel);
    }
  }
  ClockParam clock{};
  if (comp::GetParam(engine->audioRenderer, QVA_PARAM_CLOCK, &clock, sizeof clock) == QVA_SUCCESS &&
      (clock.flags & QVA_CLOCK_RESET) != 0) {
    EngineTrace(engine, ENGINEDEBUG_FLAG_SYNC, "_StartAudioRenderer() Passing Clock to components\n");
    comp::SetParam(engine->videoRenderer, QVA_PARAM_CLOCK, &clock, sizeof clock);
  }
  return QVA_SUCCESS;
}

QVAStatus EndAudioRenderer(QVAEngine* engine) {
  if (engine->audioRenderer == nullptr) return QVA_SUCCESS;
  SendResetClock(engine->videoRenderer);
  const QVAStatus result = comp::End(engine->audioRenderer);
  engine->streams[kStreamAudio].timeKnown = 0;
  if (engine->videoRenderer != nullptr) SendResetClock(engine->videoRenderer);
  engine->enabledStreams.fetch_and(~ENGINESTREAM_AUDIO);
  return result;
}

// Works on a copy: the engine's record is read and completed under displayLock, and the component
// is called only after the lock is released, so a slow renderer does not hold up a thread setting
// the display.
QVAStatus UpdateVideoWindow(QVAEngine* engine) {
  VideoDisplayParam display{};
  {
    std::lock_guard<std::mutex> hold(engine->displayLock);
    if (engine->displaySet.load() == 0) {
      EngineTrace(engine, kTraceCalls, "_UpdateVideoWindow() Display parameters not yet set: no action\n");
      return QVA_SUCCESS;
    }
    // Written to the engine's own record, not just the copy, so the flag stays set for later
    // updates.
    if ((engine->display.flags & QVA_DISPLAY_MODE_BITS) == 0) engine->display.flags |= QVA_DISPLAY_AUTOENABLE;
    display = engine->display;
  }
  return comp::SetParam(engine->videoRenderer, QVA_PARAM_VIDEO_DISPLAY, &display, sizeof display);
}
