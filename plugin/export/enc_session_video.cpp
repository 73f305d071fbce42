// The video flow of an export pass: frame requests on the export thread, finished frames on
// the host's render threads, frames given back on the engine's threads, and the video end.
#include "media/media_codes.h"
#include "platform/debug_output.h"
#include "platform/entry_guard.h"
#include "plugin/export/enc_session.h"
#include "plugin/export/engine_silence.h"
#include "plugin/export/host_pixel_formats.h"
#include "plugin/export/tengine_calls.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_instance.h"

namespace orx::plugin {
namespace {

using namespace host_sdk;

constexpr uint32_t kVideoFrameFlags =
    QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_EXTERNAL | QVA_BUFFLAG_INPLACE;  // 0x110000C
constexpr uint32_t kVideoEndFlags = QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI;  // 0x114000

void SetPreferenceList(RenderParams& p, uint32_t sourceSubtype, bool scaled) {
  const std::span<const uint32_t> list = PixelFormatPreferences(sourceSubtype, scaled);
  p.pixelFormats = list.data();
  p.pixelFormatCount = static_cast<int32_t>(list.size());
}

// Hands one video record to the engine: a frame, or the video's end marker. An engine without
// room is waited for in short steps, so that the end of the pass (which sets abortDelivery) is
// never locked out; an engine silent for the limit is given up on, and later records do not
// wait for it. A record not taken then is refused like any other. The delivery holds the
// session lock, so a frame the host completes meanwhile waits for it and cannot move the
// engine: the time the host still renders counts here, or an engine that stopped would hold the
// export for as long as a host keeps a frame (for ever, when the host's render threads all wait
// for this lock). An engine whose encoder codes pictures is at work, though it takes no frame
// while its instances' queues hold whole batches.
QVAStatus DeliverToVideoInput(EncSessionState& s, ComponentBuffer& buffer, FrameHandle frame) {
  EngineSilence silence(s, EngineSilence::kHostRendersCount);
  EncodedPicturesWatch coded(s.engine);
  for (;;) {
    QVAStatus r = Tengine().DeliverVideo(s.engine, &buffer, 0, frame, kFrameDeliveryWaitMs);
    if (r != QVA_ERR_TIMEOUT && r != QVA_ERR_NOBUFFERS) return r;
    if (s.abortDelivery.load() || s.engineStalled.load()) return r;
    if (silence.Stopped(kFrameDeliveryWaitMs, coded.Moved())) {
      NoteEngineStalled(s);
      return r;
    }
  }
}

// Sends the video end marker once every request is done and every accepted request has come
// back, whichever side changes last: the request loop, a completion or the finish. Called with
// the session lock held.
void EvaluateVideoEnd(EncSessionState& s) {
  uint32_t seen = s.videoState;
  uint32_t state = seen;
  if (state == kVideoLastRequested && s.framesCompleted == s.framesRequested + 1)
    state = kVideoAllReturned;
  if (state == kVideoRequestsDone && s.framesCompleted == s.framesRequested)
    state = kVideoAllReturned;
  if (state == kVideoAllReturned && s.endMarkersSent == 0) {
    ComponentBuffer marker{};
    marker.flags = kVideoEndFlags;
    s.videoEndGiven = true;
    // The marker must reach the engine, or its output never ends: an engine whose input stays
    // full while it works through the frames it holds (a loaded machine) is waited for as long
    // as it is at work, where a single wait of 10 s lost the marker and failed a sound export.
    // An engine silent for the limit fails the pass as stalled.
    DeliverToVideoInput(s, marker, nullptr);
    ++s.endMarkersSent;
    state = kVideoEndSent;
  }
  if (state == kVideoEndSent &&
      (s.framesInFlight.load() == 0 || GlobalExportState().config.transcodeFlags != 0)) {
    state = kVideoDone;
  }
  // The release callback may have moved EndSent to Done meanwhile (it takes no lock).
  if (state != seen) s.videoState.compare_exchange_strong(seen, state);
}

// With the ORX scaler the host renders the sequence's size, and the engine's scaler resizes it
// when the export asks for another.
bool FramesGoThroughTheScaler(const ExportState& state, const ExporterInstance& instance) {
  return state.scalingChoice != 0 && (state.config.sourceVideo.width != instance.width ||
                                      state.config.sourceVideo.height != instance.height);
}

// On the first frame, or when the host's pixel format changed, the source is opened again with
// the new subtype. False when the engine refused the new format (the old one is kept, so the
// next frame tries again).
bool ReopenForPixelFormat(EncSessionState& s, QVATengineConfig& config, uint32_t pixelFormat) {
  if (s.framesDelivered != 0 && pixelFormat == s.lastPixelFormat) return true;
  const uint32_t subtype = SubtypeForPixelFormat(pixelFormat);
  if (subtype != config.sourceVideo.subtype) {
    const uint32_t previous = config.sourceVideo.subtype;
    config.sourceVideo.subtype = subtype;
    if (Tengine().OpenVideoSource(s.engine, &config.sourceVideo, &EncSession_OnBufferRelease, nullptr) !=
        QVA_SUCCESS) {
      config.sourceVideo.subtype = previous;
      return false;
    }
  }
  s.lastPixelFormat = pixelFormat;
  return true;
}

}  // namespace

int32_t EncSession_RequestFrame(StandardParameters* /*standard*/, const SequenceRenderSuite* render,
                                int64_t time, ExportRecord* /*record*/, bool final) {
  EncSessionState& s = Session();
  ExporterInstance* instance = s.instance;
  const MemoryManagerSuite* memory = instance != nullptr ? instance->memorySuite : nullptr;
  void* block = memory != nullptr ? memory->NewPtr(4) : nullptr;
  struct BlockReturn {
    const MemoryManagerSuite* memory;
    void* block;
    ~BlockReturn() {
      if (memory != nullptr && block != nullptr) memory->DisposePtr(block);
    }
  } giveBack{memory, block};

  if (s.videoState == kVideoOff || instance == nullptr) return 0;
  // The video ended before the sequence did (see below): no frame is asked for after its end.
  if (s.videoEndedEarly.load()) return 0;
  auto markFinalDone = [&s, final](bool endsVideo, bool frameLost) {
    std::lock_guard<std::mutex> lock(s.lock);
    uint32_t state = s.videoState;
    if (endsVideo) s.videoEndedEarly = true;
    if (frameLost) ++s.unrenderedFrames;
    if ((final || endsVideo) && (state == kVideoRunning || state == kVideoLastRequested))
      s.videoState = kVideoRequestsDone;
    EvaluateVideoEnd(s);
  };
  // An engine that stopped ends the video: the export stops asking and fails.
  auto engineStopped = [&] {
    markFinalDone(true, false);
    return kFrameRequestError;
  };
  if (s.engineStalled.load()) return engineStopped();

  int32_t info =
      render->GetFrameInfo(instance->videoRendererId, time, static_cast<FrameInfo*>(block));
  if (info != 0) {
    platform::DebugOutput("ORXEncoder: Failed to GetFrameInfo\n");
    // A host that has no frame at this time (a streamed source that ended before the length
    // the export was told) ends the video here: its end marker goes once the frames still out
    // have come back, so the multiplexer writes the rest of the audio alone. Without it the
    // multiplexer waited for video that never came while the audio of the remaining frames
    // filled its queue, and the export hung. Any other error leaves a frame of the sequence
    // out of the stream: the pass fails, as for a refused request (it answered success), and the
    // video ends here too, since a host that keeps refusing hung the export the same way.
    markFinalDone(true, info != kSuiteErrorNotFound);
    return info;
  }
  // Every slot's frame is out: wait while the host renders them or the engine moves. Only an
  // engine that holds them all and stays silent is given up on (a host may take long to render),
  // or a host that has held its frames for its limit without completing any (requests it lost)
  // while the engine, which may wait for those frames, stays silent: no slot would come back.
  // The video then ends here, and the finish counts the frames the host never completed. An
  // engine whose encoder codes pictures is not silent: its instances may hold every frame while
  // they code whole batches, giving none back until one is done.
  EncodedPicturesWatch coded(s.engine);
  for (EngineSilence silence(s); !s.frameSlots.TryAcquireFor(kFrameDeliveryWaitMs);) {
    if (s.engineStalled.load()) return engineStopped();
    if (!silence.Stopped(kFrameDeliveryWaitMs, coded.Moved())) continue;
    if (s.framesInFlight.load() >= kFrameSlotCount) {
      NoteEngineStalled(s);
      return engineStopped();
    }
    if (HostHeldFramesPastItsLimit(s, EngineSilence::NowMs())) {
      markFinalDone(true, false);
      return kFrameRequestError;
    }
  }
  s.requestWindow.Enter(time, [&s] {
    return s.videoState.load() == kVideoOff || s.sinkEnded.load() || s.abortDelivery.load() ||
           s.engineStalled.load() || s.startFailure != QVA_SUCCESS;
  });

  const ExportState& state = GlobalExportState();
  RenderParams params{};
  uint32_t sourceSubtype = 0;
  {
    // A render thread changes the source's subtype (under the lock) when the host's pixel
    // format changes.
    std::lock_guard<std::mutex> lock(s.lock);
    sourceSubtype = state.config.sourceVideo.subtype;
  }
  SetPreferenceList(params, sourceSubtype, FramesGoThroughTheScaler(state, *instance));
  if (state.scalingChoice != 0) {
    params.width = static_cast<int32_t>(state.config.sourceVideo.width);
    params.height = static_cast<int32_t>(state.config.sourceVideo.height);
    params.pixelAspectNum = static_cast<int32_t>(state.sequence.pixelAspectNum);
    params.pixelAspectDen = static_cast<int32_t>(state.sequence.pixelAspectDen);
  } else {
    params.width = static_cast<int32_t>(instance->width);
    params.height = static_cast<int32_t>(instance->height);
    params.pixelAspectNum = static_cast<int32_t>(instance->pixelAspectNum);
    params.pixelAspectDen = static_cast<int32_t>(instance->pixelAspectDen);
  }
  params.renderQuality = instance->qualityIndex;
  params.fieldType = static_cast<int32_t>(instance->fieldType);
  params.deinterlace = 0;
  params.deinterlaceQuality = 3;
  params.compositeOnBlack = 1;

  if (final) {
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.videoState == kVideoRunning) s.videoState = kVideoLastRequested;
  }
  uint32_t requestId = 0;
  s.lastHostMovedMs = EngineSilence::NowMs();
  ++s.framesAtHost;
  int32_t answer = render->QueueAsyncVideoFrameRender(instance->videoRendererId, time, &requestId,
                                                      &params, 0, nullptr);
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (answer == 0) {
      ++s.framesRequested;
    } else {
      --s.framesAtHost;
      // No completion comes for a refused request, and its frame is missing from the stream:
      // the pass fails as for a completion without a frame (it answered success with the frame
      // left out). A cancel answer is the user's stop, which ends the pass as a stop.
      s.requestWindow.Leave(time);
      s.frameSlots.Release();
      if (answer != kFrameRequestCancel) ++s.unrenderedFrames;
    }
  }
  markFinalDone(false, false);
  return answer;
}

void EncSession_RequestsEnded() {
  EncSessionState& s = Session();
  std::lock_guard<std::mutex> lock(s.lock);
  uint32_t running = kVideoRunning;
  s.videoState.compare_exchange_strong(running, kVideoRequestsDone);
  // With nothing outstanding (requests that stopped early) the end marker goes now; otherwise
  // the last completion sends it.
  EvaluateVideoEnd(s);
}

namespace {

// leftHost is set once the completion is counted as a request the host no longer holds.
void DeliverRenderedFrame(void* reference, int64_t time, FrameHandle frame,
                          FrameCompletionReturn* frameReturn, bool& leftHost) {
  EncSessionState& s = Session();
  auto* record = static_cast<ExportRecord*>(reference);
  ExporterInstance* instance = record != nullptr ? InstanceOf(record->privateData) : nullptr;
  const PPixSuite* ppix = instance != nullptr ? instance->ppixSuite : nullptr;
  uint32_t pixelFormat = 0;
  int32_t formatAnswer = (ppix != nullptr && frame != nullptr)
                             ? ppix->GetPixelFormat(frame, &pixelFormat)
                             : (ppix == nullptr ? 2 : 0);

  std::lock_guard<std::mutex> lock(s.lock);
  // A completion that answers no request still out (a second one for a frame, or one for a
  // frame never asked for) is left to the host, which disposes of its frame: delivered, it put
  // a frame into the stream twice or out of the sequence, and counted, it sent the video's end
  // before the last frame asked for had come.
  if (s.videoState != kVideoOff && !s.requestWindow.Awaits(time)) {
    platform::DebugOutput("ORX Encoder: a frame completion that answers no request is left to the host\n");
    // A frame the engine still holds is disposed of once, by the plug-in, when it comes back.
    if (frame != nullptr && frameReturn != nullptr && s.requestWindow.Holds(frame))
      frameReturn->hostDisposesFrame = 0;
    return;
  }
  --s.framesAtHost;
  leftHost = true;
  QVATengineConfig& config = GlobalExportState().config;
  QVAStatus r;
  char* pixels = nullptr;
  // A frame the host failed to render (no frame, or one whose format cannot be read) is
  // missing from the stream: it is not delivered, and the export will not answer success.
  if (formatAnswer != 0) {
    if (s.videoState != kVideoOff) ++s.unrenderedFrames;
    r = static_cast<QVAStatus>(formatAnswer);
  } else if (s.videoState == kVideoOff) {
    r = QVA_ERR_UNSUPPORTED;
  } else if (config.transcodeFlags != 0) {
    if (s.videoState != kVideoDone) s.videoState = kVideoAllReturned;
    s.framesDelivered = 1;
    r = QVA_ERR_IGNORED;
  } else if (frame == nullptr) {
    ++s.unrenderedFrames;
    r = QVA_ERR_NOMEMORY;
  } else if (SubtypeForPixelFormat(pixelFormat) == 0) {
    // Read with the layout of another format the frame would become garbage: it is not
    // delivered, and the export will not answer success.
    ++s.unmappedFrames;
    r = QVA_ERR_FORMAT;
  } else if (SubtypeForPixelFormat(pixelFormat) == QVA_MSUBTYPE_YUV422I && instance != nullptr &&
             FramesGoThroughTheScaler(GlobalExportState(), *instance)) {
    // The scaler does not read packed 4:2:2 (the render request leaves it out): handed over, the
    // frame failed the engine with only its status to show for it. Not delivered, and the
    // export will not answer success.
    if (s.unmappedFrames++ == 0) {
      EncSession_NoteFailureCause(s, "ORX Encoder: the host rendered 'yuy2' frames, which ORX's "
                                     "Near-Neighbor scaling does not take; the export fails\n");
    }
    r = QVA_ERR_FORMAT;
  } else if (ppix->GetPixels(frame, &pixels) != 0 || pixels == nullptr) {
    // The host could not hand the frame's pixels over: handed on empty, the engine passed the
    // frame by without giving it back, and the pass waited for an output that never ended. It
    // is missing from the stream, as a frame the host failed to render.
    ++s.unrenderedFrames;
    r = QVA_ERR_NOMEMORY;
  } else if (!ReopenForPixelFormat(s, config, pixelFormat)) {
    // The engine did not take the new format: the frame would be read in the old layout. It is
    // not delivered, and the export will not answer success.
    ++s.unmappedFrames;
    r = QVA_ERR_FORMAT;
  } else {
    uint32_t bytes =
        GetFrameBytesForSubtype(config.sourceVideo.secondWidth, config.sourceVideo.subtype,
                                config.sourceVideo.secondHeight);
    ComponentBuffer buffer{};
    buffer.flags = kVideoFrameFlags;
    buffer.timestamp =
        s.ticksPerSecond > 0 ? static_cast<uint64_t>(TicksToMilliseconds(time, s.ticksPerSecond)) : 0;
    buffer.data = reinterpret_cast<uint8_t*>(pixels);
    buffer.capacity = buffer.length = bytes;
    // Before the delivery: the engine may give the frame back before the delivery returns.
    s.requestWindow.Attach(time, frame);
    r = DeliverToVideoInput(s, buffer, frame);
    if (r == QVA_SUCCESS) s.lastFrameMovedMs = EngineSilence::NowMs();
    // A frame the engine did not take is missing from the stream. One it refused with an error
    // (its input failed, or the buffer was no frame to it) was let go and the export answered
    // success without it; it now fails the pass as a frame a stalled engine never took. A stop
    // ends the pass as a stop, and an engine without a video input turns the video off.
    if (r == QVA_ERR_UNSUPPORTED) {
      s.videoState = kVideoOff;
    } else if (r != QVA_SUCCESS && r != QVA_ERR_STOPPED) {
      ++s.abandonedFrames;
    }
  }
  ++s.framesCompleted;
  if (r != QVA_SUCCESS) s.requestWindow.Leave(time);
  if (r == QVA_SUCCESS) {
    ++s.framesInFlight;
    ++s.framesDelivered;
  } else if (frame != nullptr && ppix != nullptr) {
    // Disposed of before its slot is freed, so the host never has more than 30 frames out.
    ppix->Dispose(frame);
    s.frameSlots.Release();
  } else {
    s.frameSlots.Release();
  }
  EvaluateVideoEnd(s);
  if (frameReturn != nullptr) frameReturn->hostDisposesFrame = 0;
}

}  // namespace

// The host calls this on its render threads. A frame whose delivery threw never reaches the
// file: it counts as abandoned, so the export does not answer success.
void EncSession_OnFrameReady(uint32_t /*requestId*/, void* reference, int64_t time,
                             FrameHandle frame, FrameCompletionReturn* frameReturn) {
  Session().lastHostMovedMs = EngineSilence::NowMs();
  bool leftHost = false;
  const bool handled = platform::GuardEntry("EncSession_OnFrameReady", false, [&] {
    DeliverRenderedFrame(reference, time, frame, frameReturn, leftHost);
    return true;
  });
  if (!handled) {
    EncSessionState& s = Session();
    // Thrown before it was counted, the completion still ends the host's hold of its request:
    // counted as held, it would keep the waits on the engine from ever giving up.
    if (!leftHost) --s.framesAtHost;
    std::lock_guard<std::mutex> lock(s.lock);
    ++s.abandonedFrames;
  }
}

QVAStatus EncSession_OnBufferRelease(QVAHandle /*engine*/, ComponentBuffer* /*buffer*/,
                                     void* /*context*/, void* senderHandle) {
  // A release without a frame handle (a notice that a queue is full) gives back no frame.
  if (senderHandle == nullptr) return QVA_SUCCESS;
  EncSessionState& s = Session();
  --s.framesInFlight;
  s.lastFrameMovedMs = EngineSilence::NowMs();
  // Before the frame is disposed of: the host may hand the same handle out for a later frame.
  s.requestWindow.LeaveHandle(senderHandle);
  if (s.instance != nullptr && s.instance->ppixSuite != nullptr) {
    s.instance->ppixSuite->Dispose(static_cast<FrameHandle>(senderHandle));
  }
  s.frameSlots.Release();
  // A frame given back after the output's end never reaches the file.
  if (s.sinkEnded.load()) EncSession_NoteEarlyOutputEnd(s);
  // No session lock here: a render thread may hold it while it waits for the engine's queue,
  // which the thread calling this frees.
  uint32_t endSent = kVideoEndSent;
  if (s.framesInFlight.load() == 0) s.videoState.compare_exchange_strong(endSent, kVideoDone);
  return QVA_SUCCESS;
}

}  // namespace orx::plugin
