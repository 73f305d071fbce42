// The command handlers of the state machine that do not move the stream (connect, disconnect,
// pause, step, stop, flush, the error cell) and the graph-state tracker that turns an end of
// stream into automatic flush, stop and loop commands.
#include <cstring>

#include "engine/catalogue/component_loader.h"
#include "engine/graph/component_graph.h"
#include "engine/playback/debug_command.h"
#include "engine/playback/engine_record.h"
#include "engine/seekindex/index_builders.h"
#include "engine/text/code_names.h"

namespace {

// INIT, STOPPING, STOPPED, DESTROYING: an error in the disconnected state leaves these alone.
constexpr uint32_t kErrorKeepsStates = QVA_STATE_INIT | QVA_STATE_STOPPING | QVA_STATE_STOPPED | QVA_STATE_DESTROYING;

const char* StateName(uint32_t state) { return QVALookupText(kQVAStateTexts, state); }

// Queues an automatic command from the state machine, which never waits for its own queue (a
// full queue keeps the command aside until a slot is free).
QVAStatus QueueAutomatic(QVAEngine* engine, uint32_t command, uint32_t param1, uint32_t* placedAhead) {
  const QVAStatus status = EngineQueueAutomatic(engine, command, param1, placedAhead);
  if (status != QVA_SUCCESS) {
    EngineTrace(engine, kTraceError, "QVAengine_UpdateGraphState(IDLE) automatic command 0x%X not queued: 0x%X\n",
                command, status);
  }
  return status;
}

// Ends the components a stop left running (the video renderer), so that no worker reports into
// the roles that the disconnect clears.
void EndStillRunning(QVAEngine* engine) {
  for (ComponentInstance* component : {engine->videoRenderer, engine->audioRenderer, engine->videoDecoder,
                                       engine->audioDecoder, engine->demux}) {
    if (component != nullptr && CompStateOf(component) != QVA_STATE_NONE) comp::End(component);
  }
}

// Removes a role's component from the graph and unloads it.
void ReleaseRole(QVAEngine* engine, ComponentInstance*& role, const char* trace) {
  if (role == nullptr) return;
  EngineTrace(engine, kTraceCommands, "%s", trace);
  if (engine->graph != nullptr) QVAgraph_RemoveComp(engine->graph, role);
  CompUnload(role);
  role = nullptr;
}

}  // namespace

QVAStatus CompCommand(ComponentInstance* component, uint32_t command, uint32_t param1, uint32_t param2,
                      uint32_t param3, uint32_t timeoutMs) {
  if (component == nullptr || component->methods.QVAComp_SendCommand == nullptr) return QVA_ERR_UNSUPPORTED;
  return component->methods.QVAComp_SendCommand(component, command, param1, param2, param3, 0, timeoutMs);
}

uint32_t CompStateOf(ComponentInstance* component) {
  uint32_t state = QVA_STATE_NONE;
  if (component != nullptr && component->methods.QVAComp_GetState != nullptr) {
    component->methods.QVAComp_GetState(component, &state);
  }
  return state;
}

QVAStatus SM_Error(QVAEngine* engine, uint32_t, EngineCommandSlot*) {
  EngineTrace(engine, kTraceCommands, "SM_Error()\n");
  // The graph is read under a use of the roles: a connect on the application's thread sets it
  // inside a role change, and a graph still being built counts as none.
  bool hasGraph = false;
  {
    const RoleUse use(engine);
    hasGraph = use.held() && engine->graph != nullptr;
  }
  const QVAStatus result = hasGraph ? QVA_ERR_WRONGSTATE : QVA_ERR_NOTOPEN;
  if ((engine->graphState.load() & kErrorKeepsStates) == 0) UpdateGraphState(engine, QVA_STATE_IDLE);
  return result;
}

QVAStatus CommandConnect(QVAEngine* engine, uint32_t, EngineCommandSlot*) {
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Connect)\n");
  engine->busy = 1;
  engine->playSpeed = kSpeedNormal;
  engine->connected = 1;  // the current settings are in force from here
  if ((engine->current.indexOptions & kIndexLoadOnOpen) != 0) LoadIndex(engine, 0);
  ApplySettings(engine);
  engine->busy = 0;
  UpdateGraphState(engine, QVA_STATE_STOPPED);
  return QVA_SUCCESS;
}

QVAStatus CommandDisconnect(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot) {
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Disconnect) LeaveReader=%u\n", slot->param1);
  if (engine->connected.load() != 0) {
    engine->busy = 1;
    if (state == ENGINESTATE_PLAYING || state == ENGINESTATE_PAUSED || state == ENGINESTATE_STOPPED) {
      StopComponents(engine, kStopAll);
      if (engine->demux != nullptr && engine->demux == engine->source) {
        EngineTrace(engine, kTraceCommands, "QVAengine_Command(Disconnect) End Demux\n");
        comp::End(engine->demux);
      }
    }
    EndStillRunning(engine);
    // Every component has ended; calls from other threads that still use one finish before any
    // is released, and calls made from here on find no graph.
    RoleChange change(engine);
    if (engine->demux != nullptr && engine->demux != engine->reader) {
      if (engine->source == engine->demux) engine->source = nullptr;
      ReleaseRole(engine, engine->demux, "QVAengine_Command(Disconnect) Release Demux\n");
    }
    ReleaseRole(engine, engine->videoDecoder, "QVAengine_Command(Disconnect) Release VDec\n");
    ReleaseRole(engine, engine->audioDecoder, "QVAengine_Command(Disconnect) Release ADec\n");
    ReleaseRole(engine, engine->audioRenderer, "QVAengine_Command(Disconnect) Release ARend\n");
    ReleaseRole(engine, engine->videoRenderer, "QVAengine_Command(Disconnect) Release VRend\n");
    UnloadReader(engine);
    engine->source = nullptr;
    FreeIndex(engine);
    if (engine->graph != nullptr) QVAgraph_Release(engine->graph, 1);
    engine->graph = nullptr;
    // The encoders have no release step of their own: they went with the graph.
    engine->audioEncoder = nullptr;
    engine->videoEncoder = nullptr;
    // The stream's records go whole, not only their size words: the media type queries answer
    // from them, so a closed stream's types would still be answered (or fill in for a graph
    // connected next from a text, which learns no audio or video type of its own).
    ForgetStreamRecords(engine);
    engine->solution[0] = '\0';
    engine->componentsStarted = 0;
    engine->connected = 0;
    change.Finish();
    ResetStreams(engine, true);
    engine->busy = 0;
  }
  UpdateGraphState(engine, QVA_STATE_NONE);
  return QVA_SUCCESS;
}

QVAStatus CommandStop(QVAEngine* engine, uint32_t, EngineCommandSlot* slot) {
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Stop) Mask=0x%X\n", slot->param1);
  UpdateGraphState(engine, QVA_STATE_STOPPING);
  RunSettingsHook(engine, kHookStop);
  engine->busy = 1;
  StopComponents(engine, slot->param1 != 0 ? slot->param1 : kStopKeepSource);
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Stop) Seek(0) Reader\n");
  CompCommand(engine->source, CMD_SEEK, kSeekPosition, 0, 0, 0);
  ResetStreams(engine, false);
  engine->busy = 0;
  UpdateGraphState(engine, QVA_STATE_STOPPED);
  return QVA_SUCCESS;
}

QVAStatus CommandFlush(QVAEngine* engine, uint32_t, EngineCommandSlot* slot) {
  if (engine->graphState.load() != QVA_STATE_NONE) {
    EngineTrace(engine, kTraceCommands, "QVAengine_Command(Flush) Wait for IDLE\n");
    // The caller's time-out; the automatic flush (and any other queued without waiting) carries
    // none and waits the end-of-stream flush time-out of the settings.
    const uint32_t timeout = slot->timeout != 0 ? slot->timeout : SettingsInForce(engine).eosFlushTimeout.load();
    if (QVAengine_WaitForState(engine->handle, QVA_STATE_IDLE | QVA_STATE_STOPPED, timeout) == QVA_ERR_TIMEOUT) {
      return QVA_ERR_TIMEOUT;
    }
  }
  CompCommand(engine->audioRenderer, CMD_FLUSH);
  CompCommand(engine->videoRenderer, CMD_FLUSH);
  return QVA_SUCCESS;
}

QVAStatus CommandPause(QVAEngine* engine, uint32_t state, EngineCommandSlot*) {
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Pause)\n");
  UpdateGraphState(engine, QVA_STATE_PAUSING);
  QVAStatus result = QVA_SUCCESS;
  if (engine->componentsStarted.load() == 0 || state == ENGINESTATE_STOPPED || state == ENGINESTATE_CONNECTED ||
      (engine->audioRenderer != nullptr && engine->playSpeed.load() != kSpeedNormal)) {
    // A prerolled start.
    StreamMediaType stream{};
    stream.size = sizeof stream;
    GetStreamMediaType(engine, RolesOf(engine), &stream);
    result = StartComponents(engine, kSpeedNormal, 1, stream.currentPosition);
    if (result == QVA_SUCCESS) {
      engine->previousSpeed = kSpeedNormal;
      engine->currentSpeed = kSpeedNormal;
      engine->playSpeed = kSpeedNormal;
    }
  } else {
    const uint32_t componentTimeout = engine->current.componentTimeout;
    QVAStatus videoPause = QVA_ERR_UNSUPPORTED;
    bool videoSent = false;
    if (StreamEnabled(engine, ENGINESTREAM_VIDEO)) {
      videoSent = true;
      videoPause = CompCommand(engine->videoRenderer, CMD_PAUSE, 0, 0, 0,
                               StreamRunning(engine, ENGINESTREAM_VIDEO) ? componentTimeout : 250);
    }
    if (StreamEnabled(engine, ENGINESTREAM_AUDIO)) {
      CompCommand(engine->audioRenderer, CMD_PAUSE, 0, 0, 0, !videoSent || videoPause != QVA_SUCCESS ? 2000 : 250);
    }
  }
  UpdateGraphState(engine, QVA_STATE_PAUSED);
  return result;
}

QVAStatus CommandStep(QVAEngine* engine, uint32_t, EngineCommandSlot* slot) {
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Step) Count=%u\n", slot->param1);
  if (engine->componentsStarted.load() == 0) return QVA_ERR_WRONGSTATE;
  if (!StreamEnabled(engine, ENGINESTREAM_VIDEO)) return QVA_ERR_UNSUPPORTED;
  UpdateGraphState(engine, QVA_STATE_PAUSING);
  const QVAStatus result =
      CompCommand(engine->videoRenderer, CMD_STEP, slot->param1, 0, 0,
                  StreamRunning(engine, ENGINESTREAM_VIDEO) ? engine->current.componentTimeout.load() : 250u);
  UpdateGraphState(engine, QVA_STATE_PAUSED);
  return result;
}

namespace {

// Steps 1-3 of a change of the graph state: the trace, the continuous listing and the
// application's event.
void AnnounceGraphState(QVAEngine* engine, uint32_t oldState, uint32_t newState) {
  if (newState == QVA_STATE_PLAYING) engine->graphPlayingSinceMs = SteadyMs();
  EngineTrace(engine, kTraceGraphState, "QVAengine_UpdateGraphState() 0x%04X(%s)->0x%04X(%s)\n", oldState,
              StateName(oldState), newState, StateName(newState));
  // 2. The continuous listing.
  RunContinuousListing(engine);
  // 3. Tell the application.
  const EngineCallbacks app = AppCallbacks(engine);
  if (app.onEvent != nullptr) {
    EngineEventRecord record{};
    record.flags = ENGINEEVENT_FLAG_STATE;
    record.engine = engine->handle;
    record.user = app.user;
    record.newState = newState;
    record.oldState = oldState;
    record.runInstance = LargerRunInstance(engine);
    app.onEvent(PROGRESS_ENGINE, &record);
  }
}

// 4. An end of stream during play (not a handler emptying or stopping components). An end
// while a handler is busy is marked on the busy word, in one step with the look, for a handler
// whose own run may end meanwhile (a speed change): the handler takes the mark as it ends its
// busy stretch, or the end saw none and is handled here. A component's end (`replaysAtEnd`, see
// replaysBegun) is marked under the stream lock, in one step with the look at the replays: a
// replay that began before the mark clears it, one that began before the look makes it an end
// of the superseded run, which is not marked.
void MarkEndOfStream(QVAEngine* engine, const uint32_t* replaysAtEnd) {
  std::unique_lock<std::mutex> hold(engine->streamLock, std::defer_lock);
  if (replaysAtEnd != nullptr) {
    hold.lock();
    if (*replaysAtEnd != engine->replaysBegun) {
      EngineTrace(engine, kTraceStates, "_StreamEnd() End of a run a replay superseded: not handled\n");
      return;
    }
  }
  uint32_t busy = engine->busy.load();
  while (busy != 0) {
    if (engine->busy.compare_exchange_weak(busy, busy | kEndedWhileBusy)) return;
  }
  if (engine->engineState.load() != ENGINESTATE_PLAYING) {
    engine->endedDuringPlay = 1;
    // The state machine may have made the engine play meanwhile without seeing the mark.
    if (engine->engineState.load() != ENGINESTATE_PLAYING || engine->endedDuringPlay.exchange(0) == 0) return;
  }
  if (OnStateMachineThread(engine)) {
    if (hold.owns_lock()) hold.unlock();
    HandleEndOfStream(engine);
    return;
  }
  // Another thread reported it, most often a component's worker. It must not queue the end's
  // commands or run the loop hook itself: a full queue or a hook's command would make it wait
  // for the state machine, which may be ending this very component and waiting for its thread.
  // (The mark is set before the queue lock is taken to wake the state machine, which looks at it
  // under that lock: it wakes.)
  engine->endOfStreamDue = 1;
  if (hold.owns_lock()) hold.unlock();
  std::lock_guard<std::mutex> queue(engine->queueLock);
  engine->commandReady.notify_one();
}

// The graph IDLE: every stream ended. Under the stream lock, so that a replay's PLAY tells the
// ends of the run it superseded from its own (see replaysBegun).
void ChangeToIdle(QVAEngine* engine, const uint32_t* replaysAtEnd) {
  uint32_t oldState = QVA_STATE_IDLE;
  bool overSupersededIdle = false;
  {
    std::lock_guard<std::mutex> hold(engine->streamLock);
    if (replaysAtEnd != nullptr && *replaysAtEnd != engine->replaysBegun) {
      if (engine->replaysSettled == engine->replaysBegun) {
        EngineTrace(engine, kTraceStates,
                    "_StreamEnd() End of a run a replay or a seek superseded: the new run plays on\n");
        return;
      }
      oldState = engine->graphState.exchange(QVA_STATE_IDLE);
      if (oldState != QVA_STATE_IDLE) engine->supersededIdle = true;
    } else {
      oldState = engine->graphState.exchange(QVA_STATE_IDLE);
      overSupersededIdle = oldState == QVA_STATE_IDLE && engine->supersededIdle;
      engine->supersededIdle = false;
    }
  }
  if (oldState != QVA_STATE_IDLE) {
    AnnounceGraphState(engine, oldState, QVA_STATE_IDLE);
  } else if (!overSupersededIdle) {
    return;  // IDLE over an end's IDLE changes nothing
  }
  // (IDLE over the IDLE a superseded run's end left is this end's own change.)
  MarkEndOfStream(engine, replaysAtEnd);
}

}  // namespace

void UpdateGraphState(QVAEngine* engine, uint32_t newState) {
  if (newState == QVA_STATE_IDLE) {
    ChangeToIdle(engine, nullptr);
    return;
  }
  // 1. Record the change.
  const uint32_t oldState = engine->graphState.exchange(newState);
  GraphStateChanged(engine, oldState, newState);
}

void UpdateGraphStateAtEnd(QVAEngine* engine, uint32_t replaysAtEnd) { ChangeToIdle(engine, &replaysAtEnd); }

bool UpdateGraphStateUnlessEnded(QVAEngine* engine, uint32_t newState) {
  uint32_t oldState = engine->graphState.load();
  do {
    if (oldState == QVA_STATE_IDLE) return false;
  } while (!engine->graphState.compare_exchange_weak(oldState, newState));
  GraphStateChanged(engine, oldState, newState);
  return true;
}

void GraphStateChanged(QVAEngine* engine, uint32_t oldState, uint32_t newState) {
  if (oldState == newState) return;
  AnnounceGraphState(engine, oldState, newState);
  if (newState == QVA_STATE_IDLE) MarkEndOfStream(engine, nullptr);
}

void BeginReplay(QVAEngine* engine) {
  std::lock_guard<std::mutex> hold(engine->streamLock);
  engine->replaysBegun += 1;
  engine->supersededIdle = false;
  engine->endedDuringPlay = 0;
  engine->endOfStreamDue = 0;
}

void BeginSeek(QVAEngine* engine) {
  uint32_t oldState = QVA_STATE_SEEKING;
  {
    // In one step with the change to SEEKING: an end counted before it, whose IDLE lands once the
    // seek has begun, finds the run it ended superseded; one counted after sees SEEKING.
    std::lock_guard<std::mutex> hold(engine->streamLock);
    engine->replaysBegun += 1;
    engine->replaysSettled = engine->replaysBegun;
    oldState = engine->graphState.exchange(QVA_STATE_SEEKING);
  }
  GraphStateChanged(engine, oldState, QVA_STATE_SEEKING);
}

void SettleReplay(QVAEngine* engine) {
  bool leave = false;
  {
    std::lock_guard<std::mutex> hold(engine->streamLock);
    engine->replaysSettled = engine->replaysBegun;
    uint32_t idle = QVA_STATE_IDLE;
    leave = engine->supersededIdle && engine->graphState.compare_exchange_strong(idle, QVA_STATE_STARTING);
    engine->supersededIdle = false;
  }
  if (!leave) return;
  EngineTrace(engine, kTraceCommands, "QVAengine_Command(Play) Replay: leaving the superseded run's IDLE\n");
  GraphStateChanged(engine, QVA_STATE_IDLE, QVA_STATE_STARTING);
}

void HandleDueEndOfStream(QVAEngine* engine) {
  if (engine->endOfStreamDue.exchange(0) == 0) return;
  // A command run since the report may have stopped, paused, sought or restarted the streams.
  if (engine->engineState.load() == ENGINESTATE_PLAYING && engine->graphState.load() == QVA_STATE_IDLE) {
    HandleEndOfStream(engine);
  }
}

void HandleEndOfStream(QVAEngine* engine) {
  EngineSettings& settings = SettingsInForce(engine);
  const uint32_t loopOptions = LoopOptions(settings);
  // The end's commands run before any the application queued while the end waited to be handled.
  uint32_t placedAhead = 0;
  if ((settings.eosOptions & EOSOPT_FLUSH) != 0) {
    EngineTrace(engine, kTraceCommands, "QVAengine_UpdateGraphState(IDLE) EOS: Queue CMD_FLUSH\n");
    QueueAutomatic(engine, CMD_FLUSH, 0, &placedAhead);
  }
  if ((loopOptions & LOOPOPT_ON) != 0 && (loopOptions & LOOPOPT_NOSUPPORT) == 0) {
    // The source loops by itself, unless it refused the switch.
    if ((loopOptions & LOOPOPT_LOOPSOURCE) != 0 && engine->sourceLoops.load() != 0) return;
    if (EngineCommandPending(engine, CMD_PLAY | CMD_STOP) != 0) {
      EngineTrace(engine, kTraceCommands, "QVAengine_UpdateGraphState(IDLE) Looping: CMD_PLAY Already Queued\n");
      return;
    }
    if ((loopOptions & LOOPOPT_STOPFIRST) != 0) {
      EngineTrace(engine, kTraceCommands, "QVAengine_UpdateGraphState(IDLE) Looping: Queue CMD_STOP (leave VRend)\n");
      QueueAutomatic(engine, CMD_STOP, kStopLeaveVideoRenderer, &placedAhead);
    }
    EngineTrace(engine, kTraceCommands, "QVAengine_UpdateGraphState(IDLE) Looping: Queue CMD_PLAY\n");
    // The loop hook runs as this PLAY starts: the commands it queues then find room behind the
    // PLAY instead of taking the PLAY's slot.
    if (QueueAutomatic(engine, CMD_PLAY, engine->playSpeed.load(), &placedAhead) == QVA_SUCCESS) engine->loopHookDue = 1;
  } else if ((settings.eosOptions & EOSOPT_STOP) != 0) {
    EngineTrace(engine, kTraceCommands, "QVAengine_UpdateGraphState(IDLE) EOS: Queue CMD_STOP (leave VRend)\n");
    QueueAutomatic(engine, CMD_STOP, kStopLeaveVideoRenderer, &placedAhead);
  }
}
