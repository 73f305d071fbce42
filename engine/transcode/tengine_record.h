#pragma once
// The transcode engine's record behind its handle, shared by the engine's source files only.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "engine/text/engine_trace.h"
#include "engine/transcode/tengine.h"

struct TengineWatchdog {
  QVAHandle thread;
  QVAHandle stopEvent;  // wakes the thread's poll sleep when it is asked to stop
  uint32_t pollMs;
  uint32_t idleLimitMs;
  std::atomic<uint32_t> dumping;  // set by the trace set-up of QVATengine_Control
  std::atomic<uint32_t> stop;     // asked to end
};

// The user word of tengine_OnInputReleased: which source's release callback a pin reports to.
struct TengineSourceTag {
  QVAHandle engine;
  uint32_t audio;  // 0 video, 1 audio
};

// The engine record. The delivery functions and the sink run on other threads than the set-up:
// the words they read or write are atomic.
struct QVATengine {
  std::atomic<uint32_t> initialised;  // 0 while being released
  QVAHandle handle;
  EngineTraceSource trace;  // the record's own trace mask (0) and its creation time
  QVATengineConfig config;
  uint32_t configSet;
  QVAHandle sourceGraph;
  QVAHandle targetGraph;
  // Held by a stop, a flush and an event dump (the watchdog's thread among their callers) while
  // they walk the graphs, and by a disconnect while it takes the graphs out of the record.
  std::mutex graphsLock;
  // Held by QVATengine_Run from its check for a running engine until it has started one: a second
  // caller waits for the first and then finds the engine running.
  std::mutex runLock;
  // Held shared by a delivery while it uses the input component it read, and taken by a
  // disconnect before it releases the components: a component is never freed under a delivery.
  std::shared_mutex inputsLock;
  uint32_t videoSourceOpened;
  uint32_t audioSourceOpened;
  uint32_t targetOpened;
  std::atomic<uint32_t> videoEnded;
  std::atomic<uint32_t> audioEnded;
  QVATengineReleaseFn videoRelease;
  QVATengineReleaseFn audioRelease;
  void* sourceContext;  // serves both sources
  uint32_t targetWord;
  QVATengineWriteFn write;
  void* writeContext;
  void* writeExtra;
  StreamMediaType sourceStream;  // of a file source; size words preset
  AudioMediaType sourceAudio;
  VideoMediaType sourceVideo;
  StreamMediaType targetStream;
  VideoMediaType workingVideo;  // scaler output and encoder input when a scaler is used
  TengineStatistics statistics;
  // Held while QVATengine_GetStatistics fills the record above: an export's threads each ask for
  // the pictures coded while they wait on the engine.
  std::mutex statisticsLock;
  std::atomic<uint32_t> running;
  std::atomic<uint32_t> started;
  std::atomic<ComponentInstance*> videoInput;
  // The video encoder when the scaler is the video input (null otherwise): it ends and pauses
  // behind the scaler, and a reopened input plays it again.
  std::atomic<ComponentInstance*> videoEncoderBehind;
  std::atomic<uint32_t> videoInputPin;
  std::atomic<ComponentInstance*> audioInput;
  std::atomic<uint32_t> audioInputPin;
  // The input pins that got tengine_OnInputReleased, with the tags they report with.
  ComponentInstance* videoCallbackComponent;
  ComponentInstance* audioCallbackComponent;
  TengineSourceTag videoTag;
  TengineSourceTag audioTag;
  ComponentInstance* outputComponent;
  std::atomic<uint64_t> lastActivity;  // ms
  std::atomic<uint32_t> deliveriesUnderWay;  // calls of the caller inside a delivery
  // Video frames lent by reference that the input took, and those it gave back (the difference
  // is what the engine still holds of the caller's frames).
  std::atomic<uint32_t> framesLentTaken;
  std::atomic<uint32_t> framesLentBack;
  std::atomic<uint32_t> componentFailure;  // the first error a component reported since Run (0: none)
  TengineWatchdog watchdog;
  uint32_t outputBufferSizeWanted;
  ComponentBuffer lentBuffer;
  uint8_t* lentData;
  uint32_t lentCapacity;
};

// The record of a transcode-engine handle, or null for any other handle and for a released one.
QVATengine* TengineFromHandle(QVAHandle handle);
// The process global: the newest engine's handle (null when none).
QVAHandle TengineGlobalHandle();
void TengineSetGlobalHandle(QVAHandle handle);

void TengineStampActivity(QVATengine* engine);

// Counts a delivery call as under way while it lives: the caller waits on the engine then.
class TengineDeliveryUnderWay {
 public:
  explicit TengineDeliveryUnderWay(QVATengine* engine) : engine_(engine) {
    engine_->deliveriesUnderWay.fetch_add(1);
  }
  ~TengineDeliveryUnderWay() { engine_->deliveriesUnderWay.fetch_sub(1); }
  TengineDeliveryUnderWay(const TengineDeliveryUnderWay&) = delete;
  TengineDeliveryUnderWay& operator=(const TengineDeliveryUnderWay&) = delete;

 private:
  QVATengine* engine_;
};

// A record that lends the caller's memory with a reference handle for the release callback.
inline bool TengineLentByReference(const ComponentBuffer& buffer) {
  return (buffer.flags & QVA_BUFFLAG_INPLACE) && (buffer.flags & QVA_BUFFLAG_REFHANDLE);
}

// Slots of an input pin that hold a buffer not yet done with (queued or being processed).
uint32_t TengineInputSlotsInUse(ComponentInstance* input, uint32_t pin);

// Marks the calling thread, while it lives, as running one of the engine's own callbacks into
// the application (the write or a release callback, on a component's worker thread).
class TengineCallbackScope {
 public:
  explicit TengineCallbackScope(const QVATengine* engine);
  ~TengineCallbackScope();
  TengineCallbackScope(const TengineCallbackScope&) = delete;
  TengineCallbackScope& operator=(const TengineCallbackScope&) = delete;

 private:
  const QVATengine* outer_;
};
// Whether the calling thread runs a callback of this engine.
bool TengineInCallbackOf(const QVATengine* engine);

// The bytes of one raw 4:2:0 output frame of a source's size: the writer's buffer size for raw
// output.
uint32_t TengineRawFrameBytes(uint32_t width, uint32_t height);

// Creates the graph of one of the record's graph fields when it has none. The field is written
// under the graphs' lock, which the threads that walk the graphs hold.
QVAStatus TengineEnsureGraph(QVATengine* engine, QVAHandle& graph);

// Whether the target graph holds components (a target was opened and not disconnected since).
bool TengineHoldsTarget(const QVATengine* engine);

// The pictures the target's video encoder coded, as its video progress answer counts them: it
// moves while MULTIVENC's instances code batches of which nothing is written yet.
uint32_t TengineEncodedPictures(QVATengine* engine);
// What the target's video encoder answers for progress beyond the framework's record: the
// pictures coded (as above) and the lent frames it holds only for an earlier frame the caller has
// not given yet (MULTIVENC's reorder window; 0 from any other encoder).
struct TengineEncoderProgress {
  uint32_t picturesCoded;
  uint32_t framesAwaitingEarlier;
};
TengineEncoderProgress TengineReadEncoderProgress(QVATengine* engine);

// How long a format record pushed into a running graph waits for room while the encoder codes
// no picture (tests shorten it; 10 s otherwise).
void TengineSetFormatPushWaitMsForTest(uint32_t ms);

// Writes every trace-event manager of both graphs into the current folder, the times and cycle
// counts taken from the given origins.
void TengineDumpEvents(QVATengine* engine, uint64_t timeOrigin, uint64_t cycleOrigin);

// Trace lines of the engine at a level (ENGINEDEBUG_FLAG_*), through the engine's own mask.
#define TENGINE_TRACE(engine, level, ...) QVAengine_Trace(&(engine)->trace, (level), __VA_ARGS__)
