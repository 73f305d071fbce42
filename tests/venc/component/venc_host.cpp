/*
 * Runs a video encoder component through its method table the way a host application would, and
 * gathers what comes out. A run creates the instance, connects the sink and the error callback,
 * sets formats and parameters, starts, pushes frames and markers, and finally ends and releases
 * the instance. Creation has to come first, because the setters and pushes use the instance
 * pointer without checking it. Deliveries collect in the sink and errors in a locked list, and
 * both stay readable after the release. The free functions build formats and parameter blocks, or
 * wrap a whole run into a single call.
 */
#include "tests/venc/component/venc_host.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "framework/qva_component.h"
#include "media/media_params.h"

namespace orx::venc::test {

bool LoadedForBenchmark(const VencLibrary& library) {
  if (library.Loaded()) return true;
  std::fprintf(stderr, "cannot load %s: %s\n", library.Path().c_str(), library.Error().c_str());
  return false;
}

// ---- sink ----

bool VencSink::WaitForEnd(int count, int seconds) const {
  // Both conditions are needed: a delivery that has the end flag but still carries data is not
  // counted as the end.
  return WaitFor([](const Output& o) { return (o.flags & QVA_BUFFLAG_EOS) != 0 && o.data.empty(); },
                 static_cast<size_t>(count), std::chrono::seconds(seconds));
}

// ---- run ----

VencRun::VencRun(VencLibrary& library) : library_(library) {}

// The destructor body runs before the members are destroyed, so the component is ended while the
// sink, the lent frames and the error list it was given are still alive.
VencRun::~VencRun() { EndAndRelease(); }

void VencRun::OnError(ComponentInstance*, QVAStatus status, uint32_t, void* self) {
  // `self` is the run that Create registered with the callback; the lock lets Errors() copy the
  // list while errors are still arriving.
  auto* run = static_cast<VencRun*>(self);
  std::lock_guard<std::mutex> hold(run->errorsMutex_);
  run->errors_.push_back(status);
}

std::vector<QVAStatus> VencRun::Errors() {
  std::lock_guard<std::mutex> hold(errorsMutex_);
  return errors_;
}

QVAStatus VencRun::Create() {
  QVAStatus status = library_.create(nullptr, &instance);
  if (status != QVA_SUCCESS) return status;
  // A failure from here on leaves `instance` set, so the destructor still ends and releases it.
  status = sink.Connect(instance);
  if (status != QVA_SUCCESS) return status;
  return instance->methods.QVAComp_SetErrorCallback(instance, OnError, this);
}

QVAStatus VencRun::SetInput(const VideoMediaType& format) {
  // The call gets a local copy, so nothing it does to its argument can reach the caller's format.
  // The 0 after the instance selects the input side; SetOutput passes 1 there.
  VideoMediaType copy = format;
  return instance->methods.QVAComp_SetFormat(instance, 0, 0, &copy);
}

QVAStatus VencRun::SetOutput(const VideoMediaType& format) {
  VideoMediaType copy = format;
  return instance->methods.QVAComp_SetFormat(instance, 1, 0, &copy);
}

QVAStatus VencRun::SetParams(const VideoEncoderParams& params) {
  VideoEncoderParams copy = params;
  return instance->methods.QVAComp_SetParam(instance, QVA_PARAM_VIDEOENCODER, &copy, sizeof copy);
}

QVAStatus VencRun::Start() {
  QVAStatus status = instance->methods.QVAComp_Start(instance);
  if (status != QVA_SUCCESS) return status;
  // The release callback is in place before the play command, so frames pushed after Start can be
  // handed back from the first one on.
  status = instance->methods.QVAComp_SetPinCallback(instance, 0, 0, LentFrames::Release, &frames);
  if (status != QVA_SUCCESS) return status;
  return instance->methods.QVAComp_SendCommand(instance, CMD_PLAY, 1, 0, 0, 0, 0);
}

QVAStatus VencRun::CreateAndStart(const HostEncode& setup) {
  const QVAStatus created = Create();
  if (created != QVA_SUCCESS) return created;
  // The results of the three setters are dropped: the returned status speaks only for Create and
  // Start. A test that cares about a refused format has to call the setters itself.
  SetInput(setup.input);
  SetOutput(setup.output);
  SetParams(setup.params);
  return Start();
}

QVAStatus VencRun::PushFrame(const uint8_t* bytes, size_t size, uint64_t timestamp, uint32_t extraFlags,
                            uint32_t componentWord) {
  return PushLentFrame(frames.Lend(bytes, size, timestamp), size, timestamp, extraFlags, componentWord);
}

QVAStatus VencRun::PushLentFrame(uint8_t* lent, size_t size, uint64_t timestamp, uint32_t extraFlags,
                                 uint32_t componentWord) {
  ComponentBuffer b{};
  b.flags = QVA_BUFFLAG_EXTERNAL | QVA_BUFFLAG_INPLACE | QVA_BUFFLAG_TIMESTAMP | extraFlags;
  b.timestamp = timestamp;
  b.data = lent;
  b.length = b.capacity = static_cast<uint32_t>(size);
  b.componentWord = componentWord;
  b.SetReferenceHandle(b.data);
  // SetReferenceHandle has left the handle in bytesRead, which is why it is read only now. A
  // second frame with the same time stamp replaces the earlier entry.
  handles[timestamp] = b.bytesRead;
  uint32_t taken = 0;
  // Unlike markers and format records, a frame is pushed with an infinite time-out, so
  // kPushLimitMs does not bound this call.
  return instance->methods.QVAComp_PushInput(instance, 0, &b, QVA_INFINITE, &taken);
}

QVAStatus VencRun::PushWithinLimit(ComponentBuffer& record, const std::string& what) {
  // The input waits for a free slot without limit whatever time-out it is given, except 0: the
  // push asks with 0 again and again until the record is taken or the limit is up, as the
  // transcode engine does. A record split over slots of which only some were free is not pushed
  // again (its first piece would be queued twice).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPushLimitMs);
  for (;;) {
    uint32_t taken = 0;
    const QVAStatus status = instance->methods.QVAComp_PushInput(instance, 0, &record, 0, &taken);
    if (status != QVA_ERR_TIMEOUT || taken != 0) return status;
    // The deadline is checked after an attempt, so the record is offered at least once. The
    // failure is non-fatal and the time-out status goes back to the caller, who can then skip
    // waiting for an end.
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the encoder did not take " << what << " within " << kPushLimitMs << " ms";
      return status;
    }
    std::this_thread::sleep_for(kRoomPoll);
  }
}

QVAStatus VencRun::PushFormat(const VideoMediaType& format) {
  VideoMediaType copy = format;
  ComponentBuffer b{};
  b.flags = QVA_FORMATRECORD_VIDEO;
  // The record's payload is the format structure itself; the local copy stays in place through all
  // the retries.
  b.data = reinterpret_cast<uint8_t*>(&copy);
  b.length = b.capacity = sizeof copy;
  char what[96];
  std::snprintf(what, sizeof what, "the format record %ux%u, subtype 0x%X", format.width, format.height,
                format.subtype);
  return PushWithinLimit(b, what);
}

QVAStatus VencRun::PushMarker(uint32_t flags) {
  ComponentBuffer b{};
  b.flags = flags;
  b.frameworkMark = 1;
  char what[48];
  std::snprintf(what, sizeof what, "the marker 0x%X", flags);
  return PushWithinLimit(b, what);
}

void VencRun::EndAndRelease() {
  if (instance == nullptr) return;
  instance->methods.QVAComp_End(instance);
  library_.release(instance);
  // Clearing the pointer makes a second call do nothing, so an explicit release and the destructor
  // can both run.
  instance = nullptr;
}

// ---- formats ----

VideoMediaType PlanarFormat(uint32_t subtype, uint32_t width, uint32_t height, uint32_t frameRate) {
  VideoMediaType t{};
  t.size = sizeof(VideoMediaType);
  t.MType = QVA_MTYPE_VIDEO;
  t.subtype = subtype;
  // The rate is in thousandths of a frame per second: 25000 means 25 frames/s.
  t.FrameRate = frameRate;
  t.width = t.secondWidth = width;
  t.height = t.secondHeight = height;
  return t;
}

VideoMediaType Mpeg2Format(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t bitRate) {
  VideoMediaType t = PlanarFormat(QVA_MSUBTYPE_MPV2, width, height, frameRate);
  t.BitrateAverage = t.BitrateMax = bitRate;
  return t;
}

VideoEncoderParams ExportParams(uint32_t gopLength, uint32_t anchorDistance, uint32_t bitRate, uint32_t progressive) {
  VideoEncoderParams p{};
  p.size = sizeof p;
  p.optionFlags = VEP_OPT_CLOSED_GOPS | VEP_OPT_MULTIVENC | VEP_OPT_EOS_FLUSH;
  p.engineFlags = VEP_ENGINE_MULTI_INSTANCE;
  p.progressive = progressive;
  p.gopLength = gopLength;
  p.anchorDistance = anchorDistance;
  p.averageBitRate = bitRate;
  p.peakBitRate = bitRate;
  p.vbvBufferSize = 112;
  return p;
}

HostEncode CifEncode(uint32_t anchorDistance, uint32_t bitRate) {
  HostEncode setup;
  setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, 352, 288, 25000);
  // The same bit rate goes into the output format and the parameter block, so the two agree.
  setup.output = Mpeg2Format(352, 288, 25000, bitRate);
  setup.params = ExportParams(15, anchorDistance, bitRate);
  return setup;
}

HostResult EncodeThroughHost(VencLibrary& library, const HostEncode& setup, int frameCount, size_t frameBytes,
                             const std::function<void(int, uint8_t*)>& frameAt) {
  HostResult result;
  const auto start = std::chrono::steady_clock::now();
  VencRun run(library);
  run.sink.RecycleRecords(setup.recycleBuffers);
  if (run.CreateAndStart(setup) != QVA_SUCCESS) return result;
  run.frames.RecycleReleased(setup.recycleBuffers);
  for (int i = 0; i < frameCount; ++i) {
    // Each stamp is computed from the index, not added to the last one, so rounding errors do not
    // build up: with frameMs 33.3667 and firstMs 0 the stamps are 0, 33, 67, 100.
    const uint64_t ms = setup.firstMs + static_cast<uint64_t>(std::llround(static_cast<double>(i) * setup.frameMs));
    uint8_t* frame = run.frames.LendUnfilled(frameBytes, ms);
    frameAt(i, frame);
    run.PushLentFrame(frame, frameBytes, ms);
  }
  // An end marker the encoder never took has already failed the test: its end is not waited for.
  if (run.PushMarker(QVA_MARKER_EOI) != QVA_ERR_TIMEOUT) result.ended = run.sink.WaitForEnd();
  // The release comes before the clock is read, so the measured time includes the shutdown but not
  // the copying below.
  run.EndAndRelease();
  result.encodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.stream = run.sink.Stream();
  result.outputs = run.sink.Outputs();
  result.errors = run.Errors();
  return result;
}

HostResult EncodeThroughHost(VencLibrary& library, const HostEncode& setup,
                             const std::vector<std::vector<uint8_t>>& frames) {
  // The first frame's size is used for all of them, so no later frame may be shorter; extra bytes
  // in a longer one are ignored. An empty list pushes just the end marker.
  const size_t bytes = frames.empty() ? 0 : frames[0].size();
  return EncodeThroughHost(library, setup, static_cast<int>(frames.size()), bytes,
                           [&](int i, uint8_t* out) { std::memcpy(out, frames[i].data(), bytes); });
}

std::vector<std::vector<uint8_t>> PicturesByTimeStamp(const HostResult& result) {
  std::vector<std::vector<uint8_t>> pictures;
  for (const VencSink::Output& o : result.outputs) {
    // Format records and empty deliveries, such as the end marker, belong to no picture. For
    // example, a stamped delivery of 65536 bytes, an unstamped one of 1000 and another stamped one
    // give two pictures, the first of 66536 bytes.
    if ((o.flags & QVA_BUFFLAG_FORMAT) != 0 || o.data.empty()) continue;
    // A picture's first delivery carries its time stamp; its continuations do not.
    if (pictures.empty() || (o.flags & QVA_BUFFLAG_TIMESTAMP) != 0) pictures.emplace_back();
    pictures.back().insert(pictures.back().end(), o.data.begin(), o.data.end());
  }
  return pictures;
}

std::vector<uint8_t> OutputCodecPrivate(VencLibrary& library, const HostEncode& setup) {
  VencRun run(library);
  // The instance is configured but never started, and the run's destructor releases it on every
  // return path.
  if (run.Create() != QVA_SUCCESS) return {};
  run.SetParams(setup.params);
  ComponentInstance* c = run.instance;
  VideoMediaType output = setup.output;
  VideoMediaType input = setup.input;
  c->methods.QVAComp_SetFormat(c, 1, 0, &output);
  c->methods.QVAComp_SetFormat(c, 0, 0, &input);
  VideoMediaType got{};
  got.size = sizeof got;
  if (c->methods.QVAComp_GetFormat(c, 1, 0, &got) != QVA_SUCCESS) return {};
  // The bytes are copied into the returned vector before the run is destroyed, so the result does
  // not depend on the instance.
  return std::vector<uint8_t>(got.codecPrivate, got.codecPrivate + got.codecPrivateLength);
}

}  // namespace orx::venc::test
