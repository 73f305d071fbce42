// The playback engine object: creation with its defaults and state-machine thread, release,
// the version record, the state queries and the small keyed store.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/playback/engine_config.h"
#include "engine/playback/engine_record.h"
#include "engine/playback/playback_test_hooks.h"
#include "engine/seekindex/index_builders.h"
#include "engine/text/engine_trace.h"

namespace {

std::atomic<QVAHandle> g_currentEngine{nullptr};

constexpr const char* kDefaultConfigFile = "\\qvaengine.cfg";

constexpr EngineVersion kVersion = {
    .size = sizeof(EngineVersion),
    .major = 4,
    .minor = 0,
    .build = 1,
    .buildDate = 0x09021601,
    .typesVersion = 4,
    .parameterVersion = 3,
    .interfaceVersion = QVA_INTERFACE_VERSION,
    .buildFlags = 0,
    .reserved36 = 0,
    .name = "QVA Engine",
    .description = "QVA Engine: Component-based streaming engine",
    .rights = "Written for the ORX encoding system.",
};

uint32_t StateMachineThread(QVAHandle thread, void* argument);

}  // namespace

QVAEngine* EngineFromHandle(QVAHandle handle) {
  // A released engine's block went back to the heap: the allocator's registry, which never reads
  // it, says so before its type word is read.
  if (handle == nullptr || QVACheckMem(handle) != QVA_MEM_LIVE) return nullptr;
  return static_cast<QVAEngine*>(QVAGetTypedHandle(handle, QVA_HANDLE_PLAYBACK));
}

EngineSettings& SettingsInForce(QVAEngine* engine) {
  return engine->connected.load() != 0 ? engine->current : engine->base;
}

QVAHandle EngineCurrentHandle() { return g_currentEngine.load(); }

void EngineTrace(QVAEngine* engine, uint32_t level, const char* format, ...) {
  EngineTraceSource source{};
  if (engine != nullptr) {
    source.traceMask = engine->current.debugMask.load();  // debug commands change it
    source.creationTime = engine->creationTime;
  }
  char line[kEngineTraceLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  QVAengine_Trace(engine != nullptr ? &source : nullptr, level, "%s", line);
}

void SetDefaultSettings(QVAEngine* engine) {
  EngineSettings& s = engine->base;
  s = EngineSettings{};
  s.debugMask = 0;
  s.priorityEngine = 11;
  s.priorityReader = 14;
  s.priorityDemux = 14;
  s.priorityAudioDecoder = 14;
  s.priorityVideoDecoder = 14;
  s.priorityAudioRenderer = 14;
  s.priorityVideoRenderer = 12;
  s.prerollEnable = 1;
  s.prerollLength = 0;
  s.prerollCommand = CMD_STEP;
  s.prerollTimeout = 500;
  s.canSeek = 1;
  s.canReverse = 0;
  s.loopOptions = LOOPOPT_STOPFIRST;
  s.seekOptions = SEEKOPT_NOABS;
  s.eosOptions = EOSOPT_FLUSH;
  s.trickOptions = TRICKOPT_LOWBUF;
  s.trickIndexRate = 0;
  s.indexOptions = kIndexBuild | kIndexFast | kIndexLoadOnOpen | kIndexNoSave;
  s.syncOptions = SYNCOPT_ENABLED;
  s.skippingThresholdGiven = 0;
  s.skippingThreshold = 300;
  s.syncAdjust = 0;
  s.maxWidth = 1920;
  s.maxHeight = 1080;
  s.maxVideoPixels = 0;
  s.componentTimeout = 4000;
  s.eosFlushTimeout = 4000;
  s.audioEnable = 1;
  s.videoEnable = 1;
  for (EngineHookText& hook : s.hooks) {
    hook.text[0] = '\0';
    hook.number = kHookNumberNone;
  }
  engine->current = engine->base;
}

void ResetStreams(QVAEngine* engine, bool full) {
  for (EngineStream& stream : engine->streams) {
    if (full) {
      stream.runInstance = 0;
      stream.streamCount = 0xFFFFFFFFu;
    }
    stream.lastTime = 0;
    stream.timeKnown = 0;
    stream.upstreamTime = 0;
    stream.bufferUsed = 0;
    stream.bufferAvailable = 0;
    stream.buffersUsed = 0;
  }
  if (full) {
    engine->runningStreams = 0;
    engine->enabledStreams = 0;
  }
  // A stop or a disconnect ends the stream: nothing is awaited any more.
  std::lock_guard<std::mutex> hold(engine->streamLock);
  engine->outputsAwaited = 0;
  engine->outputsEndedInRun = 0;
  engine->seekRunOutputs = 0;
  engine->sourceRunDue = false;
}

uint32_t LargerRunInstance(QVAEngine* engine) {
  const uint32_t audio = engine->streams[kStreamAudio].runInstance.load();
  const uint32_t video = engine->streams[kStreamVideo].runInstance.load();
  return audio > video ? audio : video;
}

QVAStatus QVAengine_Create(QVAHandle* outHandle) {
  EngineTrace(nullptr, kTraceCalls, "QVAengine_Create() enter\n");
  if (outHandle == nullptr) return QVA_ERR_BADARG;
  QVAHandle handle = QVAAllocHandle(QVA_HANDLE_PLAYBACK, nullptr, sizeof(QVAEngine));
  if (handle == nullptr) return QVA_ERR_NOMEMORY;
  // 1. A fresh engine with its defaults.
  auto* engine = new (QVAHandleData(handle, nullptr)) QVAEngine{};
  engine->creationTime = QVAGetTime();
  engine->playSpeed = kSpeedNormal;
  ResetStreams(engine, true);
  SetDefaultSettings(engine);
  engine->engineState = ENGINESTATE_DISCONNECTED;
  engine->init = 1;

  // 2. The default configuration file; a missing one leaves the defaults.
  EngineTrace(engine, kTraceCalls, "QVAengine_Create() load default config file\n");
  QVAengine_LoadConfig(handle, kDefaultConfigFile);

  // 3. The state-machine thread, at the engine priority (a refused priority is ignored).
  QVAStatus status = QVA_SUCCESS;
  engine->smThread = QVACreateThread(StateMachineThread, handle, 0);
  if (engine->smThread != nullptr) {
    QVASetThreadPriority(engine->smThread, static_cast<int32_t>(engine->current.priorityEngine));
    engine->smThreadRunning = 1;
    if (QVAStartThread(engine->smThread) != QVA_SUCCESS) {
      engine->smThreadRunning = 0;
      QVADestroyThread(engine->smThread, 0);
      engine->smThread = nullptr;
    }
  }
  if (engine->smThread == nullptr) {
    EngineTrace(engine, kTraceError, "QVAengine_Create() ThreadCreate(SM) failed\n");
    status = QVA_ERR_EXECUTION;
  }

  // 4. Ready.
  engine->handle = handle;
  EngineTrace(engine, kTraceCalls, "QVAengine_Create() handle initialized\n");
  if (engine->onCreate[0] != '\0') RunHook(engine, engine->onCreate, kHookNumberNone);
  *outHandle = handle;
  g_currentEngine = handle;
  EngineTrace(engine, kTraceCalls, "QVAengine_Create() done: eResult=0x%08X\n", status);
  return status;
}

QVAStatus QVAengine_Release(QVAHandle handle) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  EngineTrace(engine, kTraceCalls, "QVAengine_Release() enter\n");
  // A component's callback cannot release the engine: the disconnect ends that component and
  // waits for the very thread the callback runs on, and the record would be freed under it.
  if (InComponentCallback(engine)) {
    EngineTrace(engine, kTraceError, "QVAengine_Release() busy: called by a component's callback\n");
    return QVA_ERR_BUSY;
  }
  // Nor can the state-machine thread (an application callback of a state or command event, a
  // hook): the release stops that thread and waits for it to end.
  if (OnStateMachineThread(engine)) {
    EngineTrace(engine, kTraceError, "QVAengine_Release() busy: called on the state-machine thread\n");
    return QVA_ERR_BUSY;
  }
  // 1. A connect under way finishes first.
  while (engine->connectBusy.load() != 0) QVASleep(200);
  // 2. Take the graph down.
  QVAengine_Disconnect(handle, 0);
  if (engine->onRelease[0] != '\0') RunHook(engine, engine->onRelease, kHookNumberNone);
  // A graph a hook connected after that (the release hook's, or a post-disconnect hook's
  // "open") goes too, running no hook again: nothing the engine loaded may outlive it.
  if (engine->graph != nullptr || engine->reader != nullptr) {
    EngineTrace(engine, kTraceCalls, "QVAengine_Release() a hook connected a graph: disconnecting it\n");
    QVAengine_SendCommand(handle, CMD_DISCONNECT, 0, 0, 0, 0, QVA_INFINITE);
  }
  // 3. Stop the state-machine thread.
  engine->init = 0;
  if (engine->smThread != nullptr) {
    EngineTrace(engine, kTraceCalls, "QVAengine_Release() Shutting down StateMachine\n");
    {
      std::lock_guard<std::mutex> hold(engine->queueLock);
      engine->commandReady.notify_all();
    }
    EngineTrace(engine, kTraceCalls, "QVAengine_Release() DestroyThread(hStateMCThread)\n");
    QVADestroyThread(engine->smThread, 1);
    engine->smThread = nullptr;
    engine->smThreadRunning = 0;
  }
  FreeIndex(engine);
  // 4. Free the handle.
  EngineTrace(engine, kTraceCalls, "QVAengine_Release() QVAReleaseHandle\n");
  QVAHandle expected = handle;
  g_currentEngine.compare_exchange_strong(expected, nullptr);
  engine->~QVAEngine();
  QVAReleaseHandle(handle);
  EngineTrace(nullptr, kTraceCalls, "QVAengine_Release() done: eResult=0x%08X\n", QVA_SUCCESS);
  return QVA_SUCCESS;
}

QVAStatus QVAengine_GetVersion(EngineVersion* record) {
  if (record == nullptr) return QVA_ERR_BADARG;
  const uint32_t asked = record->size;
  const size_t bytes = asked == 0 || asked >= sizeof kVersion ? sizeof kVersion : asked;
  std::memcpy(record, &kVersion, bytes);
  return QVA_SUCCESS;
}

QVAStatus QVAengine_GetState(QVAHandle handle, uint32_t* outGraphState, uint32_t* outRunInstance) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (outGraphState != nullptr) *outGraphState = engine->graphState.load();
  if (outRunInstance != nullptr) *outRunInstance = LargerRunInstance(engine);
  return QVA_SUCCESS;
}

QVAStatus QVAengine_WaitForState(QVAHandle handle, uint32_t stateMask, uint32_t timeoutMs) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  EngineTrace(engine, kTraceCalls, "QVAengine_WaitForState(0x%04X)\n", stateMask);
  uint32_t waited = 0;
  for (;;) {
    if ((engine->graphState.load() & stateMask) != 0) return QVA_SUCCESS;
    if (timeoutMs != QVA_INFINITE && waited >= timeoutMs) return QVA_ERR_TIMEOUT;
    // Every 100 ms, and never longer than the time-out asks for.
    const uint32_t step = timeoutMs == QVA_INFINITE ? 100 : std::min<uint32_t>(100, timeoutMs - waited);
    QVASleep(step);
    waited += step;
  }
}

QVAStatus QVAengine_SetCallbacks(QVAHandle handle, QVAEngineErrorFn errorCallback, QVAEngineEventFn eventCallback,
                                 uint32_t user) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  {
    const std::lock_guard<std::mutex> hold(engine->callbackLock);
    engine->callbacks = {.onError = errorCallback, .onEvent = eventCallback, .user = user};
  }
  // A graph that a connect is building gets its callbacks from the connect.
  const RoleUse use(engine);
  if (use.held() && engine->graph != nullptr) SetComponentCallbacks(engine);
  return QVA_SUCCESS;
}

QVAStatus QVAengine_SetKeyedValue(QVAHandle handle, uint32_t key, uint32_t value1, uint32_t value2, uint32_t value3) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  const std::lock_guard<std::mutex> hold(engine->keyedLock);
  EngineKeyedEntry* target = nullptr;
  for (EngineKeyedEntry& entry : engine->keyed) {
    if (entry.used != 0 && entry.key == key) {
      target = &entry;
      break;
    }
  }
  if (target == nullptr) {
    for (EngineKeyedEntry& entry : engine->keyed) {
      if (entry.used == 0) {
        target = &entry;
        break;
      }
    }
  }
  if (target == nullptr) return QVA_ERR_NOMEMORY;
  target->key = key;
  target->values[0] = value1;
  target->values[1] = value2;
  target->values[2] = value3;
  target->used = value1 != 0 ? 1 : 0;
  return QVA_SUCCESS;
}

QVAStatus QVAengine_GetKeyedValue(QVAHandle handle, uint32_t key, uint32_t* outValue1, uint32_t* outValue2,
                                  uint32_t* outValue3) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (outValue1 == nullptr) return QVA_ERR_BADARG;
  const std::lock_guard<std::mutex> hold(engine->keyedLock);
  for (const EngineKeyedEntry& entry : engine->keyed) {
    if (entry.used == 0 || entry.key != key) continue;
    *outValue1 = entry.values[0];
    if (outValue2 != nullptr) *outValue2 = entry.values[1];
    if (outValue3 != nullptr) *outValue3 = entry.values[2];
    return QVA_SUCCESS;
  }
  return QVA_ERR_NOTFOUND;
}

QVAStatus QVAengine_Reserved1(QVAHandle handle) {
  if (EngineFromHandle(handle) == nullptr) return QVA_ERR_BADHANDLE;
  return QVA_ERR_UNSUPPORTED;
}

QVAStatus QVAengine_Reserved2() { return QVA_ERR_UNSUPPORTED; }

namespace {

// Where a command's started and ended events go: to the event callback that was in force when it
// was queued, the one its user word was set with (or given for), though the application changed
// its callbacks since; the callback in force now takes it when none was. None once the
// application has cleared its event callback.
QVAEngineEventFn CommandEventCallback(QVAEngine* engine, QVAEngineEventFn queuedWith) {
  const QVAEngineEventFn now = AppCallbacks(engine).onEvent;
  if (now == nullptr) return nullptr;
  return queuedWith != nullptr ? queuedWith : now;
}

// The state-machine thread: executes the queued commands one at a time, oldest first.
uint32_t StateMachineThread(QVAHandle, void* argument) {
  QVAEngine* engine = EngineFromHandle(static_cast<QVAHandle>(argument));
  if (engine == nullptr) return 0;
  EngineEventRecord record{};
  engine->smThreadId = std::this_thread::get_id();
  while (engine->init.load() != 0) {
    // 1-2. The oldest slot, once there is one.
    EngineCommandSlot* slot = nullptr;
    QVAEngineEventFn queuedWith = nullptr;
    bool postDisconnectHook = false;
    {
      std::unique_lock<std::mutex> hold(engine->queueLock);
      const auto woken = [engine] {
        return engine->init.load() == 0 || engine->commandCount > 0 || engine->endOfStreamDue.load() != 0;
      };
      // While renderers are awaited the wait looks at the clock now and then.
      if (engine->outputsWatched.load() != 0) {
        engine->commandReady.wait_for(hold, std::chrono::milliseconds(50), woken);
      } else {
        engine->commandReady.wait(hold, [engine, &woken] { return woken() || engine->outputsWatched.load() != 0; });
      }
      if (engine->init.load() == 0) {
        EngineTrace(engine, kTraceCalls, "QVAengine:StateMachineThread() Exiting: !bInit\n");
        break;
      }
      if (engine->commandCount > 0) {
        slot = &engine->slots[engine->oldestSlot];
        queuedWith = engine->slotEventCallback[engine->oldestSlot];
        postDisconnectHook = engine->slotPostDisconnectHook[engine->oldestSlot];
        slot->state = kSlotRunning;
        engine->lastResult = 0;
      }
    }
    // An end of stream reported while no command was queued, or a wait for renderers that
    // played out.
    if (slot == nullptr) {
      EndOutputWaitThatPlayedOut(engine);
      HandleDueEndOfStream(engine);
      continue;
    }
    const EngineCommandSlot running = *slot;
    // 3. Command started.
    QVAEngineEventFn callback = CommandEventCallback(engine, queuedWith);
    if (callback != nullptr && running.command != 0) {
      record.flags = ENGINEEVENT_FLAG_COMMAND_STARTED;
      record.engine = engine->handle;
      record.user = running.user;
      record.command = running.command;
      record.runInstance = LargerRunInstance(engine);
      callback(PROGRESS_ENGINE, &record);
    }
    // 4-5. The transition; the looping PLAY runs the loop hook first.
    if (running.command == CMD_PLAY && engine->loopHookDue.exchange(0) != 0) RunSettingsHook(engine, kHookLoop);
    EngineCommandSlot work = running;
    const bool wasConnected = engine->engineState.load() != ENGINESTATE_DISCONNECTED;
    const QVAStatus result = EngineRunCommand(engine, &work);
    // 6. The slot is free.
    {
      std::lock_guard<std::mutex> hold(engine->queueLock);
      slot->state = kSlotDone;
      engine->oldestSlot = (engine->oldestSlot + 1) % kEngineCommandSlots;
      engine->commandCount -= 1;
      engine->slotsFreed += 1;
      engine->lastResult = result;
      const uint32_t freed = static_cast<uint32_t>(slot - engine->slots);
      if (engine->slotResult[freed] != nullptr) *engine->slotResult[freed] = result;
      if (engine->slotDone[freed] != nullptr) *engine->slotDone[freed] = true;
      engine->slotResult[freed] = nullptr;
      engine->slotDone[freed] = nullptr;
      engine->slotPostDisconnectHook[freed] = false;
      // An end of stream's commands kept aside come before any caller waiting for room.
      EngineQueueDeferredAutomatic(engine);
      engine->slotFreed.notify_all();
    }
    // A queued disconnect that took a graph down is followed by its post-disconnect hook (its
    // commands find the disconnect's slot free).
    if (postDisconnectHook && wasConnected && result == QVA_SUCCESS) RunPostDisconnectHook(engine);
    // Every stream ended while a PLAY still ran: its end of stream is handled now that the
    // engine plays and the PLAY's slot is free.
    if (engine->endedDuringPlay.exchange(0) != 0 && engine->engineState.load() == ENGINESTATE_PLAYING) {
      if (engine->graphState.load() == QVA_STATE_IDLE) {
        HandleEndOfStream(engine);
      } else if ((engine->runningStreams.load() & kAllStreams) == 0) {
        UpdateGraphState(engine, QVA_STATE_IDLE);  // the command moved the graph on after the end
      }
    }
    // An end of stream reported while the command ran.
    HandleDueEndOfStream(engine);
    // 7. Command ended.
    callback = CommandEventCallback(engine, queuedWith);
    if (callback != nullptr && running.command != 0) {
      record.flags = ENGINEEVENT_FLAG_COMMAND_ENDED;
      record.engine = engine->handle;
      record.user = running.user;
      record.command = running.command;
      record.runInstance = LargerRunInstance(engine);
      callback(PROGRESS_ENGINE, &record);
    }
  }
  engine->smThreadRunning = 0;
  {
    // Callers waiting for room or for a command learn that nobody serves the queue any more.
    std::lock_guard<std::mutex> hold(engine->queueLock);
    engine->slotFreed.notify_all();
  }
  return 0;
}

}  // namespace
