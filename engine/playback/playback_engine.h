#pragma once
// The playback engine: plays one media stream through a graph of components (a reader, a
// demultiplexer, decoders and renderers that live outside this system and are loaded by name).
// An application drives it through the QVAengine_* functions; every command that changes the
// graph's run state goes through a queue of three slots to the engine's state-machine thread.
//
// Every function but QVAengine_GetVersion takes the engine handle first and answers 28 for a
// handle that is not a playback engine, 3 for a missing required pointer.
#include <atomic>
#include <cstdint>

#include "framework/qva_component.h"
#include "media/media_type.h"

inline constexpr uint32_t QVA_HANDLE_PLAYBACK = 0x80001;  // the transcode engine's header names it too

// --- Speeds: 16.16 fixed point, bit 31 the direction ---
inline constexpr uint32_t kSpeedNormal = 0x10000;
inline constexpr uint32_t kSpeedReverseBit = 0x80000000u;
inline constexpr uint32_t kSpeedFastest = 0x40000000;      // as fast as possible, no sync
inline constexpr uint32_t kSpeedUnspecified = 0xFFFFFFFFu;
inline constexpr bool SpeedIsReverse(uint32_t speed) { return speed != kSpeedUnspecified && (speed & kSpeedReverseBit) != 0; }
inline constexpr bool SpeedIsNormal(uint32_t speed) {
  return speed == kSpeedUnspecified || (speed & 0x80FFFFF0u) == kSpeedNormal;
}
inline constexpr uint32_t SpeedTrickRate(uint32_t speed) { return speed & 0xFFFFF0u; }

// --- Stream flags: the running and enabled stream words ---
inline constexpr uint32_t ENGINESTREAM_NONE = 0;
inline constexpr uint32_t ENGINESTREAM_SOURCE = 0x1;
inline constexpr uint32_t ENGINESTREAM_AUDIO = 0x2;
inline constexpr uint32_t ENGINESTREAM_VIDEO = 0x4;
inline constexpr uint32_t ENGINESTREAM_DATA = 0x8;
inline constexpr uint32_t ENGINESTREAM_AREND = 0x10;  // first audio frame rendered
inline constexpr uint32_t ENGINESTREAM_VREND = 0x20;  // first video frame rendered
inline constexpr uint32_t ENGINESTREAM_SYNC_SET = 0x1000;
inline constexpr uint32_t ENGINESTREAM_SYNC_ENABLE = 0x2000;
inline constexpr uint32_t ENGINESTREAM_SYNC_IGNOREPTS = 0x4000;

// --- State-machine states and events ---
inline constexpr uint32_t ENGINESTATE_DISCONNECTED = 0;
inline constexpr uint32_t ENGINESTATE_CONNECTED = 1;
inline constexpr uint32_t ENGINESTATE_PLAYING = 2;
inline constexpr uint32_t ENGINESTATE_PAUSED = 3;
inline constexpr uint32_t ENGINESTATE_STOPPED = 4;
inline constexpr uint32_t ENGINESTATE_KEEP = 5;  // as a next state only
inline constexpr uint32_t kEngineStates = 6;

inline constexpr uint32_t ENGINEEVENT_DISCONNECT = 0;
inline constexpr uint32_t ENGINEEVENT_CONNECT = 1;
inline constexpr uint32_t ENGINEEVENT_PLAY = 2;
inline constexpr uint32_t ENGINEEVENT_PAUSE = 3;
inline constexpr uint32_t ENGINEEVENT_STEP = 4;
inline constexpr uint32_t ENGINEEVENT_STOP = 5;
inline constexpr uint32_t ENGINEEVENT_FLUSH = 6;
inline constexpr uint32_t ENGINEEVENT_SEEK = 7;
inline constexpr uint32_t kEngineEvents = 8;

// --- Option bits of the settings ---
inline constexpr uint32_t LOOPOPT_NOSUPPORT = 0x1;
inline constexpr uint32_t LOOPOPT_STOPFIRST = 0x2;
inline constexpr uint32_t LOOPOPT_LOOPSOURCE = 0x4;
inline constexpr uint32_t LOOPOPT_ON = 0x8;
inline constexpr uint32_t SEEKOPT_NOABS = 0x1;
inline constexpr uint32_t EOSOPT_STOP = 0x1;
inline constexpr uint32_t EOSOPT_STOPVDEC = 0x2;
inline constexpr uint32_t EOSOPT_STOPADEC = 0x4;
inline constexpr uint32_t EOSOPT_STOPDEMUX = 0x8;
inline constexpr uint32_t EOSOPT_FLUSH = 0x10;
inline constexpr uint32_t TRICKOPT_LOWBUF = 0x1;
inline constexpr uint32_t SYNCOPT_ENABLED = 0x1;
inline constexpr uint32_t SYNCOPT_SKIPPING = 0x2;
inline constexpr uint32_t SYNCOPT_ENABLEONPTS = 0x4;
// The getindex bits are the index builder's (kIndexBuild and its siblings).

// Seek types of CMD_SEEK (parameter 1, low 16 bits).
inline constexpr uint32_t kSeekPosition = 0;
inline constexpr uint32_t kSeekTime = 4;
inline constexpr uint32_t kSeekPositionAligned = 8;

// The stop masks of CMD_STOP (parameter 1; 0 means kStopKeepSource).
inline constexpr uint32_t kStopKeepSource = 0xFFFFFFE;
inline constexpr uint32_t kStopLeaveVideoRenderer = 0xFDFFFFE;
inline constexpr uint32_t kStopAll = 0xFFFFFFF;

// --- Hooks: command texts run at fixed points ---
enum EngineHook : uint32_t {
  kHookPostConnect = 0,
  kHookPreDisconnect,
  kHookPostDisconnect,
  kHookPlay,
  kHookStop,
  kHookLoop,
  kEngineHooks,
};
inline constexpr uint32_t kHookTextSize = 360;
inline constexpr uint32_t kHookNumberNone = 0xFFFFFFFFu;

struct EngineHookText {
  char text[kHookTextSize];
  uint32_t number;  // handed to the interpreter; kHookNumberNone by default
};

// One numeric setting. Application threads write the settings (a configuration, a parameter
// call, a command) while the state machine and the components' threads read them, so each word is
// read and written as one atomic access. The words are independent of each other and of the
// engine's other state (nothing is published through them), so the accesses are relaxed; a record
// copied is copied word by word.
class SettingWord {
 public:
  constexpr SettingWord(uint32_t value = 0) noexcept : word_(value) {}
  SettingWord(const SettingWord& other) noexcept : word_(other.load()) {}
  SettingWord& operator=(const SettingWord& other) noexcept {
    store(other.load());
    return *this;
  }
  SettingWord& operator=(uint32_t value) noexcept {
    store(value);
    return *this;
  }
  operator uint32_t() const noexcept { return load(); }
  uint32_t load() const noexcept { return word_.load(std::memory_order_relaxed); }
  void store(uint32_t value) noexcept { word_.store(value, std::memory_order_relaxed); }
  // Bits set or cleared in one step, so that no other thread's write between a read and a write
  // is lost.
  uint32_t fetch_or(uint32_t bits) noexcept { return word_.fetch_or(bits, std::memory_order_relaxed); }
  uint32_t fetch_and(uint32_t bits) noexcept { return word_.fetch_and(bits, std::memory_order_relaxed); }
  SettingWord& operator|=(uint32_t bits) noexcept {
    fetch_or(bits);
    return *this;
  }
  SettingWord& operator&=(uint32_t bits) noexcept {
    fetch_and(bits);
    return *this;
  }

 private:
  std::atomic<uint32_t> word_;
};
static_assert(sizeof(SettingWord) == sizeof(uint32_t));

// The engine's settings; the base copy is what configuration sets, the current copy is taken
// at each connect and changed by the graph text's assignments. The hook texts are guarded by the
// engine's hook-text lock.
struct EngineSettings {
  SettingWord debugMask;  // ENGINEDEBUG_FLAG_*
  SettingWord priorityEngine;
  SettingWord priorityReader;
  SettingWord priorityDemux;
  SettingWord priorityAudioDecoder;
  SettingWord priorityVideoDecoder;
  SettingWord priorityAudioRenderer;
  SettingWord priorityVideoRenderer;
  SettingWord prerollEnable;
  SettingWord prerollLength;
  SettingWord prerollCommand;  // a CMD_* code
  SettingWord prerollTimeout;  // ms
  SettingWord canSeek;
  SettingWord canReverse;
  SettingWord loopOptions;   // LOOPOPT_*
  SettingWord seekOptions;   // SEEKOPT_*
  SettingWord eosOptions;    // EOSOPT_*
  SettingWord trickOptions;  // TRICKOPT_*
  SettingWord trickIndexRate;
  SettingWord indexOptions;  // kIndex* bits
  SettingWord syncOptions;   // SYNCOPT_*
  SettingWord skippingThresholdGiven;
  SettingWord skippingThreshold;  // ms
  SettingWord syncAdjust;         // ms
  SettingWord maxWidth;
  SettingWord maxHeight;
  SettingWord maxVideoPixels;     // 0: no limit
  SettingWord componentTimeout;   // ms
  SettingWord eosFlushTimeout;    // ms
  SettingWord audioEnable;
  SettingWord videoEnable;
  EngineHookText hooks[kEngineHooks];
};

// Command slot states.
inline constexpr uint32_t kSlotFilling = 1;
inline constexpr uint32_t kSlotQueued = 2;
inline constexpr uint32_t kSlotRunning = 4;
inline constexpr uint32_t kSlotExecuted = 8;
inline constexpr uint32_t kSlotDone = 16;
inline constexpr uint32_t kEngineCommandSlots = 3;

struct EngineCommandSlot {
  uint32_t state;  // kSlot*
  uint32_t event;  // ENGINEEVENT_*
  uint32_t command;  // CMD_*
  uint32_t param1;
  uint32_t param2;
  uint32_t param3;
  uint32_t timeout;  // ms; 0 asynchronous
  uint32_t user;
};

// The engine's version record.
struct EngineVersion {
  uint32_t size;  // 184
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t buildDate;
  uint32_t typesVersion;
  uint32_t parameterVersion;
  uint32_t interfaceVersion;
  uint32_t buildFlags;
  uint32_t reserved36;
  char name[16];
  char description[64];
  char rights[64];
};
static_assert(sizeof(EngineVersion) == 184);

// The record the application's event callback receives with PROGRESS_ENGINE. The handle is
// pointer-sized, so the record is larger than 112 bytes; the field order is kept.
struct EngineEventRecord {
  uint32_t flags;  // ENGINEEVENT_FLAG_* and the reporting component's own flags
  QVAHandle engine;
  uint32_t user;
  uint32_t newState;  // graph states
  uint32_t oldState;
  uint32_t command;   // command events only
  uint32_t reserved24;
  uint32_t status;    // with ENGINEEVENT_FLAG_ERROR
  uint32_t reserved32[4];
  uint32_t progressKind;
  uint32_t reserved52[3];
  uint32_t frameCount;
  uint32_t reserved68[3];
  uint64_t timeMs;
  uint32_t runInstance;
  uint32_t reserved92[5];
};
inline constexpr uint32_t PROGRESS_ENGINE = 0x100000;
inline constexpr uint32_t ENGINEEVENT_FLAG_START = 0x1;
inline constexpr uint32_t ENGINEEVENT_FLAG_ERROR = 0x8;
inline constexpr uint32_t ENGINEEVENT_FLAG_EOS = 0x10;
inline constexpr uint32_t ENGINEEVENT_FLAG_TIME = 0x20;
inline constexpr uint32_t ENGINEEVENT_FLAG_STATE = 0x40;
inline constexpr uint32_t ENGINEEVENT_FLAG_COMMAND_STARTED = 0x80;
inline constexpr uint32_t ENGINEEVENT_FLAG_COMMAND_ENDED = 0x100;
inline constexpr uint32_t ENGINEEVENT_FLAG_AUDIO = 0x10000;
inline constexpr uint32_t ENGINEEVENT_FLAG_VIDEO = 0x20000;
inline constexpr uint32_t ENGINEEVENT_FLAG_SOURCE_SIDE = 0x100000;
inline constexpr uint32_t ENGINEEVENT_FLAG_OUTPUT_SIDE = 0x200000;

// Application callbacks. Error: (component type flags, 0 for the engine itself; status; sub-code).
using QVAEngineErrorFn = void (*)(uint32_t typeFlags, QVAStatus status, uint32_t subCode);
// Event: (PROGRESS_ENGINE, the record), on whichever thread raised it.
using QVAEngineEventFn = void (*)(uint32_t eventId, EngineEventRecord* record);

// --- Creation, configuration, version ---
QVAStatus QVAengine_Create(QVAHandle* outHandle);
QVAStatus QVAengine_Release(QVAHandle handle);
QVAStatus QVAengine_GetVersion(EngineVersion* record);

// --- Commands and state ---
// Timeout 0 queues the command and answers 0; any other waits for it and answers its result.
QVAStatus QVAengine_SendCommand(QVAHandle handle, uint32_t command, uint32_t param1, uint32_t param2,
                                uint32_t param3, uint32_t user, uint32_t timeoutMs);
QVAStatus QVAengine_GetState(QVAHandle handle, uint32_t* outGraphState, uint32_t* outRunInstance);
QVAStatus QVAengine_WaitForState(QVAHandle handle, uint32_t stateMask, uint32_t timeoutMs);
QVAStatus QVAengine_SetCallbacks(QVAHandle handle, QVAEngineErrorFn errorCallback, QVAEngineEventFn eventCallback,
                                 uint32_t user);
QVAStatus QVAengine_SetKeyedValue(QVAHandle handle, uint32_t key, uint32_t value1, uint32_t value2, uint32_t value3);
QVAStatus QVAengine_GetKeyedValue(QVAHandle handle, uint32_t key, uint32_t* outValue1, uint32_t* outValue2,
                                  uint32_t* outValue3);
// The two entry points kept for callers of an older interface: both answer 2 ("Unsupported");
// the first checks its handle first.
QVAStatus QVAengine_Reserved1(QVAHandle handle);
QVAStatus QVAengine_Reserved2();

// --- Graph connection from parsed statements ---
enum class StatementOperator : uint32_t {
  kNone,      // "comp.pin;" or "comp.Function(arg);"
  kConnect,   // "->": failures end the connect
  kOptional,  // "-->": a component that cannot be loaded or a failed connection is skipped
  kAssign,    // "key = value": an engine option
};

// One statement of a graph text as the parser hands it over. Pins are numbers; a call has a
// function name (and maybe an argument); an assignment has the key in left and the value text
// in argument.
struct GraphStatement {
  const char* left = "";
  uint32_t leftPin = 0;
  const char* function = nullptr;  // "SetStream", "SetBufferSize", or none
  const char* argument = nullptr;
  StatementOperator op = StatementOperator::kNone;
  const char* right = nullptr;
  uint32_t rightPin = 0;
};

// Builds and connects a graph from parsed statements and queues CMD_CONNECT (waiting for it).
// A non-zero endStatus is the reader's syntax error after the last statement: when every
// statement succeeded it becomes the result, and the connect fails as if a statement had.
// The connect is claimed (the connect-busy flag) for the call, and refused as busy while another
// one holds it; an automatic connect, which claims it before it identifies the stream, passes
// connectClaimed and keeps its claim.
QVAStatus ConnectStatements(QVAHandle handle, const GraphStatement* statements, uint32_t count, const char* url,
                            uint32_t urlType, QVAStatus endStatus = QVA_SUCCESS, bool connectClaimed = false);
// Opens the stream on a reader of that name (created when the engine has none).
QVAStatus LoadReader(QVAHandle handle, const char* name, const char* url, uint32_t urlType);
QVAStatus QVAengine_Disconnect(QVAHandle handle, uint32_t leaveReader);

// An engine option of a graph text's assignment ("key = value, ...") for the current settings
// only; 3 for an unknown key, else 0 (a refused value is printed).
QVAStatus EngineSetOption(QVAHandle handle, EngineSettings* settings, const char* key, const char* value);

// --- Parameters and queries ---
QVAStatus QVAengine_GetParam(QVAHandle handle, uint32_t id, void* data, uint32_t size);
QVAStatus QVAengine_SetParam(QVAHandle handle, uint32_t id, void* data, uint32_t size);
QVAStatus QVAengine_GetStreamMediaType(QVAHandle handle, StreamMediaType* out);
QVAStatus QVAengine_GetVideoMediaType(QVAHandle handle, VideoMediaType* out, VideoMediaType* outDecoderOutput);
QVAStatus QVAengine_SetVideoMediaType(QVAHandle handle, const VideoMediaType* type);
QVAStatus QVAengine_GetAudioMediaType(QVAHandle handle, AudioMediaType* out, AudioMediaType* outRendererOutput);
QVAStatus QVAengine_SetAudioMediaType(QVAHandle handle, const AudioMediaType* type);
QVAStatus QVAengine_GetMarker(QVAHandle handle, void* marker, uint32_t* inOutSize);
QVAStatus QVAengine_Resume(QVAHandle handle, const void* marker, uint32_t size, uint32_t flags);
QVAStatus SetPriorities(QVAHandle handle, uint32_t reader, uint32_t demux, uint32_t audioDecoder,
                        uint32_t videoDecoder, uint32_t audioRenderer, uint32_t videoRenderer);
QVAStatus QVAengine_SetPreroll(QVAHandle handle, uint32_t length);

// --- Console ---
// Formats at most 511 characters, drops trailing CR and LF and writes one line to standard output.
void QVAengine_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- Command strings ---
// Runs a line of engine commands (the command-string interpreter); the last argument is the
// time-out the state commands wait with.
QVAStatus QVAengine_ExecCommandString(QVAHandle handle, const char* text, uint32_t third, uint32_t hookNumber);
