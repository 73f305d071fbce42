#include "tests/engine/playback/playback_doubles.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/catalogue/component_loader.h"
#include "framework/comp_base.h"
#include "media/media_params.h"
#include "media/media_type.h"

namespace playback_test {
namespace {

constexpr uint32_t kPieceSize = 2048;
// Slots of an input queue (handed out, queued or being processed); with none free the upstream
// waits, as on a buffer queue.
constexpr size_t kQueueLimit = 16;

enum class Kind { kDemux, kDecoder, kRenderer };

struct KindInfo {
  const char* name;
  uint32_t typeFlags;
  Kind kind;
  uint32_t progressEvent;  // renderers: PROGRESS_VIDEO or PROGRESS_AUDIO
};

constexpr KindInfo kKinds[] = {
    {"mpegdemux", QVA_TYPE_DEMUX, Kind::kDemux, 0},
    {"mpegdec", QVA_TYPE_DECODER | QVA_TYPE_VIDEO, Kind::kDecoder, 0},
    {"mpadec", QVA_TYPE_DECODER | QVA_TYPE_AUDIO, Kind::kDecoder, 0},
    {"vidrend", QVA_TYPE_MULTIPLEXER | QVA_TYPE_VIDEO, Kind::kRenderer, PROGRESS_VIDEO},
    {"audrend", QVA_TYPE_MULTIPLEXER | QVA_TYPE_AUDIO, Kind::kRenderer, PROGRESS_AUDIO},
    // The other components the built-in solutions name, registered only when a test asks.
    {"mp4demux", QVA_TYPE_DEMUX, Kind::kDemux, 0},
    {"divxdemux", QVA_TYPE_DEMUX, Kind::kDemux, 0},
    {"avidemux", QVA_TYPE_DEMUX, Kind::kDemux, 0},
    {"libqvaavidemux2", QVA_TYPE_DEMUX, Kind::kDemux, 0},
    {"asfdemux", QVA_TYPE_DEMUX, Kind::kDemux, 0},
    {"h264dec", QVA_TYPE_DECODER | QVA_TYPE_VIDEO, Kind::kDecoder, 0},
    {"mpeg4dec", QVA_TYPE_DECODER | QVA_TYPE_VIDEO, Kind::kDecoder, 0},
    {"divxdec", QVA_TYPE_DECODER | QVA_TYPE_VIDEO, Kind::kDecoder, 0},
    {"wmvdec", QVA_TYPE_DECODER | QVA_TYPE_VIDEO, Kind::kDecoder, 0},
    {"mp3dec", QVA_TYPE_DECODER | QVA_TYPE_AUDIO, Kind::kDecoder, 0},
    {"ac3dec", QVA_TYPE_DECODER | QVA_TYPE_AUDIO, Kind::kDecoder, 0},
    {"aacdec", QVA_TYPE_DECODER | QVA_TYPE_AUDIO, Kind::kDecoder, 0},
    {"oggdec", QVA_TYPE_DECODER | QVA_TYPE_AUDIO, Kind::kDecoder, 0},
    {"pcmdec", QVA_TYPE_DECODER | QVA_TYPE_AUDIO, Kind::kDecoder, 0},
    {"wmadec", QVA_TYPE_DECODER | QVA_TYPE_AUDIO, Kind::kDecoder, 0},
};
constexpr size_t kStandardKinds = 5;  // registered by every test
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

std::mutex g_lock;  // the log, the controls and the counters
std::vector<DoubleCall> g_calls;
std::map<std::string, std::unique_ptr<DoubleControl>> g_controls;
std::map<std::string, uint64_t> g_bytesRendered;
int g_live = 0;
std::atomic<int> g_workers{0};
struct Double;
std::map<std::string, Double*> g_lastInstance;  // by name, the last double created

struct Piece {
  ComponentBuffer buffer{};
  uint8_t data[kPieceSize];
};

// A double's input queue. It owns its slots, as a framework queue does: a slot is free, handed out
// to the upstream, queued, or being processed by the worker, and goes with the instance. The
// slots are made with the instance, so no worker allocates while data flows.
class InputQueue {
 public:
  InputQueue() {
    for (Piece& slot : slots_) free_[freeCount_++] = &slot;
  }
  Piece* TakeFree() { return freeCount_ != 0 ? free_[--freeCount_] : nullptr; }
  void GiveBack(Piece* slot) { free_[freeCount_++] = slot; }
  // Only slots taken from this queue come back, so there is always room.
  void Push(Piece* slot) {
    queued_[(head_ + count_) % kQueueLimit] = slot;
    ++count_;
  }
  Piece* Pop() {
    Piece* slot = queued_[head_];
    head_ = (head_ + 1) % kQueueLimit;
    --count_;
    return slot;
  }
  void DropQueued() {
    while (count_ != 0) GiveBack(Pop());
  }
  size_t Queued() const { return count_; }
  bool AllFree() const { return freeCount_ == kQueueLimit; }

 private:
  Piece slots_[kQueueLimit];
  Piece* free_[kQueueLimit];
  size_t freeCount_ = 0;
  Piece* queued_[kQueueLimit];
  size_t head_ = 0;
  size_t count_ = 0;
};

struct OutputLink {
  QVAGetEmptyBufferFn get = nullptr;
  QVADeliverBufferFn deliver = nullptr;
  void* context = nullptr;
};

// One double instance.
struct Double {
  const KindInfo* info = nullptr;
  ComponentInstance* self = nullptr;
  std::mutex m;
  std::condition_variable wake;
  std::atomic<uint32_t> state{QVA_STATE_NONE};
  std::thread worker;
  bool quit = false;
  InputQueue input;
  OutputLink outputs[2];
  ComponentInstance* upstream = nullptr;  // the demultiplexer's reader
  std::mutex readLock;                    // the reader is pulled by the worker and sought by commands
  std::atomic<uint32_t> seeks{0};         // the demultiplexer's seeks, counted under readLock
  bool inStream = false;
  bool inputEnded = false;
  bool newSegment = false;
  // Count of CMD_STOP and CMD_EMPTY: a piece the worker waits to hand on across one is dropped.
  uint32_t emptied = 0;
  // A renderer's mark of a new stream and its report of the stream's start are one step against
  // a STOP or EMPTY: the piece is either shown before the command, or dropped by it.
  std::mutex showLock;
  // A seek's report of the old stream's end is still to come (the worker reports it after the
  // new stream's start when newRunStartsFirst is on).
  bool oldRunEndPending = false;
  // The demultiplexer's report of its input's end, or a renderer's of its stream's end, has
  // returned: the engine has handled it.
  bool endReported = false;
  uint64_t bytesOut = 0;
  uint32_t frames = 0;
  std::atomic<uint32_t> priority{0};
  std::atomic<uint32_t> syncMode{0};
  VideoDisplayParam display{};
  QVAEventCallbackFn eventCallback = nullptr;
  void* eventUser = nullptr;
  uint32_t eventMask = 0;
  QVAErrorCallbackFn errorCallback = nullptr;
  void* errorUser = nullptr;
  // Parameter, format and callback calls under way (from any thread): a release meanwhile aborts
  // the run.
  std::atomic<int> callsInside{0};
  std::atomic<uint32_t> framesToStep{0};  // a renderer's frames still to present by a step
};

Double* Of(ComponentInstance* instance) { return *CompPrivate<Double*>(instance); }

// Counts a parameter, format or callback call while it runs in the double.
class CallInside {
 public:
  explicit CallInside(Double* d) : d_(d) { d_->callsInside.fetch_add(1); }
  ~CallInside() { d_->callsInside.fetch_sub(1); }
  CallInside(const CallInside&) = delete;
  CallInside& operator=(const CallInside&) = delete;

 private:
  Double* d_;
};

DoubleControl& ControlLocked(const std::string& name) {
  std::unique_ptr<DoubleControl>& control = g_controls[name];
  if (control == nullptr) control = std::make_unique<DoubleControl>();
  return *control;
}

DoubleControl& ControlOf(Double* d) {
  std::lock_guard<std::mutex> hold(g_lock);
  return ControlLocked(d->info->name);
}

void Record(Double* d, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Record(Double* d, const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls.push_back({std::string(d->info->name) + " " + text, std::this_thread::get_id()});
}

const char* CommandName(uint32_t command) {
  switch (command) {
    case CMD_PLAY: return "PLAY";
    case CMD_PAUSE: return "PAUSE";
    case CMD_STOP: return "STOP";
    case CMD_PLAY_INDEX: return "PLAY_INDEX";
    case CMD_STEP: return "STEP";
    case CMD_SEEK: return "SEEK";
    case CMD_EMPTY: return "EMPTY";
    case CMD_FLUSH: return "FLUSH";
    default: return "OTHER";
  }
}

void SendEvent(Double* d, uint32_t eventId, void* record, uint32_t size) {
  QVAEventCallbackFn callback;
  void* user;
  uint32_t mask;
  {
    std::lock_guard<std::mutex> hold(d->m);
    callback = d->eventCallback;
    user = d->eventUser;
    mask = d->eventMask;
  }
  if (callback != nullptr && (mask & eventId) != 0) callback(d->self, eventId, record, size, user);
}

void ReportState(Double* d, uint32_t flags, uint32_t newState, uint32_t oldState) {
  ProgressStateRecord record{};
  record.size = sizeof record;
  record.flags = flags;
  record.instance = d->self;
  record.newState = newState;
  record.oldState = oldState;
  SendEvent(d, PROGRESS_STATE, &record, sizeof record);
}

void SetState(Double* d, uint32_t state) {
  const uint32_t old = d->state.exchange(state);
  if (old != state) ReportState(d, 0, state, old);
}

// Parameter calls held inside the doubles (holdParamCalls): how many began to wait since the
// last reset, and the condition both a held call and a test waiting for one wait on.
std::mutex g_paramHoldLock;
std::condition_variable g_paramHoldChanged;
uint32_t g_paramCallsHeld = 0;  // under g_paramHoldLock

void WaitWhileParamCallsHeld(Double* d) {
  DoubleControl& control = ControlOf(d);
  if (!control.holdParamCalls.load()) return;
  std::unique_lock<std::mutex> hold(g_paramHoldLock);
  g_paramCallsHeld += 1;
  g_paramHoldChanged.notify_all();
  g_paramHoldChanged.wait(hold, [&control] { return !control.holdParamCalls.load(); });
}

// Commands held after they took effect (holdAfterCommand): the doubles that hold one, and the
// condition the held caller and a test waiting for it wait on.
std::mutex g_commandHoldLock;
std::condition_variable g_commandHoldChanged;
std::map<std::string, bool> g_commandHeld;  // under g_commandHoldLock

void WaitWhileCommandHeld(Double* d, uint32_t command) {
  DoubleControl& control = ControlOf(d);
  if (command == 0 || control.holdAfterCommand.load() != command) return;
  std::unique_lock<std::mutex> hold(g_commandHoldLock);
  g_commandHeld[d->info->name] = true;
  g_commandHoldChanged.notify_all();
  g_commandHoldChanged.wait(hold, [&control] { return control.holdAfterCommand.load() == 0; });
  g_commandHeld[d->info->name] = false;
}

void WaitWhileStalled(Double* d) {
  DoubleControl& control = ControlOf(d);
  while (control.stalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// --- Input pin entry points (context: the receiving instance) ---
QVAStatus GetEmpty(void* context, ComponentBuffer** out) {
  Double* d = Of(static_cast<ComponentInstance*>(context));
  std::lock_guard<std::mutex> hold(d->m);
  Piece* piece = d->input.TakeFree();
  if (piece == nullptr) return QVA_ERR_FULL;
  piece->buffer = ComponentBuffer{};
  piece->buffer.data = piece->data;
  piece->buffer.capacity = kPieceSize;
  piece->buffer.frameworkMark = 1;
  *out = &piece->buffer;
  return QVA_SUCCESS;
}

QVAStatus Deliver(void* context, ComponentBuffer* buffer) {
  Double* d = Of(static_cast<ComponentInstance*>(context));
  auto* piece = reinterpret_cast<Piece*>(buffer);  // buffer is the first member
  std::lock_guard<std::mutex> hold(d->m);
  d->input.Push(piece);
  d->wake.notify_all();
  return QVA_SUCCESS;
}

// Hands a copy of a buffer to an output pin's peer; false when nothing is connected.
// A piece taken before a stop or an empty of this double is dropped (emptiedAt: the double's
// count of those when the piece was taken; kKeepPiece never drops). The double's lock is held
// from that check to the delivery, so the piece reaches the peer before the stop (and before the
// peer's own empty, which the engine sends after the stop) or not at all.
constexpr uint32_t kKeepPiece = 0xFFFFFFFFu;
bool Send(Double* d, uint32_t pin, const ComponentBuffer& source, uint32_t emptiedAt = kKeepPiece) {
  OutputLink link;
  {
    std::lock_guard<std::mutex> hold(d->m);
    link = d->outputs[pin];
  }
  if (link.get == nullptr || link.deliver == nullptr) return false;
  ComponentBuffer* out = nullptr;
  std::unique_lock<std::mutex> hold(d->m, std::defer_lock);
  // Waits while the peer's queue is full, unless this double is being ended.
  for (bool first = true;; first = false) {
    hold.lock();
    if ((d->quit && !first) || (emptiedAt != kKeepPiece && d->emptied != emptiedAt)) return false;
    const QVAStatus status = link.get(link.context, &out);
    if (status == QVA_SUCCESS && out != nullptr) break;
    hold.unlock();
    if (status != QVA_ERR_FULL) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint8_t* data = out->data;
  const uint32_t capacity = out->capacity;
  *out = source;
  out->data = data;
  out->capacity = capacity;
  out->length = source.length < capacity ? source.length : capacity;
  if (out->length != 0) std::memcpy(out->data, source.data, out->length);
  link.deliver(link.context, out);
  return true;
}

// --- Workers ---
void DemuxRound(Double* d, std::unique_lock<std::mutex>& hold) {
  DoubleControl& control = ControlOf(d);
  const bool seekStart = d->newSegment;
  d->newSegment = false;
  const uint32_t emptiedAt = d->emptied;
  const uint32_t seekAt = d->seeks.load();
  hold.unlock();
  if (seekStart && control.seekLatencyMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(control.seekLatencyMs));
  Piece piece;
  piece.buffer.data = piece.data;
  piece.buffer.capacity = kPieceSize;
  QVAStatus status = QVA_ERR_UNSUPPORTED;
  bool stale = false;
  bool inputEnds = false;
  bool starts = false;
  uint64_t bytesBefore = 0;
  {
    std::lock_guard<std::mutex> read(d->readLock);
    // A round begun before a seek or an empty reads nothing: the read would take the first piece
    // of the sought place, and the piece would be dropped as one from before the empty.
    {
      std::lock_guard<std::mutex> mark(d->m);
      stale = d->seeks.load() != seekAt || d->emptied != emptiedAt;
    }
    ComponentBuffer* buffer = &piece.buffer;
    ComponentInstance* reader = d->upstream;
    if (!stale && reader != nullptr && reader->methods.QVAComp_PullOutput != nullptr) {
      status = reader->methods.QVAComp_PullOutput(reader, 0, &buffer, 0);
    }
    // What the read means for the stream is marked in one step with it (a seek holds the read
    // lock while it places the stream anew): a piece read before a seek never marks the stream
    // the seek starts as running, nor an end read before it that stream as ended.
    if (!stale) {
      std::lock_guard<std::mutex> mark(d->m);
      inputEnds = status != QVA_SUCCESS || piece.buffer.length == 0;
      if (inputEnds) {
        // Marked before the report: the report may start commands (a seek) that reset it.
        d->inputEnded = true;
        d->inStream = false;
      } else {
        starts = !d->inStream;
        d->inStream = true;
        bytesBefore = d->bytesOut;
      }
    }
  }
  if (stale) {
    hold.lock();
    return;
  }
  if (inputEnds) {
    ComponentBuffer end{};
    end.flags = QVA_MARKER_EOS;
    end.frameworkMark = 1;
    // Every connected output ends, whether or not a piece went to it.
    Send(d, 0, end);
    Send(d, 1, end);
    ReportState(d, QVA_PROGRESSFLAG_EOS, d->state.load(), d->state.load());
    hold.lock();
    // (Unless a seek the report started placed the stream anew.)
    if (d->inputEnded) d->endReported = true;
    return;
  }
  if (starts) ReportState(d, QVA_PROGRESSFLAG_START, d->state.load(), d->state.load());
  while (starts && control.holdAfterStart.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (starts && seekStart) {
    // The forced order: the old stream's end, which the seek left, follows this start.
    bool oldRunEnds;
    {
      std::lock_guard<std::mutex> mark(d->m);
      oldRunEnds = d->oldRunEndPending;
      d->oldRunEndPending = false;
    }
    if (oldRunEnds) ReportState(d, QVA_PROGRESSFLAG_EOS, d->state.load(), d->state.load());
  }
  const uint64_t piecesBefore = bytesBefore / kPieceSize;
  piece.buffer.flags = QVA_BUFFLAG_TIMESTAMP | (seekStart ? QVA_BUFFLAG_STREAMSTART : 0);
  piece.buffer.timestamp = bytesBefore * 1000 / (control.bytesPerSecond != 0 ? control.bytesPerSecond : 1);
  const uint32_t pin = control.splitToPin1 && (piecesBefore % 2) == 1 ? 1 : 0;
  Send(d, pin, piece.buffer, emptiedAt);
  hold.lock();
  // (A seek that came with the empty placed the stream anew.)
  if (d->emptied == emptiedAt) d->bytesOut += piece.buffer.length;
}

void ConsumerRound(Double* d, std::unique_lock<std::mutex>& hold) {
  Piece* piece = d->input.Pop();
  const uint32_t emptiedAt = d->emptied;
  hold.unlock();
  const ComponentBuffer& buffer = piece->buffer;
  const bool end = (buffer.flags & QVA_BUFFLAG_EOS) != 0;
  if (d->info->kind == Kind::kDecoder) {
    Send(d, 0, buffer, emptiedAt);
    hold.lock();
    d->input.GiveBack(piece);
    return;
  }
  // A renderer.
  DoubleControl& control = ControlOf(d);
  struct TakenPiece {
    DoubleControl& control;
    ~TakenPiece() { control.holdingTaken = false; }
  } taken{control};
  if (control.holdAfterTake.load()) {
    control.holdingTaken = true;
    while (control.holdAfterTake.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A piece taken before a STOP or EMPTY is dropped, as a decoder drops one: the command emptied
  // the stream the piece belonged to, and a start shown after it would mark a stream running
  // that no end follows.
  bool wasInStream;
  bool dropped;
  {
    std::lock_guard<std::mutex> inner(d->m);
    dropped = d->emptied != emptiedAt;
    wasInStream = d->inStream;
  }
  if (!dropped && end) {
    {
      std::lock_guard<std::mutex> mark(d->m);
      d->inStream = false;
    }
    // Announced as a framework component announces it, also when the stream brought nothing.
    if (wasInStream || ControlOf(d).announcesEmptyEnd.load()) {
      ReportState(d, QVA_PROGRESSFLAG_EOS, d->state.load(), d->state.load());
    }
    hold.lock();
    d->endReported = true;
    d->input.GiveBack(piece);
    return;
  }
  if (!dropped && wasInStream && (buffer.flags & QVA_BUFFLAG_STREAMSTART) != 0) {
    ReportState(d, QVA_PROGRESSFLAG_EOS, d->state.load(), d->state.load());
    wasInStream = false;
  }
  if (!dropped && !wasInStream) {
    // The mark and the report of the new stream are one step against a STOP or EMPTY.
    std::lock_guard<std::mutex> showing(d->showLock);
    {
      std::lock_guard<std::mutex> mark(d->m);
      dropped = d->emptied != emptiedAt;
      if (!dropped) {
        d->inStream = true;
        d->endReported = false;
      }
    }
    if (!dropped) ReportState(d, QVA_PROGRESSFLAG_START, d->state.load(), d->state.load());
  }
  if (dropped) {
    hold.lock();
    d->input.GiveBack(piece);
    return;
  }
  // The frame takes its step before it counts as shown: a STEP sent once the frame is seen sets
  // a count of its own, which this frame no longer takes from (it ate that step's first frame).
  uint32_t steps = d->framesToStep.load();
  while (steps != 0 && !d->framesToStep.compare_exchange_weak(steps, steps - 1)) {
  }
  {
    std::lock_guard<std::mutex> hold2(g_lock);
    g_bytesRendered[d->info->name] += buffer.length;
  }
  ProgressRecord progress{};
  progress.size = sizeof progress;
  progress.flags = QVA_PROGRESS_PERIODIC;
  progress.instance = d->self;
  progress.frames = ++d->frames;
  progress.progressKind = 1;
  progress.timestampLow = static_cast<uint32_t>(buffer.timestamp);
  progress.timestampHigh = static_cast<uint32_t>(buffer.timestamp >> 32);
  SendEvent(d, d->info->progressEvent, &progress, sizeof progress);
  hold.lock();
  d->input.GiveBack(piece);
}

void Work(Double* d) {
  g_workers.fetch_add(1);
  DoubleControl& control = ControlOf(d);
  std::unique_lock<std::mutex> hold(d->m);
  while (!d->quit) {
    const bool stepping = d->state.load() == QVA_STATE_PAUSED && d->framesToStep.load() != 0;
    const bool playing = (d->state.load() == QVA_STATE_PLAYING || stepping) && !control.stalled.load() &&
                         !control.holdData.load();
    // A seek's report of the old stream's end comes before the new stream, unless the test forces
    // the other order.
    const bool endFirst = d->oldRunEndPending && !control.newRunStartsFirst.load();
    const bool hasWork = d->info->kind == Kind::kDemux ? !d->inputEnded && d->upstream != nullptr && !endFirst
                                                       : d->input.Queued() != 0;
    if (!playing || !hasWork) {
      d->wake.wait_for(hold, std::chrono::milliseconds(5));
      continue;
    }
    if (d->info->kind == Kind::kDemux) {
      DemuxRound(d, hold);
    } else {
      ConsumerRound(d, hold);
    }
  }
  g_workers.fetch_sub(1);
}

// --- Methods ---
QVAStatus Start(ComponentInstance* instance) {
  Double* d = Of(instance);
  Record(d, "Start");
  std::lock_guard<std::mutex> hold(d->m);
  if (d->worker.joinable()) return QVA_SUCCESS;
  d->quit = false;
  d->worker = std::thread(Work, d);
  if (d->state.load() == QVA_STATE_NONE) {
    d->state = QVA_STATE_IDLE;
  }
  return QVA_SUCCESS;
}

QVAStatus End(ComponentInstance* instance) {
  Double* d = Of(instance);
  Record(d, "End");
  std::thread worker;
  {
    std::lock_guard<std::mutex> hold(d->m);
    d->quit = true;
    d->wake.notify_all();
    worker = std::move(d->worker);
  }
  if (worker.joinable()) worker.join();
  {
    std::lock_guard<std::mutex> hold(d->m);
    d->input.DropQueued();
    d->inStream = false;
  }
  SetState(d, QVA_STATE_NONE);
  return QVA_SUCCESS;
}

QVAStatus SendCommand(ComponentInstance* instance, uint32_t command, uintptr_t param1, uintptr_t param2,
                      uintptr_t param3, uintptr_t, uint32_t timeoutMs) {
  Double* d = Of(instance);
  if (command == CMD_PLAY_INDEX && param2 > 0xFFFFFFFFu) {
    // The play range the engine wrote into the index header's reserved tail.
    const uint8_t* index = reinterpret_cast<const uint8_t*>(param2);
    auto word = [index](size_t at) {
      return static_cast<uint32_t>(index[at]) | static_cast<uint32_t>(index[at + 1]) << 8 |
             static_cast<uint32_t>(index[at + 2]) << 16 | static_cast<uint32_t>(index[at + 3]) << 24;
    };
    Record(d, "Cmd PLAY_INDEX 0x%X from=%u to=%u step=0x%X play=%u t=%u", static_cast<uint32_t>(param1), word(90),
           word(94), word(98), word(102), timeoutMs);
  } else {
    Record(d, "Cmd %s 0x%X 0x%X 0x%X t=%u", CommandName(command), static_cast<uint32_t>(param1),
           static_cast<uint32_t>(param2), static_cast<uint32_t>(param3), timeoutMs);
  }
  WaitWhileStalled(d);
  DoubleControl& control = ControlOf(d);
  QVAStatus answer = QVA_SUCCESS;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = control.commandStatus.find(command);
    if (found != control.commandStatus.end()) answer = found->second;
    if (command == CMD_PLAY && param1 != 0x10000 && param1 != 0 && control.trickPlayStatus != QVA_SUCCESS) {
      answer = control.trickPlayStatus;
    }
  }
  if (answer != QVA_SUCCESS) return answer;
  switch (command) {
    case CMD_PLAY:
      d->framesToStep = 0;
      SetState(d, QVA_STATE_PLAYING);
      break;
    case CMD_PAUSE:
      d->framesToStep = 0;
      SetState(d, QVA_STATE_PAUSED);
      break;
    case CMD_STEP:
      SetState(d, QVA_STATE_PAUSED);
      if (control.stepsFrames.load() && d->info->kind == Kind::kRenderer) {
        d->framesToStep = param1 != 0 ? static_cast<uint32_t>(param1) : 1u;
      }
      break;
    case CMD_STOP:
      d->framesToStep = 0;
      SetState(d, QVA_STATE_STOPPED);
      {
        // After the state: a worker that took a piece before it saw the stop drops it.
        std::lock_guard<std::mutex> showing(d->showLock);
        std::lock_guard<std::mutex> hold(d->m);
        d->emptied += 1;
      }
      break;
    case CMD_EMPTY: {
      std::lock_guard<std::mutex> showing(d->showLock);
      std::lock_guard<std::mutex> hold(d->m);
      d->input.DropQueued();
      d->emptied += 1;
      if (d->info->kind == Kind::kRenderer) d->inStream = false;
      break;
    }
    case CMD_FLUSH:
      // As the framework carries out the engine's flush (parameter 0): it only ends a flush the
      // component runs itself, and what waits in the queue is still played, not dropped.
      break;
    case CMD_SEEK:
      if (d->info->kind == Kind::kDemux) {
        QVAStatus sought;
        bool ended = false;
        {
          // The stream is placed anew in one step with the reader's seek: a round of the worker
          // reads and marks the stream wholly before or wholly after it, and one that begins
          // after the count of seeks changed finds the seek's new segment too.
          std::lock_guard<std::mutex> read(d->readLock);
          ComponentInstance* reader = d->upstream;
          const uint32_t type = static_cast<uint32_t>(param1) == 8 ? 0 : static_cast<uint32_t>(param1);
          sought = reader != nullptr && reader->methods.QVAComp_SendCommand != nullptr
                       ? reader->methods.QVAComp_SendCommand(reader, CMD_SEEK, type, param2, param3, 0, timeoutMs)
                       : QVA_ERR_UNSUPPORTED;
          std::lock_guard<std::mutex> hold(d->m);
          d->seeks.fetch_add(1);
          if (sought == QVA_SUCCESS) {
            ended = d->inStream;
            d->inStream = false;
            d->inputEnded = false;
            d->endReported = false;
            d->newSegment = true;
            d->bytesOut = static_cast<uint64_t>(param2) | static_cast<uint64_t>(param3) << 32;
            d->oldRunEndPending = ended;
            d->wake.notify_all();
          }
        }
        if (sought != QVA_SUCCESS) return sought;
        // The old source stream ends; the next piece starts a new one. The worker waits for this
        // report, or makes it itself after the new stream's start in the forced order.
        if (ended && !control.newRunStartsFirst.load()) {
          ReportState(d, QVA_PROGRESSFLAG_EOS, d->state.load(), d->state.load());
          std::lock_guard<std::mutex> hold(d->m);
          d->oldRunEndPending = false;
          d->wake.notify_all();
        }
      }
      break;
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> hold(d->m);
    d->wake.notify_all();
  }
  WaitWhileCommandHeld(d, command);
  return QVA_SUCCESS;
}

QVAStatus GetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  Double* d = Of(instance);
  const CallInside inside(d);
  Record(d, "GetParam 0x%X %u", id, size);
  WaitWhileParamCallsHeld(d);
  DoubleControl& control = ControlOf(d);
  switch (id) {
    case QVA_PARAM_PRIORITY:
      if (data == nullptr || size < 4) return QVA_ERR_BADARG;
      {
        const uint32_t priority = d->priority.load();
        std::memcpy(data, &priority, 4);
      }
      return QVA_SUCCESS;
    case QVA_PARAM_TRACKS: {
      if (d->info->kind != Kind::kDemux || data == nullptr || size < sizeof(TracksParam)) return QVA_ERR_UNSUPPORTED;
      auto* tracks = static_cast<TracksParam*>(data);
      tracks->trackCount = tracks->selector == QVA_TRACKS_AUDIO ? control.audioTracks : control.videoTracks;
      return QVA_SUCCESS;
    }
    case QVA_PARAM_VIDEOACCEL: {
      if (std::strcmp(d->info->name, "vidrend") != 0 || data == nullptr || size < sizeof(VideoAccelParam)) {
        return QVA_ERR_UNSUPPORTED;
      }
      VideoAccelParam accel{};
      accel.rendererData0[0] = 0xACCE1;
      accel.connection = 7;
      std::memcpy(data, &accel, sizeof accel);
      return QVA_SUCCESS;
    }
    case QVA_PARAM_CLOCK: {
      if (std::strcmp(d->info->name, "audrend") != 0 || data == nullptr || size < sizeof(ClockParam)) {
        return QVA_ERR_UNSUPPORTED;
      }
      ClockParam clock{};
      clock.flags = control.clockFlags;
      clock.mark = kClockMark;
      clock.timeMs = 1234;
      std::memcpy(data, &clock, sizeof clock);
      return QVA_SUCCESS;
    }
    case QVA_PARAM_STREAMINDEX: {
      std::vector<uint8_t> index;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        index = control.streamIndex;
      }
      if (d->info->kind != Kind::kDemux || index.empty()) return QVA_ERR_UNSUPPORTED;
      constexpr uint32_t kHeaderOnly = 0x1000000;
      constexpr uint32_t kHeaderSize = 122;
      uint32_t flags = 0;
      if (data == nullptr || size < kHeaderSize) return QVA_ERR_BADARG;
      std::memcpy(&flags, static_cast<uint8_t*>(data) + 4, sizeof flags);
      const size_t copied = (flags & kHeaderOnly) != 0 ? kHeaderSize : index.size();
      if (size < copied) return QVA_ERR_BADARG;
      std::memcpy(data, index.data(), copied);
      return QVA_SUCCESS;
    }
    case QVA_PARAM_SYNCMODE:
      if (data == nullptr || size < 4) return QVA_ERR_BADARG;
      {
        const uint32_t mode = d->syncMode.load();
        std::memcpy(data, &mode, 4);
      }
      return QVA_SUCCESS;
    case QVA_PARAM_VIDEO_DISPLAY: {
      if (data == nullptr || size < sizeof(VideoDisplayParam)) return QVA_ERR_BADARG;
      std::lock_guard<std::mutex> hold(d->m);
      std::memcpy(data, &d->display, sizeof d->display);
      return QVA_SUCCESS;
    }
    default:
      return QVA_ERR_UNSUPPORTED;
  }
}

QVAStatus SetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  Double* d = Of(instance);
  const CallInside inside(d);
  const uint32_t byValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
  WaitWhileParamCallsHeld(d);
  switch (id) {
    case QVA_PARAM_PRIORITY:
    case QVA_PARAM_LOOP:
    case QVA_PARAM_SYNCMODE:
      Record(d, "SetParam 0x%X %u", id, byValue);
      if (id == QVA_PARAM_PRIORITY) d->priority = byValue;
      if (id == QVA_PARAM_SYNCMODE) d->syncMode = byValue;
      break;
    case QVA_PARAM_CLOCK: {
      ClockParam clock{};
      std::memcpy(&clock, data, size < sizeof clock ? size : sizeof clock);
      Record(d, "SetParam CLOCK flags=0x%X time=%u adjust=%u", clock.flags, static_cast<uint32_t>(clock.timeMs),
             clock.syncAdjust);
      break;
    }
    case QVA_PARAM_VIDEOACCEL: {
      VideoAccelParam accel{};
      std::memcpy(&accel, data, size < sizeof accel ? size : sizeof accel);
      Record(d, "SetParam VIDEOACCEL 0x%X %d", accel.rendererData0[0], accel.connection);
      break;
    }
    case QVA_PARAM_VIDEO_DISPLAY: {
      VideoDisplayParam display{};
      std::memcpy(&display, data, sizeof display);
      {
        std::lock_guard<std::mutex> hold(d->m);
        d->display = display;
      }
      Record(d, "SetParam DISPLAY flags=0x%X", display.flags);
      break;
    }
    case QVA_PARAM_BUFFERS: {
      PinBufferConfig config{};
      std::memcpy(&config, data, sizeof config);
      Record(d, "SetParam BUFFERS flags=0x%X pin=%u size=%u hold=%u", config.flags, config.pinIndex, config.bufferSize,
             config.hold);
      break;
    }
    default:
      Record(d, "SetParam 0x%X size=%u", id, size);
      break;
  }
  return ControlOf(d).setParamStatus;
}

QVAStatus GetFormat(ComponentInstance* instance, uint32_t direction, uint32_t pin, void* record) {
  Double* d = Of(instance);
  const CallInside inside(d);
  Record(d, "GetFormat %u %u", direction, pin);
  if (record == nullptr) return QVA_ERR_BADARG;
  if (direction == 1) {
    const StreamMediaType format = ControlOf(d).outputFormat;
    if (format.size == 0) return QVA_ERR_UNSUPPORTED;
    std::memcpy(record, &format, sizeof format);
    return QVA_SUCCESS;
  }
  ControlOf(d).inputFormatSizeAsked.store(*static_cast<const uint32_t*>(record));
  if (d->info->kind != Kind::kDemux) return QVA_ERR_UNSUPPORTED;
  StreamMediaType format = ControlOf(d).inputFormat;
  if (format.size == 0) return QVA_ERR_UNSUPPORTED;
  std::memcpy(record, &format, sizeof format);
  return QVA_SUCCESS;
}

QVAStatus SetFormat(ComponentInstance* instance, uint32_t direction, uint32_t pin, void*) {
  const CallInside inside(Of(instance));
  Record(Of(instance), "SetFormat %u %u", direction, pin);
  return QVA_SUCCESS;
}

QVAStatus GetInputPin(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn* outGet,
                      QVADeliverBufferFn* outDeliver) {
  if (pin >= instance->inputPins) return QVA_ERR_BADPIN;
  if (outGet == nullptr && outDeliver == nullptr) return QVA_SUCCESS;
  if (outGet != nullptr) *outGet = GetEmpty;
  if (outDeliver != nullptr) *outDeliver = Deliver;
  return QVA_SUCCESS;
}

QVAStatus ConnectOutput(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn get, QVADeliverBufferFn deliver,
                        void* context) {
  Double* d = Of(instance);
  if (pin >= 2) return QVA_ERR_UNSUPPORTED;
  std::lock_guard<std::mutex> hold(d->m);
  d->outputs[pin] = {get, deliver, context};
  return QVA_SUCCESS;
}

QVAStatus ConnectInput(ComponentInstance* instance, ComponentInstance* upstream, uintptr_t, uint32_t, uintptr_t) {
  Double* d = Of(instance);
  Record(d, "ConnectInput %s", upstream != nullptr ? "reader" : "none");
  std::lock_guard<std::mutex> read(d->readLock);
  std::lock_guard<std::mutex> hold(d->m);
  d->upstream = upstream;
  return QVA_SUCCESS;
}

QVAStatus GetState(ComponentInstance* instance, uint32_t* out) {
  if (out == nullptr) return QVA_ERR_BADARG;
  *out = Of(instance)->state.load();
  return QVA_SUCCESS;
}

QVAStatus SetEventCallback(ComponentInstance* instance, QVAEventCallbackFn callback, uint32_t mask, void* user) {
  Double* d = Of(instance);
  const CallInside inside(d);
  std::lock_guard<std::mutex> hold(d->m);
  d->eventCallback = callback;
  d->eventMask = mask;
  d->eventUser = user;
  return QVA_SUCCESS;
}

QVAStatus SetErrorCallback(ComponentInstance* instance, QVAErrorCallbackFn callback, void* user) {
  Double* d = Of(instance);
  const CallInside inside(d);
  std::lock_guard<std::mutex> hold(d->m);
  d->errorCallback = callback;
  d->errorUser = user;
  return QVA_SUCCESS;
}

template <size_t N>
const ComponentInfo& Descriptor() {
  static const ComponentInfo info = [] {
    ComponentInfo c{};
    c.interfaceVersion = QVA_INTERFACE_VERSION;
    c.typesVersion = QVA_TYPES_VERSION;
    c.typeFlags = kKinds[N].typeFlags;
    std::strncpy(c.shortName, kKinds[N].name, sizeof c.shortName);
    std::strcpy(c.longName, "playback double");
    c.inputPins = kKinds[N].kind == Kind::kDemux ? 1 : 1;
    c.outputPins = kKinds[N].kind == Kind::kRenderer ? 0 : 2;
    c.methods.QVAComp_GetInputPin = kKinds[N].kind == Kind::kDemux ? nullptr : GetInputPin;
    c.methods.QVAComp_ConnectOutput = kKinds[N].kind == Kind::kRenderer ? nullptr : ConnectOutput;
    c.methods.QVAComp_ConnectInput = kKinds[N].kind == Kind::kDemux ? ConnectInput : nullptr;
    c.methods.QVAComp_GetFormat = GetFormat;
    c.methods.QVAComp_SetFormat = SetFormat;
    c.methods.QVAComp_GetParam = GetParam;
    c.methods.QVAComp_SetParam = SetParam;
    c.methods.QVAComp_Start = Start;
    c.methods.QVAComp_SendCommand = SendCommand;
    c.methods.QVAComp_End = End;
    c.methods.QVAComp_SetErrorCallback = SetErrorCallback;
    c.methods.QVAComp_SetEventCallback = SetEventCallback;
    c.methods.QVAComp_GetState = GetState;
    return c;
  }();
  return info;
}

template <size_t N>
QVAStatus Create(const uint8_t*, ComponentInstance** out) {
  ComponentInstance* instance = nullptr;
  const QVAStatus status = CompBase_CreateInstance(&Descriptor<N>(), sizeof(Double*), &instance);
  if (status != QVA_SUCCESS) return status;
  auto* d = new Double();
  d->info = &kKinds[N];
  d->self = instance;
  *CompPrivate<Double*>(instance) = d;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_live;
    g_lastInstance[kKinds[N].name] = d;
  }
  *out = instance;
  return QVA_SUCCESS;
}

QVAStatus Release(ComponentInstance* instance) {
  Double* d = Of(instance);
  std::thread worker;
  {
    std::lock_guard<std::mutex> hold(d->m);
    d->quit = true;
    d->wake.notify_all();
    worker = std::move(d->worker);
  }
  if (worker.joinable()) worker.join();
  bool slotOut;
  {
    std::lock_guard<std::mutex> hold(d->m);
    d->input.DropQueued();
    slotOut = !d->input.AllFree();
  }
  if (slotOut) {
    // An upstream component took one of this queue's slots and has not delivered it: it still
    // runs and will write into a released instance.
    std::fprintf(stderr, "playback double %s released while an upstream component holds one of its input slots\n",
                 d->info->name);
    std::abort();
  }
  if (d->callsInside.load() != 0) {
    // Another thread is inside one of this instance's parameter, format or callback calls: it
    // returns into a released instance.
    std::fprintf(stderr, "playback double %s released during a parameter, format or callback call\n", d->info->name);
    std::abort();
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    --g_live;
    for (auto& [name, last] : g_lastInstance) {
      if (last == d) last = nullptr;
    }
  }
  delete d;
  return CompBase_Release(instance);
}

template <size_t... I>
void RegisterAll(std::index_sequence<I...>, const std::vector<std::string>& extra) {
  const QVACompCreateFn creates[] = {Create<I>...};
  for (size_t i = 0; i < kKindCount; ++i) {
    if (i >= kStandardKinds && std::find(extra.begin(), extra.end(), kKinds[i].name) == extra.end()) continue;
    StaticCompRecord record{};
    std::strcpy(record.name, kKinds[i].name);
    record.create = creates[i];
    record.release = Release;
    CompRegisterStatic(&record, 0);
  }
}

}  // namespace

void RegisterPlaybackDoubles(const std::vector<std::string>& extra) {
  RegisterAll(std::make_index_sequence<kKindCount>(), extra);
}

void ResetDoubles() {
  std::lock_guard<std::mutex> hold(g_lock);
  {
    std::lock_guard<std::mutex> held(g_paramHoldLock);
    for (auto& [name, control] : g_controls) control->holdParamCalls = false;
    g_paramCallsHeld = 0;
  }
  g_paramHoldChanged.notify_all();
  {
    std::lock_guard<std::mutex> held(g_commandHoldLock);
    for (auto& [name, control] : g_controls) control->holdAfterCommand = 0;
  }
  g_commandHoldChanged.notify_all();
  g_calls.clear();
  g_bytesRendered.clear();
  for (auto& [name, control] : g_controls) {
    control->stalled = false;
    control->holdData = false;
    control->commandStatus.clear();
    control->trickPlayStatus = QVA_SUCCESS;
    control->setParamStatus = QVA_SUCCESS;
    control->splitToPin1 = false;
    control->bytesPerSecond = 500000;
    control->audioTracks = 0;
    control->videoTracks = 1;
    control->seekLatencyMs = 0;
    control->newRunStartsFirst = false;
    control->holdAfterStart = false;
    control->inputFormat = DefaultInputFormat();
    control->clockFlags = 0x8;
    control->announcesEmptyEnd = true;
    control->stepsFrames = false;
    control->holdAfterTake = false;
    control->holdingTaken = false;
    control->outputFormat = StreamMediaType{};
    control->streamIndex.clear();
  }
}

DoubleControl& Control(const std::string& name) {
  std::lock_guard<std::mutex> hold(g_lock);
  return ControlLocked(name);
}

bool WaitForHeldParamCalls(uint32_t count) {
  std::unique_lock<std::mutex> hold(g_paramHoldLock);
  return g_paramHoldChanged.wait_for(hold, std::chrono::seconds(20), [count] { return g_paramCallsHeld >= count; });
}

uint32_t HeldParamCalls() {
  std::lock_guard<std::mutex> hold(g_paramHoldLock);
  return g_paramCallsHeld;
}

void ReleaseParamCalls(const std::string& name) {
  DoubleControl& control = Control(name);
  {
    std::lock_guard<std::mutex> hold(g_paramHoldLock);
    control.holdParamCalls = false;
  }
  g_paramHoldChanged.notify_all();
}

bool WaitForHeldCommand(const std::string& name) {
  std::unique_lock<std::mutex> hold(g_commandHoldLock);
  return g_commandHoldChanged.wait_for(hold, std::chrono::seconds(20), [&name] { return g_commandHeld[name]; });
}

void ReleaseHeldCommand(const std::string& name) {
  DoubleControl& control = Control(name);
  {
    std::lock_guard<std::mutex> hold(g_commandHoldLock);
    control.holdAfterCommand = 0;
  }
  g_commandHoldChanged.notify_all();
}

std::vector<DoubleCall> Calls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_calls;
}

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  for (const DoubleCall& call : Calls()) lines.push_back(call.line);
  return lines;
}

std::vector<std::string> LinesOf(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (const DoubleCall& call : Calls()) {
    for (const std::string& name : names) {
      if (call.line.compare(0, name.size() + 1, name + " ") == 0) lines.push_back(call.line);
    }
  }
  return lines;
}

void ClearCalls() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls.clear();
}

uint64_t BytesRendered(const std::string& name) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto found = g_bytesRendered.find(name);
  return found != g_bytesRendered.end() ? found->second : 0;
}

int LiveDoubles() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_live;
}

int LiveWorkers() { return g_workers.load(); }

std::string DebugState(const std::string& name) {
  Double* d = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    d = g_lastInstance[name];
  }
  if (d == nullptr) return "none";
  std::lock_guard<std::mutex> hold(d->m);
  char text[200];
  std::snprintf(text, sizeof text,
                "state=0x%X ended=%d endReported=%d inStream=%d newSegment=%d bytes=%u queue=%zu worker=%d",
                d->state.load(), d->inputEnded, d->endReported, d->inStream, d->newSegment,
                static_cast<unsigned>(d->bytesOut), d->input.Queued(), d->worker.joinable());
  return text;
}

void RaiseError(const std::string& name, QVAStatus status, uint32_t subCode) {
  Double* d = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_lastInstance.find(name);
    if (found != g_lastInstance.end()) d = found->second;
  }
  if (d == nullptr) return;
  QVAErrorCallbackFn callback;
  void* user;
  {
    std::lock_guard<std::mutex> hold(d->m);
    callback = d->errorCallback;
    user = d->errorUser;
  }
  if (callback != nullptr) callback(d->self, status, subCode, user);
}

void RaiseEvent(const std::string& name, uint32_t eventId, void* record, uint32_t recordSize) {
  Double* d = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_lastInstance.find(name);
    if (found != g_lastInstance.end()) d = found->second;
  }
  if (d != nullptr) SendEvent(d, eventId, record, recordSize);
}

}  // namespace playback_test
