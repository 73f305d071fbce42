// The output and the end of an export pass: the engine's writes and seeks carried out through
// the host's file services, the ends of stream, the wait for the output's end and the teardown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/transcode/tengine.h"
#include "framework/qva_clock.h"
#include "platform/debug_output.h"
#include "plugin/export/enc_session.h"
#include "plugin/export/engine_silence.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/properties/plugin_log_file.h"
#include "plugin/export/tengine_calls.h"

namespace orx::plugin {
namespace {

constexpr uint32_t kFinishAudioEndFlags = QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI;  // 0x214000
constexpr uint32_t kGraphWaitMs = 5000;
// The wait for the output's end looks at the engine at least this often.
constexpr int64_t kSinkEndLookMs = 100;

std::atomic<uint32_t> g_sinkEndWaitMs{0};
std::atomic<uint32_t> g_hostFrameWaitMs{0};

int64_t NowMs() { return static_cast<int64_t>(QVAGetTime()); }

// A component that failed ended its stream like one that finished: only the wait's answer (the
// component's error) tells them apart. A wait that merely ran out of time is not a failure.
bool EngineReportedFailure(QVAStatus waited) { return waited != QVA_SUCCESS && waited != QVA_ERR_TIMEOUT; }

}  // namespace

uint32_t SinkEndWaitMs() {
  const uint32_t ms = g_sinkEndWaitMs.load();
  return ms != 0 ? ms : kSinkEndWaitMs;
}

void SetSinkEndWaitMsForTest(uint32_t ms) { g_sinkEndWaitMs = ms; }

uint32_t HostFrameWaitMs() {
  const uint32_t ms = g_hostFrameWaitMs.load();
  return ms != 0 ? ms : kHostFrameWaitMs;
}

void SetHostFrameWaitMsForTest(uint32_t ms) { g_hostFrameWaitMs = ms; }

QVAStatus EncSession_OnOutput(QVAHandle /*engine*/, ComponentBuffer* buffer, void* /*writeContext*/,
                              void* /*writeExtra*/) {
  EncSessionState& s = Session();
  if (buffer == nullptr) return QVA_ERR_BADARG;
  s.lastOutputMs = NowMs();
  const host_sdk::ExportFileSuite* file = s.instance != nullptr ? s.instance->fileSuite : nullptr;
  QVAStatus result = QVA_SUCCESS;
  // After a failed write nothing more is written: the file would have a hole in it.
  bool writing = file != nullptr && !s.writeFailed.load();
  if ((buffer->flags & QVA_BUFFLAG_SEEK) && writing) {
    // A seek the host failed left the file where it was: what follows went there instead of
    // over the place it patches (an MP4 file's movie box was lost and the export answered
    // success). It fails the pass as a failed write; a host that does not say where the seek
    // went is taken at its word.
    const int64_t offset = static_cast<int64_t>(buffer->SeekOffset());
    int64_t reached = offset;
    if (file->Seek(s.fileObject, offset, &reached, 0) != 0 || reached != offset) {
      s.writeFailed = true;
      writing = false;
      result = QVA_ERR_WRITE;
    }
  }
  if (buffer->length != 0 && !(buffer->flags & QVA_BUFFLAG_FORMAT)) {
    if (!writing ||
        file->Write(s.fileObject, buffer->data, static_cast<int32_t>(buffer->length)) < 0) {
      s.writeFailed = true;
      result = QVA_ERR_WRITE;
    }
  }
  if (buffer->length == 0 && (buffer->flags & QVA_BUFFLAG_EOS)) {
    // An end before the video's own end marker went in, or while frames are still with the
    // engine: what comes after cannot reach the file (a multiplexer drops what follows its
    // end), so the pass fails instead of answering success with a short stream.
    if (s.videoState.load() != kVideoOff && (!s.videoEndGiven.load() || s.framesInFlight.load() > 0)) {
      EncSession_NoteEarlyOutputEnd(s);
    }
    std::lock_guard<std::mutex> lock(s.sinkMutex);
    s.sinkEnded = true;
    s.sinkEndedSignal.notify_all();
  }
  return result;
}

void EncSession_NoteFailureCause(EncSessionState& s, const char* line) {
  platform::DebugOutput(line);
  std::lock_guard<std::mutex> lock(s.causeLock);
  if (s.failureCause[0] != '\0') return;
  // The text after the plug-in's name, without the newline.
  const char* text = std::strstr(line, ": ");
  text = text != nullptr ? text + 2 : line;
  std::snprintf(s.failureCause, sizeof s.failureCause, "%.*s", static_cast<int>(std::strcspn(text, "\n")),
                text);
}

void EncSession_NoteEarlyOutputEnd(EncSessionState& s) {
  if (!s.outputEndedEarly.exchange(true)) {
    EncSession_NoteFailureCause(s, "ORXEncoder: the output ended before the video's end\n");
  }
}

int32_t EncSession_Finish(host_sdk::StandardParameters* standard,
                          const host_sdk::SequenceRenderSuite* render,
                          const host_sdk::SequenceAudioSuite* audio, int64_t endMs,
                          host_sdk::ExportRecord* record, int64_t endTicks) {
  EncSessionState& s = Session();
  EncSession_RequestsEnded();
  if (s.audioState == kAudioRunning) EncSession_PumpAudio(standard, render, audio, endMs, record, endTicks);
  if (s.audioState != kAudioStopped) {
    ComponentBuffer marker{};
    marker.flags = kFinishAudioEndFlags;
    if (s.engine != nullptr) EncSession_DeliverAudio(s, marker);
    s.audioState = kAudioEnded;
  }
  // Without a running graph no end of stream can come.
  bool running = s.engine != nullptr && s.startFailure == QVA_SUCCESS;
  // Woken as soon as the output ends. The end may never come, so the wait gives up once the
  // engine has been silent for 10 s: it wrote nothing, took no frame and gave none back. An
  // engine still at work is given the time it needs, since the flush below drops what it has
  // not written yet: one still writing (a loaded machine finishing its last pictures), and one
  // still taking the frames a slow host completes after the last request, which may write
  // nothing until its end (a short elementary stream comes out whole at the end). Nor is the
  // engine silent while the host still renders a frame asked for, however long that takes (a
  // heavy effect): the engine may be waiting for it, and its silence counts once the host has
  // given every frame, or has held frames for ten minutes without completing any (a request the
  // host lost: the export fails with those frames missing rather than wait for ever). The clock
  // runs on while the whole process is held (stopped with Ctrl-Z, a paused machine): a look
  // that comes far later than it was due means the engine was held too, so its silence is
  // counted again from then rather than failing the export. Nor is an engine silent whose
  // encoder still codes pictures: its instances write nothing until a batch is whole, so every
  // look also asks it how many pictures it coded, and a count that moved restarts its silence.
  bool neverEnded = false;
  if (running) {
    std::unique_lock<std::mutex> lock(s.sinkMutex);
    EngineSilence silence(s);
    EncodedPicturesWatch coded(s.engine);
    while (!s.sinkEnded.load()) {
      // The engine is asked without the sink's lock, which its writer takes for the end.
      lock.unlock();
      const bool moved = coded.Moved();
      lock.lock();
      if (s.sinkEnded.load() || silence.Stopped(kSinkEndLookMs, moved)) break;
      s.sinkEndedSignal.wait_for(lock, std::chrono::milliseconds(kSinkEndLookMs));
    }
    if (!s.sinkEnded.load()) {
      s.outputNeverEnded = true;
      neverEnded = true;
    }
  }
  if (neverEnded) {
    // Frames the host never completed are missing from the stream: the output could not end
    // without them, so they are named first, as the cause.
    if (const int32_t held = s.framesAtHost.load(); held > 0) {
      {
        std::lock_guard<std::mutex> lock(s.lock);
        s.unrenderedFrames += static_cast<uint32_t>(held);
      }
      char line[128];
      std::snprintf(line, sizeof line, "ORXEncoder: the host never completed %d frames asked for\n",
                    static_cast<int>(held));
      EncSession_NoteFailureCause(s, line);
    }
    EncSession_NoteFailureCause(s, "ORXEncoder: the output did not end; what was still to come is lost\n");
  }
  if (s.engine != nullptr) Tengine().Flush(s.engine, 0);
  return 0;
}

void EncSession_End(host_sdk::StandardParameters* /*standard*/,
                    host_sdk::ExportRecord* /*record*/) {
  EncSessionState& s = Session();
  QVATengineConfig& config = GlobalExportState().config;
  if (s.engine != nullptr) s.endWaitStatus = Tengine().Wait(s.engine, 0, kGraphWaitMs);
  // A render thread stuck in a delivery gives up before the teardown takes the lock.
  s.abortDelivery = true;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.engine != nullptr) {
      if (config.statsLevel > 1) Tengine().Control(s.engine, QVA_TCONTROL_TRACE | QVA_TCONTROL_DUMP, nullptr);
      Tengine().Release(s.engine);
    }
    s.engine = nullptr;
    // Completions that still come find the pass closed and give their frames back.
    s.videoState = kVideoOff;
    LogFile_Close(&config);
  }
  const host_sdk::BasicSuite* basic = s.basicSuite;
  if (basic != nullptr) {
    basic->FreeBlock(s.channelBuffers[0]);
    basic->FreeBlock(s.channelBuffers[1]);
    basic->FreeBlock(s.interleaveBuffer);
  }
  s.channelBuffers[0] = s.channelBuffers[1] = nullptr;
  s.interleaveBuffer = nullptr;
}

bool EncSession_PassFailed() {
  const EncSessionState& s = Session();
  const bool failed = s.writeFailed.load() || s.unrenderedFrames != 0 || s.unmappedFrames != 0 ||
                      s.abandonedFrames != 0 || s.audioRequestAnswer != 0 ||
                      s.refusedAudioStatus != QVA_SUCCESS || s.outputEndedEarly.load() ||
                      s.outputNeverEnded.load() || s.engineStalled.load() ||
                      s.startFailure != QVA_SUCCESS || EngineReportedFailure(s.endWaitStatus);
  if (failed) {
    // One line for the host's log: which of the reasons failed the pass, then the first cause
    // noted, since a host reports the plug-in's last line as the cause.
    char cause[sizeof s.failureCause + 2] = "";
    {
      std::lock_guard<std::mutex> lock(s.causeLock);
      if (s.failureCause[0] != '\0') std::snprintf(cause, sizeof cause, ": %s", s.failureCause);
    }
    char line[640];
    std::snprintf(line, sizeof line,
                  "ORX Encoder: the pass failed (write failed %d, unrendered frames %u, unmapped "
                  "frames %u, abandoned frames %u, audio request answer %d, refused audio status "
                  "%u, output ended early %d, output never ended %d, engine stalled %d, set-up "
                  "status %u, end status %u)%s\n",
                  s.writeFailed.load() ? 1 : 0, static_cast<unsigned>(s.unrenderedFrames),
                  static_cast<unsigned>(s.unmappedFrames),
                  static_cast<unsigned>(s.abandonedFrames), static_cast<int>(s.audioRequestAnswer),
                  static_cast<unsigned>(s.refusedAudioStatus), s.outputEndedEarly.load() ? 1 : 0, s.outputNeverEnded.load() ? 1 : 0,
                  s.engineStalled.load() ? 1 : 0, static_cast<unsigned>(s.startFailure), static_cast<unsigned>(s.endWaitStatus),
                  cause);
    platform::DebugOutput(line);
  }
  return failed;
}

}  // namespace orx::plugin
