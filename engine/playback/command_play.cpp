// The PLAY and SEEK handlers of the state machine.
#include "engine/playback/engine_record.h"
#include "engine/playback/playback_test_hooks.h"

namespace {

std::atomic<PlaybackRunOutLookHook> g_runOutLookHook{nullptr};

constexpr uint32_t VideoDecoderSpeed(uint32_t speed) { return speed == kSpeedFastest ? kSpeedNormal : speed; }

QVAStatus SendBufferFlags(ComponentInstance* component, uint32_t flags) {
  PinBufferConfig config{};
  config.flags = flags;
  config.pinIndex = 0;
  return comp::SetParam(component, QVA_PARAM_BUFFERS, &config, sizeof config);
}

QVAStatus SendResetClock(ComponentInstance* component) {
  ClockParam clock{};
  clock.flags = QVA_CLOCK_RESET;
  return comp::SetParam(component, QVA_PARAM_CLOCK, &clock, sizeof clock);
}

enum class PlayMode { kFailed, kPaused, kPlaying };

// Ends a busy stretch that started components (a speed change, a seek restarting the pipeline):
// whether all streams ended in it (an end the run it started may bring, which made the graph IDLE
// and was handled by nobody).
bool EndBusyStretch(QVAEngine* engine) { return (engine->busy.exchange(0) & kEndedWhileBusy) != 0; }

// Step 6: a speed change while the components play. *ended: all streams ended while it started
// the components.
QVAStatus ChangeSpeed(QVAEngine* engine, uint32_t state, uint32_t speed, uint64_t position, bool* ended) {
  const EngineSettings& settings = SettingsInForce(engine);
  const uint32_t componentTimeout = engine->current.componentTimeout;
  QVAStatus result = QVA_SUCCESS;
  if (HasVideoStreams(engine) && engine->videoDecoder != nullptr) {
    if (!StreamEnabled(engine, ENGINESTREAM_VIDEO)) {
      engine->streams[kStreamVideo].timeKnown = 0;
      engine->enabledStreams.fetch_or(ENGINESTREAM_VIDEO);
    }
    const uint32_t oldSpeed = engine->currentSpeed.load();
    engine->currentSpeed = speed;
    if (SpeedIsReverse(speed)) SetLoop(engine, engine->source, 0);
    if (((oldSpeed ^ speed) & kSpeedReverseBit) != 0) {
      EmptyComponents(engine, CMD_STOP, CMD_PAUSE);
      CompCommand(engine->source, CMD_PAUSE, 0, 0, 0, componentTimeout);
    }
    if (SpeedIsNormal(speed) && !SpeedIsNormal(oldSpeed)) {
      if (StreamEnabled(engine, ENGINESTREAM_AUDIO)) {
        CompCommand(engine->audioRenderer, CMD_EMPTY);
        CompCommand(engine->audioDecoder, CMD_EMPTY);
      }
      if ((settings.trickOptions & TRICKOPT_LOWBUF) != 0) SendBufferFlags(engine->videoDecoder, QVA_PINBUF_NO_FILL_LIMIT);
    } else if (!SpeedIsNormal(speed)) {
      const uint32_t audioState = CompStateOf(engine->audioRenderer);
      if ((settings.trickOptions & TRICKOPT_LOWBUF) != 0) {
        EngineTrace(engine, kTraceCommands, "QVAengine_Command(Play) Single Buffering during Trick mode\n");
        SendBufferFlags(engine->videoDecoder, QVA_PINBUF_FILL_LIMIT_ONE);
      }
      if ((audioState & (QVA_STATE_PAUSING | QVA_STATE_PAUSED)) != 0) CompCommand(engine->audioRenderer, CMD_PLAY, 0);
      if (audioState != QVA_STATE_STOPPED) {
        CompCommand(engine->audioDecoder, CMD_STOP, 0, 0, 0, componentTimeout);
        CompCommand(engine->audioRenderer, CMD_STOP, 0, 0, 0, componentTimeout);
        CompCommand(engine->audioRenderer, CMD_EMPTY);
      }
      engine->streams[kStreamAudio].timeKnown = 0;
      SendResetClock(engine->videoRenderer);
      engine->enabledStreams.fetch_and(~ENGINESTREAM_AUDIO);
    }
    engine->busy = 1;
    const bool forwardTrick = !SpeedIsReverse(speed) && !SpeedIsNormal(speed) && !SpeedIsReverse(oldSpeed);
    if (forwardTrick && (settings.trickIndexRate == 0 || SpeedTrickRate(speed) < settings.trickIndexRate ||
                         engine->index == nullptr)) {
      EngineTrace(engine, kTraceCommands,
                  "QVAengine_Command(Play) Forward Speed Change: Send VDec/Demux CMD_PLAY(speed=0x%X)\n", speed);
      CompCommand(engine->videoDecoder, CMD_PLAY, VideoDecoderSpeed(speed));
      CompCommand(engine->demux, CMD_PLAY, VideoDecoderSpeed(speed));
      result = StartComponents(engine, speed, 0, 0);
    } else {
      result = StartComponents(engine, speed, settings.prerollEnable, position);
    }
    *ended = EndBusyStretch(engine);
    CompCommand(engine->videoRenderer, CMD_PLAY, speed);
    if (HasAudioStreams(engine) && SpeedIsNormal(speed)) CompCommand(engine->audioRenderer, CMD_PLAY, speed);
    return result;
  }
  if (!HasAudioStreams(engine) || engine->audioRenderer == nullptr) return QVA_ERR_ENDOFSTREAM;
  if (!SpeedIsReverse(speed) && SpeedIsNormal(speed)) {
    engine->enabledStreams.fetch_and(~ENGINESTREAM_VIDEO);
    engine->busy = 1;
    if (state == ENGINESTATE_PLAYING) {
      CompCommand(engine->source, CMD_PLAY, kSpeedNormal);
      CompCommand(engine->demux, CMD_PLAY, speed);
    } else {
      result = StartComponents(engine, speed, 0, position);
    }
    CompCommand(engine->audioRenderer, CMD_PLAY, speed);
    *ended = EndBusyStretch(engine);
    return result;
  }
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Play) No Audio trick modes\n");
  return QVA_ERR_SPEED;
}

}  // namespace

PlaybackRunOutLookHook SetPlaybackRunOutLookHook(PlaybackRunOutLookHook hook) {
  return g_runOutLookHook.exchange(hook);
}

QVAStatus CommandPlay(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot) {
  uint32_t speed = slot->param1;
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Play) Speed=0x%X\n", speed);
  // 1. Reverse play must be allowed (the unspecified speed is no reverse speed).
  if (SpeedIsReverse(speed) && SettingsInForce(engine).canReverse == 0) {
    EngineTrace(engine, kTraceCommands, "QVAengine_Command(Play) No reverse support\n");
    return QVA_ERR_SPEED;
  }
  // 2. The unspecified speed.
  if (speed == kSpeedUnspecified) {
    speed = engine->currentSpeed.load();
    EngineTrace(engine, kTraceCommands, "QVAengine_Command(Play) Speed Unspecified, using CurrentSpeed: 0x%X\n", speed);
  }
  engine->endedDuringPlay = 0;
  // 3. Where the stream is.
  StreamMediaType stream{};
  stream.size = sizeof stream;
  QVAStatus result = GetStreamMediaType(engine, RolesOf(engine), &stream);
  uint64_t position = stream.currentPosition;
  RunSettingsHook(engine, kHookPlay);
  engine->previousSpeed = engine->currentSpeed.load();
  const uint32_t componentTimeout = engine->current.componentTimeout;

  // 4. Start the components, or reposition a source that ran out.
  PlayMode mode = PlayMode::kFailed;
  bool countsAsPlaying = state == ENGINESTATE_PLAYING;
  bool replayed = false;  // the source was sent back to the start
  bool replayRefused = false;  // the source refused to go back: it stays at the end of its run
  if (engine->componentsStarted.load() == 0 || state == ENGINESTATE_STOPPED || state == ENGINESTATE_CONNECTED) {
    UpdateGraphState(engine, QVA_STATE_STARTING);
    const EngineSettings& settings = SettingsInForce(engine);
    const QVAStatus started = StartComponents(engine, kSpeedNormal, settings.prerollEnable, position);
    if (started != QVA_SUCCESS) {
      result = started;
    } else if (result != QVA_SUCCESS) {
      if (state == ENGINESTATE_PAUSED) mode = PlayMode::kPaused;
      if (state == ENGINESTATE_PLAYING) mode = PlayMode::kPlaying;
    } else {
      engine->previousSpeed = kSpeedNormal;
      engine->currentSpeed = kSpeedNormal;
      mode = settings.prerollEnable != 0 ? PlayMode::kPaused : PlayMode::kPlaying;
      if (mode == PlayMode::kPlaying) countsAsPlaying = true;
    }
  } else {
    // A renderer that holds a short clip it has not presented yet (paused before it played) has
    // not reached the end, nor has a source started (a prerolled start) that has not reported its
    // first run yet: the source is not sent back to the start, or the start shows twice. The
    // marks are looked at in one step: a first start that came between a look at the running
    // streams and one at the due run was seen by neither.
    const bool nothingRuns = StreamRanOut(engine);
    if (PlaybackRunOutLookHook observe = g_runOutLookHook.load()) observe();
    const bool sourceEnded = SpeedIsReverse(engine->currentSpeed.load()) && !StreamRunning(engine, ENGINESTREAM_SOURCE);
    if (!SpeedIsReverse(speed) && (nothingRuns || sourceEnded)) {
      EngineTrace(engine, kTraceCommands, "QVAengine_Command(Play) StreamSource Stopped: repositioning to Start(%u)\n",
                  stream.DataOffset);
      // The replay leaves the IDLE the last run's end left before the source is sent back: an
      // end of the replayed run (a short clip may be shown whole within this PLAY, even before the
      // source's seek returns) is then a change to IDLE of its own, marked and handled, where IDLE
      // over IDLE went unseen and the PLAY set the graph PLAYING over it. The last run's end may
      // not have made the graph IDLE yet (its streams have ended, the change comes after): from
      // here it is that run's, not the replay's, and it does not stop the replay.
      replayed = true;
      BeginReplay(engine);
      uint32_t idle = QVA_STATE_IDLE;
      if (engine->graphState.compare_exchange_strong(idle, QVA_STATE_STARTING)) {
        GraphStateChanged(engine, QVA_STATE_IDLE, QVA_STATE_STARTING);
      }
      CompCommand(engine->source, CMD_PLAY_INDEX, kSpeedNormal);
      if (CompCommand(engine->source, CMD_SEEK, kSeekPosition, stream.DataOffset, 0, componentTimeout) == QVA_SUCCESS) {
        position = stream.DataOffset;
      } else {
        replayRefused = true;
      }
    }
    mode = state == ENGINESTATE_PAUSED ? PlayMode::kPaused : PlayMode::kPlaying;
  }

  // 5. From paused: the same speed only resumes the renderers.
  bool changeSpeed = mode == PlayMode::kPlaying;
  if (mode == PlayMode::kPaused) {
    if (engine->endedDuringPlay.load() == 0) UpdateGraphState(engine, QVA_STATE_STARTING);
    if (speed == engine->currentSpeed.load()) {
      CompCommand(engine->videoRenderer, CMD_PLAY, speed);
      if (SpeedIsNormal(speed)) CompCommand(engine->audioRenderer, CMD_PLAY, speed);
    } else {
      changeSpeed = true;
    }
  }
  // 6. A speed change. A graph IDLE by now is one an end left before the command, unless the
  // source was sent back for a replay: that left the last end's IDLE, so the IDLE came since, from
  // the replayed run's end, handled once the PLAY has ended, or from the last run's, whose streams
  // had ended but whose IDLE was still on its way when the PLAY looked, which the PLAY leaves at
  // step 8. An end's IDLE left before the command is left here, in one step with the look, before
  // the change starts a run (a reverse one plays on from where the stream ended): an end of that
  // run is then a change to IDLE of its own, marked and handled, where IDLE over IDLE went unseen
  // and the PLAY set the graph PLAYING over it. An end that comes from here on keeps it IDLE.
  if (!replayed && changeSpeed) {
    uint32_t idle = QVA_STATE_IDLE;
    if (engine->graphState.compare_exchange_strong(idle, QVA_STATE_STARTING)) {
      GraphStateChanged(engine, QVA_STATE_IDLE, QVA_STATE_STARTING);
    }
  }
  bool endedWhileBusy = false;
  if (changeSpeed) result = ChangeSpeed(engine, state, speed, position, &endedWhileBusy);

  // 7. Keep the speed, or restore it.
  if (result == QVA_SUCCESS) {
    engine->currentSpeed = speed;
    engine->playSpeed = speed;
  } else {
    EngineTrace(engine, kTraceCommands, "QVAengine_Command(Play) Failed(0x%X): Restore CurrentSpeed=0x%X\n", result,
                engine->previousSpeed.load());
    engine->currentSpeed = engine->previousSpeed.load();
  }
  // 8. Synchronisation and the graph state. (A replay first leaves an IDLE that only the last
  // run's late end left: the replayed run has not ended by it.)
  if (replayed) SettleReplay(engine);
  SetSyncEnable(engine, QVA_STATE_PLAYING, engine->currentSpeed.load() != kSpeedFastest ? 1 : 0);
  // (Streams that already ended during the command keep the graph IDLE. An end while the speed
  // change was busy raised no mark of its own: it is handled once the PLAY has ended, as one that
  // came while the PLAY ran.)
  if (endedWhileBusy) {
    engine->endedDuringPlay = 1;
  } else if (((engine->graphState.load() & QVA_STATE_STARTING) != 0 || countsAsPlaying) &&
             engine->endedDuringPlay.load() == 0) {
    UpdateGraphStateUnlessEnded(engine, QVA_STATE_PLAYING);
  }
  engine->busy = 0;
  // A source that refused the replay's seek brings nothing more: the graph set playing would wait
  // for an end that never comes. The stream ends as it had ended before the PLAY.
  if (replayRefused) EndTheStreamARefusedSeekLeftRunOut(engine);
  return result;
}

QVAStatus CommandSeek(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot) {
  uint32_t type = slot->param1 & 0xFFFF;
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Seek) Type=%u\n", type);
  const uint32_t componentTimeout = engine->current.componentTimeout;
  // 1. Seeking must be allowed.
  if (SettingsInForce(engine).canSeek == 0) {
    EngineTrace(engine, kTraceCommands, "QVAengine_Command(Seek) No seek support\n");
    return QVA_ERR_SEEKUNSUPPORTED;
  }
  // 2. Preroll first when nothing runs yet; play resumes after the seek.
  bool resume = false;
  if (engine->componentsStarted.load() == 0 || state == ENGINESTATE_STOPPED || state == ENGINESTATE_CONNECTED) {
    EngineTrace(engine, kTraceCommands, "QVAengine_Command(Seek) Pause for Preroll before seek\n");
    engine->busy = 1;
    const QVAStatus paused = CommandPause(engine, state, slot);
    engine->busy = 0;
    if (paused != QVA_SUCCESS) {
      EngineTrace(engine, kTraceCommands, "QVAengine_Command(Seek) Pause for Preroll failed\n");
      return paused;
    }
    state = ENGINESTATE_PAUSED;
    resume = true;
  }
  if (state == ENGINESTATE_PLAYING) resume = true;
  const bool duringPlay = !(state == ENGINESTATE_PLAYING && SpeedIsReverse(engine->playSpeed.load()));
  if (!duringPlay) EngineTrace(engine, kTraceCommands, "QVAengine_Command(Seek) During TrickMode\n");
  const uint32_t instanceAtStart = LargerRunInstance(engine);

  // 3. Empty the pipeline. The run that played is superseded: an end of it still on its way is
  // not the seek's run's.
  BeginSeek(engine);
  if (duringPlay) EmptyComponents(engine, CMD_STOP, CMD_PAUSE);

  // 4. The seek itself.
  QVAStatus result = QVA_SUCCESS;
  uint32_t seekRunOutputs = 0;  // the renderers awaited for the seek's run
  if (engine->source != nullptr) {
    if (type == kSeekPosition && (SettingsInForce(engine).seekOptions & SEEKOPT_NOABS) != 0) {
      EngineTrace(engine, kTraceCommands, "QVAengine_Command(Seek) SEEK_ABS not allowed, using ABSALIGNED\n");
      type = kSeekPositionAligned;
    }
    if (type != kSeekPosition) LoadIndex(engine, 0);
    engine->emptyRunEnded = 0;
    engine->endedWhileSeeking = 0;
    if (duringPlay) seekRunOutputs = BeginSeekRun(engine);
    if (!duringPlay) BeginTrickSeekRun(engine);
    engine->busy = 1;
    result = CompCommand(engine->source, CMD_SEEK, type, slot->param2, slot->param3, componentTimeout);
    engine->busy = 0;
    if (duringPlay && result != QVA_SUCCESS) ForgetSeekRun(engine);
  }
  // 5. A seek while paused stays paused.
  if (state != ENGINESTATE_PLAYING) {
    UpdateGraphState(engine, QVA_STATE_PAUSED);
    engine->pendingState = ENGINESTATE_PAUSED;
  }
  const EngineSettings& settings = SettingsInForce(engine);
  const bool preroll = settings.prerollEnable != 0 || engine->pendingState.load() == ENGINESTATE_PAUSED;
  // 6. Hold the renderers.
  if (preroll) {
    if (HasVideoStreams(engine)) CompCommand(engine->videoRenderer, CMD_PAUSE);
    if (HasAudioStreams(engine)) CompCommand(engine->audioRenderer, CMD_PAUSE);
  }
  // 7. Start the pipeline again at the current speed.
  const uint32_t speed = engine->currentSpeed.load();
  if (duringPlay) {
    engine->busy = 1;
    CompCommand(engine->source, CMD_PLAY_INDEX, 0);
    if (StreamEnabled(engine, ENGINESTREAM_AUDIO)) CompCommand(engine->audioDecoder, CMD_PLAY, speed);
    if (StreamEnabled(engine, ENGINESTREAM_VIDEO)) CompCommand(engine->videoDecoder, CMD_PLAY, speed);
    if (engine->demux != engine->source) CompCommand(engine->demux, CMD_PLAY, speed);
    QVAStatus sourcePlay = CompCommand(engine->source, CMD_PLAY, speed);
    if (sourcePlay != QVA_SUCCESS && !SpeedIsNormal(speed)) {
      sourcePlay = CompCommand(engine->source, CMD_PLAY, kSpeedNormal);
    }
    // A source that took the seek but refuses to play stays paused: the run the seek awaits never
    // begins. The seek fails, and its stream ends as after a seek the source refused (below).
    if (result == QVA_SUCCESS && engine->source != nullptr && sourcePlay != QVA_SUCCESS) {
      EngineTrace(engine, kTraceCommands, "QVAengine_Command(Seek) Source refused to play: 0x%X\n", sourcePlay);
      result = sourcePlay;
      ForgetSeekRun(engine);
    }
    // An end of the run started here raised no end-of-stream mark while busy: it is marked as one
    // that came while the engine was not playing, and handled once the seek has ended and the
    // engine plays (a seek while paused leaves the graph IDLE, as such an end does).
    if (EndBusyStretch(engine)) engine->endedDuringPlay = 1;
  }
  // 8. Preroll.
  if (preroll) {
    if (StreamEnabled(engine, ENGINESTREAM_VIDEO)) {
      CompCommand(engine->videoRenderer, settings.prerollCommand, 0, 0, 0,
                  StreamRunning(engine, ENGINESTREAM_VIDEO) ? settings.prerollTimeout.load() : 250u);
    }
    if (StreamEnabled(engine, ENGINESTREAM_AUDIO)) {
      CompCommand(engine->audioRenderer, settings.prerollCommand, 0, 0, 0, settings.prerollTimeout);
    }
    // A seek while paused left SEEKING at step 5: a run shown and ended in the preroll has made
    // the graph IDLE since, and it stays so.
    UpdateGraphStateUnlessEnded(engine, QVA_STATE_PAUSED);
  }
  // 9. Resume play. A run that ended once the graph left SEEKING (a short one, shown in the
  // preroll) made the graph IDLE, and it stays so: the end of stream is handled after the seek.
  if (resume) {
    const bool starting = UpdateGraphStateUnlessEnded(engine, QVA_STATE_STARTING);
    if (StreamEnabled(engine, ENGINESTREAM_AUDIO)) CompCommand(engine->audioRenderer, CMD_PLAY, speed);
    if (StreamEnabled(engine, ENGINESTREAM_VIDEO)) CompCommand(engine->videoRenderer, CMD_PLAY, speed);
    SetSyncEnable(engine, QVA_STATE_PLAYING, 1);
    engine->pendingState = ENGINESTATE_PLAYING;
    if (starting) UpdateGraphStateUnlessEnded(engine, QVA_STATE_PLAYING);
  }
  // A seek to the end or past it: the run it started brought nothing and may have ended already.
  // Or its run was shown and ended while the graph was still SEEKING: the renderers awaited since
  // before the source was sought have started and ended since, so the run that ended is the
  // seek's (an end of the run the seek cut short leaves them awaited). A trick-mode seek awaited
  // none: the source's reports since it was sought show whether the run that ended is the seek's.
  if (result == QVA_SUCCESS) {
    EndARunThatBroughtNothing(engine);
    if (seekRunOutputs != 0) EndASeekRunThatEndedWhileSeeking(engine);
    if (!duringPlay && engine->source != nullptr) EndATrickSeekRunThatEndedWhileSeeking(engine);
  } else {
    // A refused seek left the source where it was: a run that had ended brings nothing more, and
    // the graph the seek made play or pause again would wait for an end that never comes.
    EndTheStreamARefusedSeekLeftRunOut(engine);
  }
  // 10. A trick-mode seek waits for the old streams to end or a new run to begin.
  if (!duringPlay && result == QVA_SUCCESS) {
    WaitForEOS(engine, kOutputStreams, instanceAtStart, 4000);
  }
  return result;
}
