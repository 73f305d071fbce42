/*
 * Plays a whole stream through one instance of the multiplexer component and keeps what comes out
 * for the tests. RunComponent creates the instance, has SetUp configure and start it, then runs
 * PushPin on one thread per connected pin while the output arrives at the MuxSink as separate
 * deliveries. RunComponent and the error callback both write their findings into one shared
 * ComponentResult. The sink's readers work from the deliveries recorded so far, so they show the
 * whole output only once the end marker has arrived.
 */
#include "tests/mux/mux_component_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "media/media_codes.h"
#include "media/media_params.h"
#include "media/video_encoder_params.h"

namespace orx::mux::test {
namespace {

constexpr uint32_t kPushTimeoutMs = 60000;

// The user pointer is the ComponentResult that SetUp registers, so that object has to outlive the
// instance. A later error overwrites an earlier one.
void OnError(ComponentInstance*, QVAStatus status, uint32_t, void* user) {
  static_cast<ComponentResult*>(user)->errorStatus = status;
}

QVAStatus Push(ComponentInstance* instance, uint32_t pin, uint32_t flags, const uint8_t* data, uint32_t length,
               uint64_t timestamp) {
  ComponentBuffer buffer{};
  buffer.flags = flags;
  buffer.frameworkMark = 1;
  buffer.timestamp = timestamp;
  buffer.data = const_cast<uint8_t*>(data);
  buffer.capacity = buffer.length = length;
  uint32_t taken = 0;
  return instance->methods.QVAComp_PushInput(instance, pin, &buffer, kPushTimeoutMs, &taken);
}

// What an upstream encoder sends on one pin: its format, its samples (cut into pieces when
// asked; only the first piece carries the time, as when a queue splits a buffer), its end.
void PushPin(ComponentInstance* instance, uint32_t pin, const PinInput& input) {
  const uint32_t formatFlags = pin == 0 ? QVA_FORMATRECORD_VIDEO : QVA_FORMATRECORD_AUDIO;
  const auto pushFormat = [&] {
    return Push(instance, pin, formatFlags, input.format.data(), static_cast<uint32_t>(input.format.size()), 0);
  };
  // A refused push ends this pin's input at once. No end buffer follows it then, so a caller
  // waiting for the end marker may wait until its timeout.
  if (input.formatBuffer && pushFormat() != QVA_SUCCESS) return;
  static const std::vector<EsSample> kNoSamples;
  const std::vector<EsSample>& samples = input.samples != nullptr ? *input.samples : kNoSamples;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < samples.size(); ++i) {
    // The default kNever is the largest size_t, which no index reaches, so the format is then not
    // repeated.
    if (i == input.repeatFormatBefore) {
      const std::vector<uint8_t>& again = input.repeatedFormat.empty() ? input.format : input.repeatedFormat;
      if (Push(instance, pin, formatFlags, again.data(), static_cast<uint32_t>(again.size()), 0) != QVA_SUCCESS)
        return;
    }
    // Works on a copy because the byte swap below must not change the caller's samples, which a
    // test may compare with the output later.
    bytes = samples[i].bytes;
    if (input.littleEndian16) {
      for (size_t at = 0; at + 1 < bytes.size(); at += 2) std::swap(bytes[at], bytes[at + 1]);
    }
    const size_t piece = input.pieceBytes != 0 ? input.pieceBytes : bytes.size();
    // With pieceBytes 4, a 10-byte sample goes out as 4, 4 and 2 bytes. An empty sample sends
    // nothing: with pieceBytes 0 the step is 0 too, but the loop body is never entered.
    for (size_t at = 0; at < bytes.size(); at += piece) {
      uint32_t flags = 0;
      if (at == 0)
        flags = (samples[i].timed ? QVA_BUFFLAG_TIMESTAMP : 0) | (samples[i].key ? QVA_BUFFLAG_SYNCPOINT : 0);
      const uint32_t length = static_cast<uint32_t>(std::min(piece, bytes.size() - at));
      if (Push(instance, pin, flags, bytes.data() + at, length, static_cast<uint64_t>(samples[i].timeMs)) !=
          QVA_SUCCESS)
        return;
    }
  }
  if (input.end) Push(instance, pin, QVA_MARKER_EOS, nullptr, 0, 0);
}

// The whole set-up the engine does before the worker starts; the first refusal, or 0.
QVAStatus SetUp(ComponentInstance* instance, const ComponentRun& run, MuxSink& sink, ComponentResult& result) {
  // Success is 0, which lets each if statement return the first refusal. The error callback goes
  // in first so that errors reported during the later steps are caught as well.
  QVACompMethods& methods = instance->methods;
  if (QVAStatus status = methods.QVAComp_SetErrorCallback(instance, OnError, &result)) return status;
  StreamMediaType output{};
  output.size = sizeof output;
  output.MType = run.outputType;
  if (QVAStatus status = methods.QVAComp_SetFormat(instance, 1, 0, &output)) return status;
  // Only video has its input format set here; an audio format reaches the component through the
  // format buffer that PushPin sends.
  if (!run.video.format.empty()) {
    std::vector<uint8_t> video = run.video.format;
    if (QVAStatus status = methods.QVAComp_SetFormat(instance, 0, 0, video.data())) return status;
    VideoEncoderParams params{};
    params.size = sizeof params;
    params.averageBitRate = 5000000;
    params.peakBitRate = 8000000;
    if (QVAStatus status = methods.QVAComp_SetParam(instance, QVA_PARAM_VIDEOENCODER, &params, sizeof params))
      return status;
  }
  for (uint32_t pin : {0u, 1u}) {
    const PinInput& input = pin == 0 ? run.video : run.audio;
    if (input.format.empty()) continue;
    // The call is made for its effect on the pin. The two functions it hands back are dropped,
    // since Push goes through QVAComp_PushInput.
    QVAGetEmptyBufferFn get = nullptr;
    QVADeliverBufferFn deliver = nullptr;
    if (QVAStatus status = methods.QVAComp_GetInputPin(instance, pin, &get, &deliver)) return status;
  }
  if (run.connectSink) {
    if (QVAStatus status = sink.Connect(instance)) return status;
  }
  if (!run.url.empty()) {
    if (QVAStatus status = methods.QVAComp_OpenURL(instance, 0, run.url.c_str(), 0, nullptr)) return status;
  }
  if (QVAStatus status = methods.QVAComp_Start(instance)) return status;
  return methods.QVAComp_SendCommand(instance, CMD_PLAY, 0, 0, 0, 0, 5000);
}

}  // namespace

MuxSink::MuxSink(uint32_t capacity, size_t refuseLendingFrom, size_t refuseDeliveryFrom) : OutputSink(capacity) {
  if (refuseLendingFrom != kNever) RefuseGets(QVA_ERR_NOBUFFERS, refuseLendingFrom);
  if (refuseDeliveryFrom != kNever) RefuseDeliveries(QVA_ERR_WRITE, refuseDeliveryFrom);
}

bool MuxSink::IsData(const Delivery& delivery) {
  return !(delivery.flags & (QVA_BUFFLAG_EOS | QVA_BUFFLAG_SEEK)) && !delivery.data.empty();
}

bool MuxSink::WaitForEnd(int timeoutMs) const {
  return WaitFor([](const Delivery& d) { return (d.flags & QVA_BUFFLAG_EOS) != 0; }, 1,
                 std::chrono::milliseconds(timeoutMs));
}

std::vector<uint8_t> MuxSink::Bytes() const {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  for (const Delivery& d : Deliveries()) {
    if (d.flags & QVA_BUFFLAG_EOS) continue;
    if (d.flags & QVA_BUFFLAG_SEEK) {
      position = static_cast<size_t>(d.seekOffset);
    } else if (!d.data.empty()) {
      // Grows only when a write passes the end, so a seek back overwrites: after 100 bytes, a seek
      // to 4 and a delivery of 8 bytes replace bytes 4 to 11 and the length stays 100. Data
      // written after a seek past the end leaves zeros in the gap.
      if (bytes.size() < position + d.data.size()) bytes.resize(position + d.data.size());
      std::memcpy(bytes.data() + position, d.data.data(), d.data.size());
      position += d.data.size();
    }
  }
  return bytes;
}

size_t MuxSink::DataBuffers() const { return Count(IsData); }

uint32_t MuxSink::LargestBuffer() const {
  size_t largest = 0;
  for (const Delivery& d : Deliveries()) {
    if (IsData(d)) largest = std::max(largest, d.data.size());
  }
  return static_cast<uint32_t>(largest);
}

// A delivery flagged as both end and seek counts as an end, as it does in Bytes.
size_t MuxSink::Seeks() const {
  return Count([](const Delivery& d) { return !(d.flags & QVA_BUFFLAG_EOS) && (d.flags & QVA_BUFFLAG_SEEK); });
}

std::vector<uint64_t> MuxSink::Times() const {
  std::vector<uint64_t> times;
  for (const Delivery& d : Deliveries()) {
    if (IsData(d)) times.push_back(d.timestamp);
  }
  return times;
}

VideoMediaType MakeVideoType(uint32_t subtype, uint32_t width, uint32_t height, uint32_t framesPer1000s,
                             uint32_t bitRate) {
  VideoMediaType type{};
  type.size = sizeof type;
  type.MType = QVA_MTYPE_VIDEO;
  type.subtype = subtype;
  // The unit is frames per 1000 seconds, so 25 frames a second is 25000.
  type.FrameRate = framesPer1000s;
  type.width = width;
  type.height = height;
  type.BitrateAverage = bitRate;
  type.BitrateMax = bitRate;
  return type;
}

AudioMediaType MakeAudioType(uint32_t subtype, uint32_t sampleRate, uint16_t channels, uint32_t bitRate) {
  AudioMediaType type{};
  type.size = sizeof type;
  type.MType = QVA_MTYPE_AUDIO;
  type.subtype = subtype;
  type.SamplRate = sampleRate;
  type.Channels = channels;
  type.BitsPerSample = 16;
  type.Bitrate = bitRate;
  type.secondBitrate = bitRate;
  return type;
}

void RunComponent(MuxLibrary& library, const ComponentRun& run, MuxSink& sink, ComponentResult& result) {
  ASSERT_TRUE(library.Loaded());
  ComponentInstance* instance = nullptr;
  ASSERT_EQ(library.create(nullptr, &instance), QVA_SUCCESS);
  result.setupStatus = SetUp(instance, run, sink, result);
  if (result.setupStatus == QVA_SUCCESS) {
    std::vector<std::thread> pushers;
    // std::cref keeps std::thread from copying the PinInput; the reference stays valid because the
    // threads are joined before this function returns.
    if (!run.video.format.empty()) pushers.emplace_back(PushPin, instance, 0u, std::cref(run.video));
    if (!run.audio.format.empty()) pushers.emplace_back(PushPin, instance, 1u, std::cref(run.audio));
    for (std::thread& pusher : pushers) pusher.join();
    // With beforeEnd set nobody waits for the marker, so result.ended stays false even if it
    // arrives.
    if (run.beforeEnd) {
      run.beforeEnd(instance);
    } else {
      result.ended = sink.WaitForEnd();
    }
    StreamMediaType format{};
    format.size = sizeof format;
    EXPECT_EQ(instance->methods.QVAComp_GetFormat(instance, 1, 0, &format), QVA_SUCCESS);
    result.lengthInBytes = format.LenInBytes;
  }
  // Called after a failed set-up too, because the refusal is itself checked.
  const QVAStatus ended = instance->methods.QVAComp_End(instance);
  // Without a start there is nothing to end: QVA_ERR_WRONGSTATE.
  EXPECT_EQ(ended, result.setupStatus == QVA_SUCCESS ? run.endAnswer : QVA_ERR_WRONGSTATE);
  EXPECT_EQ(library.release(instance), QVA_SUCCESS);
}

// A fatal failure inside RunComponent does not stop this function. If the library did not load,
// setupStatus is still 0 but ended is false, so the check on ended returns before a file is
// written.
void RunComponentToFile(const ComponentRun& run, MuxSink& sink, const std::string& path) {
  MuxLibrary library;
  ComponentResult result;
  RunComponent(library, run, sink, result);
  ASSERT_EQ(result.setupStatus, 0);
  EXPECT_EQ(result.errorStatus, 0);
  ASSERT_TRUE(result.ended) << "no end of stream reached the sink";
  ASSERT_TRUE(WriteBytes(path, sink.Bytes())) << path;
}

}  // namespace orx::mux::test
