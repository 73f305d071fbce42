// MULTIVENC's start, its process hook, the input format, and the begin that loads, configures and
// starts the encoder instances.
#include <algorithm>
#include <cstring>

#include "engine/catalogue/component_calls.h"
#include "engine/catalogue/component_loader.h"
#include "engine/catalogue/loader_lock.h"
#include "engine/multivenc/multivenc.h"
#include "media/coded_frame_size.h"
#include "media/gop_field_limit.h"
#include "media/media_codes.h"
#include "media/media_params.h"

namespace {

constexpr uint32_t kByReferenceBufferCount = 38;
// A host lends at most 30 frames, and the reorder window releases its earliest frame ahead of
// its time once depth - 1 frames wait. One deeper than the frames lent, that happens only when
// every lent frame waits: the frame missing then was never delivered (it holds no frame of the
// host's), rather than one still being rendered, which would come out after its successors.
constexpr uint32_t kHostLentFrames = 30;
constexpr uint32_t kReorderDepth = kHostLentFrames + 1;
constexpr uint32_t kMaxGroup = 16;
// Flags of a buffer that reopens the input after its end: format change, batch start, resume.
constexpr uint32_t kReopenFlags = QVA_BUFFLAG_FORMAT | QVA_BUFFLAG_BATCHSTART | QVA_BUFFLAG_RESUME;

bool ByReference(const VideoEncoderParams& p) { return (p.optionFlags & VEP_OPT_MULTIVENC) != 0; }
bool FrameCopies(const VideoEncoderParams& p) { return (p.optionFlags & VEP_OPT_FRAME_COPIES) && p.frameCopy != 0; }

bool NeedsConversion(uint32_t subtype) { return subtype != QVA_MSUBTYPE_YUV420 && subtype != QVA_MSUBTYPE_NV12; }

void SetBuffers(ComponentInstance* instance, uint32_t flags, uint32_t pinIndex, uint32_t count, uint32_t size) {
  PinBufferConfig config{};
  config.flags = flags;
  config.pinIndex = pinIndex;
  config.bufferCount = count;
  config.bufferSize = size;
  comp::SetParam(instance, QVA_PARAM_BUFFERS, &config, sizeof config);
}

// Step 7 of VEncoderBegin, for one slot: its groups, buffers, event callback and formats.
void ConfigureSlot(MultiVEncState* state, EncoderSlot& slot, uint32_t n, uint32_t m) {
  const VideoEncoderParams& p = state->params;
  slot.running = 1;
  comp::SetErrorCallback(slot.instance, EncoderSlot_OnError, &slot);
  if (!state->grouping) return;
  slot.gpu = (p.engineFlags & VEP_ENGINE_GPU) && ((state->gpuMask >> slot.index) & 1) ? 1 : 0;
  MultiVEnc_SetSlotState(&slot, ESTATE_LOADED);
  slot.groupLength = n;
  slot.anchorDistance = m;
  slot.firstGroupLength =
      MultiVEnc_FirstGroupLength(n, m, state->outputFormat.subtype, state->outputFormat.width, state->outputFormat.height);
  slot.laterFirstGroupLength = slot.firstGroupLength;
  slot.regularGroupLength = (p.optionFlags & VEP_OPT_EOS_FLUSH) ? n : n + 1 - m;
  slot.groupsPerBatch = kMaxGroup / n > 1 ? kMaxGroup / n : 1;
  // The input queue holds a whole batch and two records more. With several instances every batch
  // follows an end marker, so its first group is a first group (N + 1 - M pictures, not N) and
  // the batch is that much shorter; each instance's worker brings its whole queue into memory as
  // it starts, so slots no batch can fill would only be cleared and never used.
  const uint32_t laterGroups = slot.regularGroupLength * (slot.groupsPerBatch - 1);
  const uint32_t batchFrames = state->multi ? slot.firstGroupLength + laterGroups
                                            : slot.regularGroupLength * slot.groupsPerBatch;
  SetBuffers(slot.instance, 0x100, 0, batchFrames + 2, 0);
  SetBuffers(slot.instance, 0x300, 1, slot.groupsPerBatch * state->instanceOutputCount, state->instanceOutputSize);
  // The instance's video progress reports (at most one per millisecond) count the pictures it
  // codes: they move while a batch is coded, long before it is whole and can be collected.
  slot.framesReported = 0;
  slot.picturesCoded = 0;
  comp::SetParam(slot.instance, QVA_PARAM_PROGRESS_INTERVAL, reinterpret_cast<const void*>(uintptr_t{1}), 0);
  comp::SetEventCallback(slot.instance, EncoderSlot_OnEvent, PROGRESS_STATE | PROGRESS_STREAM | PROGRESS_VIDEO, &slot);
  slot.inputFormatSent = comp::SetFormat(slot.instance, 0, 0, &state->encoderInputFormat) == QVA_SUCCESS;
  slot.outputFormatSent = comp::SetFormat(slot.instance, 1, 0, &state->outputFormat) == QVA_SUCCESS;
}

PreProcConfig MakePreProcConfig(MultiVEncState* state, uint32_t n) {
  const VideoEncoderParams& p = state->params;
  const VideoMediaType& out = state->outputFormat;
  PreProcConfig c{};
  if (p.optionFlags & VEP_OPT_DRAW_MARK) c.flags |= kPreProcDrawMark;
  if (p.optionFlags & VEP_OPT_DRAW_INSTANCE_BOX) c.flags |= kPreProcSlotMarker;
  c.useQueue = ByReference(p) || FrameCopies(p);
  c.depth = ByReference(p) ? kReorderDepth : n;
  c.reorder = ByReference(p);
  c.frameCopies = FrameCopies(p);
  c.inputCode = PreProc_InputCode(state->inputFormat.subtype);
  c.outputCode = PreProc_OutputCode(state->encoderInputFormat.subtype);
  c.frameWidth = out.secondWidth;
  c.frameHeight = out.secondHeight;
  c.inputWidth = out.width != 0 ? out.width : out.secondWidth;
  c.inputHeight = out.height != 0 ? out.height : out.secondHeight;
  c.inputFrameRate = state->inputFormat.FrameRate;
  c.outputWidth = c.outputStrideWidth = out.secondWidth;
  c.outputHeight = c.outputStrideHeight = out.secondHeight;
  c.encoderFrameRate = out.FrameRate;
  c.owner = state;
  c.traceManager = &state->traceManager;
  c.framesAwaitingEarlier = &state->framesAwaitingEarlier;
  c.alloc = PPAlloc;
  c.done = PPFDone;
  c.drop = PPDrop;
  c.end = PPEnd;
  return c;
}

// The parameter block of one instance: its GPU request, its groups, and whether its pictures
// start the stream or continue one another instance started.
VideoEncoderParams SlotParams(const MultiVEncState* state, const VideoEncoderParams& params, const EncoderSlot& slot,
                              bool startsStream) {
  VideoEncoderParams copy = params;
  if (!((state->gpuMask >> slot.index) & 1)) copy.engineFlags &= ~VEP_ENGINE_GPU;
  if (!startsStream) copy.optionFlags |= VEP_OPT_CONTINUES_STREAM;
  if (state->multi) copy.optionFlags |= VEP_OPT_JOINED_STREAM;
  copy.gopLength = slot.groupLength;
  copy.anchorDistance = slot.anchorDistance;
  copy.groupLength = slot.regularGroupLength;
  return copy;
}

// A safe copy of a received format record: the whole record only when the buffer holds it.
bool ReadFormatRecord(const ComponentBuffer& buffer, VideoMediaType* format) {
  if (buffer.data == nullptr || buffer.length < kMediaTypeHeaderSize) return false;
  *format = VideoMediaType{};
  std::memcpy(format, buffer.data, std::min<size_t>(buffer.length, sizeof *format));
  if (buffer.length < sizeof *format) format->size = kMediaTypeHeaderSize;
  return true;
}

}  // namespace

uint32_t MultiVEnc_RoundGop(uint32_t n, uint32_t m) {
  if (m < 2) return std::clamp<uint32_t>(n, 1, kMaxGroup);
  if (m == 2) {
    const uint32_t limited = std::clamp<uint32_t>(n, 6, kMaxGroup);
    return (limited + 1) & ~1u;
  }
  if (n >= 18) return 18;
  if (n >= 15) return 15;
  if (n >= 12) return 12;
  if (n >= 9) return 9;
  return 6;
}

uint32_t MultiVEnc_FirstGroupLength(uint32_t n, uint32_t m, uint32_t subtype, uint32_t width, uint32_t height) {
  // The encoder's plan of a stream's first group: P anchors and B pictures after its I picture.
  const int gop = static_cast<int>(n);
  const int distance = static_cast<int>(std::max<uint32_t>(m, 1));
  int anchors = gop / distance - 1;
  int bPictures = gop - gop / distance - distance + 1;
  // A standard-definition MPEG-2 group is planned within its field limit: N 15 or 16 at M 1
  // gives 14 pictures. A batch longer than the group the encoder codes ended in a group of its
  // own (one I picture) that the batch's rate control cannot end at the buffer level every batch
  // starts from.
  const int planned = anchors + bPictures;
  const bool fieldLimited = subtype == QVA_MSUBTYPE_MPV2 && IsStandardDefinitionMpeg2Size(width, height) &&
                            gop >= 15 && gop <= 18;
  if (fieldLimited && GroupMayExceedFieldLimit(planned)) {
    FitGroupInFieldLimit(anchors, bPictures, distance, ((planned + 1) >> 1) + 2 + 2 * planned);
  }
  return static_cast<uint32_t>(anchors + bPictures + 1);
}

MultiVEncPlan MultiVEnc_PlanInstances(VideoEncoderParams* params, uint32_t outputSubtype, uint32_t gpuMask) {
  MultiVEncPlan plan{1, gpuMask, 0};
  if (params->engineFlags & VEP_ENGINE_MULTI_INSTANCE) {
    plan.count = std::max<uint32_t>(params->encoderCount, 1);
    if (params->engineFlags & VEP_ENGINE_ACCELERATOR) {
      // The encode accelerator's worker threads are not used behind MULTIVENC: one instance.
      params->engineFlags &= ~VEP_ENGINE_ACCELERATOR;
      params->encoderCount = 0;
      plan.count = 1;
    }
    params->optionFlags |= VEP_OPT_EOS_FLUSH | VEP_OPT_CLOSED_GOPS;
  }
  if (plan.count > kMultiVEncSlots) plan.count = kMultiVEncSlots;
  if (plan.count > 1 && (outputSubtype & QVA_MSUBTYPE_WM_FAMILY)) params->engineFlags &= ~VEP_ENGINE_GPU;
  plan.multi = plan.count > 1;
  if ((params->engineFlags & VEP_ENGINE_GPU) && params->gpuMask != 0) plan.gpuMask = params->gpuMask;
  return plan;
}

void MultiVEnc_ResetSlots(MultiVEncState* state) {
  const uint64_t now = QVAGetTime();
  uint32_t active = 0;
  for (EncoderSlot& slot : state->slots) {
    std::lock_guard<std::mutex> lock(slot.lock);
    if (slot.instance != nullptr && slot.running) ++active;
    slot.groupsCompleted = 0;
    slot.framesDealt = 0;
    slot.framesInGroup = 0;
    slot.batchesMeasured = slot.batchFrames = slot.lastBatchFrames = slot.framesForAverage = 0;
    slot.previousDuration = slot.lastDuration = slot.totalDuration = slot.shortestDuration = 0;
    slot.averageRate = slot.bestRate = slot.previousAverage = 0;
    slot.picturesCollected = 0;
    slot.batchStart = slot.batchEnd = now;
    slot.level = MultiVEnc_StartLevel(state, slot);
  }
  state->activeInstances = active;
  state->startTime = now;
}

QVAStatus VEncoderStart(ComponentInstance* instance) {
  if (!CompBase_IsState(instance, QVA_STATE_NONE)) return QVA_ERR_WRONGSTATE;
  MultiVEncState* state = MultiVEncStateOf(instance);
  MultiVEnc_ResetSlots(state);
  state->frameCounter = 0;
  state->picturesOut = 0;
  state->piecesLost = 0;
  state->picturesCoded = 0;
  state->framesAwaitingEarlier = 0;
  state->dealIndex = 0;
  state->lastTime = 0;
  state->streamEnded = 0;
  state->flushPhase = kFlushNone;
  state->failureReported = QVA_SUCCESS;
  state->lentSlots = ByReference(state->params) && !state->upstreamConnected;
  if (ByReference(state->params)) {
    state->inputBufferSize = kMultiVEncLentSlotBytes;
    state->inputBufferCount = kByReferenceBufferCount;
    ComponentPin& pin = instance->inputPin[0];
    if (pin.queue == nullptr) {
      pin.bufferSize = kMultiVEncLentSlotBytes;
      pin.bufferCount = kByReferenceBufferCount;
    }
  }
  state->pick = (state->params.optionFlags & VEP_OPT_ROUND_ROBIN) ? MultiVEnc_PickRoundRobin : MultiVEnc_PickSlot;
  return CompBase_Init(instance);
}

QVAStatus VEncoderApplyFormat(ComponentInstance* instance, const VideoMediaType* format) {
  MultiVEncState* state = MultiVEncStateOf(instance);
  state->formatChanges++;
  state->inputFormat = *format;
  state->inputFormat.size = sizeof(VideoMediaType);
  state->encoderInputFormat = state->inputFormat;
  state->conversionNeeded = NeedsConversion(format->subtype);
  if (state->conversionNeeded) state->encoderInputFormat.subtype = QVA_MSUBTYPE_YUV420;

  // Once begun, the instances code the stream they were configured for, and the output format
  // describes it (the collecting thread takes the first instance's and reads it as it sends it
  // on): a record in the middle of the stream changes the input only.
  // The instances and the conversion keep the frame size they began with; a frame of another
  // size read at that size would come out as a wrong picture.
  // The size is kept apart from the output format, which the collecting thread rewrites with the
  // first instance's record.
  state->frameSizeChanged = state->begun && (format->secondWidth != state->streamFrameWidth ||
                                             format->secondHeight != state->streamFrameHeight);
  if (!state->begun) {
    state->streamFrameWidth = format->secondWidth;
    state->streamFrameHeight = format->secondHeight;
    VideoMediaType& out = state->outputFormat;
    out.secondWidth = format->secondWidth;
    out.secondHeight = format->secondHeight;
    out.width = format->width != 0 ? format->width : format->secondWidth;
    out.height = format->height != 0 ? format->height : format->secondHeight;
    out.PARh = format->PARh;
    out.PARv = format->PARv;
    out.secondPARh = format->secondPARh;
    out.secondPARv = format->secondPARv;
    out.FrameRate = format->FrameRate;
  }

  if (format->width != 0 && format->height != 0) {
    state->formatComplete = 1;
    const bool secondLarger =
        uint64_t{format->secondWidth} * format->secondHeight > uint64_t{format->width} * format->height;
    const uint32_t width = secondLarger ? format->secondWidth : format->width;
    const uint32_t height = secondLarger ? format->secondHeight : format->height;
    const uint32_t code = PreProc_InputCode(format->subtype);
    const uint32_t frameBytes = PreProc_FrameBytes(width, code, height);
    if (!state->begun) {
      if (!ByReference(state->params) || state->upstreamConnected) {
        state->inputBufferSize = frameBytes;
        CompBase_SetupInputPin(instance, 0, nullptr, nullptr, frameBytes, state->inputBufferCount);
      }
      // Configured: the end of the stream can complete a pause, so the graph wait sees it.
      CompBase_SetProgressPending(instance, 1);
    }
    state->preprocConfig.inputCode = code;
    state->preprocConfig.inputFrameRate = format->FrameRate;
    state->preprocConfig.encoderFrameRate = format->FrameRate;
    if (state->preproc != nullptr) PreProc_Reconfigure(state->preproc, &state->preprocConfig);
  }
  if (state->begun || format->secondWidth == 0 || format->secondHeight == 0) return QVA_SUCCESS;
  const QVAStatus status = VEncoderBegin(&state->params, state);
  if (status == QVA_SUCCESS) {
    for (EncoderSlot& slot : state->slots) {
      if (slot.instance == nullptr) continue;
      comp::PushRecord(slot.instance, 0, QVA_BUFFLAG_FORMAT_VIDEO, state->encoderInputFormat, QVA_INFINITE);
    }
  }
  return status;
}

QVAStatus VEncoderBegin(VideoEncoderParams* params, MultiVEncState* state) {
  if (state->begun) return QVA_ERR_ALREADYOPEN;
  // The loader's lock first, as a release (which holds it) takes the instance lock after it.
  std::lock_guard<std::recursive_mutex> loader(LoaderMutex());
  std::lock_guard<std::recursive_mutex> lock(state->instanceLock);
  MultiVEnc_Trace(state, kTraceSpanStart, "VEncoderBegin");
  VideoMediaType& out = state->outputFormat;
  out.width = out.secondWidth;
  out.height = out.secondHeight;
  state->conversionNeeded = NeedsConversion(state->inputFormat.subtype);

  const uint32_t m = std::clamp<uint32_t>(params->anchorDistance, 1, 3);
  const uint32_t n = MultiVEnc_RoundGop(params->gopLength, m);
  params->anchorDistance = m;
  params->gopLength = n;
  params->groupLength = n;

  const uint32_t wanted = (params->engineFlags & VEP_ENGINE_MULTI_INSTANCE) ? params->encoderCount : 1;
  const MultiVEncPlan plan = MultiVEnc_PlanInstances(params, out.subtype, state->gpuMask);
  if (wanted > kMultiVEncSlots) {
    QVADebugPrintf("VEncoderBegin: %u encoders asked, %u slots used\n", wanted, plan.count);
    MultiVEnc_Trace(state, kTraceLine, "Encoders %u>%u", wanted, plan.count);
  }
  state->multi = plan.multi;
  state->gpuMask = plan.gpuMask;
  if (state->conversionNeeded) state->encoderInputFormat.subtype = QVA_MSUBTYPE_YUV420;

  state->instanceOutputCount = 512;
  state->instanceOutputSize = 4096;
  const uint32_t rate = std::max(out.BitrateAverage, out.BitrateMax);
  if ((rate >> 21) * 128 > state->instanceOutputCount) state->instanceOutputCount = (rate >> 21) * 128;

  for (uint32_t i = 0; i < plan.count; ++i) {
    EncoderSlot& slot = state->slots[i];
    if (slot.instance == nullptr) {
      slot.instance = CompCreateByName("qvavenc", reinterpret_cast<uintptr_t>(state), 0);
      if (slot.instance == nullptr) continue;
      state->loadedInstances++;
    }
    ConfigureSlot(state, slot, n, m);
  }
  if (state->loadedInstances == 0) {
    state->beginFailed = 1;
    MultiVEnc_Trace(state, kTraceSpanEnd, "VEncoderBegin");
    return QVA_ERR_NOCOMPONENT;
  }

  state->preprocConfig = MakePreProcConfig(state, n);
  QVAStatus status = PreProc_Create(&state->preprocConfig, &state->preproc, state);
  if (status != QVA_SUCCESS) status = QVA_ERR_GENERIC;

  // Every instance but the one that starts the stream codes batches that continue it.
  const EncoderSlot* first = MultiVEnc_FirstBatchSlot(state);
  for (EncoderSlot& slot : state->slots) {
    if (slot.instance == nullptr) continue;
    const VideoEncoderParams copy = SlotParams(state, *params, slot, &slot == first);
    comp::SetParam(slot.instance, QVA_PARAM_VIDEOENCODER, &copy, sizeof copy);
    comp::PushRecord(slot.instance, 0, QVA_FORMATRECORD_VIDEO, state->encoderInputFormat, QVA_INFINITE);
  }
  // Packed frames of an interlaced sequence are converted field by field. The instances decide
  // whether they code fields (the rate, the codec, the sequence checks): the first one, now that
  // it holds the parameters and formats, is asked; one that cannot tell gets progressive frames.
  uint32_t fields = 0;
  if (first != nullptr && first->instance != nullptr &&
      comp::GetParam(first->instance, QVA_PARAM_VIDEOENCODER_FIELDS, &fields, sizeof fields) != QVA_SUCCESS) {
    fields = 0;
  }
  state->preprocConfig.fields = fields != 0 ? 1 : 0;
  if (state->preproc != nullptr) PreProc_Reconfigure(state->preproc, &state->preprocConfig);

  MultiVEnc_ResetSlots(state);
  if (state->grouping && status == QVA_SUCCESS) {
    for (EncoderSlot& slot : state->slots) {
      if (slot.instance == nullptr) continue;
      const bool started = comp::Start(slot.instance) == QVA_SUCCESS;
      if (started) comp::SendCommand(slot.instance, CMD_PLAY);
      slot.running = started ? 1 : 0;
      if (!started) slot.level = kLevelExcluded;
      MultiVEnc_SetSlotState(&slot, started ? ESTATE_IDLE : ESTATE_FAILED);
    }
    uint32_t active = 0;
    for (EncoderSlot& slot : state->slots) active += slot.instance != nullptr && slot.running ? 1 : 0;
    state->activeInstances = active;
    // The instance meant to start the stream failed its start: the first batch goes to another,
    // which is told before its first picture (its encoder takes its settings as it opens on it).
    // Else no instance started the stream, and its first pictures were coded as continuing one.
    const EncoderSlot* starting = MultiVEnc_FirstBatchSlot(state);
    if (starting != nullptr && starting != first) {
      const VideoEncoderParams copy = SlotParams(state, *params, *starting, true);
      comp::SetParam(starting->instance, QVA_PARAM_VIDEOENCODER, &copy, sizeof copy);
    }
  }

  if (state->statisticsKept) VEncoderSendParamStats(state, state->statistics);
  if (state->savedLog.level != 0) {
    LogSetup setup = state->savedLog;
    setup.managerCount = 0;
    std::fill(std::begin(setup.managers), std::end(setup.managers), nullptr);
    VEncoderSetParam(state, QVA_PARAM_LOG, &setup, sizeof setup);
  }
  state->begun = 1;
  MultiVEnc_Trace(state, kTraceSpanEnd, "VEncoderBegin");
  return status;
}

bool VEncoderReopen(MultiVEncState* state) {
  // The loader's lock first, as in VEncoderBegin and a release.
  std::lock_guard<std::recursive_mutex> loader(LoaderMutex());
  std::lock_guard<std::recursive_mutex> lock(state->instanceLock);
  // Ended: begun, and every instance ended by VEncoderEnd (not an abort, which nothing reopens).
  if (!state->begun || state->loadedInstances != 0 || state->endCount == 0 || state->aborting) return false;
  // An ended instance has lost its output pin's queue and entry points, and nothing made it whole
  // again when it started anew: its first picture found no output buffer. The ended instances are
  // unloaded instead, and the begin loads fresh ones as it did for the first stream.
  for (EncoderSlot& slot : state->slots) {
    if (slot.instance == nullptr) continue;
    CompUnload(slot.instance);
    slot.instance = nullptr;
    slot.running = 0;
    MultiVEnc_SetSlotState(&slot, ESTATE_NONE);
  }
  state->streamEnded = 0;
  state->begun = 0;
  // The next stream's first instance gives its output format, which goes downstream ahead of the
  // stream's first picture when it differs from the last stream's.
  state->outputFormatSent = 0;
  return true;
}

QVAStatus VEncoderProcessBuf(ComponentInstance* instance, ComponentBuffer* buffer) {
  MultiVEncState* state = MultiVEncStateOf(instance);
  if (buffer == nullptr) return QVA_SUCCESS;
  // No instance could be had: the worker stops, reports the error and ends the stream.
  if (state->beginFailed) {
    MultiVEnc_ReportConsumed(state, instance, buffer);
    return QVA_ERR_NOCOMPONENT;
  }
  const uint32_t flags = buffer->flags;
  // A buffer that reopens the input after the stream's end begins the next stream afresh.
  const bool reopened = (flags & kReopenFlags) && VEncoderReopen(state);
  const bool begun = state->begun != 0;
  if (reopened || (begun && (flags & (QVA_BUFFLAG_FORMAT | QVA_BUFFLAG_BATCHSTART)))) {
    if (CompBase_IsRunning(instance)) CompBase_SetState(instance, QVA_STATE_PLAYING);
    state->streamEnded = 0;
    // The framework sends the end downstream once per setting of the end-of-stream word, and
    // only a format record clears that word for the next stream: after a resume or batch start
    // marker the next end (of a stream with no frame, which no instance codes) never went out.
    // An end already sent is cleared, so the restarted stream's end goes out in its turn.
    if (CompBase_GetEOS(instance) & QVA_EOSWORD_MARKER_SENT) CompBase_SetEOS(instance, 0);
  }
  const bool hasData = buffer->data != nullptr && buffer->length != 0;
  const bool isEnd = ((flags & QVA_BUFFLAG_EOS) && !hasData) || (begun && (flags & QVA_BUFFLAG_EOI));
  bool isFrame = hasData && !isEnd;
  // A record lent by reference with no picture to code is given back at once.
  const bool lentWithoutPicture =
      (flags & QVA_BUFFLAG_INPLACE) && !(flags & QVA_BUFFLAG_FORMAT) && !isFrame;
  if ((flags & QVA_BUFFLAG_FORMAT) && hasData) {
    isFrame = false;
    VideoMediaType format;
    if (ReadFormatRecord(*buffer, &format)) {
      const QVAStatus status = VEncoderApplyFormat(instance, &format);
      if (status == QVA_ERR_NOCOMPONENT) return status;
    }
  }
  if (!state->begun && state->formatComplete && !state->streamEnded) {
    // A frame before any format-change buffer: begin from the stored input format.
    const VideoMediaType stored = state->inputFormat;
    if (VEncoderApplyFormat(instance, &stored) == QVA_ERR_NOCOMPONENT) {
      if (isFrame || lentWithoutPicture) MultiVEnc_ReportConsumed(state, instance, buffer);
      return QVA_ERR_NOCOMPONENT;
    }
  }
  if (flags & QVA_BUFFLAG_TIMESTAMP) {
    state->lastTime = buffer->timestamp;
    CompBase_SetTimestamp(instance, 0, static_cast<uint32_t>(buffer->timestamp),
                          static_cast<uint32_t>(buffer->timestamp >> 32));
  }
  QVAStatus result = QVA_SUCCESS;
  if (isFrame) {
    state->frameCounter.fetch_add(1);
    PreProcObject* preproc = state->preproc;
    if (!state->begun || state->loadedInstances == 0 || preproc == nullptr) {
      MultiVEnc_ReportConsumed(state, instance, buffer);
      MultiVEnc_FrameLost(state, QVA_ERR_NOTOPEN);
    } else if (state->frameSizeChanged) {
      MultiVEnc_ReportConsumed(state, instance, buffer);
      MultiVEnc_FrameLost(state, QVA_ERR_MEDIATYPE);
    } else if (preproc->config.useQueue) {
      // Only a frame lent by reference outlives this call. Any other (a scaler's output) is in
      // this component's input slot, which is reused once the call returns, while the frame may
      // still wait in the reorder window for an earlier one: the job keeps a copy of it.
      const bool lent = (flags & QVA_BUFFLAG_INPLACE) != 0;
      if (PreProc_Submit(preproc, buffer->timestamp, buffer->data, buffer->length, state, buffer, !lent) !=
          QVA_SUCCESS) {
        MultiVEnc_ReportConsumed(state, instance, buffer);
        result = QVA_ERR_GENERIC;
      } else if (preproc->config.frameCopies) {
        MultiVEnc_ReportConsumed(state, instance, buffer);  // the job holds a copy
      }
    } else {
      const QVAStatus status =
          PreProc_ConvertNow(preproc, buffer->timestamp, buffer->data, buffer->length, state, buffer);
      if (status != QVA_SUCCESS) {
        PPDrop(preproc, buffer->timestamp, status, state, buffer);
        if (status != QVA_ERR_OPEN && status != QVA_ERR_TOOSMALL) result = QVA_ERR_GENERIC;
      }
    }
    CompBase_CountFrame(instance, 0, QVA_PROGRESS_KIND_VIDEO, QVA_COUNT_DONE);
    CompBase_SendProgress(instance, 0);
  }
  if (lentWithoutPicture) MultiVEnc_ReportConsumed(state, instance, buffer);
  // Only the first end of a stream ends it. One more (the scaler hands its end on, and the
  // framework sends its own after it) waits in the queue of the paused component; taken when a
  // reopened input plays it again, it paused the worker a second time, ahead of the buffer that
  // reopens the stream.
  if (state->begun && (flags & (QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI)) && !state->streamEnded) {
    state->streamEnded = 1;
    VEncoderEnd(state);
    if (CompBase_IsRunning(instance)) CompBase_SetState(instance, QVA_STATE_PAUSING);
  }
  return result;
}
