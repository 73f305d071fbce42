#pragma once
// The export bridge: one pass of an export through the transcode engine. The host's export
// thread starts the pass, requests every frame, pumps the audio, finishes and ends it; the
// host's render threads hand finished frames to the engine; the engine's threads give frames
// back and write the output. Everything works on the process-wide EncSessionState (one pass
// at a time per process).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/component_buffer.h"
#include "framework/qva_os.h"
#include "framework/qva_status.h"
#include "media/media_type.h"
#include "platform/host_sdk/entry.h"
#include "platform/host_sdk/records.h"
#include "plugin/export/frame_request_window.h"
#include "platform/host_sdk/suites.h"
#include "plugin/export/frame_slots.h"

namespace orx::plugin {

struct ExporterInstance;

enum VideoPumpState : uint32_t {
  kVideoOff = 0,
  kVideoRunning = 1,
  kVideoLastRequested = 2,
  kVideoRequestsDone = 3,
  kVideoAllReturned = 4,
  kVideoEndSent = 5,
  kVideoDone = 6,
};

enum AudioPumpState : uint32_t {
  kAudioStopped = 0,
  kAudioRunning = 1,
  kAudioEnded = 6,
};

// The export's answer when a pass lost output or could not run (besides the host's codes):
// a plug-in code of the same family as 0x80030001, engine not created.
inline constexpr int32_t kResultExportFailed = static_cast<int32_t>(0x80030002u);

inline constexpr int kFrameSlotCount = 30;
// Sequence ticks as whole milliseconds, truncated as ticks x 1000 / ticksPerSecond, without
// forming that product: a host counting 254016000000 ticks a second passes 2^63 / 1000 ten
// hours into its timeline.
inline int64_t TicksToMilliseconds(int64_t ticks, int64_t ticksPerSecond) {
  return ticks / ticksPerSecond * 1000 + ticks % ticksPerSecond * 1000 / ticksPerSecond;
}
// Sample frames at `rate` in `ticks`, truncated as ticks x rate / ticksPerSecond, without
// forming that product; 0 for a count beyond 9e15 frames.
inline uint64_t TicksToSampleFrames(int64_t ticks, int64_t ticksPerSecond, uint32_t rate) {
  if (ticks <= 0 || ticksPerSecond <= 0 || rate == 0) return 0;
  const uint64_t whole = static_cast<uint64_t>(ticks / ticksPerSecond);
  if (whole > 9000000000000000ull / rate) return 0;
  const auto part = static_cast<unsigned __int128>(ticks % ticksPerSecond) * rate / static_cast<uint64_t>(ticksPerSecond);
  return whole * rate + static_cast<uint64_t>(part);
}
inline constexpr uint32_t kAudioBufferBytes = 192000;
inline constexpr uint32_t kAudioBufferFrames = 48000;  // float samples of one channel

struct EncSessionState {
  QVAHandle engine;
  uint32_t framesRequested;
  uint32_t framesCompleted;
  uint32_t framesDelivered;
  std::atomic<int32_t> framesInFlight;
  uint32_t lastPixelFormat;
  ExporterInstance* instance;
  host_sdk::FileObject fileObject;
  int64_t ticksPerSecond;
  std::atomic<uint32_t> videoState;
  uint32_t audioState;
  uint64_t audioPosition;
  float* channelBuffers[2];
  int16_t* interleaveBuffer;
  FrameSlots frameSlots;
  FrameRequestWindow requestWindow;
  std::mutex lock;  // SessionLock
  std::atomic<bool> sinkEnded;
  // Signalled with sinkEnded, so that the finish does not sleep past the end of the output.
  std::mutex sinkMutex;
  std::condition_variable sinkEndedSignal;

  // What the pass adds to make its failures visible and its end certain.
  std::atomic<bool> abortDelivery;  // set by EncSession_End: a stalled frame delivery gives up
  std::atomic<bool> writeFailed;    // the first failed write; nothing is written after it
  uint32_t unmappedFrames;          // frames in a pixel format the engine cannot take
  uint32_t abandonedFrames;         // frames the engine never took (it stalled, or refused them)
  // Frames whose info or request the host refused, or whose completion came without a frame or
  // with a format that could not be read.
  uint32_t unrenderedFrames;
  // The host's first non-zero answer to an audio request (its block size or its samples): the
  // audio ended there, short of the sequence. 0 while every request succeeded; a block size of
  // no sample frames is kept as kSuiteErrorBadArgument.
  int32_t audioRequestAnswer;
  // The engine's first error answer to an audio block: the block was not taken, and the audio
  // ended there. 0 while every block was taken.
  QVAStatus refusedAudioStatus;
  QVAStatus startFailure;           // the first engine call of the start that failed
  uint32_t endMarkersSent;          // video end markers delivered (at most one)
  QVAStatus endWaitStatus;          // the end's wait for the graph: 26 when it ran out its time, a
                                    // failed component's error
  std::atomic<bool> videoEndGiven;  // set before the video end marker goes to the engine
  // The host had no frame at a time before the sequence's end, or refused its info: the video
  // ended there, and no later frame is asked for.
  std::atomic<bool> videoEndedEarly;
  // The output's end came while the pass still had video to give: what came after was lost.
  std::atomic<bool> outputEndedEarly;
  // When the engine last wrote (QVAGetTime, ms; 0 before its first write): the finish's wait
  // for the output's end runs from there.
  std::atomic<int64_t> lastOutputMs;
  // The finish gave up waiting for the output's end: what was still to come is lost.
  std::atomic<bool> outputNeverEnded;
  // When the engine last took a frame or gave one back (QVAGetTime, ms; 0 before the first).
  std::atomic<int64_t> lastFrameMovedMs;
  // Frame requests the host has not completed yet: raised before a request goes to the host
  // (its completion may come before the request call returns), lowered by its completion or
  // its refusal. An engine may wait for such a frame as long as the host takes to render it.
  std::atomic<int32_t> framesAtHost;
  // When a frame request last went to the host or the host last completed one (QVAGetTime, ms).
  std::atomic<int64_t> lastHostMovedMs;
  // A frame waited for the engine while it took no frame, gave none back and wrote nothing for
  // the silence limit: the video ended there, and the pass fails.
  std::atomic<bool> engineStalled;
  const host_sdk::BasicSuite* basicSuite;
  // The first reason noted for the pass's failure (its line without the plug-in's name), which
  // closes the pass-failed line: a host reports the plug-in's last line as the cause.
  mutable std::mutex causeLock;
  char failureCause[256];
};

// The pass record; EncSession_Start zeroes it.
EncSessionState& Session();

// The export's frame rate in frames per 1000 s, from the frame duration in ticks (else from
// the instance's whole-number rate pair).
uint32_t FramesPer1000Seconds(const ExporterInstance& instance, int64_t ticksPerSecond);

// Bytes of one frame of the subtype (0 for a subtype without a fixed frame size).
uint32_t GetFrameBytesForSubtype(uint32_t width, uint32_t subtype, uint32_t height);

// 0x80030001 when the engine cannot be created, kResultExportFailed when another engine call
// of the start fails (the pass then delivers nothing), else the answer of registering the
// render completion (0 without video).
int32_t EncSession_Start(host_sdk::ExportRecord* record, host_sdk::StandardParameters* standard,
                         const host_sdk::SequenceRenderSuite* render);

int32_t EncSession_RequestFrame(host_sdk::StandardParameters* standard,
                                const host_sdk::SequenceRenderSuite* render, int64_t time,
                                host_sdk::ExportRecord* record, bool final);
// No more frames will be requested (the finish of a pass): Running becomes RequestsDone, and
// the video end marker goes out at once when every request has come back.
void EncSession_RequestsEnded();
void EncSession_OnFrameReady(uint32_t requestId, void* reference, int64_t time,
                             host_sdk::FrameHandle frame,
                             host_sdk::FrameCompletionReturn* frameReturn);
QVAStatus EncSession_OnBufferRelease(QVAHandle engine, ComponentBuffer* buffer, void* context,
                                     void* senderHandle);
// Writes a line that says why the pass fails ("ORX Encoder: ...\n") to the debugger output;
// the first such line's text closes the pass-failed line.
void EncSession_NoteFailureCause(EncSessionState& s, const char* line);
// Marks the pass failed: its output ended while video was still to come (once traced).
void EncSession_NoteEarlyOutputEnd(EncSessionState& s);
QVAStatus EncSession_OnOutput(QVAHandle engine, ComponentBuffer* buffer, void* writeContext,
                              void* writeExtra);
int32_t EncSession_PumpAudio(host_sdk::StandardParameters* standard,
                             const host_sdk::SequenceRenderSuite* render,
                             const host_sdk::SequenceAudioSuite* audio, int64_t limitMs,
                             host_sdk::ExportRecord* record, int64_t endTicks = -1);
int32_t EncSession_Finish(host_sdk::StandardParameters* standard,
                          const host_sdk::SequenceRenderSuite* render,
                          const host_sdk::SequenceAudioSuite* audio, int64_t endMs,
                          host_sdk::ExportRecord* record, int64_t endTicks = -1);
void EncSession_End(host_sdk::StandardParameters* standard, host_sdk::ExportRecord* record);
// Hands one audio record (a block or an end marker) to the engine on the export thread. An
// engine without room is waited for in steps: it answers QVA_ERR_TIMEOUT for a step in which it
// took nothing (the record goes again as it is) and QVA_ERR_FULL when it took a part (the record
// then holds the rest, which goes next). An engine silent for the silence limit is given up on
// (the pass fails as stalled), and one already given up on gets one try without a wait. Answers
// the engine's last answer.
QVAStatus EncSession_DeliverAudio(EncSessionState& s, ComponentBuffer& record);

// True when the pass lost something on the way (a failed write, a frame the host failed to
// render, a frame in a format the engine cannot take or a stalled engine never took, audio the
// host failed to give, an output that ended before the video's end or never ended, an engine
// call of the start that failed, a component of the engine that failed): the export must not
// answer success.
bool EncSession_PassFailed();

// Converts planar float samples to interleaved 16-bit: each sample times 32768, rounded to the
// nearest step and limited to -32768 .. 32767 (1.0 gives 32767, NaN gives 0). A host's float of
// a 16-bit sample s is s / 32768, so 16-bit audio comes back exactly.
void InterleaveSamples(const float* const* channels, int channelCount, uint32_t frames,
                       int16_t* out);

// How long a render thread waits for the engine to take a frame before it looks whether the
// pass is being torn down, and tries again.
inline constexpr uint32_t kFrameDeliveryWaitMs = 100;
// How long the finish waits for the engine's output to end while the engine is silent (it
// writes nothing, takes no frame and gives none back, and the host holds no frame asked for):
// only an engine silent for that long is given up on.
inline constexpr uint32_t kSinkEndWaitMs = 10000;
// The wait in use: kSinkEndWaitMs unless a test set another (0 restores it). A frame that waits
// for an engine silent that long gives up too.
uint32_t SinkEndWaitMs();
void SetSinkEndWaitMsForTest(uint32_t ms);
// How long the host may hold frames asked for while it completes none before the waits on the
// engine count the engine's silence again: a render that never returns (a host that lost the
// request) would otherwise hold the finish for ever. Ten minutes lies far beyond the render of
// one frame, however heavy its effects.
inline constexpr uint32_t kHostFrameWaitMs = 600000;
// The hold in use: kHostFrameWaitMs unless a test set another (0 restores it).
uint32_t HostFrameWaitMs();
void SetHostFrameWaitMsForTest(uint32_t ms);

}  // namespace orx::plugin
