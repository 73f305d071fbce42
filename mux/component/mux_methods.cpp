// The qvacmux library: its descriptor, method table and exports, and the component methods.
#include <atomic>
#include <cstring>
#include <new>

#include "framework/component_library.h"
#include "framework/qva_os.h"
#include "framework/shipped_descriptors.h"
#include "media/media_codes.h"
#include "media/media_params.h"
#include "mux/component/mux_bit_stream.h"
#include "mux/component/mux_component.h"
#include "mux/component/mux_format_mapping.h"

namespace orx::mux {
namespace {

// Mux_OpenURL answers this one mode as unsupported; other values above 1 are answered as bad
// arguments.
constexpr uint32_t kOpenModeUnsupported = 256;

// A null outDeliver disconnects the pin and clears its present flag in the configuration. The
// queue is sized from the counts held in the state at this moment, so a format or encoder block
// that should enlarge it has to be set before the pin is connected.
QVAStatus Mux_GetInputPin(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn* outGet,
                          QVADeliverBufferFn* outDeliver) {
  // The pin indexes pinConnected below, so its range is checked first.
  if (pin > kAudioPin) return QVA_ERR_UNSUPPORTED;
  MuxComponentState& state = MuxState(instance);
  const uint32_t connected = outDeliver != nullptr ? 1 : 0;
  state.pinConnected[pin] = connected;
  if (pin == kVideoPin) {
    state.config.videoPresent = connected;
  } else {
    state.config.audioPresent = connected;
  }
  const uint32_t size = pin == kVideoPin ? state.videoBufferSize : state.audioBufferSize;
  const uint32_t count = pin == kVideoPin ? state.videoBufferCount : state.audioBufferCount;
  if (connected) {
    const QVAStatus status = CompBase_SetupInputPin(instance, pin, nullptr, nullptr, size, count);
    if (status != 0) return status;
  }
  return CompBase_GetInputPin(instance, pin, outGet, outDeliver, size, count);
}

QVAStatus Mux_ConnectOutput(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn get,
                            QVADeliverBufferFn deliver, void* context) {
  return CompBase_ConnectOutput(instance, pin, get, deliver, context);
}

QVAStatus Mux_GetFormat(ComponentInstance* instance, uint32_t /*direction*/, uint32_t pin, void* record) {
  if (pin != 0) return QVA_ERR_UNSUPPORTED;
  if (record == nullptr) return QVA_ERR_BADARG;
  // The caller's size word says how much room the record has: below the 16-byte head it is
  // refused, below the whole stream record only the head is written.
  const uint32_t size = ReceivedMediaTypeSize(record);
  if (size < kMediaTypeHeaderSize) return QVA_ERR_TOOSMALL;
  StreamMediaType type;
  // The record is copied out as raw bytes, so fields not filled in here reach the caller as zero.
  std::memset(&type, 0, sizeof(type));
  type.size = kMediaTypeHeaderSize;
  // The worker may still be writing: the count is read as one value.
  uint64_t& written = MuxState(instance).bytesWritten;
  // Relaxed order is enough because the count stands alone: no other data is read on the strength
  // of it.
  type.LenInBytes = std::atomic_ref<uint64_t>(written).load(std::memory_order_relaxed);
  std::memcpy(record, &type, size < sizeof(type) ? kMediaTypeHeaderSize : sizeof(type));
  return 0;
}

QVAStatus Mux_GetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  return CompBase_GetParam(instance, id, data, size);
}

// The encoder block is kept here and other ids go to the framework. OpenWhenReady takes the
// display aspect from the block, so it has to arrive before the multiplexer opens to affect the
// container.
QVAStatus Mux_SetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  if (data == nullptr) return QVA_ERR_BADARG;
  if (id != QVA_PARAM_VIDEOENCODER) return CompBase_SetParam(instance, id, data, size);
  if (size < sizeof(VideoEncoderParams)) return QVA_ERR_TOOSMALL;
  MuxComponentState& state = MuxState(instance);
  std::memcpy(&state.encoderParams, data, sizeof(VideoEncoderParams));
  state.encoderParamsSet = 1;
  // A bit rate in the video format, once known, wins over the block's. At 6 Mbit/s the shift gives
  // 183, and (183 + 63) >> 6 << 7 asks for 384 buffers; a larger count already held stays.
  UpdateVideoQueueSize(instance);
  UpdateAudioQueueSize(instance);
  return 0;
}

// The multiplexer is made before the thread starts, because the pump answers QVA_ERR_NOTOPEN
// without one. CreateMultiplexer also makes the event that a deferred open sets.
QVAStatus Mux_Start(ComponentInstance* instance) {
  CreateMultiplexer(instance);
  return CompBase_StartThread(instance, ProcessBuf, 0);
}

QVAStatus Mux_SendCommand(ComponentInstance* instance, uint32_t command, uintptr_t p1, uintptr_t p2, uintptr_t p3,
                          uintptr_t p4, uint32_t timeoutMs) {
  return CompBase_SendCommand(instance, command, p1, p2, p3, p4, timeoutMs);
}

// The worker is stopped first, since DestroyMultiplexer returns held buffers and releases the
// multiplexer the pump uses. In state NONE there is nothing to tear down and the stop's status is
// the answer; otherwise the teardown's is, which carries a failed last write or close.
QVAStatus Mux_End(ComponentInstance* instance) {
  const QVAStatus status = CompBase_StopThread(instance, 0xFFFFFFFFu);
  if (CompBase_IsState(instance, QVA_STATE_NONE)) return status;
  return DestroyMultiplexer(instance);
}

// A null URL closes the current file, and is a bad argument when none is open. Otherwise the file
// is opened at once or, with deferredOpen set, only its name is stored.
QVAStatus Mux_OpenURL(ComponentInstance* instance, uintptr_t /*reserved*/, const char* url, uint32_t mode,
                      StreamMediaType* /*type*/) {
  MuxComponentState& state = MuxState(instance);
  if (url == nullptr) {
    if (state.outputFile == nullptr) return QVA_ERR_BADARG;
    return CloseMuxOutputFile(instance);
  }
  // This test has to precede the range test, which would answer the same mode as a bad argument.
  if (mode == kOpenModeUnsupported) return QVA_ERR_UNSUPPORTED;
  if (mode > 1) return QVA_ERR_BADARG;
  // A path that does not fit is refused rather than cut.
  char fileName[sizeof(state.fileName)];
  // The path goes to a local buffer first: CloseMuxOutputFile may remove the file named in
  // state.fileName, so that name must stay intact until the old file is closed.
  const QVAStatus taken = TakeFileUrl(url, fileName, sizeof(fileName));
  if (taken != 0) return taken;
  if (state.deferredOpen) {
    std::memcpy(state.fileName, fileName, sizeof(fileName));
    // Success here means only that the name was accepted; whether the file can be opened is not
    // yet known.
    state.deferredPending = 1;
    QVASetEvent(state.openEvent);
    return 0;
  }
  // The file open so far closes under its own name (a refused stream's empty file goes again).
  // Its failed close is told through the error callback: the answer is the new file's open.
  if (const QVAStatus closed = CloseMuxOutputFile(instance); closed != QVA_SUCCESS)
    CompBase_ReportError(instance, closed, 0);
  std::memcpy(state.fileName, fileName, sizeof(fileName));
  state.deferredPending = 0;
  return OpenMuxOutputFile(instance);
}

// Output formats steer the choice of container, input formats the queue sizes and the streams
// expected. A known input format also makes OpenWhenReady wait for that pin to start.
QVAStatus Mux_SetFormat(ComponentInstance* instance, uint32_t direction, uint32_t pin, void* record) {
  MuxComponentState& state = MuxState(instance);
  if (direction > 1) return QVA_ERR_UNSUPPORTED;  // 0 input, 1 output
  if (direction == 1) {
    if (pin != 0) return QVA_ERR_UNSUPPORTED;
    if (record == nullptr) return QVA_ERR_BADARG;
    const uint32_t previousPeak = state.outputType.BitrateMax;
    if (ApplyReceivedMediaType(state.outputType, record) != 0) return QVA_ERR_TOOSMALL;
    // A record without a peak rate keeps the earlier one: 8000000 followed by 0 stays 8000000.
    if (state.outputType.BitrateMax == 0) state.outputType.BitrateMax = previousPeak;
    state.outputFormatKnown = 1;
    return 0;
  }
  if (record == nullptr) return QVA_ERR_BADARG;
  if (ReceivedMediaTypeSize(record) < kMediaTypeHeaderSize) return QVA_ERR_TOOSMALL;
  MediaTypeHeader head;
  std::memcpy(&head, record, sizeof(head));
  if (pin == kAudioPin) {
    if (head.MType != QVA_MTYPE_AUDIO) return QVA_ERR_UNSUPPORTED;
    // Codec-private bytes beyond what the multiplexer's audio format holds are refused, not cut.
    if (head.size >= sizeof(AudioMediaType) &&
        static_cast<const AudioMediaType*>(record)->codecPrivateLength > sizeof(MuxAudioFormat::extra))
      return QVA_ERR_FORMAT;
    state.pinConnected[kAudioPin] = 1;
    state.config.audioPresent = 1;
    // A record shorter than the full structure replaces only the head; the remaining fields keep
    // their earlier values.
    std::memcpy(static_cast<void*>(&state.audioType), record,
                head.size < sizeof(AudioMediaType) ? kMediaTypeHeaderSize : sizeof(AudioMediaType));
    state.formatKnown[kAudioPin] = 1;
    // PCM sets its count outright, and UpdateAudioQueueSize then leaves it alone.
    if (state.audioType.subtype == QVA_MSUBTYPE_PCM) state.audioBufferCount = kPcmAudioQueueCount;
    return 0;
  }
  if (pin == kVideoPin) {
    if (head.MType != QVA_MTYPE_VIDEO) return QVA_ERR_UNSUPPORTED;
    state.pinConnected[kVideoPin] = 1;
    state.config.videoPresent = 1;
    std::memcpy(static_cast<void*>(&state.videoType), record,
                head.size < sizeof(VideoMediaType) ? kMediaTypeHeaderSize : sizeof(VideoMediaType));
    // Set before the two updates, which ignore the video record until its format is known.
    state.formatKnown[kVideoPin] = 1;
    UpdateVideoQueueSize(instance);
    // The audio queue depends on the video frame rate. At 25 frames a second with 4 encoders and a
    // GOP of 15, the lag is 4 * 16 + 61 = 125 pictures, or 5 s, which needs 235 audio frames.
    UpdateAudioQueueSize(instance);
    return 0;
  }
  return QVA_ERR_UNSUPPORTED;
}

// Entries not replaced here keep the framework's default methods.
constexpr QVACompMethods MuxMethods() {
  QVACompMethods methods = kCompLibDefaultMethods;
  methods.QVAComp_GetInputPin = QVA_GUARDED(Mux_GetInputPin);
  methods.QVAComp_ConnectOutput = QVA_GUARDED(Mux_ConnectOutput);
  methods.QVAComp_GetFormat = QVA_GUARDED(Mux_GetFormat);
  methods.QVAComp_GetParam = QVA_GUARDED(Mux_GetParam);
  methods.QVAComp_SetParam = QVA_GUARDED(Mux_SetParam);
  methods.QVAComp_Start = QVA_GUARDED(Mux_Start);
  methods.QVAComp_SendCommand = QVA_GUARDED(Mux_SendCommand);
  methods.QVAComp_End = QVA_GUARDED(Mux_End);
  methods.QVAComp_OpenURL = QVA_GUARDED(Mux_OpenURL);
  methods.QVAComp_SetFormat = QVA_GUARDED(Mux_SetFormat);
  return methods;
}

const ComponentInfo kMuxDescriptors[] = {QVAMakeDescriptor(kShippedCMUX, MuxMethods())};

}  // namespace

void InitMuxState(ComponentInstance* instance) {
  // In this mode the worker passes no buffer, and the pump takes its own from the pin it chooses.
  CompBase_SetInputMode(instance, 3);
  MuxComponentState& state = MuxState(instance);
  new (&state.videoFormat) MuxVideoFormat();
  new (&state.audioFormat) MuxAudioFormat();
  // Pins begin as ended, so one that is never connected counts as done; a format buffer clears the
  // mark.
  state.pinEnded[kVideoPin] = 1;
  state.pinEnded[kAudioPin] = 1;
  state.audioBufferSize = kAudioQueueBufferSize;
  state.audioBufferCount = kAudioQueueCount;
  state.videoBufferSize = kVideoQueueBufferSize;
  state.videoBufferCount = kVideoQueueCount;
  // Each instance writes through its own bit stream.
  state.bitStream = new CMuxBitStream(instance);
  state.config = MuxConfig{};
  state.config.muxType = kMuxDvd;
  state.config.bitStream = state.bitStream;
  // The configuration points into the state, so formats filled in later are seen by the
  // multiplexer's open without setting these pointers again.
  state.config.audioFormat = &state.audioFormat;
  state.config.videoFormat = &state.videoFormat;
}

// After a normal end the multiplexer and file are already gone. Unlike DestroyMultiplexer, this
// path writes no end of stream.
void ReleaseMuxState(ComponentInstance* instance) {
  MuxComponentState& state = MuxState(instance);
  if (state.multiplexer != nullptr) {
    // Released before the bit stream is deleted, because the configuration it was opened with
    // points at that bit stream.
    state.multiplexer->Release();
    state.multiplexer = nullptr;
  }
  // A file still open here had no end: it is unfinished whatever its close answers, and the
  // instance that could tell of it goes now.
  CloseMuxOutputFile(instance);
  FreeHeadedSample(state);
  if (state.openEvent != nullptr) QVADestroyEvent(state.openEvent);
  state.openEvent = nullptr;
  delete state.bitStream;
  state.bitStream = nullptr;
  state.config.bitStream = nullptr;
}

namespace {

const CompLibraryDefinition kMuxLibrary = {
    kMuxDescriptors, 1, sizeof(MuxComponentState), kVideoQueueBufferSize, kVideoQueueCount, 16384, 4,
    nullptr, nullptr, InitMuxState, ReleaseMuxState};

}  // namespace
}  // namespace orx::mux

QVA_COMPONENT_LIBRARY(orx::mux::kMuxLibrary)
