// The playback engine's side of the traffic its components start: the callbacks it registers,
// progress and stream reports turned into application events, run instances and graph-state
// changes, component errors, audio/video synchronisation and the end-of-stream wait.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/playback/debug_command.h"
#include "engine/playback/engine_record.h"
#include "engine/playback/playback_test_hooks.h"
#include "engine/text/code_names.h"

namespace {

std::atomic<PlaybackEosWaitHook> g_eosWaitHook{nullptr};
std::atomic<PlaybackAllStreamsEndedHook> g_allStreamsEndedHook{nullptr};

// The innermost component callback the calling thread is running; each scope links to the one
// it runs inside.
thread_local const ComponentCallbackScope* t_innermostCallback = nullptr;

constexpr uint32_t kEventMaskSource = PROGRESS_STATE | PROGRESS_STREAM;                      // 6
constexpr uint32_t kEventMaskDemux = PROGRESS_STATE;                                         // 2
constexpr uint32_t kEventMaskVideoOut = PROGRESS_STATE | PROGRESS_VIDEO | PROGRESS_BUFFER;   // 0x2A
constexpr uint32_t kEventMaskVideoDecoder = PROGRESS_STATE | PROGRESS_BUFFER;                // 0x22
constexpr uint32_t kEventMaskAudio = PROGRESS_STATE | PROGRESS_AUDIO | PROGRESS_BUFFER;      // 0x32

// Graph states in which all streams ending is no end of stream: INIT, SEEKING, STOPPING,
// STOPPED, DESTROYING.
constexpr uint32_t kNoIdleStates =
    QVA_STATE_INIT | QVA_STATE_SEEKING | QVA_STATE_STOPPING | QVA_STATE_STOPPED | QVA_STATE_DESTROYING;

constexpr uint32_t kNoticeSourceStart = ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_START;  // 0x100001
constexpr uint32_t kNoticeOutputStart = ENGINEEVENT_FLAG_OUTPUT_SIDE | ENGINEEVENT_FLAG_START;  // 0x200001
constexpr uint32_t kNoticeSourceEnd = ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_EOS;      // 0x100010
constexpr uint32_t kNoticeOutputEnd = ENGINEEVENT_FLAG_OUTPUT_SIDE | ENGINEEVENT_FLAG_EOS;      // 0x200010
constexpr uint32_t kNoticeClassBits = 0x70000;

// Decoder statuses the application hears about.
constexpr QVAStatus kDecoderStatusesPassed[] = {4, 8, 9, 10, 23, 27, 40, 45, 49};

const char* StateName(uint32_t state) { return QVALookupText(kQVAStateTexts, state); }

EngineStream& StreamOf(QVAEngine* engine, uint32_t flag) {
  switch (flag) {
    case ENGINESTREAM_AUDIO: return engine->streams[kStreamAudio];
    case ENGINESTREAM_VIDEO: return engine->streams[kStreamVideo];
    case ENGINESTREAM_DATA: return engine->streams[kStreamData];
    default: return engine->streams[kStreamSource];
  }
}

// The record's user word is the one set with the callback that gets it (taken together).
void CallApplication(const EngineCallbacks& app, EngineEventRecord* record) {
  record->user = app.user;
  app.onEvent(PROGRESS_ENGINE, record);
}

void Notify(QVAEngine* engine, EngineEventRecord* record, uint32_t flags, uint32_t runInstance) {
  const EngineCallbacks app = AppCallbacks(engine);
  if (app.onEvent == nullptr || engine->graphState.load() == QVA_STATE_NONE) return;
  record->flags |= flags;
  record->runInstance = runInstance;
  CallApplication(app, record);
}

void NotifyEOS(QVAEngine* engine, uint32_t classFlags, EngineEventRecord* record, QVAStatus error) {
  const EngineCallbacks app = AppCallbacks(engine);
  if (app.onEvent == nullptr || engine->graphState.load() == QVA_STATE_NONE) return;
  record->flags |= classFlags | ENGINEEVENT_FLAG_EOS;
  record->runInstance = (classFlags & ENGINEEVENT_FLAG_SOURCE_SIDE) != 0
                            ? engine->streams[kStreamSource].runInstance.load()
                            : LargerRunInstance(engine);
  if (error != QVA_SUCCESS) {
    record->status = error;
    record->flags |= ENGINEEVENT_FLAG_ERROR;
  }
  CallApplication(app, record);
}

void DemuxErrorCallback(ComponentInstance* component, QVAStatus status, uint32_t subCode, void* user) {
  auto* engine = static_cast<QVAEngine*>(user);
  const ComponentCallbackScope scope(engine, component);
  EngineTrace(engine, kTraceError, "QVADemuxErrorCB(eStatus=0x%X,SubCode=0x%X)\n", status, subCode);
  QVAEngineErrorFn onError = AppCallbacks(engine).onError;
  if (onError != nullptr) onError(QVA_TYPE_DEMUX, status, subCode);
}

void DecoderErrorCallback(ComponentInstance* component, QVAStatus status, uint32_t subCode, void* user) {
  auto* engine = static_cast<QVAEngine*>(user);
  const ComponentCallbackScope scope(engine, component);
  const uint32_t type = component != nullptr ? component->typeFlags : 0;
  EngineTrace(engine, kTraceError, "QVADecoderErrorCB(eStatus=0x%X,SubCode=0x%X) CompType=0x%X\n", status, subCode,
              type);
  bool passed = false;
  for (QVAStatus code : kDecoderStatusesPassed) passed = passed || code == status;
  QVAEngineErrorFn onError = AppCallbacks(engine).onError;
  if (passed && onError != nullptr) onError(type, status, subCode);
}

// The output streams with a renderer that have neither presented anything of the source's
// current run nor reported its end.
uint32_t OutputsStillToCome(QVAEngine* engine) {
  const uint32_t sourceRun = engine->streams[kStreamSource].runInstance.load();
  uint32_t waiting = 0;
  if (engine->videoRenderer != nullptr && StreamEnabled(engine, ENGINESTREAM_VIDEO) &&
      engine->streams[kStreamVideo].runInstance.load() < sourceRun) {
    waiting |= ENGINESTREAM_VIDEO;
  }
  if (engine->audioRenderer != nullptr && StreamEnabled(engine, ENGINESTREAM_AUDIO) &&
      engine->streams[kStreamAudio].runInstance.load() < sourceRun) {
    waiting |= ENGINESTREAM_AUDIO;
  }
  return waiting & ~engine->outputsEndedInRun;
}

// Whether an end leaves the whole stream ended (under the stream lock, which output starts
// hold). A clip shorter than the pipeline is read whole before a renderer has presented
// anything: the source's end, or one renderer's, would leave nothing running while another
// renderer's frames are still on the way, and the end-of-stream commands (a flush, a stop that
// ends the renderers, a loop) would come before the clip was shown, or lose it. Those renderers
// are awaited; each ends the wait by its own end, or by reporting the end of a run that brought
// it nothing.
bool AllStreamsEnded(QVAEngine* engine, uint32_t streamClass, uint32_t before, bool* watchBegins) {
  const uint32_t outputs = streamClass & (ENGINESTREAM_AUDIO | ENGINESTREAM_VIDEO);
  engine->outputsEndedInRun |= outputs;
  const uint32_t awaitedBefore = engine->outputsAwaited;
  engine->outputsAwaited &= ~outputs;
  engine->seekRunOutputs &= ~outputs;
  if ((engine->runningStreams.load() & kAllStreams) != 0) return false;
  const bool lastRunningEnded = (before & kAllStreams) != 0;
  if (lastRunningEnded && (engine->graphState.load() & kNoIdleStates) == 0) {
    engine->outputsAwaited |= OutputsStillToCome(engine);
  }
  if (engine->outputsAwaited != 0) {
    EngineTrace(engine, kTraceStates, "_StreamEnd() Output still to come: 0x%X\n", engine->outputsAwaited);
    if (engine->outputsWatched.exchange(1) == 0) {
      engine->outputsAwaitedSinceMs = SteadyMs();
      *watchBegins = true;
    }
    return false;
  }
  return lastRunningEnded || awaitedBefore != 0;
}

void Dispatch(QVAEngine* engine, uint32_t streamClass, EngineEventRecord* record) {
  if ((record->flags & ENGINEEVENT_FLAG_START) != 0) {
    StreamStart(engine, streamClass, record);
  } else if ((record->flags & ENGINEEVENT_FLAG_EOS) != 0) {
    StreamEnd(engine, streamClass, record);
  } else {
    SendEngineEvent(engine, record);
  }
}

// A progress record as a component sent it (a shorter one leaves the rest zero) and its time.
ProgressRecord ReadProgress(const void* data, uint32_t recordSize) {
  ProgressRecord progress{};
  std::memcpy(&progress, data, recordSize < sizeof progress ? recordSize : sizeof progress);
  return progress;
}

uint64_t ProgressTime(const ProgressRecord& progress) {
  return progress.timestampLow | static_cast<uint64_t>(progress.timestampHigh) << 32;
}

// A renderer's progress as the engine's event of the output side, with its time when the
// record is a periodic one.
void DispatchOutputProgress(QVAEngine* engine, uint32_t streamClass, EngineEventRecord* record,
                            const ProgressRecord& progress) {
  record->flags = progress.flags | ENGINEEVENT_FLAG_OUTPUT_SIDE;
  if ((progress.flags & QVA_PROGRESS_PERIODIC) != 0) {
    record->flags |= ENGINEEVENT_FLAG_TIME;
    record->timeMs = ProgressTime(progress);
  }
  record->frameCount = progress.frames;
  record->progressKind = progress.progressKind;
  Dispatch(engine, streamClass, record);
}

void OnProgress(ComponentInstance* component, uint32_t eventId, void* data, uint32_t recordSize, void* user) {
  auto* engine = static_cast<QVAEngine*>(user);
  const ComponentCallbackScope scope(engine, component);
  const bool sourceSide = component == engine->source;
  // The renderers show the streams, so theirs are the output side's reports. A graph without any
  // renderer (encoders or nothing at its outputs) has none to wait for, and there every component
  // counts as the output side. A video-only graph keeps its video renderer: a decoder's end there
  // comes before the renderer has shown the pictures still queued, and ended the stream early.
  const bool noRenderer = engine->videoRenderer == nullptr && engine->audioRenderer == nullptr;
  const bool outputSide = component == engine->videoRenderer || component == engine->audioRenderer || noRenderer;
  uint32_t streamClass = ENGINESTREAM_NONE;
  if (sourceSide) {
    streamClass = ENGINESTREAM_SOURCE;
  } else if (component == engine->videoDecoder || component == engine->videoRenderer) {
    streamClass = ENGINESTREAM_VIDEO;
  } else if (component == engine->audioRenderer) {
    streamClass = ENGINESTREAM_AUDIO;
  }
  const uint32_t sides = (sourceSide ? ENGINEEVENT_FLAG_SOURCE_SIDE : 0) | (outputSide ? ENGINEEVENT_FLAG_OUTPUT_SIDE : 0);
  EngineEventRecord record{};
  // The engine whose component reports, not the process's last-made one: the application tells
  // engines apart by it, and it is empty once that last-made engine is released.
  record.engine = engine->handle;
  record.newState = record.oldState = engine->graphState.load();
  record.runInstance = sourceSide ? engine->streams[kStreamSource].runInstance.load() : LargerRunInstance(engine);
  const char* name = component != nullptr ? component->shortName : "";
  if (eventId == PROGRESS_AUDIO || eventId == PROGRESS_STATE || engine->audioDecoder == nullptr) {
    RunContinuousListing(engine);
  }

  switch (eventId) {
    case PROGRESS_VIDEO: {
      const ProgressRecord progress = ReadProgress(data, recordSize);
      const uint64_t time = ProgressTime(progress);
      EngineTrace(engine, kTraceProgress, "PROGRESS_VIDEO(%.16s): Flags=0x%X Time=%d Frame=%d\n", name, progress.flags,
                  static_cast<int>(time), static_cast<int>(progress.frames));
      const bool timed = (progress.flags & QVA_PROGRESS_PERIODIC) != 0;
      EngineStream& video = engine->streams[kStreamVideo];
      if (timed && outputSide) {
        if (progress.progressKind == 1 || progress.progressKind == 2) {
          video.lastTime = time;
          video.timeKnown = 1;
        }
        const uint32_t running = engine->runningStreams.load();
        if ((running & ENGINESTREAM_VIDEO) != 0 && (running & ENGINESTREAM_VREND) == 0) {
          engine->runningStreams.fetch_or(ENGINESTREAM_VREND);
          EngineTrace(engine, kTraceStates, "PROGRESS_VIDEO(): First Video Frame rendered\n");
        }
        if (StreamEnabled(engine, ENGINESTREAM_VIDEO) && video.timeKnown.load() == 0) {
          video.timeKnown = 1;
          SetSyncEnable(engine, engine->graphState.load(), 1);
        }
      }
      if (!outputSide) return;
      DispatchOutputProgress(engine, streamClass, &record, progress);
      return;
    }
    case PROGRESS_AUDIO: {
      const ProgressRecord progress = ReadProgress(data, recordSize);
      const uint64_t time = ProgressTime(progress);
      const bool timed = (progress.flags & QVA_PROGRESS_PERIODIC) != 0;
      EngineStream& audio = engine->streams[kStreamAudio];
      if (timed && !outputSide) {
        audio.upstreamTime = time;
        return;
      }
      if (!outputSide) return;
      if (timed) {
        audio.lastTime = time;
        audio.timeKnown = 1;
        const uint32_t running = engine->runningStreams.load();
        if ((running & ENGINESTREAM_AUDIO) != 0 && (running & ENGINESTREAM_AREND) == 0) {
          engine->runningStreams.fetch_or(ENGINESTREAM_AREND);
          EngineTrace(engine, kTraceStates, "PROGRESS_AUDIO(): First Audio Frame rendered\n");
        }
        const EngineSettings& settings = SettingsInForce(engine);
        if ((settings.syncOptions & (SYNCOPT_ENABLED | SYNCOPT_SKIPPING)) == (SYNCOPT_ENABLED | SYNCOPT_SKIPPING) &&
            StreamRunning(engine, ENGINESTREAM_VIDEO)) {
          ClockParam clock{};
          clock.flags = QVA_CLOCK_TIME_VALID | (settings.skippingThresholdGiven != 0 ? QVA_CLOCK_THRESHOLD_VALID : 0);
          clock.mark = kClockMark;
          clock.timeMs = time;
          clock.sourceComponent = component;
          clock.skippingThreshold = settings.skippingThreshold;
          comp::SetParam(engine->videoDecoder, QVA_PARAM_CLOCK, &clock, sizeof clock);
        }
      }
      DispatchOutputProgress(engine, streamClass, &record, progress);
      return;
    }
    case PROGRESS_STREAM: {
      if (recordSize != sizeof(StreamEventRecord) || (!sourceSide && !outputSide)) return;
      StreamEventRecord stream{};
      std::memcpy(&stream, data, sizeof stream);
      record.flags = stream.flags | sides;
      Dispatch(engine, streamClass, &record);
      return;
    }
    case PROGRESS_STATE: {
      ProgressStateRecord state{};
      std::memcpy(&state, data, recordSize < sizeof state ? recordSize : sizeof state);
      EngineTrace(engine, kTraceStates, "PROGRESS_STATE(%.16s): State=0x%04X(%s)->0x%04X(%s) Flags=0x%X\n", name,
                  state.oldState, StateName(state.oldState), state.newState, StateName(state.newState), state.flags);
      if (!sourceSide && !outputSide) {
        if ((state.flags & QVA_PROGRESSFLAG_EOS) != 0) {
          EngineTrace(engine, kTraceStates, "PROGRESS_STATE(%.16s): Ignored EOS\n", name);
        } else if (state.newState == QVA_STATE_STOPPED && state.newState != state.oldState) {
          if (component == engine->videoDecoder) StreamEnd(engine, ENGINESTREAM_VIDEO, &record);
          if (component == engine->audioDecoder) StreamEnd(engine, ENGINESTREAM_AUDIO, &record);
        }
      } else {
        record.flags = state.flags | ENGINEEVENT_FLAG_STATE | sides;
        record.newState = state.newState;
        record.oldState = state.oldState;
        const bool changed = state.newState != state.oldState;
        if ((state.flags & QVA_PROGRESSFLAG_START) != 0) {
          StreamStart(engine, streamClass, &record);
        } else if ((state.flags & QVA_PROGRESSFLAG_EOS) != 0) {
          StreamEnd(engine, streamClass, &record);
        } else if (changed && (state.newState == QVA_STATE_NONE || state.newState == QVA_STATE_INIT ||
                               state.newState == QVA_STATE_IDLE)) {
          StreamEnd(engine, streamClass, &record);
        } else if (changed && state.oldState == QVA_STATE_STOPPED &&
                   (state.newState & (QVA_STATE_STARTING | QVA_STATE_PLAYING)) != 0) {
          if (component == engine->audioRenderer) {
            record.flags |= ENGINEEVENT_FLAG_AUDIO;
            StreamStart(engine, ENGINESTREAM_AUDIO, &record);
          }
        } else {
          SendEngineEvent(engine, &record);
        }
      }
      if (component != nullptr && component == engine->demux &&
          (state.oldState == QVA_STATE_INIT || state.newState == QVA_STATE_STARTING)) {
        UpdateStreamState(engine);
      }
      return;
    }
    case PROGRESS_BUFFER: {
      if (engine->current.debugMask == 0) return;
      BufferLevelRecord level{};
      std::memcpy(&level, data, recordSize < sizeof level ? recordSize : sizeof level);
      EngineTrace(engine, 0x3010, "PROGRESS_BUFFER(%.16s): Used=%u Free=%u Buffers=%u\n", name, level.bytesUsed,
                  level.bytesFree, level.slotsInUse);
      EngineStream* stream = component == engine->videoDecoder   ? &engine->streams[kStreamVideo]
                             : component == engine->audioDecoder ? &engine->streams[kStreamAudio]
                                                                 : nullptr;
      if (stream != nullptr) {
        stream->bufferUsed = level.bytesUsed;
        stream->bufferAvailable = level.bytesFree;
        stream->buffersUsed = level.slotsInUse;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace

PlaybackEosWaitHook SetPlaybackEosWaitHook(PlaybackEosWaitHook hook) { return g_eosWaitHook.exchange(hook); }
PlaybackAllStreamsEndedHook SetPlaybackAllStreamsEndedHook(PlaybackAllStreamsEndedHook hook) {
  return g_allStreamsEndedHook.exchange(hook);
}

ComponentCallbackScope::ComponentCallbackScope(const QVAEngine* engine, const ComponentInstance* component)
    : engine_(engine), component_(component), outer_(t_innermostCallback) {
  t_innermostCallback = this;
}

ComponentCallbackScope::~ComponentCallbackScope() { t_innermostCallback = outer_; }

bool InComponentCallback(const QVAEngine* engine) {
  for (const ComponentCallbackScope* scope = t_innermostCallback; scope != nullptr; scope = scope->outer_) {
    if (scope->engine_ == engine) return true;
  }
  return false;
}

bool InCallbackOf(const ComponentInstance* component) {
  return component != nullptr && t_innermostCallback != nullptr && t_innermostCallback->component_ == component;
}

EngineCallbacks AppCallbacks(QVAEngine* engine) {
  const std::lock_guard<std::mutex> hold(engine->callbackLock);
  return engine->callbacks;
}

void SendEngineEvent(QVAEngine* engine, EngineEventRecord* record) {
  const EngineCallbacks app = AppCallbacks(engine);
  if (app.onEvent != nullptr) CallApplication(app, record);
}

void SetComponentCallbacks(QVAEngine* engine) {
  void* user = engine;
  if (engine->source != nullptr) {
    comp::SetErrorCallback(engine->source, ReaderErrorCallback, user);
    comp::SetEventCallback(engine->source, OnProgress, kEventMaskSource, user);
  }
  if (engine->demux != nullptr && engine->demux != engine->source) {
    comp::SetErrorCallback(engine->demux, DemuxErrorCallback, user);
    comp::SetEventCallback(engine->demux, OnProgress, kEventMaskDemux, user);
  }
  ComponentInstance* videoOut = engine->videoEncoder != nullptr ? engine->videoEncoder : engine->videoRenderer;
  if (videoOut != nullptr) comp::SetEventCallback(videoOut, OnProgress, kEventMaskVideoOut, user);
  if (engine->videoDecoder != nullptr) {
    comp::SetEventCallback(engine->videoDecoder, OnProgress, kEventMaskVideoDecoder, user);
    comp::SetErrorCallback(engine->videoDecoder, DecoderErrorCallback, user);
  }
  ComponentInstance* audioOut = engine->audioEncoder != nullptr ? engine->audioEncoder : engine->audioRenderer;
  if (audioOut != nullptr) comp::SetEventCallback(audioOut, OnProgress, kEventMaskAudio, user);
  if (engine->audioDecoder != nullptr) {
    comp::SetEventCallback(engine->audioDecoder, OnProgress, kEventMaskAudio, user);
    comp::SetErrorCallback(engine->audioDecoder, DecoderErrorCallback, user);
  }
}

void ReaderErrorCallback(ComponentInstance* component, QVAStatus status, uint32_t subCode, void* user) {
  auto* engine = static_cast<QVAEngine*>(user);
  const ComponentCallbackScope scope(engine, component);
  if (status == QVA_ERR_OPEN) {
    EngineTrace(engine, kTraceError, "Reader: OPENERROR\n");
  } else if (status == QVA_ERR_READ) {
    EngineTrace(engine, kTraceError, "Reader: READERROR\n");
  } else {
    EngineTrace(engine, kTraceError, "Reader Error: 0x%X/0x%X\n", status, subCode);
  }
  if (status == QVA_SUCCESS) return;
  EngineEventRecord record{};
  record.flags = ENGINEEVENT_FLAG_EOS;
  record.engine = engine->handle;
  record.newState = record.oldState = engine->graphState.load();
  NotifyEOS(engine, ENGINEEVENT_FLAG_SOURCE_SIDE, &record, status);
}

void StreamStart(QVAEngine* engine, uint32_t streamClass, EngineEventRecord* record) {
  std::unique_lock<std::mutex> hold(engine->streamLock);
  // The streams are marked running before the new run is counted or told: a PLAY that looked
  // in between (from the application's callback, or once it saw the new run) would find the
  // source that is starting not running, take the stream for one that has run out and send the
  // source back to the start while its first data is on the way.
  const uint32_t runningBefore = engine->runningStreams.fetch_or(streamClass & kAllStreams);
  engine->sourceRunDue = false;
  // A trick-mode seek's count of the source's runs takes the start in the same step as the mark,
  // so a seek that finds the source running never counts that run's start again.
  if (engine->seekSourceRunsCounted && (streamClass & ENGINESTREAM_SOURCE) != 0) {
    engine->seekSourceRunsOpen += 1;
    engine->seekSourceRunsStarted += 1;
  }
  // A source's start is told to the application without the lock (its callback may send a
  // command that waits for the state machine, which takes it).
  if ((streamClass & kOutputStreams) == 0) hold.unlock();
  // 1. A new source run.
  EngineStream& source = engine->streams[kStreamSource];
  const bool newRun = (streamClass & ENGINESTREAM_SOURCE) != 0 && (runningBefore & ENGINESTREAM_SOURCE) == 0;
  if (newRun) {
    engine->emptyRunEnded = 0;
    engine->endedWhileSeeking = 0;
    const uint32_t instance = source.runInstance.fetch_add(1) + 1;
    EngineTrace(engine, kTraceStates, "_StreamStart(Flags=0x%X) New Instance=%d\n", streamClass,
                static_cast<int>(instance));
    Notify(engine, record, kNoticeSourceStart, instance);
  }
  // 2. The output streams follow the source's run, never beyond it.
  for (uint32_t flag : {ENGINESTREAM_AUDIO, ENGINESTREAM_VIDEO, ENGINESTREAM_DATA}) {
    if ((streamClass & flag) == 0 || (runningBefore & flag) != 0) continue;
    EngineStream& stream = StreamOf(engine, flag);
    if (stream.runInstance.load() < source.runInstance.load()) stream.runInstance.fetch_add(1);
    Notify(engine, record, kNoticeOutputStart, LargerRunInstance(engine));
    if (flag == ENGINESTREAM_VIDEO) UpdateVideoWindow(engine);
  }
  // 3. Synchronise once every enabled stream runs.
  const uint32_t running = runningBefore | (streamClass & kAllStreams);
  const uint32_t av = ENGINESTREAM_AUDIO | ENGINESTREAM_VIDEO;
  if ((running & av) == (engine->enabledStreams.load() & av)) SetSyncEnable(engine, engine->graphState.load(), 1);
  if (!hold.owns_lock()) hold.lock();
  // A stream that starts is no longer awaited: its own end comes. A new source run ends the
  // wait for the last run's outputs, but not for those of a seek's run, which this run is. A
  // source start that begins no run (one a seek's source reports before the end of the run the
  // seek cut short) leaves the wait as it is.
  engine->outputsAwaited &= ~streamClass;
  engine->seekRunOutputs &= ~streamClass;
  if (newRun) {
    engine->outputsAwaited = engine->seekRunOutputs;
    engine->outputsEndedInRun = 0;
  }
  engine->streamChanged.notify_all();
}

namespace {

// What an end that counts did to the stream: whether it left every stream ended, whether the
// watch of awaited renderers begins, and the graph state it looked at.
struct EndCounted {
  bool allEnded = false;
  bool watchBegins = false;
  uint32_t graphState = 0;
  uint32_t replays = 0;  // the replays begun when it was counted (see replaysBegun)
};

// Counts an end whose running marks are cleared, under the stream lock. `before`: the running
// streams the end found.
EndCounted CountEndLocked(QVAEngine* engine, uint32_t streamClass, uint32_t before) {
  EndCounted counted;
  // The source ends a run it never started when the run brought nothing (a seek to the end of
  // the stream or past it): with nothing running that is the end of the stream all the same,
  // or the graph would play on for ever with no end of stream reported.
  const bool emptyRunEnd = (streamClass & ENGINESTREAM_SOURCE) != 0 && (before & kAllStreams) == 0;
  if (emptyRunEnd) engine->emptyRunEnded = 1;
  counted.allEnded = AllStreamsEnded(engine, streamClass, before, &counted.watchBegins);
  if (emptyRunEnd && !counted.allEnded) {
    counted.allEnded = (engine->runningStreams.load() & kAllStreams) == 0 && engine->outputsAwaited == 0;
  }
  // One look at the graph state: an end is either kept for the seek or made IDLE here, never
  // both. The look and the keeping are one step under the lock the seek takes, after it has
  // left SEEKING, to look for a kept end: a seek that has looked found it, or this end sees
  // the state the seek left SEEKING for.
  counted.graphState = engine->graphState.load();
  counted.replays = engine->replaysBegun;
  if (counted.allEnded && (counted.graphState & QVA_STATE_SEEKING) != 0) engine->endedWhileSeeking = 1;
  return counted;
}

// What follows a counted end once the lock is let go: the watch's wake-up, and the graph IDLE
// when every stream ended outside the states where ends are no end of stream.
void ActOnCountedEnd(QVAEngine* engine, const EndCounted& counted) {
  if (counted.watchBegins) {
    // The state machine may wait for a command without looking at the clock.
    std::lock_guard<std::mutex> hold(engine->queueLock);
    engine->commandReady.notify_one();
  }
  PlaybackAllStreamsEndedHook observe = g_allStreamsEndedHook.load();
  if (counted.allEnded && observe != nullptr) observe(counted.graphState);
  if (counted.allEnded && (counted.graphState & QVA_STATE_SEEKING) != 0) {
    EngineTrace(engine, kTraceStates, "_StreamEnd() All Streams Ended while seeking\n");
  }
  if (counted.allEnded && (counted.graphState & kNoIdleStates) == 0) {
    EngineTrace(engine, kTraceStates, "_StreamEnd() All Streams Ended: IDLE\n");
    // The IDLE comes after the count, with the lock let go: a PLAY may have sent the source back
    // for a replay meanwhile, and this end is then the superseded run's.
    UpdateGraphStateAtEnd(engine, counted.replays);
  }
}

}  // namespace

void StreamEnd(QVAEngine* engine, uint32_t streamClass, EngineEventRecord* record) {
  uint32_t clear = streamClass & kAllStreams;
  if ((clear & ENGINESTREAM_AUDIO) != 0) clear |= ENGINESTREAM_AREND;
  if ((clear & ENGINESTREAM_VIDEO) != 0) clear |= ENGINESTREAM_VREND;
  uint32_t before = 0;
  EndCounted counted;
  {
    // The running marks are cleared in one step with the look at the renderers still awaited:
    // between the two a PLAY (which looks at both to tell a stream that has run out) would find
    // nothing running and nothing awaited, and send the source of a clip the renderers still
    // hold back to the start.
    std::lock_guard<std::mutex> wake(engine->streamLock);
    before = engine->runningStreams.fetch_and(~clear);
    engine->sourceRunDue = false;
    if (engine->seekSourceRunsCounted && (streamClass & ENGINESTREAM_SOURCE) != 0) engine->seekSourceRunsOpen -= 1;
    // The source's end while a start builds the index is the build's, not the clip's: noted for
    // the start, which counts it only when the build failed.
    const bool sourceEndOnly = (streamClass & kAllStreams) == ENGINESTREAM_SOURCE;
    if (sourceEndOnly && engine->sourceEndsHeld.load() != 0) {
      if (!engine->sourceEndNoted) engine->sourceEndNotedBefore = before;
      engine->sourceEndNoted = true;
      EngineTrace(engine, kTraceStates, "_StreamEnd() Source ended for the index build: noted\n");
    } else {
      counted = CountEndLocked(engine, streamClass, before);
    }
    engine->streamChanged.notify_all();
  }
  const uint32_t after = before & ~clear;
  const uint32_t ended = before & streamClass & kAllStreams;
  if ((ended & ENGINESTREAM_SOURCE) != 0) {
    Notify(engine, record, kNoticeSourceEnd, engine->streams[kStreamSource].runInstance.load());
  }
  if ((ended & ENGINESTREAM_AUDIO) != 0) {
    engine->streams[kStreamAudio].timeKnown = 0;
    Notify(engine, record, kNoticeOutputEnd | ENGINEEVENT_FLAG_AUDIO, LargerRunInstance(engine));
  }
  if ((ended & ENGINESTREAM_VIDEO) != 0) {
    engine->streams[kStreamVideo].timeKnown = 0;
    Notify(engine, record, kNoticeOutputEnd | ENGINEEVENT_FLAG_VIDEO, LargerRunInstance(engine));
  }
  if ((before & kOutputStreams) != 0 && (after & kOutputStreams) == 0) {
    EngineTrace(engine, kTraceStates, "_StreamEnd(Flags=0x%X) All Output Streams Ended: RunInstance=%d\n", streamClass,
                static_cast<int>(LargerRunInstance(engine)));
    record->flags &= ~kNoticeClassBits;
    Notify(engine, record, kNoticeOutputEnd, LargerRunInstance(engine));
  }
  ActOnCountedEnd(engine, counted);
}

void HoldSourceEnds(QVAEngine* engine) {
  std::lock_guard<std::mutex> hold(engine->streamLock);
  engine->sourceEndNoted = false;
  engine->sourceEndsHeld = 1;
}

void ReleaseSourceEnds(QVAEngine* engine, bool countNoted) {
  EndCounted counted;
  {
    std::lock_guard<std::mutex> hold(engine->streamLock);
    engine->sourceEndsHeld = 0;
    const bool noted = engine->sourceEndNoted;
    engine->sourceEndNoted = false;
    if (!noted || !countNoted) return;
    EngineTrace(engine, kTraceStates, "_StreamEnd() Index build failed: the source's end counts\n");
    counted = CountEndLocked(engine, ENGINESTREAM_SOURCE, engine->sourceEndNotedBefore);
    engine->streamChanged.notify_all();
  }
  ActOnCountedEnd(engine, counted);
}

bool StreamRanOut(QVAEngine* engine) {
  std::lock_guard<std::mutex> hold(engine->streamLock);
  const uint32_t streams = ENGINESTREAM_SOURCE | ENGINESTREAM_AUDIO | ENGINESTREAM_VIDEO;
  return (engine->runningStreams.load() & streams) == 0 && engine->outputsAwaited == 0 && !engine->sourceRunDue;
}

void SetSourceRunDue(QVAEngine* engine, bool due) {
  std::lock_guard<std::mutex> hold(engine->streamLock);
  engine->sourceRunDue = due;
}

void EndARunThatBroughtNothing(QVAEngine* engine) {
  if (engine->emptyRunEnded.load() == 0) return;
  {
    std::lock_guard<std::mutex> hold(engine->streamLock);
    if ((engine->runningStreams.load() & kAllStreams) != 0 || engine->outputsAwaited != 0) return;
  }
  if ((engine->graphState.load() & kNoIdleStates) != 0) return;
  EngineTrace(engine, kTraceStates, "_StreamEnd() Source run brought nothing: IDLE\n");
  UpdateGraphState(engine, QVA_STATE_IDLE);
}

void EndASeekRunThatEndedWhileSeeking(QVAEngine* engine) {
  {
    // Under the lock an end looks at the graph state and keeps itself with.
    std::lock_guard<std::mutex> hold(engine->streamLock);
    if (engine->endedWhileSeeking.exchange(0) == 0) return;
    if ((engine->runningStreams.load() & kAllStreams) != 0 || engine->outputsAwaited != 0) return;
  }
  if ((engine->graphState.load() & kNoIdleStates) != 0) return;
  EngineTrace(engine, kTraceStates, "_StreamEnd() Seek's run ended while seeking: IDLE\n");
  UpdateGraphState(engine, QVA_STATE_IDLE);
}

// The run a seek starts is not always counted as a run: its source may report the new run's start
// before the end of the run the seek cut short (that end then clears the running mark the start
// found set), and the run may start and end while the graph is SEEKING, where ends count for
// nothing. With nothing running and nothing awaited, its end made the graph IDLE before the
// renderers showed the run, and a PLAY after a seek while paused found the stream run out and
// sent the source back to the start. So the renderers are awaited from before the source is
// sought until each starts or reports an end (or the played-out watch lets it go); a new source
// run keeps that wait.
uint32_t BeginSeekRun(QVAEngine* engine) {
  std::lock_guard<std::mutex> hold(engine->streamLock);
  uint32_t outputs = 0;
  if (engine->videoRenderer != nullptr && StreamEnabled(engine, ENGINESTREAM_VIDEO)) outputs |= ENGINESTREAM_VIDEO;
  if (engine->audioRenderer != nullptr && StreamEnabled(engine, ENGINESTREAM_AUDIO)) outputs |= ENGINESTREAM_AUDIO;
  engine->outputsEndedInRun = 0;
  engine->seekRunOutputs = outputs;
  engine->outputsAwaited |= outputs;
  if (outputs == 0) return 0;
  EngineTrace(engine, kTraceStates, "_StreamEnd() Output still to come after the seek: 0x%X\n", outputs);
  // The state machine looks at the wait between commands (it runs this from a handler).
  if (engine->outputsWatched.exchange(1) == 0) engine->outputsAwaitedSinceMs = SteadyMs();
  return outputs;
}

void ForgetSeekRun(QVAEngine* engine) {
  std::lock_guard<std::mutex> hold(engine->streamLock);
  engine->outputsAwaited &= ~engine->seekRunOutputs;
  engine->seekRunOutputs = 0;
}

void EndTheStreamARefusedSeekLeftRunOut(QVAEngine* engine) {
  if (!StreamRanOut(engine)) return;
  if ((engine->graphState.load() & kNoIdleStates) != 0) return;
  EngineTrace(engine, kTraceStates, "_StreamEnd() Seek refused with nothing running: IDLE\n");
  UpdateGraphState(engine, QVA_STATE_IDLE);
}

void BeginTrickSeekRun(QVAEngine* engine) {
  std::lock_guard<std::mutex> hold(engine->streamLock);
  engine->seekSourceRunsCounted = true;
  engine->seekSourceRunsOpen = StreamRunning(engine, ENGINESTREAM_SOURCE) ? 1 : 0;
  engine->seekSourceRunsStarted = 0;
}

void EndATrickSeekRunThatEndedWhileSeeking(QVAEngine* engine) {
  {
    // Under the lock an end looks at the graph state and keeps itself with.
    std::lock_guard<std::mutex> hold(engine->streamLock);
    const bool seekRunEnded = engine->seekSourceRunsCounted && engine->seekSourceRunsStarted != 0 &&
                              engine->seekSourceRunsOpen <= 0;
    engine->seekSourceRunsCounted = false;
    if (engine->endedWhileSeeking.exchange(0) == 0 || !seekRunEnded) return;
    if ((engine->runningStreams.load() & kAllStreams) != 0 || engine->outputsAwaited != 0) return;
    // A renderer that has not begun the seek's run yet still shows it, and its end ends the stream.
    if (OutputsStillToCome(engine) != 0) return;
  }
  if ((engine->graphState.load() & kNoIdleStates) != 0) return;
  EngineTrace(engine, kTraceStates, "_StreamEnd() Trick-mode seek's run ended while seeking: IDLE\n");
  UpdateGraphState(engine, QVA_STATE_IDLE);
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void EndOutputWaitThatPlayedOut(QVAEngine* engine) {
  if (engine->outputsWatched.load() == 0) return;
  bool allEnded = false;
  {
    std::lock_guard<std::mutex> hold(engine->streamLock);
    if (engine->outputsAwaited == 0) {
      engine->outputsWatched = 0;
      return;
    }
    // A renderer holding a clip it has not shown yet shows it once it plays: only play counts.
    if (engine->graphState.load() != QVA_STATE_PLAYING) return;
    const int64_t since = std::max(engine->outputsAwaitedSinceMs.load(), engine->graphPlayingSinceMs.load());
    if (SteadyMs() - since < static_cast<int64_t>(SettingsInForce(engine).eosFlushTimeout.load())) return;
    EngineTrace(engine, kTraceStates, "_StreamEnd() Output 0x%X played out showing nothing: ended\n",
                engine->outputsAwaited);
    engine->outputsEndedInRun |= engine->outputsAwaited;
    engine->outputsAwaited = 0;
    engine->seekRunOutputs = 0;
    engine->outputsWatched = 0;
    allEnded = (engine->runningStreams.load() & kAllStreams) == 0;
    engine->streamChanged.notify_all();
  }
  if (allEnded && (engine->graphState.load() & kNoIdleStates) == 0) {
    EngineTrace(engine, kTraceStates, "_StreamEnd() All Streams Ended: IDLE\n");
    UpdateGraphState(engine, QVA_STATE_IDLE);
  }
}

QVAStatus SetSyncEnable(QVAEngine* engine, uint32_t runState, uint32_t enable) {
  const EngineSettings& settings = SettingsInForce(engine);
  auto syncMode = [engine](uint32_t mode) {
    return comp::SetParam(engine->videoRenderer, QVA_PARAM_SYNCMODE, reinterpret_cast<void*>(static_cast<uintptr_t>(mode)),
                          4);
  };
  // 1. Synchronisation must be enabled by the options.
  if ((settings.syncOptions & SYNCOPT_ENABLED) == 0) {
    EngineTrace(engine, ENGINEDEBUG_FLAG_SYNC, "_SetSyncEnable(enable=%d) Sync not enabled via 'SyncOpt': 0x%X\n",
                static_cast<int>(enable), settings.syncOptions.load());
    enable = 0;
  }
  const bool playing = (runState & (QVA_STATE_STARTING | QVA_STATE_PLAYING)) != 0;
  const uint32_t running = engine->runningStreams.load();
  // 2. Already set.
  if ((running & ENGINESTREAM_SYNC_SET) != 0) {
    if (enable == 0) {
      syncMode(QVA_SYNCMODE_IGNOREPTS);
      engine->runningStreams.fetch_and(~(ENGINESTREAM_SYNC_SET | ENGINESTREAM_SYNC_ENABLE | ENGINESTREAM_SYNC_IGNOREPTS));
      return QVA_SUCCESS;
    }
    if ((running & ENGINESTREAM_SYNC_IGNOREPTS) != 0 && playing) {
      EngineTrace(engine, ENGINEDEBUG_FLAG_SYNC, "_SetSyncEnable() Set: Send VRend SYNCMODE_PLAY\n");
      const QVAStatus status = syncMode(QVA_SYNCMODE_PLAY);
      if (status != QVA_SUCCESS) {
        EngineTrace(engine, ENGINEDEBUG_FLAG_SYNC, "_SetSyncEnable() Set: Failed to set SYNCMODE: 0x%X\n", status);
        return status;
      }
      engine->runningStreams.fetch_and(~ENGINESTREAM_SYNC_IGNOREPTS);
      engine->runningStreams.fetch_or(ENGINESTREAM_SYNC_SET | ENGINESTREAM_SYNC_ENABLE);
    }
    return QVA_SUCCESS;
  }
  // 3. Not yet set.
  if ((settings.syncOptions & SYNCOPT_ENABLEONPTS) != 0 && StreamEnabled(engine, ENGINESTREAM_AUDIO) &&
      engine->streams[kStreamAudio].timeKnown.load() == 0) {
    EngineTrace(engine, ENGINEDEBUG_FLAG_SYNC, "_SetSyncEnable() AudioPTS not yet known\n");
    return QVA_SUCCESS;
  }
  if (enable == 0 || !playing) return QVA_SUCCESS;
  if (engine->videoRenderer == nullptr) return QVA_ERR_UNSUPPORTED;
  const uint32_t speed = engine->currentSpeed.load();
  if (speed == kSpeedFastest || SpeedIsReverse(speed)) {
    const QVAStatus status = syncMode(QVA_SYNCMODE_IGNOREPTS);
    if (status == QVA_SUCCESS) engine->runningStreams.fetch_or(ENGINESTREAM_SYNC_IGNOREPTS | ENGINESTREAM_SYNC_SET);
    return status;
  }
  const QVAStatus status = syncMode(QVA_SYNCMODE_PLAY);
  if (status == QVA_SUCCESS) engine->runningStreams.fetch_or(ENGINESTREAM_SYNC_ENABLE | ENGINESTREAM_SYNC_SET);
  return status;
}

QVAStatus WaitForEOS(QVAEngine* engine, uint32_t mask, uint32_t instance, uint32_t timeoutMs) {
  // Waits on the stream lock's condition, which releases the lock, so the stream starts and
  // ends that end the wait can take it meanwhile.
  const auto begin = std::chrono::steady_clock::now();
  auto waited = [begin] {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
  };
  EosWaitEnd how = EosWaitEnd::kTimeout;
  QVAStatus result = QVA_ERR_TIMEOUT;
  {
    std::unique_lock<std::mutex> hold(engine->streamLock);
    for (;;) {
      if ((engine->runningStreams.load() & mask) == 0) {
        how = EosWaitEnd::kStreamsEnded;
        result = QVA_SUCCESS;
        break;
      }
      if (engine->streams[kStreamVideo].runInstance.load() > instance ||
          engine->streams[kStreamAudio].runInstance.load() > instance ||
          engine->streams[kStreamData].runInstance.load() > instance) {
        how = EosWaitEnd::kNewRunInstance;
        result = QVA_SUCCESS;
        break;
      }
      if (timeoutMs != QVA_INFINITE && waited() >= timeoutMs) break;
      engine->streamChanged.wait_for(hold, std::chrono::milliseconds(250));
    }
  }
  PlaybackEosWaitHook observe = g_eosWaitHook.load();
  if (observe != nullptr) observe(how, waited());
  return result;
}

QVAStatus EnableStreams(QVAEngine* engine, uint32_t mask, uint32_t enable) {
  if (enable != 0) {
    const uint32_t newly = mask & ~engine->enabledStreams.load();
    if ((newly & ENGINESTREAM_AUDIO) != 0) engine->streams[kStreamAudio].timeKnown = 0;
    if ((newly & ENGINESTREAM_VIDEO) != 0) engine->streams[kStreamVideo].timeKnown = 0;
    engine->enabledStreams.fetch_or(mask);
    return QVA_SUCCESS;
  }
  if ((mask & ENGINESTREAM_AUDIO) != 0) engine->streams[kStreamAudio].timeKnown = 0;
  if ((mask & ENGINESTREAM_VIDEO) != 0) engine->streams[kStreamVideo].timeKnown = 0;
  if ((mask & ENGINESTREAM_AUDIO) != 0) {
    ClockParam reset{};
    reset.flags = QVA_CLOCK_RESET;
    comp::SetParam(engine->videoRenderer, QVA_PARAM_CLOCK, &reset, sizeof reset);
  }
  engine->enabledStreams.fetch_and(~mask);
  return QVA_SUCCESS;
}
