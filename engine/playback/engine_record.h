#pragma once
// The playback engine object and the routines its files share. Component worker threads, the
// state-machine thread and application threads all meet in this record: the words they share
// are atomic, the command slots are guarded by the queue lock and the stream starts and the
// end-of-stream wait by the stream lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/playback/playback_engine.h"
#include "engine/catalogue/component_calls.h"
#include "engine/text/engine_trace.h"
#include "media/media_params.h"

// One of the four stream records: source, audio, video, data.
struct EngineStream {
  std::atomic<uint32_t> runInstance{0};
  std::atomic<uint32_t> streamCount{0xFFFFFFFFu};  // -1 unknown
  std::atomic<uint64_t> lastTime{0};                // ms last rendered
  std::atomic<uint32_t> timeKnown{0};
  std::atomic<uint64_t> upstreamTime{0};            // audio only: an inner audio component's time
  std::atomic<uint32_t> bufferUsed{0};
  std::atomic<uint32_t> bufferAvailable{0};
  std::atomic<uint32_t> buffersUsed{0};
};
enum EngineStreamClass : uint32_t { kStreamSource = 0, kStreamAudio, kStreamVideo, kStreamData, kStreamRecords };

// The application's callbacks and the user word set with them.
struct EngineCallbacks {
  QVAEngineErrorFn onError = nullptr;
  QVAEngineEventFn onEvent = nullptr;
  uint32_t user = 0;
};

// A command as queued, with the application's event callback in force when it was queued.
struct EngineQueuedCommand {
  EngineCommandSlot slot;
  QVAEngineEventFn onEvent;
  // A disconnect its caller could not wait for: the post-disconnect hook follows it on the state
  // machine.
  bool postDisconnectHook = false;
};

struct EngineKeyedEntry {
  uint32_t used;
  uint32_t key;
  uint32_t values[3];
};
inline constexpr uint32_t kEngineKeyedEntries = 16;
// Added to the busy word by an end of all streams while a handler was busy.
inline constexpr uint32_t kEndedWhileBusy = 0x80000000u;

// The component roles (`source` takes play, pause, seek and index commands). The engine holds
// them as its base; RoleUse hands out a copy taken at one moment.
struct EngineRoles {
  ComponentInstance* source = nullptr;
  ComponentInstance* reader = nullptr;
  ComponentInstance* demux = nullptr;
  ComponentInstance* audioDecoder = nullptr;
  ComponentInstance* videoDecoder = nullptr;
  ComponentInstance* audioEncoder = nullptr;
  ComponentInstance* videoEncoder = nullptr;
  ComponentInstance* audioRenderer = nullptr;
  ComponentInstance* videoRenderer = nullptr;
};

struct QVAEngine : EngineRoles {
  std::atomic<uint32_t> init{0};  // 1 from creation until release begins
  QVAHandle handle = nullptr;
  uint64_t creationTime = 0;
  EngineSettings base{};
  EngineSettings current{};
  char solution[32] = {};
  std::atomic<uint32_t> configured{0};  // a configuration file was read
  QVAHandle graph = nullptr;

  // The connect lock: held while a graph text is connected and by a synchronous command for its
  // whole call.
  std::recursive_mutex connectLock;
  // The queue lock guards the slots, the count and the oldest index; commandReady wakes the
  // state-machine thread, slotFreed the callers that wait for room or for their command.
  std::mutex queueLock;
  std::condition_variable commandReady;
  std::condition_variable slotFreed;
  // The stream lock serialises stream starts with the end-of-stream wait, which waits on
  // streamChanged and so releases the lock while it waits.
  std::mutex streamLock;
  std::condition_variable streamChanged;

  std::atomic<uint32_t> graphState{QVA_STATE_NONE};
  std::atomic<uint32_t> engineState{ENGINESTATE_DISCONNECTED};
  std::atomic<uint32_t> pendingState{ENGINESTATE_KEEP};
  std::atomic<uint32_t> lastResult{0};
  QVAHandle smThread = nullptr;
  std::atomic<uint32_t> smThreadRunning{0};  // the thread was started and serves the queue

  EngineCommandSlot slots[kEngineCommandSlots] = {};
  uint32_t commandCount = 0;  // queued or running, under the queue lock
  uint32_t oldestSlot = 0;
  uint32_t slotsFreed = 0;    // counts every freed slot, under the queue lock
  // Where a synchronous caller waits for its own command: the result and a done mark, written
  // under the queue lock when the slot is freed.
  QVAStatus* slotResult[kEngineCommandSlots] = {};
  bool* slotDone[kEngineCommandSlots] = {};
  // The application's event callback in force when each slot's command was queued. The command's
  // started and ended events go to it with the user word the command was queued with (the word
  // set with that callback, or the caller's own for it), though the application may have changed
  // its callbacks since. Under the queue lock.
  QVAEngineEventFn slotEventCallback[kEngineCommandSlots] = {};
  // Whether each slot's command is a queued disconnect whose post-disconnect hook the state
  // machine runs after it. Under the queue lock.
  bool slotPostDisconnectHook[kEngineCommandSlots] = {};
  std::atomic<std::thread::id> smThreadId{};  // the state-machine thread, once it runs
  // The automatic commands of an end of stream (flush, stop, the looping play) that found every
  // slot taken. The state machine queues them and cannot wait for room itself, so they wait
  // here, in order, and take the next slots it frees, before any caller that waits for room.
  // Under the queue lock; while one waits here the queue is full.
  EngineQueuedCommand deferredAutomatic[2 * kEngineCommandSlots] = {};
  uint32_t deferredAutomaticCount = 0;

  std::atomic<uint32_t> previousSpeed{kSpeedNormal};
  std::atomic<uint32_t> currentSpeed{kSpeedNormal};

  EngineStream streams[kStreamRecords];
  std::atomic<uint32_t> runningStreams{0};
  std::atomic<uint32_t> enabledStreams{0};
  // A handler is emptying, stopping or starting components: all streams ending then is no end of
  // stream by itself. Such an end adds kEndedWhileBusy.
  std::atomic<uint32_t> busy{0};
  // Every stream ended while the state machine was not (yet) playing, for instance while the PLAY
  // that starts them still ran: kept here and handled once the engine plays (whoever sees both
  // first claims it).
  std::atomic<uint32_t> endedDuringPlay{0};
  // The replays PLAY commands began (the source sent back to the start of a stream that had run
  // out), and those whose PLAY has since set the graph's state. An end of every stream counted
  // before the latest replay began is the end of the run that replay superseded, even when its
  // change to IDLE comes later (it is made on the reporting thread after the count): it is not
  // the replay's end and is never handled as one. Until the replay's PLAY has set the graph's
  // state such an end still makes the graph IDLE (supersededIdle: that IDLE stands by it alone),
  // which the PLAY then leaves; after, it changes nothing. A seek supersedes the run that played
  // as well, from the moment it makes the graph SEEKING: it counts as a replay begun and settled
  // at once (an end counted before changes nothing from there). Under the stream lock, which every
  // change to IDLE takes.
  uint32_t replaysBegun = 0;
  uint32_t replaysSettled = 0;
  bool supersededIdle = false;
  // The output streams (AUDIO, VIDEO) whose renderer had presented nothing of the source's run
  // when every running stream had ended: a clip shorter than the pipeline. Their frames are still
  // on the way, so the graph becomes IDLE only once each has ended, or its renderer reported the
  // end of a run that brought it nothing; outputsEndedInRun holds the output streams that
  // reported an end in the source's current run (or since the seek that started it began: a
  // seek's new run may not be counted, see BeginSeekRun). seekRunOutputs holds the renderers
  // awaited for a seek's run that have neither started nor ended since: a new source run keeps
  // awaiting them. Under the stream lock.
  uint32_t outputsAwaited = 0;
  uint32_t outputsEndedInRun = 0;
  uint32_t seekRunOutputs = 0;
  // The components were started and the source's first run has not been reported yet (neither
  // its start nor an end, nor any stream's): the source may be reading it already, so a PLAY that
  // finds nothing running has not found a stream that ran out. Set as the source starts, cleared
  // by the first report and by a stop or disconnect. Under the stream lock.
  bool sourceRunDue = false;
  // A trick-mode seek empties no renderer and awaits none, so an end of the run it cut short
  // cannot be told from an end of its own run by the renderers. The source's reports tell them
  // apart: from before the source is sought, seekSourceRunsOpen counts the source runs begun and
  // not ended (the one the seek cut short, when the source ran, and each it reported starting
  // since) and seekSourceRunsStarted the starts since. A start may come before the end of the run
  // it replaces, so only both counts together show the seek's run ended. Under the stream lock,
  // while seekSourceRunsCounted is set.
  bool seekSourceRunsCounted = false;
  int32_t seekSourceRunsOpen = 0;
  uint32_t seekSourceRunsStarted = 0;
  // A renderer built outside the framework may announce no end of a run that brought it nothing,
  // and the wait for it would never end (the graph played on for ever). While renderers are
  // awaited (outputsWatched set), the state machine looks between commands: once the graph has
  // played for the end-of-stream flush time-out since the wait began and since it last started
  // playing, with the awaited renderers still showing nothing, their run counts as one that
  // brought them nothing. Times in ms of the steady clock.
  std::atomic<uint32_t> outputsWatched{0};
  std::atomic<int64_t> outputsAwaitedSinceMs{0};
  // The source reported the end of a run that brought nothing (it never started: a seek to the
  // end of the stream or past it) while nothing ran. Cleared when the source starts and when a
  // seek begins; a seek whose run ended so while the graph was SEEKING ends the stream itself.
  std::atomic<uint32_t> emptyRunEnded{0};
  // Every stream ended while the graph was SEEKING, where that is no end of stream: a seek's run
  // that started, was shown and ended before the seek was done. Cleared when the source starts a
  // run and when a seek begins; a seek that awaited renderers for its run ends the stream itself.
  std::atomic<uint32_t> endedWhileSeeking{0};
  // A start that builds the index ends the source for the build and, once built, plays it again
  // from the index: while it builds, the source's end is noted (sourceEndNoted, with the running
  // streams the end found in sourceEndNotedBefore; under the stream lock) but not counted as an
  // end of the stream.
  std::atomic<uint32_t> sourceEndsHeld{0};
  bool sourceEndNoted = false;
  uint32_t sourceEndNotedBefore = 0;
  std::atomic<int64_t> graphPlayingSinceMs{0};
  // An end of stream during play that another thread (most often a component's worker) reported:
  // the state machine handles it between commands, under the queue lock's commandReady.
  std::atomic<uint32_t> endOfStreamDue{0};
  // The looping PLAY is queued: the loop hook runs on the state machine as that PLAY starts.
  std::atomic<uint32_t> loopHookDue{0};
  // The source took the switch that makes it loop by itself (LOOPOPT_LOOPSOURCE): its end of stream
  // is left to it. A source that refused the switch ends its run, and the engine loops it.
  std::atomic<uint32_t> sourceLoops{0};

  // The stream's media type as the engine learnt it at open and from its index. A connect and a
  // disconnect write it under a RoleChange; an index build (on the state machine or an
  // application thread) writes it while calls on other threads read it, so a build works on a
  // copy and writes it back whole, and a reader takes a whole copy, under streamRecordLock.
  StreamMediaType stream{};
  AudioMediaType audio{};
  VideoMediaType video{};

  // The application sets its callbacks while component workers report: they are written and
  // copied out whole under callbackLock (never held across a call), so an event callback always
  // gets the user word set with it. Read them through AppCallbacks.
  std::mutex callbackLock;
  EngineCallbacks callbacks;  // under callbackLock

  std::atomic<uint32_t> connectBusy{0};
  std::atomic<uint32_t> connected{0};
  std::atomic<uint32_t> componentsStarted{0};
  std::atomic<uint32_t> streamOpened{0};

  // The stream's MediaIndex block. One that is replaced or dropped while the graph is connected
  // is retired, not freed: another thread may still copy it and the source may still play from
  // it. The retired blocks are freed with the graph (the disconnect) or with the engine.
  std::atomic<uint8_t*> index{nullptr};
  // The index lock (HoldIndex): one build of the index at a time (a build reads through the
  // source and writes the stream records), and no copy of the index while the state machine
  // writes a play range into it.
  std::mutex indexLock;
  // The thread building the index under the index lock (none while no build runs). A build calls
  // the components: it ends the source (whose worker may be running an application callback) and
  // reads through it, and their callbacks may come on the building thread itself.
  std::atomic<std::thread::id> indexBuilder{};
  // Guards the stream record against a build's write-back; held only for a copy, never across a
  // component call.
  std::mutex streamRecordLock;
  std::mutex retiredLock;
  std::vector<uint8_t*> retiredIndexes;  // under retiredLock

  // Role changes against the calls that use the roles on other threads (RoleUse, RoleChange):
  // the uses under way, and the thread changing the roles with its nesting depth.
  std::mutex roleLock;
  std::condition_variable roleUsesEnded;
  std::condition_variable roleChangeEnded;
  uint32_t roleUses = 0;         // under roleLock
  uint32_t roleChangeDepth = 0;  // under roleLock
  std::thread::id roleChanger;   // under roleLock

  // The component roles are the EngineRoles base. The state machine and a connect change them
  // (under a RoleChange); a call from any other thread reads them only under a RoleUse.

  // The hook texts of both settings records and the create and release texts: a configuration
  // call rewrites them on an application thread while the state machine runs a hook, so they are
  // written, and copied out to be run or listed, under this lock (never held while a hook runs).
  std::mutex hookTextLock;

  std::atomic<uint32_t> playSpeed{kSpeedNormal};  // what looping replays at
  std::atomic<uint32_t> displaySet{0};
  std::mutex displayLock;
  VideoDisplayParam display{};
  uint32_t configLoaded = 0;
  char onCreate[kHookTextSize] = {};
  char onRelease[kHookTextSize] = {};
  // The keyed store: any application thread sets and reads it, so both happen under keyedLock.
  std::mutex keyedLock;
  EngineKeyedEntry keyed[kEngineKeyedEntries] = {};
};

// A use of the graph and its roles by a call that can come from any thread (the application's
// parameter calls and queries, a hook's commands, a component's callback). While it is held no
// role changes and no component, index or graph of the engine is released. It is not held while
// a change is under way on another thread: the call then sees no roles, as on an engine without
// a graph, and never waits, so neither the state machine (a hook's command) nor a component
// worker that a change ends can deadlock with the change.
class RoleUse {
 public:
  explicit RoleUse(QVAEngine* engine);
  ~RoleUse();
  RoleUse(const RoleUse&) = delete;
  RoleUse& operator=(const RoleUse&) = delete;
  bool held() const { return held_; }
  // The roles while held; none otherwise.
  const EngineRoles& roles() const { return roles_; }

 private:
  QVAEngine* engine_;
  bool held_ = false;
  EngineRoles roles_;
};

// A change of the graph, its roles or what the disconnect releases with them (the index, the
// stream records, the solution name). It waits for the uses under way (and for another thread's
// change) before it begins; the thread that holds it may change again inside it, and sees the
// roles through its own RoleUse. A change must not begin inside a call that holds a use.
class RoleChange {
 public:
  explicit RoleChange(QVAEngine* engine);
  ~RoleChange() { Finish(); }
  RoleChange(const RoleChange&) = delete;
  RoleChange& operator=(const RoleChange&) = delete;
  // Ends the change before the end of its scope (once).
  void Finish();

 private:
  QVAEngine* engine_;
  bool finished_ = false;
};

// The engine's one connect at a time: a connect claims it for its whole run (an automatic
// connect from the identification of the stream through its graph's connect), and one that
// finds it claimed is refused as busy. The claim ends with its scope.
class ConnectClaim {
 public:
  explicit ConnectClaim(QVAEngine* engine) : engine_(engine), held_(engine->connectBusy.exchange(1) == 0) {}
  ~ConnectClaim() {
    if (held_) engine_->connectBusy = 0;
  }
  ConnectClaim(const ConnectClaim&) = delete;
  ConnectClaim& operator=(const ConnectClaim&) = delete;
  // False when another connect held the claim already.
  bool held() const { return held_; }

 private:
  QVAEngine* engine_;
  bool held_;
};

// The roles as the thread that changes them sees them (the state machine, a connect).
EngineRoles RolesOf(const QVAEngine* engine);
// The connected solution's name, read under a use of the roles: a connect writes it and a
// disconnect clears it, each inside a role change (empty while one is under way elsewhere).
std::string SolutionName(QVAEngine* engine);
// Whether a graph is connected, read under a use of the roles (the state machine's disconnect
// clears it inside a role change); while a change is under way on another thread it may be, so
// a caller about to connect takes it down first.
bool GraphMayBeConnected(QVAEngine* engine);

// The loop options of a settings record: the application switches looping (QVA_PARAM_LOOP) while
// component threads read the options at an end of stream.
inline uint32_t LoopOptions(const EngineSettings& settings) { return settings.loopOptions.load(); }

// The engine of a handle, or null for a handle of another type.
QVAEngine* EngineFromHandle(QVAHandle handle);
// The settings in force: the current copy while a graph is connected, else the base copy.
EngineSettings& SettingsInForce(QVAEngine* engine);
// The handle of the last engine created (null after its release).
QVAHandle EngineCurrentHandle();

// Trace through the engine's own mask (the current settings') and the process-wide one.
void EngineTrace(QVAEngine* engine, uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
inline constexpr uint32_t kTraceError = ENGINEDEBUG_FLAG_ERROR;
inline constexpr uint32_t kTraceCalls = ENGINEDEBUG_FLAG_TRACE;
inline constexpr uint32_t kTraceStates = ENGINEDEBUG_FLAG_STATES;
inline constexpr uint32_t kTraceCommands = ENGINEDEBUG_FLAG_COMMANDS | ENGINEDEBUG_FLAG_TRACE;  // 0x22
inline constexpr uint32_t kTraceGraphState = 0x100A;
inline constexpr uint32_t kTraceProgress = ENGINEDEBUG_FLAG_PROGRESS;

void SetDefaultSettings(QVAEngine* engine);
void ResetStreams(QVAEngine* engine, bool full);
uint32_t LargerRunInstance(QVAEngine* engine);

// --- Queue and state machine ---
// True on the engine's state-machine thread (where hooks of its commands run).
bool OnStateMachineThread(QVAEngine* engine);
uint32_t EngineCommandPending(QVAEngine* engine, uint32_t commandMask);
// Whether a command sent now with that time-out is waited for; else it is only queued (a command
// sent by a hook on the state machine, which would wait for itself, or from a component's
// callback, whose command may wait for the very thread it runs on).
bool EngineWaitsForCommand(QVAEngine* engine, uint32_t timeoutMs);
// Queues a disconnect that the caller does not wait for; with postDisconnectHook the state
// machine runs the post-disconnect hook once this disconnect has taken a graph down.
QVAStatus EngineQueueDisconnect(QVAEngine* engine, uint32_t leaveReader, bool postDisconnectHook);
// Queues an automatic command (asynchronous, with the callback user word). On the state machine
// a full queue keeps it aside until a slot is free, so it is never lost. An end of stream's
// commands pass a count of those it has put ahead of the waiting commands (0 at first): while no
// command runs and there is room, each goes there, behind the ones before it.
QVAStatus EngineQueueAutomatic(QVAEngine* engine, uint32_t command, uint32_t param1, uint32_t* placedAhead = nullptr);
// On the state machine, under the queue lock, as it frees a slot: the automatic commands kept
// aside take the free slots.
void EngineQueueDeferredAutomatic(QVAEngine* engine);
using EngineHandlerFn = QVAStatus (*)(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);
struct EngineTransition {
  uint32_t next;
  EngineHandlerFn handler;
};
const EngineTransition& EngineTransitionCell(uint32_t event, uint32_t state);
QVAStatus EngineRunCommand(QVAEngine* engine, EngineCommandSlot* slot);
// A change to IDLE takes the stream lock (see replaysBegun): never called with it held.
void UpdateGraphState(QVAEngine* engine, uint32_t newState);
// The same change unless the graph is IDLE (every stream has ended): the change and that look
// are one step, so an end that comes meanwhile is never overwritten. Whether it changed.
bool UpdateGraphStateUnlessEnded(QVAEngine* engine, uint32_t newState);
// What follows a change of the graph state: the trace, the continuous listing, the application's
// event and, at IDLE, the end of stream's handling.
void GraphStateChanged(QVAEngine* engine, uint32_t oldState, uint32_t newState);
// The graph IDLE for an end of every stream that a component reported, counted (under the stream
// lock) when replaysBegun was `replaysAtEnd`: an end of a run a replay has superseded since is
// not handled (see replaysBegun).
void UpdateGraphStateAtEnd(QVAEngine* engine, uint32_t replaysAtEnd);
// A PLAY sends the source back to the start of a stream that has run out: the ends of the last
// run still on their way, and the marks they left since the PLAY began, are not the replay's.
void BeginReplay(QVAEngine* engine);
// A seek makes the graph SEEKING and supersedes the run that played: an end of it counted before
// (its IDLE still on its way) is not the end of the seek's run, and changes nothing.
void BeginSeek(QVAEngine* engine);
// The replay's PLAY sets the graph's state: an IDLE only the superseded run's end left is left
// for STARTING, and that run's ends coming from here on change nothing.
void SettleReplay(QVAEngine* engine);
// The automatic flush, stop and loop commands of an end of stream during play (on the state
// machine: its commands are queued without waiting).
void HandleEndOfStream(QVAEngine* engine);
// On the state machine: the end of stream another thread reported, if the engine still plays
// and the graph is still idle.
void HandleDueEndOfStream(QVAEngine* engine);

// Handlers.
QVAStatus SM_Error(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);
QVAStatus CommandConnect(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);
QVAStatus CommandDisconnect(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);
QVAStatus CommandPlay(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);
QVAStatus CommandPause(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);
QVAStatus CommandStep(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);
QVAStatus CommandStop(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);
QVAStatus CommandFlush(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);
QVAStatus CommandSeek(QVAEngine* engine, uint32_t state, EngineCommandSlot* slot);

// Component routines.
QVAStatus StartComponents(QVAEngine* engine, uint32_t speed, uint32_t prerollPause, uint64_t position);
QVAStatus StopComponents(QVAEngine* engine, uint32_t mask);
QVAStatus EmptyComponents(QVAEngine* engine, uint32_t preCommand, uint32_t postCommand);
QVAStatus LoadIndex(QVAEngine* engine, uint32_t noBuild);
// Switches looping, and tells a source that loops by itself.
QVAStatus SetLoop(QVAEngine* engine, ComponentInstance* source, uint32_t on);
void UnloadReader(QVAEngine* engine);
// A component command with the engine's parameters (2 for an absent role or method).
QVAStatus CompCommand(ComponentInstance* component, uint32_t command, uint32_t param1 = 0, uint32_t param2 = 0,
                      uint32_t param3 = 0, uint32_t timeoutMs = 0);
uint32_t CompStateOf(ComponentInstance* component);

// Parameters.
// Applies the current settings to the graph's components (from any thread; nothing while the
// graph changes).
void ApplySettings(QVAEngine* engine);
void UpdateStreamState(QVAEngine* engine);
// The index becomes the engine's (the one it replaces is retired) and is given to the reader and
// the demultiplexer.
QVAStatus NewIndex(QVAEngine* engine, uint8_t* index);
// The engine has no index from here; the one it had is retired.
void DropIndex(QVAEngine* engine);
// The index lock, taken for a build of the index, the play range written into it or a copy of
// it; a caller that finds it taken waits for the other thread's work.
std::unique_lock<std::mutex> HoldIndex(QVAEngine* engine);
// The index lock for an application's query of the index. It waits as HoldIndex does, except
// inside a component's callback while a build is under way: that thread may be the worker the
// build ends (or the building thread itself), so it gets no lock and the query is answered as
// by an engine without an index. (Nor does a query inside the source's callback build the index:
// the build would end the source, from its own worker.)
std::unique_lock<std::mutex> HoldIndexForQuery(QVAEngine* engine);
// Marks a build of the index under way on the calling thread (which holds the index lock) for the
// scope's life: from before it calls the first component until its last component call.
class IndexBuildScope {
 public:
  explicit IndexBuildScope(QVAEngine* engine);
  ~IndexBuildScope();
  IndexBuildScope(const IndexBuildScope&) = delete;
  IndexBuildScope& operator=(const IndexBuildScope&) = delete;

 private:
  QVAEngine* engine_;
};
// Builds the index with the index lock held (QVAengine_PrescanGetIndex through the source, on a
// copy of the stream record that is written back after), inside an IndexBuildScope.
QVAStatus BuildIndexLocked(QVAEngine* engine, ComponentInstance* source, uint32_t options, uint8_t** outIndex);
// A copy of the stream record, and the record written whole (what a build learnt).
StreamMediaType StreamRecord(QVAEngine* engine);
void PutStreamRecord(QVAEngine* engine, const StreamMediaType& record);
// Forgets what the engine learnt of a stream (its stream, audio and video records) when the
// stream goes: by a disconnect, or with a connect that failed. Inside a role change.
void ForgetStreamRecords(QVAEngine* engine);
// Frees the index and every retired one: only where nothing else can use them (the disconnect,
// once the components have ended, and the engine's release).
void FreeIndex(QVAEngine* engine);
// The stream's media type from the given roles' components and what the engine learnt.
QVAStatus GetStreamMediaType(QVAEngine* engine, const EngineRoles& roles, StreamMediaType* out);

// Events, renderers and synchronisation.
// A copy of the application's callbacks as last set, taken whole.
EngineCallbacks AppCallbacks(QVAEngine* engine);
// Marks the calling thread as running one of the engine's callbacks for the component (a progress
// or an error report, and the application's callback it leads to) for the scope's life.
class ComponentCallbackScope {
 public:
  ComponentCallbackScope(const QVAEngine* engine, const ComponentInstance* component);
  ~ComponentCallbackScope();
  ComponentCallbackScope(const ComponentCallbackScope&) = delete;
  ComponentCallbackScope& operator=(const ComponentCallbackScope&) = delete;

 private:
  friend bool InComponentCallback(const QVAEngine* engine);
  friend bool InCallbackOf(const ComponentInstance* component);
  const QVAEngine* engine_;
  const ComponentInstance* component_;
  const ComponentCallbackScope* outer_;
};
// True while the calling thread runs a callback of one of the engine's components (at any depth):
// the engine's own work may wait for that component's thread. A callback of another engine's
// component is none of this engine's.
bool InComponentCallback(const QVAEngine* engine);
// True while the innermost callback the thread runs is the component's.
bool InCallbackOf(const ComponentInstance* component);
void SetComponentCallbacks(QVAEngine* engine);
void ReaderErrorCallback(ComponentInstance* component, QVAStatus status, uint32_t subCode, void* user);
void StreamStart(QVAEngine* engine, uint32_t classFlags, EngineEventRecord* record);
void StreamEnd(QVAEngine* engine, uint32_t classFlags, EngineEventRecord* record);
// Around a start's build of the index, which ends the source: HoldSourceEnds makes the source's
// end one that is noted, not counted; ReleaseSourceEnds ends that and, when the build failed and
// the source stays ended (countNoted), counts a noted end as StreamEnd would have. A build that
// succeeded forgets it: the source plays again from the index.
void HoldSourceEnds(QVAEngine* engine);
void ReleaseSourceEnds(QVAEngine* engine, bool countNoted);
// Whether the stream has run out: no stream running, no renderer still holding frames of a source
// run that ended before it presented them, and no first run of the source since the components
// started still to be reported. One look under the stream lock, with which a stream's start
// marks it running and its first report clears the due mark, so the look sees either.
bool StreamRanOut(QVAEngine* engine);
// Marks the source's first run due (the components start) or not (they stop).
void SetSourceRunDue(QVAEngine* engine, bool due);
// After a seek: a source run that brought nothing and ended while the graph was SEEKING (where
// ends count for nothing) ends the stream now, when nothing runs or is awaited.
void EndARunThatBroughtNothing(QVAEngine* engine);
// After a seek that awaited renderers for its run: a run shown and ended wholly while the graph
// was SEEKING ends the stream now, when nothing runs or is awaited.
void EndASeekRunThatEndedWhileSeeking(QVAEngine* engine);
// A seek's run: BeginSeekRun awaits the renderers before the source is sought and returns the
// streams it awaits; ForgetSeekRun ends that wait when the seek failed.
uint32_t BeginSeekRun(QVAEngine* engine);
void ForgetSeekRun(QVAEngine* engine);
// After a seek the source refused: the source stays where it was, and a run that had ended
// before (or ended while the graph was SEEKING) brings nothing more. With nothing running,
// awaited or due, the stream has ended, and the graph becomes IDLE.
void EndTheStreamARefusedSeekLeftRunOut(QVAEngine* engine);
// A trick-mode seek's run: BeginTrickSeekRun counts the source's runs from before the source is
// sought; after the seek, EndATrickSeekRunThatEndedWhileSeeking ends that count and ends the
// stream when every stream ended while the graph was SEEKING, the source's run the seek started
// has ended since, and nothing runs, is awaited or is still to come at a renderer.
void BeginTrickSeekRun(QVAEngine* engine);
void EndATrickSeekRunThatEndedWhileSeeking(QVAEngine* engine);
// On the state machine, between commands: ends the wait for awaited renderers that have had the
// graph playing for the end-of-stream flush time-out and still show nothing (their run brought
// them nothing), and lets the graph go IDLE when nothing else runs.
void EndOutputWaitThatPlayedOut(QVAEngine* engine);
// The steady clock in ms, for the renderers' wait.
int64_t SteadyMs();
QVAStatus SetSyncEnable(QVAEngine* engine, uint32_t runState, uint32_t enable);
QVAStatus WaitForEOS(QVAEngine* engine, uint32_t mask, uint32_t instance, uint32_t timeoutMs);
QVAStatus StartVideoRenderer(QVAEngine* engine);
QVAStatus EndVideoRenderer(QVAEngine* engine);
QVAStatus StartAudioRenderer(QVAEngine* engine);
QVAStatus EndAudioRenderer(QVAEngine* engine);
QVAStatus UpdateVideoWindow(QVAEngine* engine);
void SendEngineEvent(QVAEngine* engine, EngineEventRecord* record);
QVAStatus EnableStreams(QVAEngine* engine, uint32_t mask, uint32_t enable);

// Console: one line for a component (name, state, priority).
void PrintComponent(ComponentInstance* component);

// Hooks: run the hook's text through the command interpreter (nothing for an empty text).
void RunHook(QVAEngine* engine, const char* text, uint32_t number);
void RunSettingsHook(QVAEngine* engine, EngineHook hook);
// The post-disconnect hook; a disconnect its own commands make runs no hook again.
void RunPostDisconnectHook(QVAEngine* engine);

// The stream classes as flags of the running and enabled words.
inline constexpr uint32_t kOutputStreams = ENGINESTREAM_AUDIO | ENGINESTREAM_VIDEO | ENGINESTREAM_DATA;
inline constexpr uint32_t kAllStreams = ENGINESTREAM_SOURCE | kOutputStreams;

// Audio and video stream counts (-1 unknown counts as present).
inline bool HasAudioStreams(QVAEngine* engine) { return engine->streams[kStreamAudio].streamCount.load() != 0; }
inline bool HasVideoStreams(QVAEngine* engine) { return engine->streams[kStreamVideo].streamCount.load() != 0; }
inline bool StreamEnabled(QVAEngine* engine, uint32_t flag) { return (engine->enabledStreams.load() & flag) != 0; }
inline bool StreamRunning(QVAEngine* engine, uint32_t flag) { return (engine->runningStreams.load() & flag) != 0; }
