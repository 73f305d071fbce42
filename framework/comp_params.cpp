// Parameters, callbacks, statistics, frame accounting, timestamps and progress events.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "framework/comp_internal.h"
#include "framework/qva_component.h"

namespace {

using orx::framework::kStreamStarted;
using orx::framework::kEosReached;
using orx::framework::kEosMarkerSent;

// Both reset and start write this to blockMarker, but only a reset writes it to resetMarker. A
// start clears the block first, so resetMarker is 0 after one.
constexpr uint16_t kStatisticsMarker = 129;
// Used when a LogSetup asks for a manager with an eventCount of 0.
constexpr uint32_t kDefaultEventCount = 500;
constexpr uint32_t kBufferLevelKind = 2;

// Reads stateBits, so the caller must hold stateLock. Code without the lock tests
// statisticsCounting instead.
bool Counting(const ComponentInstance* instance) {
  return (instance->statistics.stateBits & QVA_STATS_COUNTING) != 0;
}

// Keeps the low 32 bits of the clock. Unsigned differences of two such values stay right across a
// wrap: from 0xFFFFFFF0 to 0x10 gives 0x20.
uint32_t Now32() { return static_cast<uint32_t>(QVAGetTime()); }

// Sets the statistics state bits (under the state lock) and the counting word read without it.
void SetStatisticsBits(ComponentInstance* instance, uint32_t bits) {
  // Both words must change together. If stateBits were set alone, CountInputBuffer and
  // CountProcessedBuffer would go on acting on the old counting word.
  instance->statistics.stateBits = bits;
  instance->statisticsCounting = (bits & QVA_STATS_COUNTING) != 0 ? 1 : 0;
}

// The pin a PinBufferConfig index names: input pins first, then output pins.
ComponentPin* PinByIndex(ComponentInstance* instance, uint32_t index) {
  // The descriptor's counts are cut to the array sizes, so no index can reach past inputPin or
  // outputPin.
  const uint32_t inputs = std::min(instance->inputPins, kQVAInputPinSlots);
  const uint32_t outputs = std::min(instance->outputPins, kQVAOutputPinSlots);
  if (index < inputs) return &instance->inputPin[index];
  // The subtraction cannot wrap, because index is at least inputs here. With one input and one
  // output, index 1 gives outputPin[0] and index 2 gives null.
  if (index - inputs < outputs) return &instance->outputPin[index - inputs];
  return nullptr;
}

// The value travels in the pointer itself, which is never dereferenced; bits above the low 32 are
// dropped.
uint32_t ByValue(void* data) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)); }

// The level is stored in every case. The event manager is touched only for a non-zero level with
// QVA_LOGFLAG_KEEP_MANAGER set.
QVAStatus SetLog(ComponentInstance* instance, const LogSetup& setup) {
  instance->logLevel = setup.level;
  if (setup.level == 0 || !(setup.flags & QVA_LOGFLAG_KEEP_MANAGER)) return QVA_SUCCESS;
  // A shared manager replaces the one in use; the instance's own stays until its release.
  if (setup.managerCount != 0) instance->eventManager = setup.managers[0];
  // Also reached when a shared setup carried a null manager: the instance then falls back to its
  // own. That one is made once and used again, so repeated calls do not create more.
  if (instance->eventManager.load() == nullptr) {
    if (instance->ownedEventManager == nullptr) {
      const uint32_t count = setup.eventCount != 0 ? setup.eventCount : kDefaultEventCount;
      EventManager* manager = EventManager_Create(count, orx::framework::LibraryName().c_str());
      if (manager == nullptr) return QVA_SUCCESS;  // the instance simply keeps no trace
      EventManager_SetOwner(manager, instance);
      instance->ownedEventManager = manager;
    }
    instance->eventManager = instance->ownedEventManager;
  }
  return QVA_SUCCESS;
}

// The queue of the pin `index` names, read once. An input pin's queue is counted as in use while
// `use` lives: an end on another thread destroys input queues, and waits for their users first.
QVAHandle UsePinQueue(ComponentInstance* instance, uint32_t index, ComponentPin* pin,
                      std::optional<orx::framework::InputQueueUse>& use) {
  // Uses the same limit as PinByIndex, so an index resolved there to an input pin takes the
  // counted path here. Output queues have no user count and are read directly.
  if (index < std::min(instance->inputPins, kQVAInputPinSlots)) {
    use.emplace(instance, index);
    return use->queue();
  }
  return pin->queue;
}

// Fill limits act at once on a queue that exists, while sizes are only stored in the pin. The
// results of the limit calls are not passed on.
QVAStatus SetBuffers(ComponentInstance* instance, const PinBufferConfig& config) {
  ComponentPin* pin = PinByIndex(instance, config.pinIndex);
  if (pin == nullptr) return QVA_ERR_BADARG;
  {
    // The inner block ends the queue use before the sizes are stored, so a thread waiting in
    // DestroyInputPinQueue is held up only for the limit call.
    std::optional<orx::framework::InputQueueUse> use;
    QVAHandle queue = UsePinQueue(instance, config.pinIndex, pin, use);
    if (queue != nullptr) {
      // With both limit flags set, the limit of one wins.
      if (config.flags & QVA_PINBUF_FILL_LIMIT_ONE) BufferQueue_SetLimit(queue, QVA_QUEUE_LIMIT_ONE, 0, 0, 0);
      else if (config.flags & QVA_PINBUF_NO_FILL_LIMIT) BufferQueue_SetLimit(queue, QVA_QUEUE_LIMIT_NONE, 0, 0, 0);
    }
  }
  // The values are used when the pin's queue is next made.
  if (config.bufferCount != 0 && config.bufferSize != 0) {
    // A full pair is stored whatever hold says.
    pin->bufferCount = config.bufferCount;
    pin->bufferSize = config.bufferSize;
  } else if (config.hold == 0) {
    // A single value changes only its own field, and only with hold at 0. A count of 8 with size 0
    // sets the count to 8 and leaves the size as it was.
    if (config.bufferSize != 0) pin->bufferSize = config.bufferSize;
    else if (config.bufferCount != 0) pin->bufferCount = config.bufferCount;
  }
  return QVA_SUCCESS;
}

// The block is both question and answer: pinIndex comes in, everything else goes out.
QVAStatus GetBuffers(ComponentInstance* instance, PinBufferConfig* config) {
  const uint32_t index = config->pinIndex;
  ComponentPin* pin = PinByIndex(instance, index);
  if (pin == nullptr) return QVA_ERR_BADARG;
  // The index had to be saved before this clear. Clearing also drops the caller's flags, so
  // QVA_PINBUF_STATUS_VALID in the answer can only come from the check below.
  std::memset(config, 0, sizeof *config);
  config->pinIndex = index;
  config->bufferCount = pin->bufferCount;
  config->bufferSize = pin->bufferSize;
  uint32_t inUse = 0, bytes = 0;
  std::optional<orx::framework::InputQueueUse> use;
  QVAHandle queue = UsePinQueue(instance, index, pin, use);
  // With no queue, or when its status call fails, the valid flag stays off and both figures stay
  // 0. That lets a reader tell an unknown level from an empty queue.
  if (queue != nullptr && BufferQueue_GetStatus(queue, nullptr, nullptr, &inUse, &bytes) == QVA_SUCCESS) {
    config->flags |= QVA_PINBUF_STATUS_VALID;
    config->bytesQueued = bytes;
    config->slotsInUse = inUse;
  }
  return QVA_SUCCESS;
}

// Runs the requested controls in a fixed order and drops their results, so a pause asked for while
// nothing is counting changes nothing. The caller holds stateLock, which makes the steps one
// change to other threads.
void ApplyStatisticsControl(ComponentInstance* instance, uint32_t control) {
  if (control & QVA_STATS_CONTROL_RESET) CompBase_ResetStatistics(instance);
  if (control & QVA_STATS_CONTROL_START) CompBase_StartStatistics(instance, 0);
  if (control & QVA_STATS_CONTROL_STOP) CompBase_StopStatistics(instance);
  if (control & QVA_STATS_CONTROL_PAUSE) CompBase_PauseStatistics(instance);
}

// The stateBits in the caller's block are a request to carry out before the answer is built. START
// takes precedence here: a STOP given with it is ignored, whereas ApplyStatisticsControl would run
// both.
QVAStatus GetStatistics(ComponentInstance* instance, void* data) {
  uint32_t control;
  // Read first, because the answer is later copied over the same block.
  std::memcpy(&control, static_cast<char*>(data) + offsetof(CompStatistics, stateBits), sizeof control);
  orx::framework::ScopedLock lock(instance->stateLock);
  if (control & QVA_STATS_CONTROL_START) {
    if (control & QVA_STATS_CONTROL_RESET) CompBase_ResetStatistics(instance);
    CompBase_StartStatistics(instance, 0);
  } else {
    if (control & QVA_STATS_CONTROL_STOP) CompBase_StopStatistics(instance);
    if (control & QVA_STATS_CONTROL_RESET) CompBase_ResetStatistics(instance);
  }
  if (control & QVA_STATS_CONTROL_PAUSE) CompBase_PauseStatistics(instance);
  // A paused or stopped block keeps the sample taken when counting ended; a new one would stretch
  // the measured period with time in which nothing was counted.
  if (!(instance->statistics.stateBits & (QVA_STATS_PAUSED | QVA_STATS_STOPPED))) {
    CompBase_SnapshotStatistics(instance);
  }
  // The average is worked out in this copy only, so the instance's own block keeps its averageTime
  // unchanged.
  CompStatistics answer = instance->statistics;
  const uint32_t timed = answer.timedFrames;
  // A total of 90 over 3 timed frames gives 30. Without timed frames the answer is 0, which avoids
  // a division by zero.
  answer.averageTime = timed != 0 ? static_cast<uint32_t>(answer.totalProcessingTime / timed) : 0;
  std::memcpy(data, &answer, sizeof answer);
  return QVA_SUCCESS;
}

// classBits names the class wanted. If several bits are set, audio goes before video and video
// before other, and the answer carries just the one taken. With none of them set the block is left
// untouched.
QVAStatus GetProgress(ComponentInstance* instance, ProgressInfo* info) {
  const uint32_t asked = info->classBits;
  uint32_t bytesInput, bytesOutput;
  {
    // The lock covers only the two byte counters, so that both belong to the same moment. The
    // remaining values are atomics read one by one.
    orx::framework::ScopedLock lock(instance->stateLock);
    bytesInput = instance->statistics.bytesInput;
    bytesOutput = instance->statistics.bytesOutput;
  }
  const uint32_t timestampLow = static_cast<uint32_t>(instance->timestamp.load());
  const uint32_t state = instance->state.load();
  uint32_t taken;
  if (asked & QVA_PROGRESSINFO_AUDIO) taken = QVA_PROGRESSINFO_AUDIO;
  else if (asked & QVA_PROGRESSINFO_VIDEO) taken = QVA_PROGRESSINFO_VIDEO;
  else if (asked & QVA_PROGRESSINFO_OTHER) taken = QVA_PROGRESSINFO_OTHER;
  else return QVA_ERR_BADARG;
  info->size = sizeof *info;
  info->classBits = taken;
  info->instance = instance;
  info->reserved16 = 0;
  info->bytesInput = bytesInput;
  info->bytesOutput = bytesOutput;
  // The same fields carry different things by class. For OTHER the timestamp sits where the frame
  // count would be and the state follows in timestampLowOrState; the separate state field is
  // filled only for audio and video.
  if (taken == QVA_PROGRESSINFO_OTHER) {
    info->framesOrTimestampLow = timestampLow;
    info->progressKind = 0;
    info->timestampLowOrState = state;
  } else {
    info->framesOrTimestampLow = instance->framesSinceStart.load();
    info->progressKind = taken == QVA_PROGRESSINFO_AUDIO ? QVA_PROGRESS_KIND_AUDIO : QVA_PROGRESS_KIND_VIDEO;
    info->timestampLowOrState = timestampLow;
    info->reserved40 = 0;
    info->state = state;
  }
  return QVA_SUCCESS;
}

// The bytes of the slots not in use. Slots held through a resize to fewer slots stay in use
// beyond the new count until they are given back: no slot is free then.
uint32_t FreeBytes(uint32_t count, uint32_t inUse, uint32_t slotSize) {
  // With 4 slots of 1000 bytes and 1 in use, 3000 bytes are free. With 2 slots and 3 still held
  // the result is 0, where a plain subtraction would wrap to a huge number.
  return inUse < count ? (count - inUse) * slotSize : 0;
}

// Builds the level record for both the queue-driven and the caller-driven event. The timestamp is
// the last one set, whatever timestampState says, unlike in CompBase_SendStreamEvent.
void SendLevel(ComponentInstance* instance, uint32_t count, uint32_t inUse, uint32_t used, uint32_t freeBytes) {
  BufferLevelRecord record{};
  record.size = sizeof record;
  record.eventId = PROGRESS_BUFFER;
  record.instance = instance;
  record.timestamp = instance->timestamp.load();
  record.kind = kBufferLevelKind;
  record.bytesUsed = used;
  record.bytesFree = freeBytes;
  record.slotsInUse = inUse;
  record.slotCount = count;
  orx::framework::SendEvent(instance, PROGRESS_BUFFER, &record, sizeof record);
}

}  // namespace

namespace orx::framework {

void CountInputBuffer(ComponentInstance* instance, uint32_t bytes) {
  // A cheap test without the lock, so buffers cost almost nothing while statistics are off.
  if (instance->statisticsCounting.load() == 0) return;
  orx::framework::ScopedLock lock(instance->stateLock);
  // Asked again under the lock, because another thread may have stopped or paused counting since
  // the first test.
  if (!Counting(instance)) return;
  instance->statistics.buffersInput = instance->statistics.buffersInput + 1;
  instance->statistics.bytesInput = instance->statistics.bytesInput + bytes;
}

// Adds to the same two totals as CompBase_CountOutput, so a buffer must go to one of them, not
// both. The double test works as in CountInputBuffer.
void CountProcessedBuffer(ComponentInstance* instance, uint32_t bytes) {
  if (instance->statisticsCounting.load() == 0) return;
  orx::framework::ScopedLock lock(instance->stateLock);
  if (!Counting(instance)) return;
  instance->statistics.buffersProcessed = instance->statistics.buffersProcessed + 1;
  instance->statistics.bytesProcessed = instance->statistics.bytesProcessed + bytes;
}

}  // namespace orx::framework

// Block parameters are checked against the size of their structure. Priority, progress interval
// and log level arrive in the pointer value, and size is not looked at for them.
QVAStatus CompBase_SetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  if (instance == nullptr) return QVA_ERR_BADHANDLE;
  if (data == nullptr) return QVA_ERR_BADARG;  // so a by-value parameter cannot be set to 0
  switch (id) {
    case QVA_PARAM_LOG:
      if (size < sizeof(LogSetup)) return QVA_ERR_BADARG;
      return SetLog(instance, *static_cast<LogSetup*>(data));
    case QVA_PARAM_BUFFERS: {
      if (size < sizeof(PinBufferConfig)) return QVA_ERR_BADARG;
      // Works on a copy, so the caller's block needs no particular alignment and cannot change
      // halfway.
      PinBufferConfig config;
      std::memcpy(&config, data, sizeof config);
      return SetBuffers(instance, config);
    }
    case QVA_PARAM_PRIORITY:
      // The cast back to a signed type keeps negative priorities: -1 arrives as 0xFFFFFFFF and
      // becomes -1 again.
      CompBase_SetPriority(instance, static_cast<int32_t>(ByValue(data)));
      return QVA_SUCCESS;
    case QVA_PARAM_STATISTICS: {
      if (size < sizeof(CompStatistics)) return QVA_ERR_BADARG;
      uint32_t control;
      // The whole structure must be present, yet only its stateBits are read; the counters in the
      // caller's block have no effect.
      std::memcpy(&control, static_cast<char*>(data) + offsetof(CompStatistics, stateBits), sizeof control);
      // Held over all the controls so that no frame is counted between a reset and the start after
      // it. The functions called take the same lock again, so it must stay one that a thread can
      // enter repeatedly.
      orx::framework::ScopedLock lock(instance->stateLock);
      ApplyStatisticsControl(instance, control);
      return QVA_SUCCESS;
    }
    case QVA_PARAM_PROGRESS_INTERVAL:
      instance->progressInterval = ByValue(data);
      return QVA_SUCCESS;
    case QVA_PARAM_LOGLEVEL:
      instance->logLevel = ByValue(data);
      return QVA_SUCCESS;
    default:
      return QVA_ERR_UNSUPPORTED;
  }
}

// Unlike in CompBase_SetParam, data is a real address for every parameter here, including the
// single words.
QVAStatus CompBase_GetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  if (instance == nullptr) return QVA_ERR_BADHANDLE;
  if (data == nullptr) return QVA_ERR_BADARG;
  auto writeWord = [&](uint32_t value) {
    if (size < sizeof value) return QVA_ERR_BADARG;
    std::memcpy(data, &value, sizeof value);
    return QVA_SUCCESS;
  };
  switch (id) {
    case QVA_PARAM_LOG: {
      if (size < sizeof(LogSetup)) return QVA_ERR_BADARG;
      auto* setup = static_cast<LogSetup*>(data);
      setup->level = instance->logLevel.load();
      // Without a manager, managerCount and managers keep what the caller put there, so the caller
      // should clear them beforehand.
      if (EventManager* manager = instance->eventManager.load()) {
        setup->managerCount = 1;
        setup->managers[0] = manager;
      }
      return QVA_SUCCESS;
    }
    case QVA_PARAM_BUFFERS: {
      if (size < sizeof(PinBufferConfig)) return QVA_ERR_BADARG;
      PinBufferConfig config;
      std::memcpy(&config, data, sizeof config);
      const QVAStatus status = GetBuffers(instance, &config);
      // Copied back only on success, so a bad pin index leaves the caller's block as it was.
      if (status == QVA_SUCCESS) std::memcpy(data, &config, sizeof config);
      return status;
    }
    case QVA_PARAM_PRIORITY:
      return writeWord(static_cast<uint32_t>(instance->workerPriority));
    case QVA_PARAM_STATISTICS:
      if (size < sizeof(CompStatistics)) return QVA_ERR_BADARG;
      return GetStatistics(instance, data);
    case QVA_PARAM_PROGRESS_INTERVAL:
      return writeWord(instance->progressInterval.load());
    case QVA_PARAM_PROGRESS:
      if (size < sizeof(ProgressInfo)) return QVA_ERR_BADARG;
      return GetProgress(instance, static_cast<ProgressInfo*>(data));
    case QVA_PARAM_LOGLEVEL:
      return writeWord(instance->logLevel.load());
    default:
      return QVA_ERR_UNSUPPORTED;
  }
}

QVAStatus CompBase_SetErrorCallback(ComponentInstance* instance, QVAErrorCallbackFn callback, void* user) {
  // The callback and its user pointer change under one lock, so that CompBase_ReportError cannot
  // pair a new function with an old pointer.
  std::lock_guard<std::mutex> paired(instance->callbackLock);
  instance->errorUser = user;
  instance->errorCallback = callback;
  return QVA_SUCCESS;
}

QVAStatus CompBase_SetEventCallback(ComponentInstance* instance, QVAEventCallbackFn callback, uint32_t eventMask,
                                    void* user) {
  std::lock_guard<std::mutex> paired(instance->callbackLock);
  instance->eventUser = user;
  instance->eventMask = eventMask;
  // Stored after the mask, because senders load the callback and then the mask without this lock:
  // one that sees the new callback also finds a mask at least as new.
  instance->eventCallback = callback;
  return QVA_SUCCESS;
}

void CompBase_ReportError(ComponentInstance* instance, QVAStatus status, uint32_t detail) {
  // Recorded even when no callback is set.
  instance->lastStatus = status;
  QVAErrorCallbackFn callback;
  void* user;
  {
    std::lock_guard<std::mutex> paired(instance->callbackLock);
    callback = instance->errorCallback.load();
    user = instance->errorUser.load();
  }
  // Called after the lock is released, so the callback may itself set a callback; with the plain
  // mutex held that would deadlock. A call may still be under way when a replacement returns, so
  // the old user data must outlive it.
  if (callback != nullptr) callback(instance, status, detail, user);
}

// Ends counting as well as clearing the totals: only the reset bit is left, and a start is needed
// before anything is counted again.
QVAStatus CompBase_ResetStatistics(ComponentInstance* instance) {
  orx::framework::ScopedLock lock(instance->stateLock);
  CompStatistics& s = instance->statistics;
  std::memset(&s, 0, sizeof s);
  s.typeFlags = instance->typeFlags;
  // The clear above wiped stateBits but not statisticsCounting; this brings the two back in line.
  SetStatisticsBits(instance, QVA_STATS_RESET);
  s.blockMarker = kStatisticsMarker;
  s.resetMarker = kStatisticsMarker;
  s.startTime = QVAGetTime();
  return QVA_SUCCESS;
}

QVAStatus CompBase_StartStatistics(ComponentInstance* instance, uint32_t) {
  orx::framework::ScopedLock lock(instance->stateLock);
  CompStatistics& s = instance->statistics;
  const uint32_t bits = s.stateBits;
  // Answering success without a change lets a repeated start keep the running totals. A paused
  // block stays paused, and a stopped one falls through and begins again from zero.
  if ((bits & 0xF000) && !(bits & QVA_STATS_STOPPED)) return QVA_SUCCESS;  // counting or paused
  std::memset(&s, 0, sizeof s);
  s.typeFlags = instance->typeFlags;
  SetStatisticsBits(instance, QVA_STATS_RESET | QVA_STATS_COUNTING);
  s.blockMarker = kStatisticsMarker;
  s.startTime = QVAGetTime();
  return QVA_SUCCESS;
}

// Stores the clock and the stream timestamp under one lock, so a reader gets a pair taken
// together.
QVAStatus CompBase_SnapshotStatistics(ComponentInstance* instance) {
  orx::framework::ScopedLock lock(instance->stateLock);
  instance->statistics.sampleTime = QVAGetTime();
  instance->statistics.sampleTimestamp = instance->timestamp.load();
  return QVA_SUCCESS;
}

QVAStatus CompBase_PauseStatistics(ComponentInstance* instance) {
  orx::framework::ScopedLock lock(instance->stateLock);
  CompStatistics& s = instance->statistics;
  if (!(s.stateBits & QVA_STATS_COUNTING)) return QVA_ERR_WRONGSTATE;
  // GetStatistics takes no sample while paused, so this one is what readers see until counting
  // starts anew.
  CompBase_SnapshotStatistics(instance);
  SetStatisticsBits(instance, (s.stateBits & ~(QVA_STATS_COUNTING | QVA_STATS_STOPPED)) | QVA_STATS_PAUSED);
  s.pauseTime = QVAGetTime();
  return QVA_SUCCESS;
}

QVAStatus CompBase_StopStatistics(ComponentInstance* instance) {
  orx::framework::ScopedLock lock(instance->stateLock);
  CompStatistics& s = instance->statistics;
  // Stopping from counting takes the closing sample and time here.
  if (s.stateBits & QVA_STATS_COUNTING) {
    CompBase_SnapshotStatistics(instance);
    SetStatisticsBits(instance, (s.stateBits & ~(QVA_STATS_COUNTING | QVA_STATS_PAUSED)) | QVA_STATS_STOPPED);
    s.pauseTime = QVAGetTime();
    return QVA_SUCCESS;
  }
  // Already sampled when it was paused, so the sample and pauseTime stay at the moment counting
  // really ended. Only the state changes.
  if (s.stateBits & QVA_STATS_PAUSED) {
    SetStatisticsBits(instance, (s.stateBits & ~(QVA_STATS_COUNTING | QVA_STATS_PAUSED)) | QVA_STATS_STOPPED);
    return QVA_SUCCESS;
  }
  return QVA_ERR_WRONGSTATE;
}

// One call may carry several flags. They are handled in a fixed order: a new stream, a finished
// frame, the statistics, then the end of the stream. Stream state is kept up even when statistics
// are off.
void CompBase_CountFrame(ComponentInstance* instance, uint32_t, uint32_t value, uint32_t flags) {
  if (flags & QVA_COUNT_NEW_STREAM) {
    // A new stream ends the previous one downstream first.
    if (instance->streamStartWord.load() != 0 && instance->eosWord.load() == 0 &&
        instance->framesSinceStart.load() != 0) {
      // Only a stream that has started, has not ended and has finished at least one frame is
      // closed this way; a start with no frames gets no end.
      CompBase_SetEOS(instance, kEosReached);
      CompBase_UpdateProgress(instance);
    }
    // eosWord is loaded again here, after the end that may just have been set. A marker already
    // sent belongs to the old stream, so both words are cleared before the new start.
    if (instance->eosWord.load() & kEosMarkerSent) {
      CompBase_SetEOS(instance, 0);
      CompBase_SetStreamStart(instance, 0);
    }
    CompBase_SetStreamStart(instance, kStreamStarted);
    // Zeroed only now, because the test above needs the old stream's count, and before the update
    // so that the new stream reports from 0.
    instance->framesSinceStart = 0;
    CompBase_UpdateProgress(instance);
  }
  if (flags & QVA_COUNT_FINISHED) {
    instance->framesSinceStart++;
    // A kind of 0 stays 0: a frame can change the kind of progress reported but cannot switch it
    // on.
    if (instance->progressKind.load() != 0) instance->progressKind = value;
    if (instance->eosWord.load() & kEosMarkerSent) CompBase_SetEOS(instance, 0);
    // A frame that finishes with neither a start nor an end noted starts the stream by itself. The
    // count goes back to 0, so this first frame is not included in framesSinceStart.
    if (instance->streamStartWord.load() == 0 && instance->eosWord.load() == 0) {
      CompBase_SetStreamStart(instance, kStreamStarted);
      instance->framesSinceStart = 0;
    }
  }
  {
    orx::framework::ScopedLock lock(instance->stateLock);
    CompStatistics& s = instance->statistics;
    if (Counting(instance)) {
      if (flags & QVA_COUNT_START) {
        // A slot first holds the start time and, once the frame finishes, its duration. With
        // timedFrames at 2 the start goes to slot 2 and the count becomes 3; the finish finds it
        // again through (3 - 1) % 30 = 2.
        s.timingRing[s.timedFrames % 30] = Now32();
        s.timedFrames = s.timedFrames + 1;
      }
      if (flags & QVA_COUNT_FINISHED) {
        s.framesProcessed = s.framesProcessed + 1;
        // A finish is matched with the latest start, so starts and finishes must alternate for the
        // times to hold. Before the first start there is nothing to measure.
        if (s.timedFrames != 0) {
          const uint32_t slot = (s.timedFrames - 1) % 30;
          const uint32_t d = Now32() - s.timingRing[slot];
          s.timingRing[slot] = d;
          s.totalProcessingTime = s.totalProcessingTime + d;
          if (s.timedFrames == 1) {
            s.shortestTime = s.longestTime = d;
          } else {
            if (d > s.longestTime) s.longestTime = d;
            // A shortest time of 0 counts as not yet set, so a frame measured at 0 gives way to
            // the next one.
            if (s.shortestTime == 0 || d < s.shortestTime) s.shortestTime = d;
          }
        }
      }
      if (flags & QVA_COUNT_RENDERED) s.framesRendered = s.framesRendered + 1;
      if (flags & QVA_COUNT_INPUT) {
        s.framesInput = s.framesInput + 1;
        s.framesInputSecondCount = s.framesInputSecondCount + 1;
      }
      if (flags & QVA_COUNT_SKIPPED) {
        if (instance->progressKind.load() != 0) instance->progressKind = value;
        s.framesSkipped = s.framesSkipped + 1;
      }
    }
  }
  // Comes last, and outside the lock, so that the frame ending the stream has been counted before
  // the end is set.
  if (flags & QVA_COUNT_STREAM_ENDS) CompBase_SetEOS(instance, kEosReached);
}

// The first size goes to bytesInput and the second to bytesProcessed, while buffersInput is left
// alone. There is no test ahead of the lock here, so each call takes it.
void CompBase_CountOutput(ComponentInstance* instance, uint32_t bytes, uint32_t bytes2) {
  orx::framework::ScopedLock lock(instance->stateLock);
  if (!Counting(instance)) return;
  CompStatistics& s = instance->statistics;
  s.buffersProcessed = s.buffersProcessed + 1;
  s.bytesInput = s.bytesInput + bytes;
  s.bytesProcessed = s.bytesProcessed + bytes2;
}

void CompBase_SetTimestamp(ComponentInstance* instance, uint32_t, uint32_t low, uint32_t high) {
  instance->timestamp = (uint64_t{high} << 32) | low;
  // Set after the value, so a thread that sees 1 also finds the new timestamp. 0 means none was
  // set yet, 1 a fresh one, 2 one that CompBase_SendProgress has handled.
  instance->timestampState = 1;
}

// A timestamp stays readable after its progress was sent. A null outTimestamp just asks whether
// there is one.
QVAStatus CompBase_GetTimestamp(ComponentInstance* instance, uint32_t, uint64_t* outTimestamp) {
  if (instance->timestampState.load() == 0) return QVA_ERR_NOTFOUND;
  if (outTimestamp != nullptr) *outTimestamp = instance->timestamp.load();
  return QVA_SUCCESS;
}

QVAStatus CompBase_SendProgress(ComponentInstance* instance, uint32_t outputPin) {
  if (outputPin >= kQVAOutputPinSlots) return QVA_ERR_BADPIN;
  // Only a fresh timestamp goes further, so calling again before the next CompBase_SetTimestamp
  // does nothing.
  if (instance->timestampState.load() != 1) return QVA_SUCCESS;
  ComponentPin& pin = instance->outputPin[outputPin];
  const uint32_t now = Now32();
  // The interval is kept per output pin, and the unsigned difference survives a wrap of the clock.
  // An interval of 0 lets every fresh timestamp through.
  if (instance->eventCallback.load() != nullptr && now - pin.lastProgressTime >= instance->progressInterval.load()) {
    const uint32_t mask = instance->eventMask.load();
    const uint32_t kind = instance->progressKind.load();
    const uint32_t frames = instance->framesSinceStart.load();
    // Audio and video are tested separately, so one call can send both. The pin's time moves only
    // when something was sent, so a masked-out kind does not delay a later event.
    if ((mask & PROGRESS_AUDIO) && (kind & QVA_PROGRESS_KIND_AUDIO)) {
      orx::framework::SendProgress(instance, PROGRESS_AUDIO, QVA_PROGRESS_PERIODIC, frames, kind);
      pin.lastProgressTime = now;
    }
    if ((mask & PROGRESS_VIDEO) && (kind & QVA_PROGRESS_KIND_VIDEO)) {
      orx::framework::SendProgress(instance, PROGRESS_VIDEO, QVA_PROGRESS_PERIODIC, frames, kind);
      pin.lastProgressTime = now;
    }
  }
  // The timestamp counts as handled even if the interval had not passed or no callback was set;
  // the next event needs a new one.
  instance->timestampState = 2;
  return QVA_SUCCESS;
}

void CompBase_SetProgressPending(ComponentInstance* instance, uint32_t value) { instance->progressPending = value; }

void CompBase_SetFormatKeepsStream(ComponentInstance* instance, uint32_t value) {
  instance->formatKeepsStream = value;
}

uint32_t CompBase_GetProgressPending(ComponentInstance* instance) { return instance->progressPending.load(); }

// Hands out the address of the live level, so later changes through CompBase_SetParam show up in
// it. The pointer is good only as long as the instance.
std::atomic<uint32_t>* CompBase_GetLogSettings(ComponentInstance* instance) { return &instance->logLevel; }

void CompBase_SendStreamEvent(ComponentInstance* instance, uint32_t flags) {
  if (instance->eventCallback.load() == nullptr) return;
  StreamEventRecord record{};
  record.size = sizeof record;
  record.flags = flags;
  record.instance = instance;
  // Only a fresh timestamp is attached. Once CompBase_SendProgress has handled it, the record goes
  // out without the time flag and with a timestamp of 0.
  if (instance->timestampState.load() == 1) {
    record.flags |= QVA_STREAMEVENT_TIME;
    record.timestamp = instance->timestamp.load();
  }
  orx::framework::SendEvent(instance, PROGRESS_STREAM, &record, sizeof record);
}

void CompBase_SendBufferEvent(ComponentInstance* instance) {
  uint32_t count = 0, size = 0, inUse = 0, used = 0;
  // Reports on input pin 0 only, and sends nothing if the queue gives no status.
  if (BufferQueue_GetStatus(instance->inputPin[0].queue, &count, &size, &inUse, &used) != QVA_SUCCESS) return;
  SendLevel(instance, count, inUse, used, FreeBytes(count, inUse, size));
}

// The caller supplies the figures, so no queue is read here.
void CompBase_SendBufferLevel(ComponentInstance* instance, uint32_t slotCount, uint32_t slotSize,
                              uint32_t slotsInUse, uint32_t bytesUsed) {
  if (!(instance->eventMask.load() & PROGRESS_BUFFER)) return;
  const uint32_t freeBytes = slotCount != 0 && slotsInUse != 0 ? FreeBytes(slotCount, slotsInUse, slotSize) : slotSize;
  SendLevel(instance, slotCount, slotsInUse, bytesUsed, freeBytes);
}

// The context must be the instance. The state passed in is ignored, as CompBase_SendBufferEvent
// reads the queue's current figures; that function does not test the mask, so it is done here.
void CompBase_OnQueueState(QVAHandle, uint32_t, void* context) {
  auto* instance = static_cast<ComponentInstance*>(context);
  if (instance->eventCallback.load() != nullptr && (instance->eventMask.load() & PROGRESS_BUFFER)) {
    CompBase_SendBufferEvent(instance);
  }
}
