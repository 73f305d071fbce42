// A recording double of the multiplexer (DOUBLE_ROLE_MUX), the audio encoder (DOUBLE_ROLE_AENC)
// or the scaler (DOUBLE_ROLE_SCALER), built on the framework: it records every call the engine
// makes and every buffer it receives, and passes its input on downstream. The multiplexer double
// takes input from both pins itself and, at the end of all its connected inputs, can write a
// trailer with a seek before its end of stream.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "framework/component_library.h"
#include "framework/shipped_descriptors.h"
#include "media/media_params.h"
#include "media/media_type.h"
#include "tests/engine/transcode/double_support.h"

namespace {

using tengine_double::Behaviour;
using tengine_double::Record;

#if defined(DOUBLE_ROLE_MUX)
// Builds one of three component libraries, chosen by the role macro, whose methods write a line to
// the test's record and then mostly hand the call to the framework. Data goes through
// CompProcessHook: the audio encoder and scaler are given one buffer at a time, while the
// multiplexer is called without one and fetches its own in MuxRound. Both paths send data on
// through Forward. The pin masks in DoublePrivate link the calls to the data: GetInputPin marks a
// pin connected, and MuxRound finishes once each connected pin has ended.
constexpr const char* kWho = "mux";
constexpr ComponentInfo kHead = kShippedCMUX;
constexpr bool kMux = true;
#elif defined(DOUBLE_ROLE_AENC)
constexpr const char* kWho = "aenc";
constexpr ComponentInfo kHead = kShippedAENC;
constexpr bool kMux = false;
#else
constexpr const char* kWho = "vscaler";
constexpr ComponentInfo kHead = kShippedVSCALER;
constexpr bool kMux = false;
#endif
constexpr bool kScaler = kHead.typeFlags & QVA_TYPE_SCALER;

constexpr uint32_t kDefaultInputSize = 65536;
// Bounds the wait on a quiet pin, so that MuxRound gets round to the other one.
constexpr uint32_t kTakeWaitMs = 20;
constexpr uint32_t kStallPollMs = 2;
// Lies 16 bytes past 4 GB, so a receiver that dropped the high word would seek to 16 instead.
constexpr uint64_t kTrailerSeek = 0x100000010ull;

struct DoublePrivate {
  // The last output format given to SetFormat, cut at 160 bytes and zero-filled behind, which
  // GetFormat hands back.
  uint8_t outputFormat[160];
  // One bit per input pin, here and in endedPins: pin 0 is 1, pin 1 is 2, both together 3.
  std::atomic<uint32_t> connectedPins;
  std::atomic<uint32_t> endedPins;
  // Set by the first round that sees all connected inputs ended, so the trailer and the end marker
  // are written once.
  std::atomic<uint32_t> finished;
};

DoublePrivate* Private(ComponentInstance* instance) { return CompPrivate<DoublePrivate>(instance); }

// Copies the word out because the record comes as untyped bytes, with no promise of alignment or
// type.
uint32_t Word(const void* record, size_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}

// Copies data downstream over as many empty buffers as it needs.
void Forward(ComponentInstance* instance, const uint8_t* data, uint32_t length, uint32_t flags, uint64_t time) {
  uint32_t offset = 0;
  // The body runs at least once, so a length of 0 would still send one empty buffer with its
  // flags.
  do {
    ComponentBuffer* out = nullptr;
    if (CompBase_GetEmptyOutput(instance, 0, &out) != QVA_SUCCESS || out == nullptr) return;
    const uint32_t piece = std::min(length - offset, out->capacity);
    if (piece != 0) std::memcpy(out->data, data + offset, piece);
    out->length = piece;
    // Only the first piece carries all the flags; the later ones keep just the media kind. With
    // 100 bytes and a capacity of 40 the pieces are 40, 40 and 20, and a timestamp flag is on the
    // first alone, so one input does not look like three timed ones.
    out->flags = offset == 0 ? flags : (flags & (QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_AUDIO));
    out->timestamp = time;
    CompBase_DeliverOutput(instance, 0, out);
    offset += piece;
  } while (offset < length);
}

// The order matters: data, then an empty buffer that holds just the seek, then the data meant for
// the new position. The lengths of 8 leave out the terminating zero of each array.
void WriteTrailer(ComponentInstance* instance) {
  static const uint8_t kFirst[] = "TRAILER1";
  static const uint8_t kSecond[] = "HEADER!!";
  Forward(instance, kFirst, 8, 0, 0);
  ComponentBuffer* out = nullptr;
  if (CompBase_GetEmptyOutput(instance, 0, &out) == QVA_SUCCESS && out != nullptr) {
    out->length = 0;
    out->flags = 0;
    out->SetSeekOffset(kTrailerSeek);
    CompBase_DeliverOutput(instance, 0, out);
  }
  Forward(instance, kSecond, 8, 0, 0);
}

QVAStatus GetInputPin(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn* get, QVADeliverBufferFn* deliver) {
  // A call that asks for neither function is no connection. It is not recorded and sets no bit, so
  // MuxRound does not wait for an end on that pin.
  if (get != nullptr || deliver != nullptr) {
    Record(kWho, "GetInputPin %u", pin);
    Private(instance)->connectedPins |= 1u << pin;
  }
  const uint32_t size = Behaviour(kWho).inputBufferSize != 0 ? Behaviour(kWho).inputBufferSize : kDefaultInputSize;
  return CompBase_GetInputPin(instance, pin, get, deliver, size, 8);
}

QVAStatus ConnectOutput(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn get, QVADeliverBufferFn deliver,
                        void* context) {
  Record(kWho, "ConnectOutput %u %s", pin, get != nullptr ? "on" : "off");
  // A null get function means disconnecting, which the failure switch leaves alone so that
  // tear-down still works.
  if (get != nullptr && Behaviour(kWho).connectOutputFails) return QVA_ERR_CONNECT;
  return CompBase_ConnectOutput(instance, pin, get, deliver, context);
}

QVAStatus SetFormat(ComponentInstance* instance, uint32_t direction, uint32_t pin, void* record) {
  if (record == nullptr) return QVA_ERR_BADARG;
  const uint32_t size = Word(record, 0);
  // The first word of a record is its own size. It is checked before the words at 4 and 8 are
  // read, and a refused record leaves no line.
  if (size < 16) return QVA_ERR_TOOSMALL;
  // The picture sizes are read only if the record reaches them: the last word, at offset 52, ends
  // at byte 56.
  if (size >= 56 && Word(record, 4) == 0x40000) {
    Record(kWho, "SetFormat %u %u 0x%X/0x%X %ux%u %ux%u", direction, pin, Word(record, 4), Word(record, 8),
           Word(record, 28), Word(record, 32), Word(record, 48), Word(record, 52));
  } else {
    Record(kWho, "SetFormat %u %u 0x%X/0x%X", direction, pin, Word(record, 4), Word(record, 8));
  }
  // Only an output format is kept; an input format is recorded and accepted.
  if (direction == 1) {
    DoublePrivate* p = Private(instance);
    std::memset(p->outputFormat, 0, sizeof p->outputFormat);
    std::memcpy(p->outputFormat, record, std::min<uint32_t>(size, sizeof p->outputFormat));
  }
  return QVA_SUCCESS;
}

QVAStatus GetFormat(ComponentInstance* instance, uint32_t direction, uint32_t, void* record) {
  if (record == nullptr) return QVA_ERR_BADARG;
  const uint32_t size = Word(record, 0);
  if (direction != 1) return QVA_ERR_UNSUPPORTED;
  const DoublePrivate* p = Private(instance);
  std::memcpy(record, p->outputFormat, std::min<uint32_t>(size, sizeof p->outputFormat));
  // The copy has overwritten the first word with the stored record's size, so the caller's own
  // size, read before the copy, is put back.
  std::memcpy(record, &size, sizeof size);
  return QVA_SUCCESS;
}

QVAStatus SetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  if (id == QVA_PARAM_LOG && data != nullptr) {
    Record(kWho, "SetParam LOG level=%u", Word(data, 0));
  } else if (id == QVA_PARAM_VIDEOENCODER) {
    Record(kWho, "SetParam VIDEOENCODER %u", size);
    // Answered here and not passed to the framework, unlike the other parameters; a record under
    // 212 bytes is refused.
    return data != nullptr && size >= 212 ? QVA_SUCCESS : QVA_ERR_TOOSMALL;
  } else {
    Record(kWho, "SetParam 0x%X %u", id, size);
  }
  return CompBase_SetParam(instance, id, data, size);
}

QVAStatus Start(ComponentInstance* instance) {
  Record(kWho, "Start");
  return CompLib_Start(instance);
}

QVAStatus SendCommand(ComponentInstance* instance, uint32_t command, uintptr_t p1, uintptr_t p2, uintptr_t p3,
                      uintptr_t p4, uint32_t timeout) {
  Record(kWho, "Command 0x%X 0x%X", command, static_cast<uint32_t>(p1));
  return CompBase_SendCommand(instance, command, p1, p2, p3, p4, timeout);
}

QVAStatus End(ComponentInstance* instance) {
  Record(kWho, "End");
  return CompLib_End(instance);
}

QVAStatus PushInput(ComponentInstance* instance, uint32_t pin, ComponentBuffer* buffer, uint32_t timeout,
                    uint32_t* taken) {
  // Recorded before the push, so the line is there even if the framework then refuses the buffer.
  // Without a buffer there are no flags to record.
  if (buffer != nullptr) Record(kWho, "Push %u 0x%X %u", pin, buffer->flags, buffer->length);
  return CompBase_PushInput(instance, pin, buffer, timeout, taken);
}

QVAStatus SetPinCallback(ComponentInstance* instance, uint32_t direction, uint32_t pin, QVAPinCallbackFn callback,
                         void* user) {
  Record(kWho, "SetPinCallback %u %u", direction, pin);
  return CompBase_SetPinCallback(instance, direction, pin, callback, user);
}

constexpr QVACompMethods Methods() {
  // Starting from the library's defaults keeps the framework's behaviour for the methods not
  // replaced below.
  QVACompMethods m = kCompLibDefaultMethods;
  m.QVAComp_GetInputPin = GetInputPin;
  m.QVAComp_ConnectOutput = ConnectOutput;
  m.QVAComp_GetFormat = GetFormat;
  m.QVAComp_SetParam = SetParam;
  m.QVAComp_Start = Start;
  m.QVAComp_SendCommand = SendCommand;
  m.QVAComp_End = End;
  m.QVAComp_PushInput = PushInput;
  m.QVAComp_SetFormat = SetFormat;
  m.QVAComp_SetPinCallback = SetPinCallback;
  return m;
}

const ComponentInfo kDescriptors[] = {QVAMakeDescriptor(kHead, Methods())};

void InitPrivate(ComponentInstance* instance) {
  if (kMux) CompBase_SetInputMode(instance, 3);  // takes input from both pins itself
}

const CompLibraryDefinition kLibrary = {kDescriptors, 1, sizeof(DoublePrivate), kDefaultInputSize, 8, 16384, 16,
                                        nullptr, nullptr, InitPrivate, nullptr};

void RecordInput(uint32_t pin, const ComponentBuffer& buffer) {
  Record(kWho, "In %u 0x%X %u %llu", pin, buffer.flags, buffer.length,
         static_cast<unsigned long long>(buffer.timestamp));
}

// The multiplexer double: one buffer from each connected pin per round.
QVAStatus MuxRound(ComponentInstance* instance) {
  DoublePrivate* p = Private(instance);
  // Read once, so that the loop and the end test of this round work with the same set of pins.
  const uint32_t connected = p->connectedPins.load();
  for (uint32_t pin = 0; pin < 2; ++pin) {
    if (!(connected & (1u << pin))) continue;
    ComponentBuffer* buffer = nullptr;
    if (CompBase_TakeInput(instance, pin, &buffer, kTakeWaitMs) != QVA_SUCCESS || buffer == nullptr) continue;
    RecordInput(pin, *buffer);
    // A format record describes the stream and is not part of it, so its bytes must not reach the
    // output.
    if (buffer->length != 0 && !(buffer->flags & QVA_BUFFLAG_FORMAT)) {
      Forward(instance, buffer->data, buffer->length, buffer->flags & QVA_BUFFLAG_TIMESTAMP, buffer->timestamp);
    }
    // The flags are read before the buffer goes back, since after ReturnInput it is no longer this
    // component's to look at.
    if (buffer->flags & QVA_BUFFLAG_EOS) p->endedPins |= 1u << pin;
    CompBase_ReturnInput(instance, pin, buffer);
  }
  // With both pins connected the mask is 3: after pin 0 ends the ended bits are 1 and nothing
  // happens, after pin 1 they are 3. Without the test for 0 a multiplexer with no inputs would
  // count as finished at once. The exchange stands last, so finished is set only when the other
  // conditions hold.
  if (connected != 0 && (p->endedPins.load() & connected) == connected && !p->finished.exchange(1)) {
    // The trailer has to go out before the end marker, which closes the stream.
    if (Behaviour(kWho).trailer) WriteTrailer(instance);
    Record(kWho, "Finished");
    CompBase_SendEndMarker(instance, 0, 0);
    CompBase_SetState(instance, QVA_STATE_PAUSED);
  }
  return QVA_SUCCESS;
}

}  // namespace

QVAStatus CompCreateHook(ComponentInstance* instance) {
  if (!CompBase_IsState(instance, QVA_STATE_NONE)) return QVA_ERR_WRONGSTATE;
  // Configured at once: the first round after play announces progress and plays.
  CompBase_SetProgressPending(instance, 1);
  return CompBase_Init(instance);
}

QVAStatus CompProcessHook(ComponentInstance* instance, ComponentBuffer* buffer) {
  // Only the multiplexer has work without a buffer, because it takes its own input; the others
  // wait for the next one.
  if (buffer == nullptr) return kMux ? MuxRound(instance) : QVA_SUCCESS;
  // Stalled, it holds the buffer it took and takes no other: its input queue fills.
  while (Behaviour(kWho).stall.load() && CompBase_IsRunning(instance)) QVASleep(kStallPollMs);
  RecordInput(0, *buffer);
  if (buffer->flags & QVA_BUFFLAG_FORMAT) {
    // The scaler announces the new format downstream, while the audio encoder just takes note of
    // it. Either way the hook returns before the record's bytes could be forwarded as data.
    if (kScaler) CompBase_SendFormatChange(instance, 0);
    return QVA_SUCCESS;
  }
  if (buffer->length != 0) {
    // The end flag is not among those passed on with the data; it is acted on below.
    const uint32_t kind = buffer->flags & (QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_TIMESTAMP);
    Forward(instance, buffer->data, buffer->length, kind, buffer->timestamp);
  }
  // Comes after Forward, so data that arrives in the same buffer as the end is still delivered
  // before the pause.
  if (buffer->flags & QVA_BUFFLAG_EOS) CompBase_SetState(instance, QVA_STATE_PAUSED);
  return QVA_SUCCESS;
}

QVAStatus CompDestroyHook(ComponentInstance* instance) { return CompBase_Deinit(instance); }

QVA_COMPONENT_LIBRARY(kLibrary)
