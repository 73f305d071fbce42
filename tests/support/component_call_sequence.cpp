/*
 * Turns a byte string into calls on one component instance and collects what looks wrong. Reader
 * hands out the bytes, Sequence decodes them into set-up, steps and tear-down, and Host plays the
 * peer that the component calls back. Draws go through Reader in code order, so an added, removed
 * or moved read changes what each later byte of a stored input means. Host's state is shared with
 * the component's threads under its mutex. The instance has to be released before the Sequence
 * that owns the Host is destroyed, and the results are gathered last.
 */
#include "tests/support/component_call_sequence.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/qva_component.h"
#include "media/media_codes.h"
#include "media/media_params.h"
#include "media/media_type.h"
#include "media/video_encoder_params.h"

namespace orx::test {
namespace {

// The bytes of a sequence, read front to back; past the end every read is 0.
class Reader {
 public:
  // Borrows the bytes without copying them, so the caller's array must outlive the reader.
  Reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool Done() const { return at_ >= size_; }
  // The position stops at the size, so once the bytes run out each draw gives 0 and picks the
  // first entry of its table. Put a plain, valid value first in a new table.
  uint8_t Byte() { return at_ < size_ ? bytes_[at_++] : 0; }
  uint32_t Word() {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word = (word << 8) | Byte();
    return word;
  }
  // One of `count` choices.
  uint32_t Pick(uint32_t count) { return count == 0 ? 0 : Byte() % count; }
  // Repeated entries weight the draw. With the five frame rates, byte 7 gives 7 % 5 = 2, the
  // second 25000; that rate comes up for two remainders of five, the others for one.
  template <class T, size_t N>
  const T& From(const T (&choices)[N]) {
    return choices[Pick(static_cast<uint32_t>(N))];
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
};

// The most calls one sequence makes, and the time-outs of calls that wait for a full slot or a
// command. A wait for a free input slot takes no time-out but 0: any other waits until a slot is
// freed (the queue's rule), which a sequence that stopped the worker never does.
constexpr uint32_t kMaxCalls = 96;
constexpr uint32_t kWaits[] = {0, 0, 1, 5, 20};
// A command that waits for the worker to reach its state looks at the state every 30 ms: a
// worker that takes the command does so within the first look, and one that cannot (a pause or
// a step with no frame to work on) only lets the wait run out. A time-out of one look or two
// keeps both endings; the 200 ms ones spent most of a scaler sequence's time waiting out a state
// the worker could not reach.
constexpr uint32_t kCommandWaits[] = {0, 0, 1, 10, 40};
constexpr uint32_t kNoWait = 0;

struct Size {
  uint32_t width, height;
};
// 18x14 is the one size whose sides are not multiples of 16. Input that has run out gets 32x32.
constexpr Size kFrameSizes[] = {{32, 32}, {48, 32}, {176, 144}, {64, 48}, {18, 14}, {352, 288}};

// The record starts zeroed, so fields not set here are 0. Its size field announces the full
// record; Resize rewrites that word when it cuts the record.
VideoMediaType Video(uint32_t subtype, Size size, uint32_t rate, uint32_t bitRate) {
  VideoMediaType t{};
  t.size = sizeof t;
  t.MType = QVA_MTYPE_VIDEO;
  t.subtype = subtype;
  t.FrameRate = rate;
  t.width = t.secondWidth = size.width;
  t.height = t.secondHeight = size.height;
  t.PARh = t.PARv = 1;
  t.BitrateAverage = t.BitrateMax = bitRate;
  return t;
}

AudioMediaType Audio(uint32_t subtype, uint32_t rate, uint16_t channels, uint16_t bits, uint32_t bitRate) {
  AudioMediaType t{};
  t.size = sizeof t;
  t.MType = QVA_MTYPE_AUDIO;
  t.subtype = subtype;
  t.SamplRate = rate;
  t.Channels = channels;
  t.BitsPerSample = bits;
  t.Bitrate = bitRate;
  return t;
}

// A format record as bytes, with the flags of the format-change buffer that carries it.
struct Format {
  // Holds any of the record types as raw bytes, so one path can cut, announce and push them all.
  std::vector<uint8_t> bytes;
  uint32_t pushFlags = QVA_FORMATRECORD_OTHER;
};

// Copies the object's memory as it stands, so Record must be trivially copyable.
template <class Record>
Format AsFormat(const Record& record, uint32_t pushFlags) {
  Format f;
  f.bytes.resize(sizeof record);
  std::memcpy(f.bytes.data(), &record, sizeof record);
  f.pushFlags = pushFlags;
  return f;
}

constexpr uint32_t kPlanarSubtypes[] = {QVA_MSUBTYPE_YUV420, QVA_MSUBTYPE_YUV420, QVA_MSUBTYPE_YV12,
                                        QVA_MSUBTYPE_YUV422, QVA_MSUBTYPE_NV12,   QVA_MSUBTYPE_YUV422I};
constexpr uint32_t kVideoCodecs[] = {QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPV, QVA_MSUBTYPE_H264,
                                     QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_VC1, QVA_MSUBTYPE_WMV9};
// The closing 0 here and in the audio tables below is a deliberate odd value: a format can
// announce no rate, no channels or no sample bits.
constexpr uint32_t kFrameRates[] = {25000, 29970, 25000, 50000, 0};
constexpr uint32_t kAudioCodecs[] = {QVA_MSUBTYPE_MPA2, QVA_MSUBTYPE_MPA3, QVA_MSUBTYPE_AAC, QVA_MSUBTYPE_WMA,
                                     QVA_MSUBTYPE_MPA,  QVA_MSUBTYPE_AC3,  QVA_MSUBTYPE_PCM};
constexpr uint32_t kSampleRates[] = {48000, 44100, 32000, 22050, 16000, 8000, 0};
constexpr uint16_t kChannels[] = {2, 1, 2, 6, 0};
constexpr uint16_t kSampleBits[] = {16, 16, 8, 24, 0};
constexpr uint32_t kAudioBitRates[] = {128000, 192000, 64000, 0};
constexpr uint32_t kContainers[] = {QVA_MTYPE_MPEG2_PS, QVA_MTYPE_MPEG1_SYSTEMS, QVA_MTYPE_MPEG2_TS,
                                    QVA_MTYPE_MP4,      QVA_MTYPE_AVI,           QVA_MTYPE_ASF};

// What the sequence knows of the instance's media: the frame size in force on each input pin,
// so that pushed records have about the size a frame has.
struct Media {
  // Sizes used until a format is drawn: one 352x288 planar 4:2:0 picture (152064 bytes) for pin 0,
  // and 1152 samples of 16-bit stereo (1152 * 2 * 2 = 4608) for pin 1. DrawFormat updates them as
  // it draws, whether or not the component then accepts the format.
  uint32_t frameBytes[2] = {352 * 288 * 3 / 2, 4608};
};

// A 176x144 picture has 25344 pixels, which makes 38016 bytes for the 4:2:0 subtypes and 50688 for
// the others. The product is taken in 64 bits and capped at 1 MiB, so a larger entry in the size
// table cannot overflow or make pushes huge.
uint32_t PlanarBytes(const VideoMediaType& t) {
  const uint64_t pixels = uint64_t{t.width} * t.height;
  const uint64_t bytes = t.subtype == QVA_MSUBTYPE_YUV420 || t.subtype == QVA_MSUBTYPE_YV12 ||
                                 t.subtype == QVA_MSUBTYPE_NV12
                             ? pixels * 3 / 2
                             : pixels * 2;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, 1u << 20));
}

// A format for direction `direction`, pin `pin` of the target, drawn from the target's own sets.
Format DrawFormat(SequenceTarget target, uint32_t direction, uint32_t pin, Reader& in, Media& media) {
  // Drawn ahead of the switch, so it costs one byte for audio and container formats too. Moving it
  // into the video cases would shift the bytes of the other targets' inputs.
  const Size size = in.From(kFrameSizes);
  switch (target) {
    case SequenceTarget::kVideoEncoder:
    case SequenceTarget::kScaler: {
      if (direction == 0 || target == SequenceTarget::kScaler) {
        // The extra byte is read only for the scaler's output, where one draw in four asks for
        // RGB; the other three fall through to the planar table.
        const uint32_t subtype = target == SequenceTarget::kScaler && direction == 1 && in.Pick(4) == 0
                                     ? QVA_MSUBTYPE_RGB888
                                     : in.From(kPlanarSubtypes);
        VideoMediaType t = Video(subtype, size, in.From(kFrameRates), 0);
        // Only an input format changes the size of pushed frames; the scaler's output may have a
        // different size.
        if (direction == 0) media.frameBytes[0] = PlanarBytes(t);
        return AsFormat(t, QVA_FORMATRECORD_VIDEO);
      }
      // Bit rates run from 1000000 to 4500000 in steps of 500000.
      return AsFormat(Video(in.From(kVideoCodecs), size, in.From(kFrameRates), 1000000 + 500000 * in.Pick(8)),
                      QVA_FORMATRECORD_VIDEO);
    }
    case SequenceTarget::kAudioEncoder: {
      if (direction == 0) {
        const AudioMediaType t = Audio(QVA_MSUBTYPE_PCM, in.From(kSampleRates), in.From(kChannels),
                                       in.From(kSampleBits), 0);
        // The lower bounds of 1 keep the size above zero when 0 channels or 0 bits are drawn, so
        // DataBytes can subtract one without wrapping. Six channels of 24 bits give 1152 * 6 * 3 =
        // 20736 bytes; no channels at 16 bits still give 2304.
        media.frameBytes[0] = 1152u * std::max<uint32_t>(t.Channels, 1) * std::max<uint32_t>(t.BitsPerSample / 8, 1);
        return AsFormat(t, QVA_FORMATRECORD_AUDIO);
      }
      return AsFormat(Audio(in.From(kAudioCodecs), in.From(kSampleRates), in.From(kChannels), 16,
                            in.From(kAudioBitRates)),
                      QVA_FORMATRECORD_AUDIO);
    }
    case SequenceTarget::kMultiplexer: {
      if (direction == 1) {
        StreamMediaType t{};
        t.size = sizeof t;
        t.MType = in.From(kContainers);
        return AsFormat(t, QVA_FORMATRECORD_OTHER);
      }
      if (pin == 0) {
        // Coded frames have no size that follows from the format, so one is drawn: 512 to 16384
        // bytes here, 96 to 3072 for the audio pin below.
        media.frameBytes[0] = 512u << in.Pick(6);
        return AsFormat(Video(in.From(kVideoCodecs), size, in.From(kFrameRates), 2000000), QVA_FORMATRECORD_VIDEO);
      }
      media.frameBytes[1] = 96u << in.Pick(6);
      return AsFormat(Audio(in.From(kAudioCodecs), in.From(kSampleRates), in.From(kChannels), 16,
                            in.From(kAudioBitRates)),
                      QVA_FORMATRECORD_AUDIO);
    }
  }
  return {};
}

// The component's own parameter block, when it has one.
bool DrawParam(SequenceTarget target, Reader& in, uint32_t& id, std::vector<uint8_t>& block) {
  // The video encoder and the multiplexer take the same block. For the other targets the function
  // reads no bytes, leaves id and block untouched and returns false, and callers must then skip
  // the call.
  if (target == SequenceTarget::kVideoEncoder || target == SequenceTarget::kMultiplexer) {
    VideoEncoderParams p{};
    p.size = sizeof p;
    constexpr uint32_t kOptions[] = {VEP_OPT_CLOSED_GOPS | VEP_OPT_MULTIVENC | VEP_OPT_EOS_FLUSH, 0,
                                     VEP_OPT_SCENE_CHANGE_GOP, VEP_OPT_INTRA_ONLY_AT_START};
    p.optionFlags = in.From(kOptions);
    p.engineFlags = in.Pick(2) ? VEP_ENGINE_MULTI_INSTANCE : 0;
    p.rateControl = in.Pick(2) ? VEP_RATE_VBR : 0;
    p.progressive = in.Pick(2);
    constexpr uint32_t kGops[] = {15, 1, 3, 12, 0};
    p.gopLength = in.From(kGops);
    p.anchorDistance = in.Pick(4);
    p.averageBitRate = 500000u * in.Pick(8);
    // Built on top of the average, so the peak is never below it: an average of 1500000 gets a
    // peak between 1500000 and 2250000.
    p.peakBitRate = p.averageBitRate + 250000u * in.Pick(4);
    p.vbvBufferSize = in.Pick(2) ? 112 : 0;
    p.h264Slices = in.Pick(4);
    id = QVA_PARAM_VIDEOENCODER;
    block.resize(sizeof p);
    std::memcpy(block.data(), &p, sizeof p);
    return true;
  }
  return false;
}

// The peer of the output pins and of the input pins' release callback: lends output records and
// takes deliveries; keeps each lent frame until its pin gives it back.
class Host {
 public:
  ~Host() { FreeAll(); }

  // A static function because the component takes plain function pointers; self carries the Host.
  // The out pointer is cleared before a refusal, so the caller never sees a stale record.
  static QVAStatus Get(void* self, ComponentBuffer** out) {
    auto* host = static_cast<Host*>(self);
    std::lock_guard<std::mutex> hold(host->mutex_);
    *out = nullptr;
    if (host->refuseGets_) return QVA_ERR_NOBUFFERS;
    // Each record has its own heap block. The component keeps a pointer to the buffer inside it,
    // which must stay valid while outputs_ grows and moves its elements.
    auto record = std::make_unique<OutputRecord>();
    record->storage.assign(host->outputCapacity_, 0xA5);
    record->buffer.data = record->storage.empty() ? nullptr : record->storage.data();
    record->buffer.capacity = host->outputCapacity_;
    *out = &record->buffer;
    host->outputs_.push_back(std::move(record));
    return QVA_SUCCESS;
  }

  // A delivery ends the loan even when the answer is an error: the record is erased, and its
  // memory freed, before this returns. The component must not touch it afterwards.
  static QVAStatus Deliver(void* self, ComponentBuffer* buffer) {
    auto* host = static_cast<Host*>(self);
    std::lock_guard<std::mutex> hold(host->mutex_);
    if (buffer == nullptr) {
      host->faults_.push_back("a delivery of no record");
      return QVA_ERR_BADARG;
    }
    if (buffer->length != 0 && buffer->data == nullptr) host->faults_.push_back("a delivery of bytes with no data");
    host->deliveries_ += 1;
    // Read before the erase below, which may free the very buffer that holds the flags.
    const bool end = (buffer->flags & QVA_BUFFLAG_EOS) != 0;
    // A lent record comes back with its delivery; a foreign one (a format change) stays the sender's.
    auto own = std::find_if(host->outputs_.begin(), host->outputs_.end(),
                            [buffer](const std::unique_ptr<OutputRecord>& r) { return &r->buffer == buffer; });
    if (own != host->outputs_.end()) {
      if (buffer->length > (*own)->buffer.capacity) host->faults_.push_back("a delivery longer than its record");
      host->outputs_.erase(own);
    }
    // The end of the stream is accepted even while deliveries are being refused, so a refusing
    // peer still lets the stream finish.
    return host->refuseDeliveries_ && !end ? QVA_ERR_WRITE : QVA_SUCCESS;
  }

  // Only frames lent in place are tracked. Other records reach this callback too and are passed
  // over, since their bytes were never in frames_. The data pointer is the key, so the component
  // has to give back the address it was lent.
  static void Released(ComponentInstance*, ComponentBuffer* buffer, uint32_t, void* self) {
    auto* host = static_cast<Host*>(self);
    if (buffer == nullptr || (buffer->flags & QVA_BUFFLAG_INPLACE) == 0) return;
    std::lock_guard<std::mutex> hold(host->mutex_);
    auto it = host->frames_.find(buffer->data);
    if (it == host->frames_.end()) {
      host->faults_.push_back("a lent frame given back twice, or one never lent");
      return;
    }
    host->frames_.erase(it);
    host->framesReleased_ += 1;
  }

  // A frame lent by reference, kept until its pin gives it back or the instance is gone.
  uint8_t* Lend(uint32_t bytes, uint8_t fill) {
    // At least one byte is allocated, since DataBytes can draw a length of 0 and the frame still
    // needs an address of its own as its key.
    auto storage = std::make_unique<uint8_t[]>(std::max<uint32_t>(bytes, 1));
    std::memset(storage.get(), fill, bytes);
    uint8_t* data = storage.get();
    std::lock_guard<std::mutex> hold(mutex_);
    // Registered before the caller pushes the frame, because the release callback may arrive
    // before the push has returned.
    frames_[data] = std::move(storage);
    return data;
  }

  // Applies to records lent from now on; those already out keep the capacity they were made with.
  void SetOutputs(uint32_t capacity, bool refuseGets, bool refuseDeliveries) {
    std::lock_guard<std::mutex> hold(mutex_);
    outputCapacity_ = capacity;
    refuseGets_ = refuseGets;
    refuseDeliveries_ = refuseDeliveries;
  }

  // After the instance is released: what it still held is the host's again.
  void FreeAll() {
    // Frees memory the component may still point to, so it must not run while the instance is
    // alive.
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.clear();
    outputs_.clear();
  }

  // Adds its faults to those already in the result but overwrites the two counts. Call it after
  // the release, so that frames given back during the release are counted.
  void Collect(CallSequenceResult& result) {
    std::lock_guard<std::mutex> hold(mutex_);
    result.faults.insert(result.faults.end(), faults_.begin(), faults_.end());
    result.deliveries = deliveries_;
    result.framesReleased = framesReleased_;
  }

 private:
  struct OutputRecord {
    ComponentBuffer buffer{};
    std::vector<uint8_t> storage;
  };
  // Guards the members below. Callbacks can come from the component's worker while the sequence's
  // own thread lends frames or changes the output settings.
  std::mutex mutex_;
  uint32_t outputCapacity_ = 65536;
  bool refuseGets_ = false;
  bool refuseDeliveries_ = false;
  std::vector<std::unique_ptr<OutputRecord>> outputs_;
  std::map<uint8_t*, std::unique_ptr<uint8_t[]>> frames_;
  std::vector<std::string> faults_;
  uint32_t deliveries_ = 0;
  uint32_t framesReleased_ = 0;
};

// The calls a sequence is made of; each reads its arguments after its code.
enum Op : uint8_t {
  // The code is a byte modulo kOpCount, now 20: byte 27 gives 7, a data push. Adding, removing or
  // reordering entries therefore changes what stored inputs do.
  kSetFormat,
  kGetFormat,
  kSetParam,
  kGetParam,
  kStart,
  kCommand,
  kEnd,
  // Two codes lead to the same push, which makes it twice as likely as the other calls.
  kPushData,
  kPushData2,
  kPushFormat,
  kPushMarker,
  kTakeSlot,
  kPushSlot,
  kGiveBackSlot,
  kPull,
  kGiveBackOutput,
  kConnect,
  kPinCallback,
  kGetState,
  kPause,
  kOpCount
};

// Keeps references to the reader and to the instance's method table, so both must outlive it.
class Sequence {
 public:
  Sequence(SequenceTarget target, ComponentInstance* instance, Reader& in)
      : target_(target), instance_(instance), m_(instance->methods), in_(in) {}

  // Every step uses up at least its code byte, so the loop ends even when steps make no counted
  // call. The limit is checked between steps, and Teardown may go beyond it. Empty input draws 0,
  // skips Setup, makes no step and only calls End.
  void Run() {
    // Start as a host does, unless the sequence opens with a call of its own.
    if (in_.Pick(4) != 0) Setup();
    while (!in_.Done() && result_.calls < kMaxCalls) Step(static_cast<Op>(in_.Pick(kOpCount)));
    Teardown();
  }

  CallSequenceResult& Result() { return result_; }
  Host& host() { return host_; }

 private:
  // A defined error code is a fair answer to an odd call and is not a fault; only a value outside
  // the framework's codes is recorded.
  void Check(const char* what, QVAStatus status) {
    result_.calls += 1;
    if (!IsDefinedStatus(status)) result_.faults.push_back(std::string(what) + " answered " + std::to_string(status));
  }

  uint32_t InputPins() const { return target_ == SequenceTarget::kMultiplexer ? 2 : 1; }
  // A pin of the component, now and then one it does not have.
  uint32_t DrawPin(uint32_t pins) { return in_.Pick(16) == 0 ? pins : in_.Pick(pins); }

  // The output is connected and the formats are set before Start, since a pin's entries may only
  // change while no worker runs. An answer never stops the set-up: after a refused format the
  // remaining calls are still made.
  void Setup() {
    Check("ConnectOutput", m_.QVAComp_ConnectOutput(instance_, 0, Host::Get, Host::Deliver, &host_));
    for (uint32_t pin = 0; pin < InputPins(); ++pin) {
      // As the engine connects a pin: it asks for the pin's entries.
      QVAGetEmptyBufferFn get = nullptr;
      QVADeliverBufferFn deliver = nullptr;
      Check("GetInputPin", m_.QVAComp_GetInputPin(instance_, pin, &get, &deliver));
    }
    Format out = DrawFormat(target_, 1, 0, in_, media_);
    Check("SetFormat", m_.QVAComp_SetFormat(instance_, 1, 0, out.bytes.data()));
    for (uint32_t pin = 0; pin < InputPins(); ++pin) {
      Format input = DrawFormat(target_, 0, pin, in_, media_);
      Check("SetFormat", m_.QVAComp_SetFormat(instance_, 0, pin, input.bytes.data()));
    }
    uint32_t id = 0;
    std::vector<uint8_t> block;
    if (DrawParam(target_, in_, id, block)) {
      Check("SetParam", m_.QVAComp_SetParam(instance_, id, block.data(), static_cast<uint32_t>(block.size())));
    }
    Check("Start", m_.QVAComp_Start(instance_));
    for (uint32_t pin = 0; pin < InputPins(); ++pin) {
      // Installed before any step can lend a frame, so the frames of a sequence that ran Setup can
      // be reported back.
      Check("SetPinCallback", m_.QVAComp_SetPinCallback(instance_, 0, pin, Host::Released, &host_));
    }
    // Sent with no wait, so the worker may still be starting when the first step runs.
    Check("SendCommand", m_.QVAComp_SendCommand(instance_, CMD_PLAY, 1, 0, 0, 0, 0));
  }

  // A record's size: the whole, the head alone, or a byte short.
  void Resize(Format& f) {
    // Six draws in eight leave the record whole.
    switch (in_.Pick(8)) {
      case 0: f.bytes.resize(kMediaTypeHeaderSize); break;
      case 1: f.bytes.resize(f.bytes.size() - 1); break;
      default: return;
    }
    // The record's first word is its announced size. SetFormat passes no length, so this word is
    // the component's only guide to where the record ends; left at the old value, it would invite
    // a read past the cut.
    const uint32_t word = static_cast<uint32_t>(f.bytes.size());
    std::memcpy(f.bytes.data(), &word, sizeof word);
  }

  uint32_t DataBytes(uint32_t pin) {
    // DrawPin may return a pin that does not exist, such as 2 on the multiplexer; the clamp keeps
    // the table index in range while the call still gets the odd pin.
    const uint32_t frame = media_.frameBytes[std::min<uint32_t>(pin, 1)];
    // Half the draws keep the whole frame. For a frame of 38016 bytes the others give 38017,
    // 38015, 19008, or a length from 0 to 63.
    switch (in_.Pick(8)) {
      case 0: return frame + 1;
      case 1: return frame - 1;
      case 2: return frame / 2;
      case 3: return in_.Pick(64);
      default: return frame;
    }
  }

  uint32_t DataFlags() {
    constexpr uint32_t kFlags[] = {QVA_BUFFLAG_TIMESTAMP,
                                   QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_SYNCPOINT,
                                   QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_FORCEKEYFRAME,
                                   0,
                                   QVA_BUFFLAG_UNITEND,
                                   QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_FLUSH,
                                   QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_COMPONENTWORD,
                                   QVA_BUFFLAG_STREAMSTART | QVA_BUFFLAG_TIMESTAMP};
    return in_.From(kFlags);
  }

  uint64_t NextTime() {
    // Mostly rising times, now and then one that goes back or jumps.
    switch (in_.Pick(8)) {
      // The time is unsigned, so the step back stops at 0 instead of wrapping: 120 becomes 40, and
      // 80 or less becomes 0.
      case 0: time_ = time_ > 80 ? time_ - 80 : 0; break;
      case 1: time_ += 4000; break;
      default: time_ += 40; break;
    }
    return time_;
  }

  // Pushes one record in either of two ways: a frame lent by reference, which the component may
  // hold after the call, or bytes that are valid only during the call. INPLACE marks the first
  // way, and it is the flag Host::Released looks for.
  void PushData(uint32_t pin) {
    const uint32_t bytes = DataBytes(pin);
    const uint32_t flags = DataFlags();
    const uint8_t fill = in_.Byte();
    ComponentBuffer b{};
    b.flags = flags;
    b.timestamp = NextTime();
    b.componentWord = in_.Pick(3);
    std::vector<uint8_t> copy;
    if (in_.Pick(2) == 0) {
      b.flags |= QVA_BUFFLAG_EXTERNAL | QVA_BUFFLAG_INPLACE;
      b.data = host_.Lend(bytes, fill);
      b.SetReferenceHandle(b.data);
    } else {
      b.flags |= QVA_BUFFLAG_EXTERNAL;
      // This storage ends with the method, so a component that takes the record has to copy the
      // bytes before PushInput returns.
      copy.assign(std::max<uint32_t>(bytes, 1), fill);
      b.data = copy.data();
    }
    b.length = b.capacity = bytes;
    uint32_t taken = 0;
    // The answer does not change who owns a lent frame: it stays in the Host until the callback
    // returns it or the instance is gone.
    Check("PushInput", m_.QVAComp_PushInput(instance_, pin, &b, kNoWait, &taken));
  }

  void PushFormat() {
    // A format pushed while the worker starts or pauses waits up to a second for it to be taken
    // (the framework's rule): a sequence makes at most one such push, and seldom, to keep runs
    // short (the multiplexer stays STARTING until its inputs have data).
    uint32_t state = QVA_STATE_UNKNOWN;
    // Only looks at the state to choose a path, so it bypasses Check and does not count towards
    // the call limit.
    m_.QVAComp_GetState(instance_, &state);
    if (state == QVA_STATE_STARTING || state == QVA_STATE_PAUSING) {
      if (slowFormatPushes_ >= 1 || in_.Pick(8) != 0) return;
      slowFormatPushes_ += 1;
    }
    const uint32_t pin = DrawPin(InputPins());
    Format f = DrawFormat(target_, 0, std::min<uint32_t>(pin, 1), in_, media_);
    Resize(f);
    ComponentBuffer b{};
    b.flags = f.pushFlags;
    // Set on format changes and markers, and left at 0 on data pushes.
    b.frameworkMark = 1;
    b.data = f.bytes.data();
    b.length = b.capacity = static_cast<uint32_t>(f.bytes.size());
    uint32_t taken = 0;
    Check("PushInput format", m_.QVAComp_PushInput(instance_, pin, &b, kNoWait, &taken));
  }

  void PushMarker() {
    constexpr uint32_t kMarkers[] = {QVA_MARKER_EOI, QVA_MARKER_EOS, QVA_BUFFLAG_RESUME | QVA_BUFFLAG_EXTERNAL,
                                     QVA_MARKER_EOI | QVA_BUFFLAG_ENDTIME, QVA_BUFFLAG_FLUSH | QVA_BUFFLAG_EXTERNAL};
    ComponentBuffer b{};
    b.flags = in_.From(kMarkers);
    b.frameworkMark = 1;
    // Repeats the time of the latest data push without advancing the clock.
    b.timestamp = time_;
    uint32_t taken = 0;
    Check("PushInput marker", m_.QVAComp_PushInput(instance_, DrawPin(InputPins()), &b, kNoWait, &taken));
  }

  // Each case reads only its own arguments. A case with nothing to act on, such as giving back a
  // slot when none is held, ends without a call.
  void Step(Op op) {
    switch (op) {
      case kSetFormat: {
        const uint32_t direction = in_.Pick(2);
        const uint32_t pin = DrawPin(direction == 0 ? InputPins() : 1);
        Format f = DrawFormat(target_, direction, std::min<uint32_t>(pin, 1), in_, media_);
        Resize(f);
        Check("SetFormat", m_.QVAComp_SetFormat(instance_, direction, pin, f.bytes.data()));
        break;
      }
      case kGetFormat: {
        const uint32_t direction = in_.Pick(2);
        const uint32_t pin = DrawPin(direction == 0 ? InputPins() : 1);
        constexpr uint32_t kSizes[] = {sizeof(StreamMediaType), sizeof(VideoMediaType), sizeof(AudioMediaType),
                                       kMediaTypeHeaderSize, 15};
        const uint32_t size = in_.From(kSizes);
        // The block is exactly as long as the size it announces, so a component that writes a
        // longer record runs off the end of the allocation, where a memory checker can see it.
        std::vector<uint8_t> record(size, 0xA5);
        std::memcpy(record.data(), &size, std::min<size_t>(size, 4));
        Check("GetFormat", m_.QVAComp_GetFormat(instance_, direction, pin, record.data()));
        break;
      }
      case kSetParam: {
        uint32_t id = 0;
        std::vector<uint8_t> block;
        switch (in_.Pick(4)) {
          case 0: {
            PinBufferConfig config{};
            config.pinIndex = in_.Pick(4);
            config.hold = in_.Pick(2);
            config.bufferCount = in_.Pick(6);
            // Buffer sizes from 1 KiB to 2 MiB.
            config.bufferSize = 1024u << in_.Pick(12);
            block.resize(sizeof config);
            std::memcpy(block.data(), &config, sizeof config);
            id = QVA_PARAM_BUFFERS;
            break;
          }
          case 1:
            // The value itself travels in the pointer argument: 0, 50 or 100. It is not an
            // address.
            Check("SetParam", m_.QVAComp_SetParam(instance_, QVA_PARAM_PROGRESS_INTERVAL,
                                                  reinterpret_cast<void*>(uintptr_t{in_.Pick(3)} * 50), 4));
            return;
          default:
            if (!DrawParam(target_, in_, id, block)) return;
            // Only the size passed with the call shrinks; the size field inside the block still
            // claims the full length, so the component has to compare the two.
            if (in_.Pick(8) == 0) block.resize(block.size() - 1);
        }
        Check("SetParam", m_.QVAComp_SetParam(instance_, id, block.data(), static_cast<uint32_t>(block.size())));
        break;
      }
      case kGetParam: {
        switch (in_.Pick(4)) {
          case 0: {
            CompStatistics statistics{};
            Check("GetParam", m_.QVAComp_GetParam(instance_, QVA_PARAM_STATISTICS, &statistics, sizeof statistics));
            break;
          }
          case 1: {
            ProgressInfo progress{};
            progress.classBits = 0xFFFFFFFFu;
            Check("GetParam", m_.QVAComp_GetParam(instance_, QVA_PARAM_PROGRESS, &progress, sizeof progress));
            break;
          }
          case 2: {
            PinBufferConfig config{};
            config.pinIndex = in_.Pick(4);
            Check("GetParam", m_.QVAComp_GetParam(instance_, QVA_PARAM_BUFFERS, &config, sizeof config));
            break;
          }
          default: {
            // Asked of every target, including those for which DrawParam has no block.
            VideoEncoderParams p{};
            p.size = sizeof p;
            Check("GetParam", m_.QVAComp_GetParam(instance_, QVA_PARAM_VIDEOENCODER, &p, sizeof p));
          }
        }
        break;
      }
      case kStart:
        Check("Start", m_.QVAComp_Start(instance_));
        break;
      case kCommand: {
        constexpr uint32_t kCommands[] = {CMD_PLAY, CMD_PLAY, CMD_PAUSE, CMD_STOP, CMD_FLUSH,
                                          CMD_EMPTY, CMD_RESTART, CMD_STEP, CMD_SEEK, 0x12345};
        const uint32_t command = in_.From(kCommands);
        Check("SendCommand", m_.QVAComp_SendCommand(instance_, command, in_.Pick(2), 0, 0, 0, in_.From(kCommandWaits)));
        break;
      }
      case kEnd:
        Check("End", m_.QVAComp_End(instance_));
        // The end frees the queues, and with them the slots and records still held.
        slots_.clear();
        outputs_.clear();
        break;
      case kPushData:
      case kPushData2:
        PushData(DrawPin(InputPins()));
        break;
      case kPushFormat:
        PushFormat();
        break;
      case kPushMarker:
        PushMarker();
        break;
      case kTakeSlot: {
        const uint32_t pin = DrawPin(InputPins());
        ComponentBuffer* slot = nullptr;
        const QVAStatus status = m_.QVAComp_GetInputBuffer(instance_, pin, &slot, kNoWait);
        Check("GetInputBuffer", status);
        // The pin is kept with the slot, because a slot has to be pushed or given back on the pin
        // it came from.
        if (status == QVA_SUCCESS && slot != nullptr) slots_.push_back({pin, slot});
        break;
      }
      case kPushSlot: {
        if (slots_.empty()) break;
        const size_t at = in_.Pick(static_cast<uint32_t>(slots_.size()));
        // Copies the pair, since the erase on the next line would leave a reference into the
        // vector dangling.
        auto [pin, slot] = slots_[at];
        slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at));
        // At most the slot's capacity, or one byte more in one draw of eight: with a capacity of
        // 4096 and a frame of 38016 the length is 4096 or 4097. The fill below stops at the
        // capacity, so only the announced length goes over.
        const uint32_t bytes = std::min(DataBytes(pin), slot->capacity + (in_.Pick(8) == 0 ? 1u : 0u));
        if (slot->data != nullptr) std::memset(slot->data, in_.Byte(), std::min(bytes, slot->capacity));
        slot->flags = DataFlags();
        slot->timestamp = NextTime();
        slot->length = bytes;
        uint32_t taken = 0;
        const QVAStatus status = m_.QVAComp_PushInput(instance_, pin, slot, kNoWait, &taken);
        Check("PushInput slot", status);
        // A refused slot is still the host's: it goes back to its pin later.
        if (status != QVA_SUCCESS) {
          slot->length = 0;
          slots_.push_back({pin, slot});
        }
        break;
      }
      case kGiveBackSlot: {
        if (slots_.empty()) break;
        const size_t at = in_.Pick(static_cast<uint32_t>(slots_.size()));
        auto [pin, slot] = slots_[at];
        slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at));
        // The slot has already left the list, so it is not offered again whatever the answer.
        Check("ReleaseBuffer slot", m_.QVAComp_ReleaseBuffer(instance_, pin, slot));
        break;
      }
      case kPull: {
        const uint32_t pin = DrawPin(1);
        // A null record asks the component to lend one of its own, which must be given back later;
        // otherwise it is to fill the caller's record, from 256 to 131072 bytes, and nothing is
        // kept.
        if (in_.Pick(2) == 0) {
          ComponentBuffer* record = nullptr;
          const QVAStatus status = m_.QVAComp_PullOutput(instance_, pin, &record, in_.From(kWaits));
          Check("PullOutput", status);
          if (status == QVA_SUCCESS && record != nullptr) outputs_.push_back({pin, record});
        } else {
          std::vector<uint8_t> bytes(256u << in_.Pick(10));
          ComponentBuffer own{};
          own.data = bytes.data();
          own.capacity = static_cast<uint32_t>(bytes.size());
          ComponentBuffer* record = &own;
          const QVAStatus status = m_.QVAComp_PullOutput(instance_, pin, &record, in_.From(kWaits));
          Check("PullOutput own", status);
          // The pointer is compared because the call may replace it; the length check concerns
          // only the caller's own record.
          if (status == QVA_SUCCESS && record == &own && own.length > own.capacity) {
            result_.faults.push_back("PullOutput wrote past the caller's record");
          }
        }
        break;
      }
      case kGiveBackOutput: {
        if (outputs_.empty()) break;
        const size_t at = in_.Pick(static_cast<uint32_t>(outputs_.size()));
        auto [pin, record] = outputs_[at];
        outputs_.erase(outputs_.begin() + static_cast<std::ptrdiff_t>(at));
        Check("ReleaseBuffer output", m_.QVAComp_ReleaseBuffer(instance_, pin, record));
        break;
      }
      case kConnect: {
        constexpr uint32_t kCapacities[] = {65536, 4096, 512, 16, 1 << 20};
        // Takes effect even while a worker runs, because the Host's settings are behind its mutex;
        // only the ConnectOutput calls below depend on the state.
        host_.SetOutputs(in_.From(kCapacities), in_.Pick(8) == 0, in_.Pick(8) == 0);
        // A pin's entries are not guarded against its running worker, which reads them as it
        // delivers: a host connects an output only while no worker runs.
        uint32_t state = QVA_STATE_UNKNOWN;
        m_.QVAComp_GetState(instance_, &state);
        if (state != QVA_STATE_NONE && state != QVA_STATE_INIT) break;
        if (in_.Pick(4) == 0) {
          Check("ConnectOutput none", m_.QVAComp_ConnectOutput(instance_, 0, nullptr, nullptr, nullptr));
        } else {
          Check("ConnectOutput", m_.QVAComp_ConnectOutput(instance_, DrawPin(1), Host::Get, Host::Deliver, &host_));
        }
        break;
      }
      case kPinCallback:
        Check("SetPinCallback",
              m_.QVAComp_SetPinCallback(instance_, 0, DrawPin(InputPins()), Host::Released, &host_));
        break;
      case kGetState: {
        uint32_t state = 0;
        Check("GetState", m_.QVAComp_GetState(instance_, &state));
        break;
      }
      case kPause:
        // Gives the worker 0 to 3 ms to move on, so that later calls meet it in different states.
        std::this_thread::sleep_for(std::chrono::milliseconds(in_.Pick(4)));
        break;
      case kOpCount:
        break;
    }
  }

  // A host's way out: what it holds goes back (in the order the bytes say), then the end.
  void Teardown() {
    // Must come before End, which frees what these pointers refer to. When the bytes have run out
    // each draw is 0, so the records go back in list order from the front.
    while (!slots_.empty()) {
      const size_t at = in_.Pick(static_cast<uint32_t>(slots_.size()));
      Check("ReleaseBuffer slot", m_.QVAComp_ReleaseBuffer(instance_, slots_[at].first, slots_[at].second));
      slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    while (!outputs_.empty()) {
      const size_t at = in_.Pick(static_cast<uint32_t>(outputs_.size()));
      Check("ReleaseBuffer output", m_.QVAComp_ReleaseBuffer(instance_, outputs_[at].first, outputs_[at].second));
      outputs_.erase(outputs_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Called even if the sequence has already ended the instance, or never started it.
    Check("End", m_.QVAComp_End(instance_));
  }

  SequenceTarget target_;
  ComponentInstance* instance_;
  const QVACompMethods& m_;
  Reader& in_;
  // The component holds this object's address as callback context, so it must stay in place until
  // the instance is released.
  Host host_;
  Media media_;
  uint64_t time_ = 0;
  uint32_t slowFormatPushes_ = 0;
  std::vector<std::pair<uint32_t, ComponentBuffer*>> slots_;
  // Records lent by PullOutput, with their pins. They belong to the component, unlike Host's list
  // of the same name.
  std::vector<std::pair<uint32_t, ComponentBuffer*>> outputs_;
  CallSequenceResult result_;
};

}  // namespace

const char* SequenceLibraryName(SequenceTarget target) {
  switch (target) {
    case SequenceTarget::kVideoEncoder: return "libqvavenc.so";
    case SequenceTarget::kAudioEncoder: return "libqvaaenc.so";
    case SequenceTarget::kMultiplexer: return "qvacmux.so";
    case SequenceTarget::kScaler: return "qvavscaler.so";
  }
  return "";
}

// Two of the ranges and the four single codes stand for separate groups in the framework's
// numbering. A new code outside them must be added here, or Check will report it as a fault.
bool IsDefinedStatus(uint32_t status) {
  if (status <= QVA_ERR_NOTFOUND) return true;
  if (status >= QVA_ERR_OPEN && status <= QVA_ERR_NOTOPEN) return true;
  if (status >= QVA_ERR_COMPONENTS && status <= QVA_ERR_SEEK) return true;
  return status == QVA_ERR_BADBLOCK || status == QVA_ERR_BLOCKFREED || status == QVA_ERR_SPEED ||
         status == QVA_ERR_SEEKUNSUPPORTED;
}

CallSequenceResult RunCallSequence(SequenceTarget target, QVACompCreateFn create, QVACompReleaseFn release,
                                   const uint8_t* bytes, size_t size) {
  CallSequenceResult result;
  ComponentInstance* instance = nullptr;
  const QVAStatus created = create(nullptr, &instance);
  // With no usable instance there is nothing to run or release, so the failure is the whole
  // result.
  if (created != QVA_SUCCESS || instance == nullptr) {
    result.faults.push_back("QVACompCreate answered " + std::to_string(created));
    return result;
  }
  Reader in(bytes, size);
  auto sequence = std::make_unique<Sequence>(target, instance, in);
  sequence->Run();
  // The sequence is still alive here on purpose: a release may call back into its Host to return
  // frames.
  const QVAStatus released = release(instance);
  // Nothing of the instance calls the host any more: what it still held is the host's again.
  result = std::move(sequence->Result());
  if (released != QVA_SUCCESS) result.faults.push_back("QVACompRelease answered " + std::to_string(released));
  // Has to follow the move above, which replaces the whole result and would wipe the Host's faults
  // and counts.
  sequence->host().Collect(result);
  return result;
}

}  // namespace orx::test
