// The transcode engine's watchdog: a thread that stops and flushes both graphs when nothing has
// happened for longer than the idle limit (no call, no write, no picture coded), once per stall.
// Time in which the engine only waits for its caller (a slow host rendering a heavy frame, audio
// from a slow pipe) is no stall.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/transcode/tengine_record.h"

namespace {

constexpr uint32_t kTrace = ENGINEDEBUG_FLAG_TRACE;
// The finest poll: the thread sleeps at least this long between its looks at the activity (a
// poll of 0 would never sleep and hold a processor for as long as the watchdog lives).
constexpr uint32_t kFinestPollMs = 1;

bool StopRequested(QVATengine* engine, QVAHandle thread) {
  return engine->watchdog.stop.load() != 0 || QVAThreadGetStage(thread) == QVA_THREAD_STOPPING;
}

// Whether an input holds something the caller delivered: a buffer queued or being processed.
bool HoldsDelivered(ComponentInstance* input, const std::atomic<uint32_t>& pin) {
  return input != nullptr && TengineInputSlotsInUse(input, pin.load()) != 0;
}

// Whether the engine waits for its caller's next frame or audio block: an input is still open (no
// end marker taken), no delivery is under way, neither input holds anything delivered and every
// frame lent by reference was given back but those the encoder holds only for an earlier frame
// the caller has not given (frames rendered out of order wait in MULTIVENC's reorder window for a
// slow one: `awaitingEarlier`). All the engine holds beyond that may wait for the next input (a
// batch, the multiplexer waiting for the other stream), so the time between deliveries is the
// caller's, however long. A delivery waiting for room, a queued buffer or lent frame no one
// finishes (one waiting for room in a hung instance), or an engine that has all its input (both
// ends taken) is the engine's time.
bool WaitsForItsCaller(QVATengine* engine, uint32_t awaitingEarlier) {
  std::shared_lock<std::shared_mutex> inputs(engine->inputsLock);
  ComponentInstance* video = engine->videoInput.load();
  ComponentInstance* audio = engine->audioInput.load();
  const bool videoOpen = video != nullptr && engine->videoEnded.load() == 0;
  const bool audioOpen = audio != nullptr && engine->audioEnded.load() == 0;
  if (!videoOpen && !audioOpen) return false;
  if (engine->deliveriesUnderWay.load() != 0) return false;
  // A frame lent by reference and not given back, beyond those waiting for an earlier one, is
  // still at work inside the encoder (signed: a frame given back just before its taking was
  // counted reads as none held).
  const int32_t lentHeld = static_cast<int32_t>(engine->framesLentTaken.load() - engine->framesLentBack.load());
  if (lentHeld > static_cast<int32_t>(awaitingEarlier)) return false;
  return !HoldsDelivered(video, engine->videoInputPin) && !HoldsDelivered(audio, engine->audioInputPin);
}

uint32_t WatchdogThread(QVAHandle thread, void* argument) {
  QVAHandle handle = argument;
  QVATengine* engine = TengineFromHandle(handle);
  TENGINE_TRACE(engine, kTrace, "QVATengine:WatchdogThread() enter\n");
  QVADebugPrintf("Watchdog: Started\n");
  bool recentStop = true;
  bool firstPass = true;
  uint32_t coded = 0;
  while (engine->initialised && !StopRequested(engine, thread)) {
    if (engine->started && !firstPass) {
      // An encoder that codes pictures is at work, though nothing is delivered or written for a
      // while (MULTIVENC's instances write nothing of a batch until it is whole): a count that
      // moved is activity.
      TengineEncoderProgress progress;
      {
        std::lock_guard<std::mutex> graphs(engine->graphsLock);
        progress = TengineReadEncoderProgress(engine);
      }
      if (progress.picturesCoded != coded || WaitsForItsCaller(engine, progress.framesAwaitingEarlier)) {
        TengineStampActivity(engine);
      }
      coded = progress.picturesCoded;
      // The stamp is read before the clock; one another thread wrote after the clock was read
      // is still later than now, and is no idle time (the difference would wrap round).
      const uint64_t last = engine->lastActivity.load();
      const uint64_t now = QVAGetTime();
      const uint32_t idle = now > last ? static_cast<uint32_t>(now - last) : 0;
      if (idle > engine->watchdog.idleLimitMs) {
        QVADebugPrintf("Watchdog: NoActivity %d\n", static_cast<int>(idle));
        if (!recentStop && engine->watchdog.dumping) {
          QVADebugPrintf("Watchdog: Dump %d\n", static_cast<int>(idle));
          TengineDumpEvents(engine, 1, 1);
        }
        QVADebugPrintf("Watchdog: Stop\n");
        QVATengine_Stop(handle, 0);
        QVADebugPrintf("Watchdog: Flush\n");
        QVATengine_Flush(handle, 0);
        recentStop = true;
      } else {
        recentStop = false;
      }
    }
    firstPass = false;
    QVAWaitEvent(engine->watchdog.stopEvent, engine->watchdog.pollMs);
  }
  QVADebugPrintf("Watchdog: Exit\n");
  TENGINE_TRACE(engine, kTrace, "QVATengine:WatchdogThread() exit\n");
  return 0;
}

}  // namespace

QVAStatus QVATengine_StartWatchdog(QVAHandle handle, uint32_t pollMs, uint32_t idleLimitMs, uint32_t traceWord) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_StartWatchdog(0x%X) enter\n", traceWord);
  QVAStatus status = QVA_SUCCESS;
  TengineWatchdog& watchdog = engine->watchdog;
  if (watchdog.thread == nullptr) {
    watchdog.stop = 0;
    watchdog.pollMs = std::max(pollMs, kFinestPollMs);
    watchdog.idleLimitMs = idleLimitMs;
    watchdog.stopEvent = QVACreateEvent(0, 0, nullptr);
    watchdog.thread = watchdog.stopEvent != nullptr ? QVACreateThread(WatchdogThread, handle, 0) : nullptr;
    if (watchdog.thread == nullptr || QVAStartThread(watchdog.thread) != QVA_SUCCESS) {
      QVADestroyThread(watchdog.thread, 0);
      if (watchdog.stopEvent != nullptr) QVADestroyEvent(watchdog.stopEvent);
      watchdog.thread = nullptr;
      watchdog.stopEvent = nullptr;
      status = QVA_ERR_EXECUTION;
    }
  }
  TENGINE_TRACE(engine, kTrace, "QVATengine_StartWatchdog() exit: result=%x\n", status);
  return status;
}

QVAStatus QVATengine_StopWatchdog(QVAHandle handle, uint32_t traceWord) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_StopWatchdog(0x%X) enter\n", traceWord);
  TengineWatchdog& watchdog = engine->watchdog;
  if (watchdog.thread != nullptr) {
    watchdog.stop = 1;
    QVASetEvent(watchdog.stopEvent);
    QVADestroyThread(watchdog.thread, 1);
    QVADestroyEvent(watchdog.stopEvent);
    watchdog.thread = nullptr;
    watchdog.stopEvent = nullptr;
  }
  TENGINE_TRACE(engine, kTrace, "QVATengine_StopWatchdog() exit: result=%x\n", QVA_SUCCESS);
  return QVA_SUCCESS;
}
