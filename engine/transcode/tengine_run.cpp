// Running the transcode engine: start, delivery into the first components, waiting, stopping,
// flushing, and the tear-down that ends and unloads every component.
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "engine/catalogue/component_calls.h"
#include "engine/graph/component_graph.h"
#include "engine/graph/graph_walk.h"
#include "engine/transcode/tengine_record.h"
#include "framework/qva_clock.h"
#include "media/media_params.h"
#include "platform/entry_guard.h"

namespace {

constexpr uint32_t kTrace = ENGINEDEBUG_FLAG_TRACE;
constexpr uintptr_t kAsFastAsPossible = 0x40000000;
// Flags of a buffer that (re)opens an input: format change, batch start, resume.
constexpr uint32_t kReopenFlags = QVA_BUFFLAG_FORMAT | QVA_BUFFLAG_BATCHSTART | QVA_BUFFLAG_RESUME;
constexpr uint32_t kEndFlags = QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI;

struct Found {
  ComponentInstance* component = nullptr;
  uint32_t pin = 0;
};

Found Find(QVAHandle graph, const char* alias) {
  Found found;
  if (graph != nullptr) QVAgraph_FindComp(graph, &found.component, alias, &found.pin);
  return found;
}

// Step 3 of QVATengine_Run: a file source feeds the target's partners; a partner that is
// missing takes its counterpart out.
void ConnectFileSource(QVATengine* engine) {
  const struct {
    const char* source;
    const char* target;
  } pairs[] = {{"asource", "atarget"}, {"vsource", "vtarget"}};
  for (const auto& pair : pairs) {
    Found source = Find(engine->sourceGraph, pair.source);
    Found target = Find(engine->targetGraph, pair.target);
    if (source.component != nullptr && target.component != nullptr) {
      QVAgraph_ConnectPins(engine->targetGraph, source.component, source.pin, target.component, target.pin, nullptr);
    } else if (source.component != nullptr) {
      QVAgraph_RemoveComp(engine->sourceGraph, source.component);
    } else if (target.component != nullptr) {
      QVAgraph_RemoveComp(engine->targetGraph, target.component);
    }
  }
  Found video = Find(engine->sourceGraph, "vsource");
  comp::SetParam(video.component, QVA_PARAM_SOURCE_SETTINGS, &engine->config.sourceSettings,
                 sizeof engine->config.sourceSettings);
}

// Sends a graph command when the graph exists; *last takes the status of a command sent.
void SendIfAny(QVAHandle graph, uint32_t command, uintptr_t param1, QVAStatus* last) {
  if (graph == nullptr) return;
  const QVAStatus status = QVAgraph_SendCommand(graph, command, param1, 0);
  if (last != nullptr) *last = status;
}

// An input component that failed (reported an error, stopped its worker and went back to INIT)
// takes no more input: its queue never frees again, and a caller that waits for room would wait
// for ever. A component that reported an error but runs on still takes input.
bool InputHasFailed(const QVATengine* engine, ComponentInstance* input) {
  if (engine->componentFailure.load() == QVA_SUCCESS) return false;
  uint32_t state = QVA_STATE_NONE;
  comp::GetState(input, &state);
  return state == QVA_STATE_NONE || state == QVA_STATE_INIT || state == QVA_STATE_STOPPING ||
         state == QVA_STATE_STOPPED;
}

// After QVATengine_Stop (the watchdog's, on a stall) the stopped components drop what reaches
// their queues: a delivery is refused instead of answered as taken, and the caller keeps its
// frame (no release callback follows for it).
bool StoppedByCommand(const QVATengine* engine) { return engine->running.load() != 0 && engine->started.load() == 0; }

// Flags a buffer split over several queue slots keeps on its first piece only: the rest of a
// buffer partly taken goes on without them, as the queue's next piece would have. The mask is the
// queue's own (framework/buffer_queue.cpp); the two bits left in the literal are buffer bits that
// no component of this system defines, so they have no name to take.
constexpr uint32_t kFirstPieceFlags = QVA_BUFFLAG_SYNCPOINT | QVA_BUFFLAG_PARTIAL | QVA_BUFFLAG_SEEK |
                                      QVA_BUFFLAG_SEEKHIGH | QVA_BUFFLAG_RESUME | QVA_BUFFLAG_BATCHSTART |
                                      QVA_BUFFLAG_STREAMSTART | QVA_BUFFLAG_FLUSH | QVA_BUFFLAG_TIMESTAMP |
                                      0x02000800;
static_assert(kFirstPieceFlags == 0x030AAF10);
// How often a delivery with a time limit looks for room again.
constexpr uint32_t kRoomPollMs = 2;

// Moves `rest` past the `taken` bytes the input queued of it.
void SkipTaken(ComponentBuffer& rest, uint32_t taken) {
  rest.data += taken;
  rest.length -= taken;
  rest.capacity -= taken;
  rest.flags &= ~kFirstPieceFlags;
}

// Pushes a buffer within the caller's time-out. The input waits for a free slot without limit
// whatever time-out it is given (only 0 does not wait), so a limited delivery asks with 0 again
// and again until it is taken or the time is up. A copied buffer may be taken in part (split
// over slots, of which only some were free): the rest is pushed on in the same call, so nothing
// is queued twice. When the time runs out with part of it taken, the answer is QVA_ERR_FULL and
// the caller's record describes the rest (data and length past what was taken), so delivering
// it again goes on where the stream stopped; when nothing was taken the answer is
// QVA_ERR_TIMEOUT and the record is as it was. `partlyTaken` tells a caller whether the input
// holds the buffer's first piece although the answer is not a success.
QVAStatus PushWithin(QVATengine* engine, ComponentInstance* input, uint32_t pin, ComponentBuffer* buffer,
                     uint32_t timeoutMs, bool& partlyTaken) {
  partlyTaken = false;
  if (timeoutMs == QVA_INFINITE) return comp::PushInput(input, pin, buffer, timeoutMs);
  if (input->methods.QVAComp_PushInput == nullptr) return QVA_ERR_UNSUPPORTED;
  const uint64_t start = QVAGetTime();
  ComponentBuffer rest = *buffer;
  QVAStatus status;
  for (;;) {
    uint32_t taken = 0;
    status = input->methods.QVAComp_PushInput(input, pin, partlyTaken ? &rest : buffer, 0, &taken);
    const bool waitingForRoom = status == QVA_ERR_TIMEOUT || status == QVA_ERR_FULL;
    // Every byte in: pushed again, the buffer would be queued twice.
    if (status == QVA_SUCCESS || (waitingForRoom && rest.length != 0 && taken >= rest.length)) return QVA_SUCCESS;
    if (taken != 0 && taken < rest.length) {
      SkipTaken(rest, taken);
      partlyTaken = true;
    }
    if (!waitingForRoom) break;
    if (StoppedByCommand(engine)) {
      status = QVA_ERR_STOPPED;
      break;
    }
    if (QVAGetTime() - start >= timeoutMs) {
      status = partlyTaken ? QVA_ERR_FULL : QVA_ERR_TIMEOUT;
      break;
    }
    QVASleep(kRoomPollMs);
  }
  if (partlyTaken) *buffer = rest;
  return status;
}

bool Paused(ComponentInstance* input) {
  uint32_t state = QVA_STATE_NONE;
  comp::GetState(input, &state);
  return state == QVA_STATE_PAUSING || state == QVA_STATE_PAUSED;
}

// An encoder pauses once it has taken its end: a paused worker takes nothing from its queue until
// it is played again. Before a buffer reopens an ended input, the input settles after that end
// (paused, or every buffer before it done with, for a component that does not pause), within the
// delivery's time-out (counted from `start`); false when the time ran out or the input cannot
// settle (stopped, failed).
bool SettleAfterEnd(QVATengine* engine, ComponentInstance* input, uint32_t pin, uint64_t start, uint32_t timeoutMs) {
  for (;;) {
    if (StoppedByCommand(engine) || InputHasFailed(engine, input)) return false;
    uint32_t state = QVA_STATE_NONE;
    comp::GetState(input, &state);
    if (!(state & (QVA_STATE_STARTING | QVA_STATE_PLAYING)) || TengineInputSlotsInUse(input, pin) == 0) return true;
    if (timeoutMs != QVA_INFINITE && QVAGetTime() - start >= timeoutMs) return false;
    QVASleep(kRoomPollMs);
  }
}

// One buffer into the video or audio input (`pin` of `input`, null when the graph has none).
// `behind` is the encoder behind the input when the input is the scaler (else null). `ended` is
// that input's end word: set by a buffer that ends the stream, cleared by one that reopens it. A
// buffer lent by reference (`referenceHandle` not null) gives the handle back to its release
// callback.
QVAStatus DeliverToInput(QVATengine* engine, ComponentInstance* input, ComponentInstance* behind,
                         const std::atomic<uint32_t>& pin, std::atomic<uint32_t>& ended, ComponentBuffer* buffer,
                         void* referenceHandle, uint32_t timeoutMs) {
  if (input == nullptr) return QVA_ERR_UNSUPPORTED;
  if (buffer == nullptr) return QVA_ERR_NOBUFFER;
  if (InputHasFailed(engine, input)) return engine->componentFailure.load();
  if (StoppedByCommand(engine)) return QVA_ERR_STOPPED;
  const uint32_t flags = buffer->flags;
  const bool reopens = (flags & kReopenFlags) != 0;
  // After its end marker the input takes no more buffers: they would never be coded, and once
  // its queue is full a delivery without a time-out would wait for ever.
  if (ended && !reopens) return QVA_ERR_ENDOFSTREAM;
  const bool reopensEnded = reopens && ended;
  // The scaler does not pause after its end, but passes it on to the encoder, which does: the
  // encoder settles too (once the scaler has handed on all it held), or the reopening buffer
  // and the stream after it would wait in its queue.
  const uint64_t start = QVAGetTime();
  if (reopensEnded && !(SettleAfterEnd(engine, input, pin.load(), start, timeoutMs) &&
                        (behind == nullptr || SettleAfterEnd(engine, behind, 0, start, timeoutMs)))) {
    if (StoppedByCommand(engine)) return QVA_ERR_STOPPED;
    if (InputHasFailed(engine, input) || (behind != nullptr && InputHasFailed(engine, behind))) {
      return engine->componentFailure.load();
    }
    return QVA_ERR_TIMEOUT;
  }
  if (referenceHandle != nullptr && !(flags & QVA_BUFFLAG_REFHANDLE)) buffer->SetReferenceHandle(referenceHandle);
  bool partlyTaken = false;
  const QVAStatus status = PushWithin(engine, input, pin.load(), buffer, timeoutMs, partlyTaken);
  // Only a buffer the input took reopens or ends it: one refused (a full queue within the
  // time-out) may be delivered again, and until then the input stays as it was. A reopening
  // buffer of which the input holds the first piece has reopened it.
  if (reopens && (status == QVA_SUCCESS || partlyTaken)) {
    ended = 0;
    // Paused after its end, the input would leave the reopening buffer and all after it queued.
    if (reopensEnded && Paused(input)) comp::SendCommand(input, CMD_PLAY);
    if (reopensEnded && behind != nullptr && Paused(behind)) comp::SendCommand(behind, CMD_PLAY);
  }
  if ((flags & kEndFlags) && status == QVA_SUCCESS) ended = 1;
  TengineStampActivity(engine);
  return status;
}

// A failing component stops and ends its stream like one that finished; its error callback is
// what tells the two apart.
void SetErrorCallbacks(QVATengine* engine, QVAHandle graphHandle) {
  const Graph* graph = GraphFromHandle(graphHandle);
  if (graph == nullptr) return;
  for (GraphNode* node = graph->first; node != nullptr; node = node->next) {
    comp::SetErrorCallback(node->component, tengine_OnComponentError, engine->handle);
  }
}

}  // namespace

namespace {

void KeepComponentFailure(QVAStatus status, uint32_t detail, void* user) {
  QVATengine* engine = TengineFromHandle(user);
  if (engine == nullptr || status == QVA_SUCCESS) return;
  TENGINE_TRACE(engine, kTrace, "tengine_OnComponentError(0x%X,0x%X)\n", status, detail);
  uint32_t none = QVA_SUCCESS;
  engine->componentFailure.compare_exchange_strong(none, status);
}

}  // namespace

extern "C" void tengine_OnComponentError(ComponentInstance*, QVAStatus status, uint32_t detail, void* user) {
  orx::platform::GuardEntryWithoutAnswer("tengine_OnComponentError",
                                         [&] { KeepComponentFailure(status, detail, user); });
}

uint32_t TengineInputSlotsInUse(ComponentInstance* input, uint32_t pin) {
  PinBufferConfig config{};
  config.pinIndex = pin;
  if (comp::GetParam(input, QVA_PARAM_BUFFERS, &config, sizeof config) != QVA_SUCCESS) return 0;
  return config.slotsInUse;
}

QVAStatus QVATengine_Run(QVAHandle handle, uint32_t traceWord) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_Run(0x%X) enter\n", traceWord);
  std::lock_guard<std::mutex> runOnce(engine->runLock);
  if (engine->running) {
    // Running already: nothing to do. After a stop nothing runs, and the stopped components take
    // no more input, so a second Run does not answer as if it had started them.
    const QVAStatus status = StoppedByCommand(engine) ? QVA_ERR_STOPPED : QVA_SUCCESS;
    TENGINE_TRACE(engine, kTrace, "QVATengine_Run() done: 0x%08X (running)\n", status);
    return status;
  }
  TengineStampActivity(engine);
  Found mux = Find(engine->targetGraph, "mux");
  Found vpreproc = Find(engine->targetGraph, "vpreproc");
  if (vpreproc.component == nullptr) vpreproc = Find(engine->sourceGraph, "vpreproc");
  Found vencoder = Find(engine->targetGraph, "vencoder");

  if (engine->sourceGraph != nullptr && graph_CountComps(engine->sourceGraph) == 0) {
    QVAHandle empty = nullptr;
    {
      std::lock_guard<std::mutex> graphs(engine->graphsLock);
      empty = std::exchange(engine->sourceGraph, nullptr);
    }
    QVAgraph_Release(empty, 1);
  }
  if (engine->sourceGraph == nullptr &&
      (engine->targetGraph == nullptr || graph_CountComps(engine->targetGraph) == 0)) {
    // No target opened (or none that holds a component): there is nothing to run, and no
    // delivery would be taken.
    TENGINE_TRACE(engine, kTrace, "QVATengine_Run() done: 0x%08X (nothing to run)\n", QVA_ERR_EMPTYGRAPH);
    return QVA_ERR_EMPTYGRAPH;
  }
  Found vtarget = Find(engine->targetGraph, "vtarget");
  Found atarget = Find(engine->targetGraph, "atarget");
  if (engine->sourceGraph != nullptr) {
    ConnectFileSource(engine);
    vtarget = Find(engine->targetGraph, "vtarget");
    atarget = Find(engine->targetGraph, "atarget");
  } else {
    if (vtarget.component != nullptr && engine->videoRelease != nullptr) {
      comp::SetPinCallback(vtarget.component, 0, vtarget.pin, tengine_OnInputReleased, &engine->videoTag);
      engine->videoCallbackComponent = vtarget.component;
    }
    if (atarget.component != nullptr && engine->audioRelease != nullptr) {
      comp::SetPinCallback(atarget.component, 0, atarget.pin, tengine_OnInputReleased, &engine->audioTag);
      engine->audioCallbackComponent = atarget.component;
    }
  }

  const bool scalerIsTarget = vtarget.component != nullptr && vtarget.component == vpreproc.component;
  if (vtarget.component != nullptr && !scalerIsTarget) {
    tengine_ApplyVideoConfig(handle, vpreproc.component, vtarget.pin, vtarget.component);
  } else if (scalerIsTarget && vencoder.component != nullptr) {
    tengine_ApplyVideoConfig(handle, vtarget.component, vtarget.pin, vencoder.component);
  }
  if (atarget.component != nullptr) {
    const QVAStatus audio = tengine_ApplyAudioConfig(handle, atarget.pin, atarget.component);
    // The multiplexer taking PCM itself answers for its own output, not for an audio format.
    if (audio != QVA_SUCCESS && atarget.component != mux.component) {
      TENGINE_TRACE(engine, kTrace, "QVATengine_Run() done: 0x%08X (audio format)\n", audio);
      return audio;
    }
  }
  if (mux.component != nullptr) tengine_ApplyMuxConfig(handle, mux.component);

  if (engine->config.statsLevel > 0) {
    LogSetup setup{};
    setup.level = engine->config.statsLevel;
    if (engine->sourceGraph != nullptr) QVAgraph_SetParam(engine->sourceGraph, QVA_PARAM_LOG, &setup, sizeof setup);
    if (engine->targetGraph != nullptr) QVAgraph_SetParam(engine->targetGraph, QVA_PARAM_LOG, &setup, sizeof setup);
  }
  if (engine->sourceGraph != nullptr) QVAgraph_Print(engine->sourceGraph, "SourceGraph: ");
  if (engine->targetGraph != nullptr) QVAgraph_Print(engine->targetGraph, "TargetGraph: ");

  engine->componentFailure = QVA_SUCCESS;
  SetErrorCallbacks(engine, engine->targetGraph);
  SetErrorCallbacks(engine, engine->sourceGraph);
  QVAStatus status = QVA_SUCCESS;
  SendIfAny(engine->targetGraph, QVA_GRAPH_CMD_START, kAsFastAsPossible, &status);
  SendIfAny(engine->sourceGraph, QVA_GRAPH_CMD_START, kAsFastAsPossible, &status);
  SendIfAny(engine->targetGraph, CMD_PLAY, kAsFastAsPossible, &status);
  SendIfAny(engine->sourceGraph, CMD_PLAY, kAsFastAsPossible, &status);

  engine->started = 1;
  engine->audioInputPin = atarget.pin;
  engine->audioInput = atarget.component;
  engine->videoInputPin = vtarget.pin;
  engine->videoInput = vtarget.component;
  engine->videoEncoderBehind = scalerIsTarget ? vencoder.component : nullptr;
  engine->running = 1;
  TengineStampActivity(engine);
  TENGINE_TRACE(engine, kTrace, "QVATengine_Run() done: 0x%08X\n", status);
  return status;
}

QVAStatus QVATengine_DeliverVideo(QVAHandle handle, ComponentBuffer* buffer, uint32_t, void* referenceHandle,
                                  uint32_t timeoutMs) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  std::shared_lock<std::shared_mutex> inputs(engine->inputsLock);
  TengineDeliveryUnderWay underWay(engine);
  const QVAStatus status =
      DeliverToInput(engine, engine->videoInput.load(), engine->videoEncoderBehind.load(), engine->videoInputPin,
                     engine->videoEnded, buffer, referenceHandle, timeoutMs);
  // A frame lent by reference stays at work inside the engine until the release callback gives it
  // back (the input reports it only when the callback was set on it).
  if (status == QVA_SUCCESS && engine->videoCallbackComponent != nullptr && TengineLentByReference(*buffer)) {
    engine->framesLentTaken.fetch_add(1);
  }
  return status;
}

QVAStatus QVATengine_DeliverAudio(QVAHandle handle, ComponentBuffer* buffer, uint32_t, void*, uint32_t timeoutMs) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  std::shared_lock<std::shared_mutex> inputs(engine->inputsLock);
  TengineDeliveryUnderWay underWay(engine);
  return DeliverToInput(engine, engine->audioInput.load(), nullptr, engine->audioInputPin, engine->audioEnded,
                        buffer, nullptr, timeoutMs);
}

QVAStatus QVATengine_Wait(QVAHandle handle, uint32_t traceWord, uint32_t timeoutMs) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_Wait(0x%X) enter\n", traceWord);
  QVAStatus status = QVA_SUCCESS;
  if (engine->running) {
    TengineStampActivity(engine);
    QVAHandle graph = engine->targetGraph;
    if (graph == nullptr || graph_CountComps(graph) == 0) graph = engine->sourceGraph;
    if (graph != nullptr) status = QVAgraph_WaitForState(graph, kTengineWaitMask, timeoutMs);
    if (const uint32_t failure = engine->componentFailure.load(); failure != QVA_SUCCESS) status = failure;
  }
  TENGINE_TRACE(engine, kTrace, "QVATengine_Wait() done: 0x%08X\n", status);
  return status;
}

QVAStatus QVATengine_Stop(QVAHandle handle, uint32_t traceWord) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_Stop(0x%X) enter\n", traceWord);
  QVAStatus status = QVA_SUCCESS;
  std::lock_guard<std::mutex> graphs(engine->graphsLock);
  if (engine->running) {
    SendIfAny(engine->sourceGraph, CMD_STOP, 0, &status);
    SendIfAny(engine->targetGraph, CMD_STOP, 0, &status);
    engine->started = 0;
    TengineStampActivity(engine);
  }
  TENGINE_TRACE(engine, kTrace, "QVATengine_Stop() done: 0x%08X\n", status);
  return status;
}

QVAStatus QVATengine_Flush(QVAHandle handle, uint32_t flushParameter) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_Flush(0x%X) enter\n", flushParameter);
  QVAStatus status = QVA_SUCCESS;
  std::lock_guard<std::mutex> graphs(engine->graphsLock);
  if (engine->running) {
    SendIfAny(engine->sourceGraph, CMD_FLUSH, flushParameter, &status);
    SendIfAny(engine->targetGraph, CMD_FLUSH, flushParameter, &status);
    TengineStampActivity(engine);
  }
  TENGINE_TRACE(engine, kTrace, "QVATengine_Flush() done: 0x%08X\n", status);
  return status;
}

QVAStatus QVATengine_Disconnect(QVAHandle handle, uint32_t traceWord) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_Disconnect(0x%X) enter\n", traceWord);
  // A callback of this engine runs on a component's worker thread, which the disconnect ends and
  // waits for: from there it would wait for ever.
  if (TengineInCallbackOf(engine)) {
    TENGINE_TRACE(engine, kTrace, "QVATengine_Disconnect() called by the engine's own callback: busy\n");
    return QVA_ERR_BUSY;
  }
  TengineStampActivity(engine);
  QVAStatus status = QVA_SUCCESS;
  QVAHandle targetGraph = nullptr;
  QVAHandle sourceGraph = nullptr;
  {
    // Out of the record before they end: a stop or flush of another thread (the watchdog's)
    // then finds no graph rather than one being released.
    std::lock_guard<std::mutex> graphs(engine->graphsLock);
    targetGraph = std::exchange(engine->targetGraph, nullptr);
    sourceGraph = std::exchange(engine->sourceGraph, nullptr);
  }
  // Deliveries from now on find no input; those under way are woken by the ends (a push waiting
  // for room gives up when its queue goes) and are waited for before the components are freed.
  engine->videoInput = nullptr;
  engine->videoEncoderBehind = nullptr;
  engine->audioInput = nullptr;
  SendIfAny(targetGraph, QVA_GRAPH_CMD_END, kAsFastAsPossible, &status);
  SendIfAny(sourceGraph, QVA_GRAPH_CMD_END, kAsFastAsPossible, &status);
  engine->started = 0;
  { std::unique_lock<std::shared_mutex> deliveriesDone(engine->inputsLock); }
  if (engine->lentData != nullptr) {
    QVAFree(engine->lentData);
    engine->lentData = nullptr;
    engine->lentCapacity = 0;
  }
  if (sourceGraph != nullptr) QVAgraph_Release(sourceGraph, 1);
  if (targetGraph != nullptr) QVAgraph_Release(targetGraph, 1);
  engine->videoCallbackComponent = nullptr;
  engine->audioCallbackComponent = nullptr;
  engine->outputComponent = nullptr;
  engine->running = 0;
  TengineStampActivity(engine);
  TENGINE_TRACE(engine, kTrace, "QVATengine_Disconnect() exit: result=%x\n", status);
  return status;
}

QVAStatus QVATengine_Release(QVAHandle handle) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_Release() enter\n");
  if (TengineInCallbackOf(engine)) {  // as QVATengine_Disconnect: it would wait for this thread
    TENGINE_TRACE(engine, kTrace, "QVATengine_Release() called by the engine's own callback: busy\n");
    return QVA_ERR_BUSY;
  }
  QVATengine_StopWatchdog(handle, 0);
  TENGINE_TRACE(engine, kTrace, "QVATengine_Release() QVATengine_Disconnect\n");
  QVATengine_Disconnect(handle, 0);
  TENGINE_TRACE(engine, kTrace, "QVATengine_Release() QVAReleaseHandle\n");
  engine->initialised = 0;
  // A newer engine may have replaced the global; only this engine's own entry is cleared.
  if (TengineGlobalHandle() == handle) TengineSetGlobalHandle(nullptr);
  const EngineTraceSource trace = engine->trace;
  engine->~QVATengine();
  QVAReleaseHandle(handle);
  QVAengine_Trace(&trace, kTrace, "QVATengine_Release() done\n");
  return QVA_SUCCESS;
}
