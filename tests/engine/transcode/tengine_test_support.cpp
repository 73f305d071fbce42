/*
 * Gives the tests both ends of an engine run. The doubles reach two global stores through exported
 * C functions, each under its own mutex: recorded lines flow from the doubles to the tests,
 * behaviours from the tests to the doubles. EngineDriver opens sources and target with callbacks
 * that append written pieces and released handles to an EngineSink, whose lock and condition
 * variable let a test wait for them. TengineTest resets the stores before a test and checks
 * afterwards that no installed library stays mapped.
 */
#include "tests/engine/transcode/tengine_test_support.h"

#include <chrono>
#include <cstring>
#include <map>

#include "engine/catalogue/component_loader.h"
#include "engine/transcode/tengine_record.h"
#include "media/media_codes.h"
#include "platform/export.h"

namespace {

std::mutex g_linesMutex;
std::vector<orx::test::RecordedLine> g_lines;

std::mutex g_behaviourMutex;
std::map<std::string, DoubleBehaviour> g_behaviours;

}  // namespace

// Both strings are copied, so the caller's buffers may go once the call returns; neither may be
// null, since a std::string is built from each.
extern "C" ORX_EXPORT void TengineDoubleRecord(const char* who, const char* line) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.push_back({who, line});
}

// An unknown name gets a new entry. The lock covers the lookup alone, while the pointer is used
// after it; entries are therefore reset in SetUp and not erased.
extern "C" ORX_EXPORT DoubleBehaviour* TengineDoubleBehaviour(const char* who) {
  std::lock_guard<std::mutex> lock(g_behaviourMutex);
  return &g_behaviours[who];  // a map keeps its elements in place
}

namespace orx::test {

std::vector<RecordedLine> DoubleLines() {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  return g_lines;
}

std::vector<std::string> DoubleLinesOf(const std::string& who) {
  std::vector<std::string> lines;
  for (const RecordedLine& line : DoubleLines()) {
    if (line.who == who) lines.push_back(line.text);
  }
  return lines;
}

void ClearDoubleLines() {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.clear();
}

DoubleBehaviour& BehaviourOf(const std::string& who) { return *TengineDoubleBehaviour(who.c_str()); }

// Replays the pieces like writes to a file: after four bytes, a seek to 1 and two more bytes,
// bytes 1 and 2 are replaced, the length stays 4 and the next piece goes to 3.
std::vector<uint8_t> EngineSink::Stream() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<uint8_t> stream;
  size_t position = 0;
  for (const WrittenPiece& piece : pieces) {
    if (piece.flags & QVA_BUFFLAG_SEEK) {
      position = static_cast<size_t>(piece.seek);
      continue;
    }
    if ((piece.flags & QVA_BUFFLAG_FORMAT) || piece.data.empty()) continue;
    // Grows only when a piece passes the end; a gap left by a seek beyond it is filled with zeros.
    if (stream.size() < position + piece.data.size()) stream.resize(position + piece.data.size());
    std::memcpy(stream.data() + position, piece.data.data(), piece.data.size());
    position += piece.data.size();
  }
  return stream;
}

QVAStatus SinkWrite(QVAHandle, ComponentBuffer* buffer, void* writeContext, void*) {
  auto* sink = static_cast<EngineSink*>(writeContext);
  WrittenPiece piece{buffer->flags, 0, {}, buffer->timestamp};
  if (buffer->flags & QVA_BUFFLAG_SEEK) piece.seek = buffer->SeekOffset();
  if (buffer->length != 0) piece.data.assign(buffer->data, buffer->data + buffer->length);
  if (buffer->length != 0) {
    sink->lastDataNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
  }
  // An end flag on a buffer that still has data stays in the piece's flags but does not raise
  // endOfStream.
  std::lock_guard<std::mutex> lock(sink->mutex);
  sink->pieces.push_back(std::move(piece));
  // Counted with the piece in the list: a waiter that sees the end finds its piece there.
  if (buffer->length == 0 && (buffer->flags & QVA_BUFFLAG_EOS)) sink->endOfStream++;
  sink->changed.notify_all();
  return QVA_SUCCESS;
}

size_t EngineSink::PieceCount() {
  std::lock_guard<std::mutex> lock(mutex);
  return pieces.size();
}

std::vector<uint8_t> EngineSink::StreamFrom(size_t first, std::chrono::milliseconds timeout, bool* ended) {
  std::vector<uint8_t> bytes;
  const bool seen = WaitUntil(
      [&] {
        // The condition is asked again after a notification, so the bytes are collected afresh;
        // otherwise earlier pieces would be added twice. They are joined in order of arrival, with
        // no seek applied.
        bytes.clear();
        for (size_t i = first; i < pieces.size(); ++i) {
          const WrittenPiece& piece = pieces[i];
          if (piece.flags & QVA_BUFFLAG_FORMAT) continue;  // a format record, not the stream's data
          bytes.insert(bytes.end(), piece.data.begin(), piece.data.end());
          // An end marker counts only after data: with first = 5, an empty end marker at 5, data
          // at 6 and 7 and an empty end marker at 8, the result is the bytes of 6 and 7.
          if (!bytes.empty() && piece.data.empty() && (piece.flags & QVA_BUFFLAG_EOS)) return true;
        }
        return false;
      },
      timeout);
  if (ended != nullptr) *ended = seen;
  return bytes;
}

QVAStatus SinkRelease(QVAHandle, ComponentBuffer*, void* context, void* handle) {
  auto* sink = static_cast<EngineSink*>(context);
  std::lock_guard<std::mutex> lock(sink->mutex);
  sink->releasedHandles.push_back(handle);
  sink->releases++;
  sink->changed.notify_all();
  return QVA_SUCCESS;
}

// The mutex is not recursive: a condition that calls PieceCount or Stream would lock it a second
// time.
bool EngineSink::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, timeout, condition);
}

namespace {

// A video type of the given subtype and size at 29.97 frames per second.
VideoMediaType VideoType(uint32_t subtype, uint32_t width, uint32_t height) {
  VideoMediaType type{};
  type.size = sizeof type;
  type.MType = QVA_MTYPE_VIDEO;
  type.subtype = subtype;
  type.width = type.secondWidth = width;
  type.height = type.secondHeight = height;
  type.FrameRate = 29970;
  return type;
}

}  // namespace

QVATengineConfig MakeConfig(uint32_t sourceSubtype, uint32_t sourceWidth, uint32_t sourceHeight,
                            uint32_t targetWidth, uint32_t targetHeight) {
  QVATengineConfig config{};
  config.videoEnabled = 1;
  config.audioEnabled = 1;
  config.scalingMode = 1;
  config.sourceVideo = VideoType(sourceSubtype, sourceWidth, sourceHeight);
  VideoMediaType& target = config.targetVideo;
  target = VideoType(QVA_MSUBTYPE_MPV2, targetWidth, targetHeight);
  // Set after the assignment above, which replaces the whole struct and would clear them.
  target.BitrateAverage = target.BitrateMax = 6000000;
  VideoEncoderParams& p = config.encoderParams;
  p.size = sizeof p;
  p.gopLength = 15;
  p.anchorDistance = 3;
  p.averageBitRate = p.peakBitRate = 6000000;
  p.optionFlags = VEP_OPT_MULTIVENC;
  p.engineFlags = VEP_ENGINE_MULTI_INSTANCE;
  p.encoderCount = 1;
  AudioMediaType& audio = config.sourceAudio;
  audio.size = sizeof audio;
  audio.MType = QVA_MTYPE_AUDIO;
  audio.subtype = QVA_MSUBTYPE_PCM;
  audio.SamplRate = 48000;
  audio.BitsPerSample = 16;
  audio.Channels = 2;
  AudioMediaType& audioTarget = config.targetAudio;
  audioTarget.size = sizeof audioTarget;
  audioTarget.MType = QVA_MTYPE_AUDIO;
  audioTarget.subtype = QVA_MSUBTYPE_MPA2;
  audioTarget.SamplRate = 48000;
  audioTarget.Channels = 2;
  audioTarget.Bitrate = 224000;
  return config;
}

StreamMediaType MakeTarget(uint32_t majorType, uint32_t subtype) {
  StreamMediaType target{};
  target.size = sizeof target;
  target.MType = majorType;
  target.subtype = subtype;
  return target;
}

// The callbacks get the address of sink, so the driver has to stay in place while the engine
// lives. Only the status of opening the target is kept. The audio source gets no release callback,
// so releases counts video alone.
EngineDriver::EngineDriver(const QVATengineConfig& config, const StreamMediaType& target) {
  QVATengine_Create(&engine);
  QVATengine_SetConfig(engine, &config);
  if (config.videoEnabled) QVATengine_OpenVideoSource(engine, &config.sourceVideo, SinkRelease, &sink);
  if (config.audioEnabled) QVATengine_OpenAudioSource(engine, &config.sourceAudio, nullptr, &sink);
  openStatus = QVATengine_OpenTarget(engine, &target, 0, SinkWrite, &sink, nullptr, 0);
}

// Runs before the members are destroyed, so sink still exists for callbacks made during the
// release.
EngineDriver::~EngineDriver() {
  if (engine != nullptr) QVATengine_Release(engine);
}

QVAStatus EngineDriver::Run() { return QVATengine_Run(engine, 0); }

// The frame is lent, not copied here: its vector has to stay unchanged until SinkRelease has noted
// the handle, unless the delivery was refused.
QVAStatus EngineDriver::DeliverFrame(const std::vector<uint8_t>& frame, uint64_t time, void* handle,
                                     uint32_t timeoutMs) {
  ComponentBuffer buffer{};
  buffer.flags = QVA_BUFFLAG_INPLACE | QVA_BUFFLAG_EXTERNAL | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_VIDEO;
  buffer.frameworkMark = 1;
  buffer.timestamp = time;
  buffer.data = const_cast<uint8_t*>(frame.data());
  buffer.capacity = buffer.length = static_cast<uint32_t>(frame.size());
  return QVATengine_DeliverVideo(engine, &buffer, 0, handle, timeoutMs);
}

QVAStatus EngineDriver::EndVideo() {
  ComponentBuffer marker{};
  marker.flags = QVA_MARKER_EOS;
  marker.frameworkMark = 1;
  // Noted whatever the delivery returns, so that Finish sends no second marker.
  videoEnded_ = true;
  return QVATengine_DeliverVideo(engine, &marker, 0, nullptr, 10000);
}

QVAStatus EngineDriver::EndAudio() {
  ComponentBuffer marker{};
  marker.flags = QVA_MARKER_EOI;
  marker.frameworkMark = 1;
  audioEnded_ = true;
  return QVATengine_DeliverAudio(engine, &marker, 0, nullptr, 10000);
}

bool EngineDriver::WaitForSinkEnd(uint32_t timeoutMs) {
  // The counter is not reset here, so once one stream has ended this returns true at once; for a
  // later stream on the same sink use StreamFrom.
  return sink.WaitUntil([this] { return sink.endOfStream.load() != 0; }, std::chrono::milliseconds(timeoutMs));
}

QVAStatus EngineDriver::Finish() {
  QVATengine* record = TengineFromHandle(engine);
  // A path without an input gets no marker; with neither input there, the wait for the sink's end
  // is skipped.
  const bool video = record->videoInput.load() != nullptr;
  const bool audio = record->audioInput.load() != nullptr;
  if (video && !videoEnded_) EndVideo();
  if (audio && !audioEnded_) EndAudio();
  if (video || audio) WaitForSinkEnd(10000);
  QVATengine_Flush(engine, 0);
  waited = QVATengine_Wait(engine, 0, 5000);
  const QVAStatus status = QVATengine_Release(engine);
  // Keeps the destructor from releasing the engine again.
  engine = nullptr;
  return status;
}

// Walks from header to header: a picture at 0 with bytes = 200 puts the next header at 200. Stops
// at the first wrong magic or short rest and returns what came before.
std::vector<MockPicture> ParsePictures(const std::vector<uint8_t>& stream) {
  std::vector<MockPicture> pictures;
  size_t offset = 0;
  while (offset + sizeof(MockPicture) <= stream.size()) {
    MockPicture picture;
    std::memcpy(&picture, stream.data() + offset, sizeof picture);
    // A size of zero would keep the walk at the same offset for ever.
    if (picture.magic != kMockPictureMagic || picture.bytes < sizeof picture) break;
    pictures.push_back(picture);
    offset += picture.bytes;
  }
  return pictures;
}

void TengineTest::SetUp() {
  LoaderTest::SetUp();
  ClearDoubleLines();
  {
    std::lock_guard<std::mutex> lock(g_behaviourMutex);
    // Values set by one test would otherwise reach the next; a new field of DoubleBehaviour needs
    // a line here too.
    for (auto& [name, behaviour] : g_behaviours) {
      behaviour.connectOutputFails = 0;
      behaviour.inputBufferSize = 0;
      behaviour.trailer = 0;
      behaviour.stall = 0;
      std::memset(behaviour.frameDelayMs, 0, sizeof behaviour.frameDelayMs);
      behaviour.pictureBytes = 0;
      behaviour.failAtPicture = 0;
      behaviour.endDelayMs = 0;
      behaviour.openDelayMs = 0;
      behaviour.refusePushAtFrame = 0;
      behaviour.refuseStatisticsMask = 0;
    }
  }
  // Each fixture is installed under the file name given second; the paths are kept for
  // AnyFixtureMapped.
  installed_ = {Install("libtengine_mock_venc.so", "libqvavenc.so"), Install("libtengine_double_mux.so", "qvacmux.so"),
                Install("libtengine_double_aenc.so", "libqvaaenc.so"),
                Install("libtengine_double_scaler.so", "qvavscaler.so")};
}

void TengineTest::TearDown() {
  LoaderTest::TearDown();
  EXPECT_FALSE(AnyFixtureMapped());
}

bool TengineTest::AnyFixtureMapped() const {
  for (const std::string& path : installed_) {
    if (IsLibraryMapped(path)) return true;
  }
  return false;
}

}  // namespace orx::test
