// QVATengine_Control: watchdog start, trace set-up, event dumps and the video target's
// statistics; and the statistics queries of the side roads.
#include <cstddef>
#include <cstring>
#include <mutex>

#include "engine/catalogue/component_calls.h"
#include "engine/graph/component_graph.h"
#include "engine/multivenc/multivenc.h"
#include "engine/text/engine_paths.h"
#include "engine/transcode/tengine_record.h"

namespace {

// Each entry point turns its handle into the engine record, looks components up by name in the
// graphs and exchanges fixed-form parameter blocks with them. QVATengine_Control works through one
// command word in several independent steps, so a single call can set up tracing and also start
// statistics. Starting and stopping statistics share one helper that sends control bits to the
// video target. The encoder's progress is read in one place, which serves both
// QVATengine_GetStatistics and the format push of tengine_ApplyVideoConfig. The event dump takes
// graphsLock itself, while the statistics query holds statisticsLock over the record it fills.
constexpr uint32_t kTrace = ENGINEDEBUG_FLAG_TRACE;
constexpr uint32_t kWatchdogPollMs = 1000;
constexpr uint32_t kWatchdogIdleMs = 10000;
constexpr uint32_t kDefaultTraceEvents = 3000;
constexpr uint32_t kVideoClass = QVA_TYPE_VIDEO | QVA_TYPE_DECODER;  // 0x200008, the class word of the request

// The caller's block has the form of CompStatistics but no promise of its alignment.
uint32_t ReadWord(const void* block, size_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof value);
  return value;
}

// A word of the caller's block, read only when its size word says the block holds it (0 when
// not): a shorter block ends where its size word says, and what lies after it is not its own.
uint32_t ReadWordWithin(const void* block, size_t offset) {
  // The whole word must fit: one at offset 12 needs a size word of at least 16. A block that is
  // not null must at least hold its size word, as that is read first.
  if (block == nullptr || ReadWord(block, offsetof(CompStatistics, size)) < offset + sizeof(uint32_t)) return 0;
  return ReadWord(block, offset);
}

// Null without a target graph or when nothing in it goes by that name. No lock is taken here.
ComponentInstance* FindVideoTarget(QVATengine* engine) {
  ComponentInstance* vtarget = nullptr;
  if (engine->targetGraph != nullptr) QVAgraph_FindComp(engine->targetGraph, &vtarget, "vtarget", nullptr);
  return vtarget;
}

// The answer of the component is not passed on: start and stop answer QVA_SUCCESS once the handle
// is valid.
QVAStatus SendStatisticsControl(QVATengine* engine, uint32_t stateBits) {
  CompStatistics block{};
  block.size = sizeof block;
  block.stateBits = stateBits;
  block.typeFlags = kVideoClass;
  comp::SetParam(FindVideoTarget(engine), QVA_PARAM_STATISTICS, &block, sizeof block);
  return QVA_SUCCESS;
}

// Zeros are replaced by defaults, level 0 by 1 and history 0 by 3000 events, so a null or short
// block still gives a usable set-up.
void SetTraceManagers(QVATengine* engine, uint32_t level, uint32_t history) {
  LogSetup setup{};
  setup.level = level != 0 ? level : 1;
  setup.flags = QVA_LOGFLAG_KEEP_MANAGER;
  setup.eventCount = history != 0 ? history : kDefaultTraceEvents;
  if (engine->sourceGraph != nullptr) QVAgraph_SetParam(engine->sourceGraph, QVA_PARAM_LOG, &setup, sizeof setup);
  if (engine->targetGraph != nullptr) QVAgraph_SetParam(engine->targetGraph, QVA_PARAM_LOG, &setup, sizeof setup);
  engine->watchdog.dumping = 1;
}

// Zero stands for "no value" on both sides: offered 0, 500 and 300 in turn, an empty slot ends at
// 300.
void KeepEarliest(uint64_t value, uint64_t* kept) {
  if (value != 0 && (*kept == 0 || value < *kept)) *kept = value;
}

}  // namespace

// The words MULTIVENC's video progress answer fills (kept at 0 by any other encoder, whose answer
// leaves them as asked).
TengineEncoderProgress TengineReadEncoderProgress(QVATengine* engine) {
  // Stays all zero on each early return, so a caller can't tell a missing encoder from one that
  // coded nothing yet.
  TengineEncoderProgress answer{};
  if (engine->targetGraph == nullptr) return answer;
  ComponentInstance* encoder = nullptr;
  QVAgraph_FindComp(engine->targetGraph, &encoder, "vencoder", nullptr);
  // Without a component of its own name, the encoder is taken to be the video target itself.
  if (encoder == nullptr) encoder = FindVideoTarget(engine);
  ProgressInfo progress{};
  progress.size = sizeof progress;
  progress.classBits = QVA_PROGRESSINFO_VIDEO;
  if (comp::GetParam(encoder, QVA_PARAM_PROGRESS, &progress, sizeof progress) != QVA_SUCCESS) return answer;
  const auto* words = reinterpret_cast<const uint8_t*>(&progress);
  // The counts lie in reserved words of the record, which have no named fields, so they are copied
  // out by byte offset.
  std::memcpy(&answer.picturesCoded, words + kProgressPicturesCodedOffset, sizeof answer.picturesCoded);
  std::memcpy(&answer.framesAwaitingEarlier, words + kProgressFramesAwaitingEarlierOffset,
              sizeof answer.framesAwaitingEarlier);
  return answer;
}

// Takes no lock, and must not take graphsLock: CodedPictures calls it with that mutex held, and a
// std::mutex can't be locked twice by one thread.
uint32_t TengineEncodedPictures(QVATengine* engine) { return TengineReadEncoderProgress(engine).picturesCoded; }

// Writes every trace-event manager of both graphs into the current folder (the system's "\").
void TengineDumpEvents(QVATengine* engine, uint64_t timeOrigin, uint64_t cycleOrigin) {
  const std::string folder = ResolveRootRelativePath("\\");
  // Callers must not hold graphsLock already, for the same reason.
  std::lock_guard<std::mutex> graphs(engine->graphsLock);
  if (engine->sourceGraph != nullptr) graph_DumpEvents(engine->sourceGraph, folder.c_str(), timeOrigin, cycleOrigin);
  if (engine->targetGraph != nullptr) graph_DumpEvents(engine->targetGraph, folder.c_str(), timeOrigin, cycleOrigin);
}

QVAStatus QVATengine_Control(QVAHandle handle, uint32_t command, void* block) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  TENGINE_TRACE(engine, kTrace, "QVATengine_Control(0x%X) enter\n", command);
  TengineStampActivity(engine);
  const uint32_t level = ReadWordWithin(block, offsetof(CompStatistics, statisticsLevel));
  const uint32_t history = ReadWordWithin(block, offsetof(CompStatistics, historyLength));
  if ((command & QVA_TCONTROL_WATCHDOG) && block != nullptr && level >= 2) {
    QVATengine_StartWatchdog(handle, kWatchdogPollMs, kWatchdogIdleMs, 0);
  }
  if ((command & QVA_TCONTROL_TRACE) && (command & QVA_TCONTROL_WATCHDOG)) SetTraceManagers(engine, level, history);
  if ((command & QVA_TCONTROL_TRACE) && (command & QVA_TCONTROL_DUMP)) {
    uint64_t time = 0;
    uint64_t cycles = 0;
    // Both graphs are dumped against one common origin so that their events line up: start times
    // 900 and 700 give 700. Time and cycles are minimised separately, and a graph that gives no
    // answer is passed over.
    for (QVAHandle graph : {engine->sourceGraph, engine->targetGraph}) {
      uint64_t graphTime = 0;
      uint64_t graphCycles = 0;
      if (graph != nullptr && QVAgraph_GetStats(graph, &graphTime, &graphCycles) == QVA_SUCCESS) {
        KeepEarliest(graphTime, &time);
        KeepEarliest(graphCycles, &cycles);
      }
    }
    TengineDumpEvents(engine, time, cycles);
  }
  QVAStatus status = QVA_SUCCESS;
  if (engine->targetGraph != nullptr) {
    ComponentInstance* vtarget = FindVideoTarget(engine);
    const uint32_t blockSize = block != nullptr ? ReadWord(block, offsetof(CompStatistics, size)) : 0;
    // The low byte is compared whole, so 1 and 2 combined (3) match no case. The start value 16 is
    // the same bit as QVA_TCONTROL_WATCHDOG: command 0x110 sets up the trace above and starts
    // statistics here.
    switch (command & 0xFF) {
      case QVA_TCONTROL_STATS_SET:
        comp::SetParam(vtarget, QVA_PARAM_STATISTICS, block, blockSize);
        // The same block is read back after the set, and the answer is that of the read.
        status = comp::GetParam(vtarget, QVA_PARAM_STATISTICS, block, blockSize);
        break;
      case QVA_TCONTROL_STATS_GET:
        status = comp::GetParam(vtarget, QVA_PARAM_STATISTICS, block, blockSize);
        break;
      case QVA_TCONTROL_STATS_START:
        status = tengine_StartStatistics(handle);
        break;
      case QVA_TCONTROL_STATS_STOP:
        status = tengine_StopStatistics(handle);
        break;
      default:
        status = QVA_ERR_UNSUPPORTED;
        break;
    }
  }
  TENGINE_TRACE(engine, kTrace, "QVATengine_Control() done: 0x%08X\n", status);
  return status;
}

QVAStatus tengine_StartStatistics(QVAHandle handle) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  // Reset and start travel in one block; the stop below sends no reset.
  return SendStatisticsControl(engine, QVA_STATS_CONTROL_RESET | QVA_STATS_CONTROL_START);
}

QVAStatus tengine_StopStatistics(QVAHandle handle) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  return SendStatisticsControl(engine, QVA_STATS_CONTROL_STOP);
}

QVAStatus QVATengine_GetStatistics(QVAHandle handle, TengineStatistics* out) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (out == nullptr) return QVA_ERR_BADARG;
  std::lock_guard<std::mutex> hold(engine->statisticsLock);
  TengineStatistics& kept = engine->statistics;
  ComponentInstance* video = FindVideoTarget(engine);
  if (video == nullptr && engine->sourceGraph != nullptr) {
    QVAgraph_FindComp(engine->sourceGraph, &video, "vsource", nullptr);
  }
  ProgressInfo progress{};
  progress.size = sizeof progress;
  progress.classBits = QVA_PROGRESSINFO_VIDEO;
  // Read into a local record first, so a failed query leaves the progress of the last good one in
  // place.
  if (comp::GetParam(video, QVA_PARAM_PROGRESS, &progress, sizeof progress) == QVA_SUCCESS) kept.progress = progress;
  kept.encodedPictures = TengineEncodedPictures(engine);
  uint32_t states = 0;
  // The leaf states come from the source graph alone and are 0 without one.
  if (engine->sourceGraph != nullptr) graph_GetRenderersState(engine->sourceGraph, &states);
  kept.size = sizeof kept;
  kept.leafStates = states;
  kept.time = QVAGetTime();
  *out = kept;
  return QVA_SUCCESS;
}

// More than a query: it applies the video configuration to the components before reading the
// format. On a running engine that pushes format records and can wait for room in a full queue.
QVAStatus QVATengine_GetTargetVideoFormat(QVAHandle handle, VideoMediaType* out, uint32_t size) {
  QVATengine* engine = TengineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (out == nullptr || size < kMediaTypeHeaderSize) return QVA_ERR_BADARG;
  ComponentInstance* vtarget = FindVideoTarget(engine);
  if (vtarget == nullptr) return QVA_ERR_UNKNOWNFORMAT;
  ComponentInstance* vpreproc = nullptr;
  uint32_t pin = 0;
  // Searched again for its pin; the check above has already shown that the target graph exists.
  QVAgraph_FindComp(engine->targetGraph, &vtarget, "vtarget", &pin);
  QVAgraph_FindComp(engine->targetGraph, &vpreproc, "vpreproc", nullptr);
  ComponentInstance* vencoder = nullptr;
  QVAgraph_FindComp(engine->targetGraph, &vencoder, "vencoder", nullptr);
  // When both names lead to the same component, the scaler is the video input and the encoder is a
  // separate one behind it. Otherwise the video target is the encoder, and a null vpreproc means
  // no scaler.
  if (vpreproc != nullptr && vpreproc == vtarget && vencoder != nullptr) {
    tengine_ApplyVideoConfig(handle, vpreproc, pin, vencoder);
  } else {
    tengine_ApplyVideoConfig(handle, vpreproc, pin, vtarget);
  }
  VideoMediaType format{};
  format.size = sizeof format;
  const QVAStatus status = comp::GetFormat(vtarget, 1, 0, &format);
  if (status != QVA_SUCCESS) return status;
  // A room below a whole record gets the header alone, its size word saying so.
  if (size < sizeof format) format.size = kMediaTypeHeaderSize;
  // Either the header or the whole record is copied, never a length between, so the caller's bytes
  // behind a lone header stay untouched.
  std::memcpy(out, &format, format.size < sizeof format ? kMediaTypeHeaderSize : sizeof format);
  return QVA_SUCCESS;
}
