// The command queue of the playback engine (three slots) and the transition table through which
// the state-machine thread executes each command.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

#include "engine/playback/engine_record.h"
#include "engine/playback/playback_test_hooks.h"

namespace {

std::atomic<PlaybackQueueWaitHook> g_queueWaitHook{nullptr};
std::atomic<PlaybackSendCommandHook> g_sendCommandHook{nullptr};

// Commands and the state-machine events they raise.
struct CommandEvent {
  uint32_t command;
  uint32_t event;
};
constexpr CommandEvent kCommandEvents[] = {
    {CMD_PLAY, ENGINEEVENT_PLAY},       {CMD_PAUSE, ENGINEEVENT_PAUSE},
    {CMD_STOP, ENGINEEVENT_STOP},       {CMD_STEP, ENGINEEVENT_STEP},
    {CMD_SEEK, ENGINEEVENT_SEEK},       {CMD_CONNECT, ENGINEEVENT_CONNECT},
    {CMD_DISCONNECT, ENGINEEVENT_DISCONNECT}, {CMD_FLUSH, ENGINEEVENT_FLUSH},
};

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

uint32_t EventOf(uint32_t command) {
  for (const CommandEvent& row : kCommandEvents) {
    if (row.command == command) return row.event;
  }
  return kNoEvent;
}

constexpr uint32_t D = ENGINESTATE_DISCONNECTED;
constexpr uint32_t C = ENGINESTATE_CONNECTED;
constexpr uint32_t PL = ENGINESTATE_PLAYING;
constexpr uint32_t PA = ENGINESTATE_PAUSED;
constexpr uint32_t S = ENGINESTATE_STOPPED;
constexpr uint32_t K = ENGINESTATE_KEEP;

// [event][state]: the next state and the handler (none: succeed without doing anything). The
// sixth column, the KEEP state, is never a current state.
constexpr EngineTransition kTransitions[kEngineEvents][kEngineStates] = {
    // DISCONNECT
    {{D, nullptr}, {D, CommandDisconnect}, {D, CommandDisconnect}, {D, CommandDisconnect}, {D, CommandDisconnect},
     {0, nullptr}},
    // CONNECT
    {{C, CommandConnect}, {C, nullptr}, {PL, nullptr}, {PA, nullptr}, {S, nullptr}, {0, nullptr}},
    // PLAY
    {{D, SM_Error}, {PL, CommandPlay}, {PL, CommandPlay}, {PL, CommandPlay}, {PL, CommandPlay}, {0, nullptr}},
    // PAUSE
    {{D, SM_Error}, {PA, CommandPause}, {PA, CommandPause}, {PA, nullptr}, {PA, CommandPause}, {0, nullptr}},
    // STEP: outside the paused state it only pauses
    {{D, SM_Error}, {PA, CommandPause}, {PA, CommandPause}, {PA, CommandStep}, {PA, CommandPause}, {0, nullptr}},
    // STOP
    {{D, SM_Error}, {S, CommandStop}, {S, CommandStop}, {S, CommandStop}, {S, nullptr}, {0, nullptr}},
    // FLUSH
    {{D, SM_Error}, {K, CommandFlush}, {K, CommandFlush}, {K, CommandFlush}, {K, CommandFlush}, {0, nullptr}},
    // SEEK
    {{D, SM_Error}, {PA, CommandSeek}, {PL, CommandSeek}, {PL, CommandSeek}, {PL, CommandSeek}, {0, nullptr}},
};

}  // namespace

bool OnStateMachineThread(QVAEngine* engine) { return engine->smThreadId.load() == std::this_thread::get_id(); }

PlaybackQueueWaitHook SetPlaybackQueueWaitHook(PlaybackQueueWaitHook hook) { return g_queueWaitHook.exchange(hook); }
PlaybackSendCommandHook SetPlaybackSendCommandHook(PlaybackSendCommandHook hook) {
  return g_sendCommandHook.exchange(hook);
}

const EngineTransition& EngineTransitionCell(uint32_t event, uint32_t state) { return kTransitions[event][state]; }

QVAStatus EngineRunCommand(QVAEngine* engine, EngineCommandSlot* slot) {
  const uint32_t state = engine->engineState.load();
  const EngineTransition& cell = kTransitions[slot->event][state];
  engine->pendingState = cell.next;
  QVAStatus result = QVA_SUCCESS;
  if (cell.handler != nullptr) {
    result = cell.handler(engine, state, slot);
  } else {
    EngineTrace(engine, kTraceCalls, "QVAengine:StateMachineThread() No Transition Function: Event=%d CurrentState=%d\n",
                static_cast<int>(slot->event), static_cast<int>(state));
  }
  if (result != QVA_SUCCESS) {
    EngineTrace(engine, kTraceError, "QVAengine:StateMachineThread() Transition error: result=0x%08X\n", result);
    QVAEngineErrorFn onError = AppCallbacks(engine).onError;
    if (onError != nullptr) onError(0, result, 0);
  } else if (engine->pendingState.load() != ENGINESTATE_KEEP) {
    engine->engineState = engine->pendingState.load();
  }
  engine->pendingState = ENGINESTATE_KEEP;

  return result;
}

namespace {

// Who queues a command: the application (or a hook's command text), or the engine itself at an
// end of stream.
enum class CommandOrigin { kCaller, kAutomatic };

// Fills the slot after the queued ones; the queue lock is held and the queue has room.
uint32_t FillNextSlot(QVAEngine* engine, const EngineQueuedCommand& command) {
  const uint32_t index = (engine->oldestSlot + engine->commandCount) % kEngineCommandSlots;
  EngineCommandSlot& slot = engine->slots[index];
  slot = command.slot;
  slot.state = kSlotQueued;
  engine->slotEventCallback[index] = command.onEvent;
  engine->slotPostDisconnectHook[index] = command.postDisconnectHook;
  engine->commandCount += 1;
  engine->commandReady.notify_one();
  return index;
}

// Fills a slot ahead of the commands that wait, behind the `placed` commands of the same end of
// stream already put there (they move one slot back; automatic commands have no caller waiting
// on their slot). The queue lock is held, the queue has room and no command runs.
void FillSlotAhead(QVAEngine* engine, const EngineQueuedCommand& command, uint32_t placed) {
  engine->oldestSlot = (engine->oldestSlot + kEngineCommandSlots - 1) % kEngineCommandSlots;
  for (uint32_t i = 0; i < placed; ++i) {
    const uint32_t to = (engine->oldestSlot + i) % kEngineCommandSlots;
    const uint32_t from = (to + 1) % kEngineCommandSlots;
    engine->slots[to] = engine->slots[from];
    engine->slotEventCallback[to] = engine->slotEventCallback[from];
    engine->slotPostDisconnectHook[to] = engine->slotPostDisconnectHook[from];
  }
  const uint32_t index = (engine->oldestSlot + placed) % kEngineCommandSlots;
  engine->slots[index] = command.slot;
  engine->slots[index].state = kSlotQueued;
  engine->slotEventCallback[index] = command.onEvent;
  engine->slotPostDisconnectHook[index] = false;
  engine->commandCount += 1;
  engine->commandReady.notify_one();
}

QVAStatus QueueCommand(QVAEngine* engine, uint32_t command, uint32_t param1, uint32_t param2, uint32_t param3,
                       uint32_t user, uint32_t timeoutMs, CommandOrigin origin, bool postDisconnectHook = false,
                       uint32_t* placedAhead = nullptr) {
  if (PlaybackSendCommandHook observe = g_sendCommandHook.load()) observe(command, param1, param2, param3, timeoutMs);
  const bool onMachine = OnStateMachineThread(engine);
  const bool synchronous = EngineWaitsForCommand(engine, timeoutMs);
  // 1. Synchronous callers run one at a time.
  std::unique_lock<std::recursive_mutex> connectHold(engine->connectLock, std::defer_lock);
  if (synchronous) connectHold.lock();

  // 2. The event, and the refusals.
  const uint32_t event = EventOf(command);
  if (event == kNoEvent) return QVA_ERR_UNKNOWNCOMMAND;
  const EngineSettings& settings = SettingsInForce(engine);
  // The unspecified speed is no reverse speed.
  if (command == CMD_PLAY && SpeedIsReverse(param1) && settings.canReverse == 0) {
    EngineTrace(engine, kTraceError, "QVAengine_SendCommand(CMD_PLAY) Reverse not supported\n");
    return QVA_ERR_SPEED;
  }
  if (command == CMD_SEEK && engine->current.canSeek == 0) return QVA_ERR_SEEKUNSUPPORTED;
  // Nobody would ever execute the command.
  if (engine->smThread == nullptr || engine->smThreadRunning.load() == 0) return QVA_ERR_EXECUTION;

  std::unique_lock<std::mutex> hold(engine->queueLock);
  EngineTrace(engine, kTraceCalls, "QVAengine_SendCommand(0x%X) eEvent=%d CommandCount=%d\n", command,
              static_cast<int>(event), static_cast<int>(engine->commandCount));
  // The command keeps the event callback in force now: its events reach that callback with the
  // word it is queued with, taken from the same copy when the caller gives none.
  const EngineCallbacks app = AppCallbacks(engine);
  const EngineQueuedCommand filled{.slot = {.state = kSlotQueued,
                                            .event = event,
                                            .command = command,
                                            .param1 = param1,
                                            .param2 = param2,
                                            .param3 = param3,
                                            .timeout = synchronous ? timeoutMs : 0,
                                            .user = user != 0 ? user : app.user},
                                   .onEvent = app.onEvent,
                                   .postDisconnectHook = postDisconnectHook && !synchronous};
  // An end of stream's command goes ahead of the commands queued while the machine was busy: the
  // end came before they run, and they would find it undone (a seek resumes play, and a flush
  // behind it waited out its time-out for an end that no longer stood). So it runs as when the
  // machine was free to handle the end at once. Not past a command that runs.
  if (placedAhead != nullptr && onMachine && origin == CommandOrigin::kAutomatic &&
      engine->commandCount < kEngineCommandSlots && engine->deferredAutomaticCount == 0 &&
      (engine->commandCount == 0 || engine->slots[engine->oldestSlot].state != kSlotRunning)) {
    FillSlotAhead(engine, filled, (*placedAhead)++);
    return QVA_SUCCESS;
  }
  // 3. A full queue: wait until the state machine frees a slot.
  if (engine->commandCount >= kEngineCommandSlots || engine->deferredAutomaticCount != 0) {
    if (onMachine && origin == CommandOrigin::kAutomatic) {
      // The state machine cannot wait for itself, and an end of stream it drops would never be
      // handled: the command waits aside for the next free slot.
      if (engine->deferredAutomaticCount >= std::size(engine->deferredAutomatic)) return QVA_ERR_BUSY;
      engine->deferredAutomatic[engine->deferredAutomaticCount++] = filled;
      return QVA_SUCCESS;
    }
    if (onMachine) return QVA_ERR_BUSY;  // it would wait for itself
    // Nor can a component's callback wait for room: the state machine frees a slot only when the
    // command it runs is done, and that command may be waiting for this very component (a
    // command sent to it, or its end, which waits for the thread the callback runs on).
    if (InComponentCallback(engine)) {
      EngineTrace(engine, kTraceError, "QVAengine_SendCommand(0x%X) MAX_COMMANDS: busy in a component's callback\n",
                  command);
      return QVA_ERR_BUSY;
    }
    EngineTrace(engine, kTraceCalls, "QVAengine_SendCommand(0x%X) MAX_COMMANDS wait: CommandCount=%d\n", command,
                static_cast<int>(engine->commandCount));
    while ((engine->commandCount >= kEngineCommandSlots || engine->deferredAutomaticCount != 0) &&
           engine->smThreadRunning.load() != 0) {
      engine->slotFreed.wait(hold);
      PlaybackQueueWaitHook observe = g_queueWaitHook.load();
      if (observe != nullptr) observe(engine->slotsFreed);
    }
    if (engine->commandCount >= kEngineCommandSlots) return QVA_ERR_EXECUTION;
    EngineTrace(engine, kTraceCalls, "QVAengine_SendCommand(0x%X) MAX_COMMANDS wait done: CommandCount=%d\n", command,
                static_cast<int>(engine->commandCount));
  }
  // 4. Fill the next slot.
  const uint32_t index = FillNextSlot(engine, filled);
  if (!synchronous) return QVA_SUCCESS;
  QVAStatus result = QVA_SUCCESS;
  bool done = false;
  engine->slotResult[index] = &result;
  engine->slotDone[index] = &done;
  // 5. Wait for this command's result.
  engine->slotFreed.wait(hold, [&] { return done || engine->smThreadRunning.load() == 0; });
  if (!done) {
    engine->slotResult[index] = nullptr;
    engine->slotDone[index] = nullptr;
    return QVA_ERR_EXECUTION;
  }
  return result;
}

}  // namespace

bool EngineWaitsForCommand(QVAEngine* engine, uint32_t timeoutMs) {
  if (timeoutMs == 0) return false;
  // The state-machine thread cannot wait for a command it would execute itself: a command it
  // sends (from a hook) is queued without waiting.
  if (OnStateMachineThread(engine)) return false;
  // Nor can a component's callback wait for a command: a disconnect or a stop ends components
  // and waits for their threads (a seek or a play that builds the index ends the source), and
  // the others wait for components to answer, the one the callback runs on among them. It is
  // queued without waiting.
  return !InComponentCallback(engine);
}

QVAStatus EngineQueueDisconnect(QVAEngine* engine, uint32_t leaveReader, bool postDisconnectHook) {
  return QueueCommand(engine, CMD_DISCONNECT, leaveReader, 0, 0, 0, QVA_INFINITE, CommandOrigin::kCaller,
                      postDisconnectHook);
}

QVAStatus QVAengine_SendCommand(QVAHandle handle, uint32_t command, uint32_t param1, uint32_t param2,
                                uint32_t param3, uint32_t user, uint32_t timeoutMs) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  return QueueCommand(engine, command, param1, param2, param3, user, timeoutMs, CommandOrigin::kCaller);
}

QVAStatus EngineQueueAutomatic(QVAEngine* engine, uint32_t command, uint32_t param1, uint32_t* placedAhead) {
  return QueueCommand(engine, command, param1, 0, 0, 0, 0, CommandOrigin::kAutomatic, false, placedAhead);
}

void EngineQueueDeferredAutomatic(QVAEngine* engine) {
  uint32_t taken = 0;
  while (taken < engine->deferredAutomaticCount && engine->commandCount < kEngineCommandSlots) {
    FillNextSlot(engine, engine->deferredAutomatic[taken++]);
  }
  std::copy(engine->deferredAutomatic + taken, engine->deferredAutomatic + engine->deferredAutomaticCount,
            engine->deferredAutomatic);
  engine->deferredAutomaticCount -= taken;
}

uint32_t EngineCommandPending(QVAEngine* engine, uint32_t commandMask) {
  std::lock_guard<std::mutex> hold(engine->queueLock);
  for (uint32_t i = 0; i < engine->commandCount; ++i) {
    const EngineCommandSlot& slot = engine->slots[(engine->oldestSlot + i) % kEngineCommandSlots];
    if ((slot.command & commandMask) != 0 && (slot.state == kSlotFilling || slot.state == kSlotQueued)) return 1;
  }
  for (uint32_t i = 0; i < engine->deferredAutomaticCount; ++i) {
    if ((engine->deferredAutomatic[i].slot.command & commandMask) != 0) return 1;
  }
  return 0;
}
