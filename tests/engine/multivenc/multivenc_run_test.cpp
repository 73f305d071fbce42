// MULTIVENC running behind the transcode engine with the mock encoder: stream order across
// instances and arrival orders, batches of whole groups, GPU requests, the end of the stream,
// pictures larger than the downstream buffers, instances that take no input, and the priority
// levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <random>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/catalogue/component_calls.h"
#include "engine/graph/component_graph.h"
#include "engine/catalogue/component_loader.h"
#include "engine/multivenc/multivenc.h"
#include "engine/transcode/tengine_record.h"
#include "framework/event_manager.h"
#include "framework/qva_memory.h"
#include "media/media_codes.h"
#include "tests/support/host_log_capture.h"
#include "tests/engine/transcode/tengine_test_support.h"
#include "tests/engine/transcode/test_frames.h"
#include "tests/support/waiting.h"

namespace orx::test {
namespace {

constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 64;
constexpr uint32_t kSinkWaitMs = 20000;

uint64_t FrameTime(uint32_t id) { return uint64_t{id} * 1001 / 30; }
void* Handle(uint32_t id) { return reinterpret_cast<void*>(uintptr_t{id} + 1); }

// A video frame lent by the sender (the record points at its bytes), time-stamped.
ComponentBuffer LentVideoFrame(std::vector<uint8_t>& bytes, uint64_t timestamp) {
  ComponentBuffer buffer{};
  buffer.flags = QVA_BUFFLAG_INPLACE | QVA_BUFFLAG_EXTERNAL | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_VIDEO;
  buffer.frameworkMark = 1;
  buffer.timestamp = timestamp;
  buffer.data = bytes.data();
  buffer.capacity = buffer.length = static_cast<uint32_t>(bytes.size());
  return buffer;
}

// The order frames arrive in: time order shuffled within blocks (render threads finish out of
// order, but never further apart than the window). The first frame comes first: its time starts
// the window.
std::vector<uint32_t> ArrivalOrder(uint32_t frames, uint32_t block, uint32_t seed) {
  std::vector<uint32_t> order(frames);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(seed);
  for (uint32_t start = 1; start < frames; start += block) {
    std::shuffle(order.begin() + start, order.begin() + std::min(start + block, frames), random);
  }
  return order;
}

// The ids of the pictures in the sink's stream, in output order.
std::vector<uint32_t> PictureIds(EngineDriver& driver) {
  std::vector<uint32_t> ids;
  for (const MockPicture& picture : ParsePictures(driver.sink.Stream())) ids.push_back(picture.id);
  return ids;
}

// Frames 0 to frames - 1, in order.
std::vector<uint32_t> FrameIds(uint32_t frames) {
  std::vector<uint32_t> ids(frames);
  std::iota(ids.begin(), ids.end(), 0);
  return ids;
}

struct RunResult {
  std::vector<uint32_t> ids;          // picture ids in output order
  std::vector<void*> released;        // reference handles given back
  bool ended = false;
  QVAStatus waited = QVA_SUCCESS;     // the engine's wait after the end
};

// An elementary-stream encode of frames through the engine.
RunResult Encode(QVATengineConfig config, uint32_t subtype, uint32_t frames, const std::vector<uint32_t>& order) {
  config.sourceVideo.subtype = subtype;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  EXPECT_EQ(driver.openStatus, QVA_SUCCESS);
  EXPECT_EQ(driver.Run(), QVA_SUCCESS);
  std::vector<std::vector<uint8_t>> lent(frames);
  for (uint32_t id = 0; id < frames; ++id) lent[id] = MakeTestFrame(subtype, kWidth, kHeight, id, id);
  for (uint32_t id : order) EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
  EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
  RunResult result;
  result.ended = driver.WaitForSinkEnd(kSinkWaitMs);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  result.waited = driver.waited;
  result.ids = PictureIds(driver);
  result.released = driver.sink.releasedHandles;
  return result;
}

QVATengineConfig Config(uint32_t instances, uint32_t n, uint32_t m) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  config.encoderParams.encoderCount = instances;
  config.encoderParams.gopLength = n;
  config.encoderParams.anchorDistance = m;
  config.audioEnabled = 0;
  return config;
}

void ExpectEveryFrameReleasedOnce(const RunResult& result, uint32_t frames) {
  std::vector<void*> released = result.released;
  std::sort(released.begin(), released.end());
  std::vector<void*> handles;
  for (uint32_t id = 0; id < frames; ++id) handles.push_back(Handle(id));
  EXPECT_EQ(released, handles);
}

void ExpectEveryFrameOnceInOrder(const RunResult& result, uint32_t frames) {
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.ids, FrameIds(frames));
  ExpectEveryFrameReleasedOnce(result, frames);
}

// Batch records of the mock: "batch <instance> <batch> <frames> <how> <ids>".
struct Batch {
  uint32_t instance;
  uint32_t frames;
  std::string how;
};

std::vector<Batch> Batches() {
  std::vector<Batch> batches;
  for (const std::string& line : DoubleLinesOf("venc")) {
    unsigned instance = 0, batch = 0, frames = 0;
    char how[16] = {};
    if (std::sscanf(line.c_str(), "batch %u %u %u %15s", &instance, &batch, &frames, how) == 4) {
      batches.push_back({instance, frames, how});
    }
  }
  return batches;
}

// The instances given a batch whose first frame is frame 0: the one that starts the stream.
std::vector<unsigned> InstancesGivenFrameZero() {
  std::vector<unsigned> instances;
  for (const std::string& line : DoubleLinesOf("venc")) {
    unsigned instance = 0, batch = 0, count = 0, first = 0;
    char how[16] = {};
    if (std::sscanf(line.c_str(), "batch %u %u %u %15s %u", &instance, &batch, &count, how, &first) == 5 &&
        first == 0) {
      instances.push_back(instance);
    }
  }
  return instances;
}

class MultiVEncRun : public TengineTest {};

TEST_F(MultiVEncRun, StreamOrderForEveryInstanceCountGroupAndArrivalOrder) {
  const uint32_t counts[] = {1, 2, 4, 7};
  const std::pair<uint32_t, uint32_t> groups[] = {{15, 3}, {12, 2}, {6, 2}, {1, 1}};
  const uint32_t frames = 48;
  uint32_t seed = 1;
  for (uint32_t count : counts) {
    for (auto [n, m] : groups) {
      SCOPED_TRACE(std::to_string(count) + " instances, N=" + std::to_string(n) + " M=" + std::to_string(m));
      const RunResult result = Encode(Config(count, n, m), QVA_MSUBTYPE_YUV420, frames, ArrivalOrder(frames, 6, seed++));
      ExpectEveryFrameOnceInOrder(result, frames);
      EXPECT_FALSE(AnyFixtureMapped());
    }
  }
}

// The host lends at most 30 frames. A frame that every other lent frame overtook (29 later
// frames arrived first, as when one render thread is held off its processor) still takes its
// place: the window once released the earliest of the 29 waiting ahead of it, and the late frame
// came out after its successors. A frame that never comes (one the plug-in did not deliver)
// holds nobody up for long: the frames after it leave in order once all 30 lent ones wait.
TEST_F(MultiVEncRun, AFrameOvertakenByEveryOtherLentFrameKeepsItsPlace) {
  const uint32_t frames = 60;
  const uint32_t late = 10;
  std::vector<uint32_t> order;
  for (uint32_t id = 0; id < frames; ++id) {
    if (id != late) order.push_back(id);
    if (id == late + 29) order.push_back(late);
  }
  for (uint32_t count : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(count) + " instances");
    ExpectEveryFrameOnceInOrder(Encode(Config(count, 6, 2), QVA_MSUBTYPE_YUV420, frames, order), frames);
  }

  std::vector<uint32_t> missing = order;
  missing.erase(std::find(missing.begin(), missing.end(), late));
  const RunResult result = Encode(Config(2, 6, 2), QVA_MSUBTYPE_YUV420, frames, missing);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.ids, missing);
  std::vector<void*> released = result.released;
  std::sort(released.begin(), released.end());
  std::vector<void*> handles;
  for (uint32_t id : missing) handles.push_back(Handle(id));
  EXPECT_EQ(released, handles);
}

TEST_F(MultiVEncRun, AnInstanceFailingMidStreamFailsTheEngineWait) {
  // The instance that gets the 20th picture fails: its stream ends like a finished one, so only
  // the error can tell the engine's caller that pictures are missing. The rest of the frames are
  // still taken and given back, and the stream still ends.
  const uint32_t frames = 48;
  for (uint32_t count : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(count) + " instances");
    BehaviourOf("venc").failAtPicture = 20;
    const RunResult result = Encode(Config(count, 6, 2), QVA_MSUBTYPE_YUV420, frames, ArrivalOrder(frames, 3, count));
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.waited, QVA_ERR_WRITE);
    EXPECT_LT(result.ids.size(), frames);
    ExpectEveryFrameReleasedOnce(result, frames);
  }
  // Without a failure the wait answers success.
  BehaviourOf("venc").failAtPicture = 0;
  EXPECT_EQ(Encode(Config(2, 6, 2), QVA_MSUBTYPE_YUV420, 12, ArrivalOrder(12, 1, 1)).waited, QVA_SUCCESS);
}

TEST_F(MultiVEncRun, ConvertedInputsKeepTheirIds) {
  for (uint32_t subtype : {QVA_MSUBTYPE_BGRA, QVA_MSUBTYPE_YUV444I, QVA_MSUBTYPE_VUYA_FLOAT, QVA_MSUBTYPE_YUV422I}) {
    SCOPED_TRACE(subtype);
    ExpectEveryFrameOnceInOrder(Encode(Config(2, 6, 2), subtype, 24, ArrivalOrder(24, 4, subtype)), 24);
  }
}

TEST_F(MultiVEncRun, BatchesAreWholeGroups) {
  // One instance, N = 15, M = 3: 13 frames, then 15 at a time; no end marker between batches.
  ExpectEveryFrameOnceInOrder(Encode(Config(1, 15, 3), QVA_MSUBTYPE_YUV420, 58, ArrivalOrder(58, 1, 0)), 58);
  std::vector<uint32_t> sizes;
  for (const Batch& b : Batches()) sizes.push_back(b.frames);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{13, 15, 15, 15}));
  // Four instances, N = 6, M = 2: two groups of 5 + 6 frames, each batch ending with a flush.
  ClearDoubleLines();
  ExpectEveryFrameOnceInOrder(Encode(Config(4, 6, 2), QVA_MSUBTYPE_YUV420, 66, ArrivalOrder(66, 1, 0)), 66);
  const std::vector<Batch> batches = Batches();
  ASSERT_EQ(batches.size(), 6u);
  for (size_t i = 0; i < batches.size(); ++i) {
    EXPECT_EQ(batches[i].frames, 11u) << i;
    EXPECT_EQ(batches[i].how, "flush") << i;
  }
}

TEST_F(MultiVEncRun, EndOfStreamClosesTheOpenBatchesAndCollectsInOrder) {
  HostLogCapture log;
  // Four instances of 11-frame batches; 17 frames leave one batch closed and one still open.
  ExpectEveryFrameOnceInOrder(Encode(Config(4, 6, 2), QVA_MSUBTYPE_YUV420, 17, ArrivalOrder(17, 1, 0)), 17);
  // The instances record their batches as they finish them: taken in instance order.
  std::vector<Batch> batches = Batches();
  std::sort(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) { return a.instance < b.instance; });
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].frames, 11u);
  EXPECT_EQ(batches[0].how, "flush");
  EXPECT_EQ(batches[1].frames, 6u);
  EXPECT_EQ(batches[1].how, "close");  // the end-of-input marker 0x4004
  EXPECT_NE(log.Text().find("TEngine(end)\n"), std::string::npos);
  EXPECT_NE(log.Text().find("TEngine(end): el="), std::string::npos);
}

// The host switches its pixel format in the middle of the export: the source is opened again
// with the new layout, and the engine sends MULTIVENC the new format in line with the frames.
// The encoded stream goes on: every frame comes out once, in order, and the sink sees exactly
// one end of stream, after the last picture (an end in the middle made a program stream's
// multiplexer end its output there and drop the rest). The output format keeps describing the
// stream the encoders began: the new record (with another aspect ratio here) was written over it
// from the input thread while the collecting thread read it.
TEST_F(MultiVEncRun, ASourceFormatSwitchMidStreamKeepsOneStream) {
  for (uint32_t instances : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(instances) + " instances");
    const uint32_t frames = 40;
    const uint32_t switchAt = 17;
    QVATengineConfig config = Config(instances, 6, 2);
    config.sourceVideo.subtype = QVA_MSUBTYPE_YUV444I;
    const std::pair<uint32_t, uint32_t> firstPar{config.sourceVideo.PARh, config.sourceVideo.PARv};
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    std::vector<std::vector<uint8_t>> lent(frames);
    for (uint32_t id = 0; id < frames; ++id) {
      const uint32_t subtype = id < switchAt ? QVA_MSUBTYPE_YUV444I : QVA_MSUBTYPE_BGRA;
      lent[id] = MakeTestFrame(subtype, kWidth, kHeight, id, id);
    }
    for (uint32_t id = 0; id < frames; ++id) {
      if (id == switchAt) {
        // One instance has written pictures by now: its format is MULTIVENC's output format.
        if (instances == 1) {
          ASSERT_TRUE(driver.sink.WaitUntil([&] { return !driver.sink.pieces.empty(); }, kPatience));
        }
        config.sourceVideo.subtype = QVA_MSUBTYPE_BGRA;
        config.sourceVideo.PARh = config.sourceVideo.PARh + 7;
        config.sourceVideo.PARv = config.sourceVideo.PARv + 5;
        ASSERT_EQ(QVATengine_OpenVideoSource(driver.engine, &config.sourceVideo, SinkRelease, &driver.sink),
                  QVA_SUCCESS);
      }
      EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
    }
    EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
    RunResult result;
    result.ended = driver.WaitForSinkEnd(kSinkWaitMs);
    std::vector<WrittenPiece> pieces;
    {
      std::lock_guard<std::mutex> lock(driver.sink.mutex);
      pieces = driver.sink.pieces;
    }
    // The encoders went on with the stream they began: the output format still describes it.
    ComponentInstance* multivenc = nullptr;
    QVAgraph_FindComp(TengineFromHandle(driver.engine)->targetGraph, &multivenc, "vtarget", nullptr);
    ASSERT_NE(multivenc, nullptr);
    VideoMediaType output{};
    output.size = sizeof output;
    ASSERT_EQ(comp::GetFormat(multivenc, 1, 0, &output), QVA_SUCCESS);
    EXPECT_EQ(output.PARh, firstPar.first);
    EXPECT_EQ(output.PARv, firstPar.second);
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
    result.ids = PictureIds(driver);
    result.released = driver.sink.releasedHandles;
    ExpectEveryFrameOnceInOrder(result, frames);
    EXPECT_EQ(driver.sink.endOfStream.load(), 1u);
    ASSERT_FALSE(pieces.empty());
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_FALSE(pieces[i].data.empty() && (pieces[i].flags & QVA_BUFFLAG_EOS)) << "end of stream at piece " << i;
    }
    EXPECT_TRUE(pieces.back().data.empty() && (pieces.back().flags & QVA_BUFFLAG_EOS));
  }
}

// What each instance received as its parameter block: "params <instance> engine=0x..." lines.
std::vector<std::string> ParamLines() {
  std::vector<std::string> lines;
  for (const std::string& line : DoubleLinesOf("venc")) {
    if (line.rfind("params ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

uint32_t InstancesWithGpu() {
  uint32_t count = 0;
  for (const std::string& line : ParamLines()) {
    const size_t at = line.find("engine=0x");
    if (at != std::string::npos && (std::stoul(line.substr(at + 9), nullptr, 16) & VEP_ENGINE_GPU)) ++count;
  }
  return count;
}

TEST_F(MultiVEncRun, GpuRequestsFollowTheMask) {
  struct Row {
    uint32_t engineFlags;
    uint32_t count;
    uint32_t mask;
    uint32_t outputSubtype;
    uint32_t gpuInstances;
  };
  const Row rows[] = {{0xA00, 4, 0x3, QVA_MSUBTYPE_MPV2, 2},
                      {0xA00, 3, 0x3, QVA_MSUBTYPE_VC1, 0},
                      {0xA00, 7, 0x3, QVA_MSUBTYPE_MPV2, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    ClearDoubleLines();
    QVATengineConfig config = Config(row.count, 6, 2);
    config.encoderParams.engineFlags = row.engineFlags;
    config.encoderParams.gpuMask = row.mask;
    config.targetVideo.subtype = row.outputSubtype;
    ExpectEveryFrameOnceInOrder(Encode(config, QVA_MSUBTYPE_YUV420, 12, ArrivalOrder(12, 1, 0)), 12);
    // The parameter block goes to every instance once at begin.
    EXPECT_EQ(ParamLines().size(), row.count);
    EXPECT_EQ(InstancesWithGpu(), row.gpuInstances);
  }
}

// Every instance but the one that takes the first batch codes pictures that continue a stream
// another instance starts: its parameter block carries VEP_OPT_CONTINUES_STREAM, so that its
// rate control does not spend a stream's start-up buffer above the rate once more. A GPU
// instance waits a level below the others unless the choice is round robin. When several run,
// every instance's block carries VEP_OPT_JOINED_STREAM (its groups end where the next batch's
// instance starts its buffer).
TEST_F(MultiVEncRun, OnlyTheInstanceOfTheFirstBatchStartsTheStream) {
  struct Row {
    uint32_t count;
    uint32_t engineFlags;
    uint32_t gpuMask;
    uint32_t options;
  };
  const Row rows[] = {{4, 0x800, 0, 0}, {3, 0xA00, 0x1, 0}, {3, 0xA00, 0x1, VEP_OPT_ROUND_ROBIN}, {1, 0x800, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " instances, GPU mask " + std::to_string(row.gpuMask) +
                 ", options " + std::to_string(row.options));
    ClearDoubleLines();
    QVATengineConfig config = Config(row.count, 6, 2);
    config.encoderParams.engineFlags = row.engineFlags;
    config.encoderParams.gpuMask = row.gpuMask;
    config.encoderParams.optionFlags |= row.options;
    ExpectEveryFrameOnceInOrder(Encode(config, QVA_MSUBTYPE_YUV420, 22, ArrivalOrder(22, 1, 0)), 22);
    std::vector<unsigned> starting;
    for (const std::string& line : ParamLines()) {
      unsigned index = 0, options = 0;
      const size_t at = line.find("options=0x");
      ASSERT_EQ(std::sscanf(line.c_str(), "params %u", &index), 1) << line;
      ASSERT_NE(at, std::string::npos) << line;
      options = static_cast<unsigned>(std::stoul(line.substr(at + 10), nullptr, 16));
      if ((options & VEP_OPT_CONTINUES_STREAM) == 0) starting.push_back(index);
      // Several instances join their batches into one stream; one instance codes it alone.
      EXPECT_EQ((options & VEP_OPT_JOINED_STREAM) != 0, row.count > 1) << line;
    }
    EXPECT_EQ(ParamLines().size(), row.count);
    ASSERT_EQ(starting.size(), 1u);
    const std::vector<unsigned> given = InstancesGivenFrameZero();
    EXPECT_FALSE(given.empty());
    for (const unsigned instance : given) EXPECT_EQ(instance, starting[0]);
  }
}

TEST_F(MultiVEncRun, AcceleratorFlagGivesOneInstanceAndFortyAreClampedToSixteen) {
  QVATengineConfig config = Config(4, 6, 2);
  config.encoderParams.engineFlags = 0x900;
  ExpectEveryFrameOnceInOrder(Encode(config, QVA_MSUBTYPE_YUV420, 12, ArrivalOrder(12, 1, 0)), 12);
  ASSERT_EQ(ParamLines().size(), 1u);
  EXPECT_NE(ParamLines()[0].find("engine=0x800 count=0"), std::string::npos);

  ClearDoubleLines();
  HostLogCapture log;
  ExpectEveryFrameOnceInOrder(Encode(Config(40, 1, 1), QVA_MSUBTYPE_YUV420, 40, ArrivalOrder(40, 1, 0)), 40);
  EXPECT_EQ(ParamLines().size(), 16u);
  EXPECT_NE(log.Text().find("VEncoderBegin: 40 encoders asked, 16 slots used"), std::string::npos);
}

TEST_F(MultiVEncRun, RoundRobinAndFrameCopiesKeepTheOrder) {
  QVATengineConfig robin = Config(4, 6, 2);
  robin.encoderParams.optionFlags |= VEP_OPT_ROUND_ROBIN;
  ExpectEveryFrameOnceInOrder(Encode(robin, QVA_MSUBTYPE_YUV420, 40, ArrivalOrder(40, 5, 3)), 40);
  QVATengineConfig copies = Config(3, 12, 2);
  copies.encoderParams.optionFlags |= VEP_OPT_FRAME_COPIES;
  copies.encoderParams.frameCopy = 1;
  ExpectEveryFrameOnceInOrder(Encode(copies, QVA_MSUBTYPE_VUYA_FLOAT, 30, ArrivalOrder(30, 5, 4)), 30);
}

TEST_F(MultiVEncRun, SlowInstancesDoNotChangeTheOrder) {
  // Instance 1 is slow: the batch of instance 2 finishes first but leaves after instance 1's.
  BehaviourOf("venc").frameDelayMs[1] = 15;
  ExpectEveryFrameOnceInOrder(Encode(Config(3, 6, 2), QVA_MSUBTYPE_YUV420, 40, ArrivalOrder(40, 3, 9)), 40);
}

// The engine's statistics answer counts the pictures MULTIVENC's instances coded. A batch not yet
// whole is coded as its frames come, but nothing of it is collected or written until it is: the
// count shows that work, where the frames taken and the output stand still (the export's finish
// tells such an encoder from a stopped one by it). At the end it holds every picture once.
TEST_F(MultiVEncRun, TheStatisticsCountThePicturesTheInstancesCodeBeforeAnyIsWritten) {
  // A picture takes 2 ms, so that each one's progress report (at most one a millisecond) goes out.
  BehaviourOf("venc").frameDelayMs[0] = BehaviourOf("venc").frameDelayMs[1] = 2;
  // Two instances of 11-frame batches (N = 6, M = 2): the first 8 frames leave a batch open.
  constexpr uint32_t kOpen = 8;
  constexpr uint32_t kFrames = 30;
  EngineDriver driver(Config(2, 6, 2), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  auto encoded = [&] {
    TengineStatistics statistics{};
    EXPECT_EQ(QVATengine_GetStatistics(driver.engine, &statistics), QVA_SUCCESS);
    return statistics.encodedPictures;
  };
  EXPECT_EQ(encoded(), 0u);
  std::vector<std::vector<uint8_t>> lent(kFrames);
  for (uint32_t id = 0; id < kFrames; ++id) lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
  for (uint32_t id = 0; id < kOpen; ++id) EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
  EXPECT_TRUE(PollUntil([&] { return encoded() == kOpen; })) << encoded();
  EXPECT_TRUE(ParsePictures(driver.sink.Stream()).empty());
  for (uint32_t id = kOpen; id < kFrames; ++id) {
    EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
  }
  EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
  ASSERT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
  EXPECT_EQ(encoded(), kFrames);
  EXPECT_EQ(ParsePictures(driver.sink.Stream()).size(), kFrames);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

// Instances that take longer to code the pictures they hold back at a batch's end (5.5 s) than
// the flush waits for a pull (2 s) or for a preprocessing worker that hands on no frame (5 s):
// a GPU motion search of HD pictures on a busy machine. The flush still collects every
// instance to its end, and the worker, waiting for a batch to finish before it deals that
// instance its next one, still hands on every frame: none is lost, the stream ends.
TEST_F(MultiVEncRun, InstancesSlowAtTheEndOfTheirBatchesLoseNoPicture) {
  BehaviourOf("venc").endDelayMs = 5500;
  BehaviourOf("venc").frameDelayMs[0] = BehaviourOf("venc").frameDelayMs[1] = 300;
  for (uint32_t instances : {1u, 2u}) {
    SCOPED_TRACE(instances);
    ExpectEveryFrameOnceInOrder(Encode(Config(instances, 6, 3), QVA_MSUBTYPE_YUV420, 20, ArrivalOrder(20, 1, 0)), 20);
  }
}

// An instance whose encoder takes longer to open on its first picture (2.5 s) than MULTIVENC
// waits for a free input buffer without progress (2 s): the first open of an H.264 encoder on a
// loaded machine. One instance's queue fills behind that picture, so the next frame waits for a
// buffer. It is not taken for a hung instance, since it has coded nothing yet: no frame is lost.
// (The frames were dropped and the run failed. A hung instance is
// FramesAnInstanceCannotTakeAreReportedAndDropped's.)
TEST_F(MultiVEncRun, AnInstanceSlowToOpenItsEncoderLosesNoFrame) {
  BehaviourOf("venc").openDelayMs = 2500;
  const RunResult result = Encode(Config(1, 6, 2), QVA_MSUBTYPE_YUV420, 30, ArrivalOrder(30, 1, 0));
  ExpectEveryFrameOnceInOrder(result, 30);
  EXPECT_EQ(result.waited, QVA_SUCCESS);
}

// Frames handed over in the input queue's own memory (a scaler before the encoder writes its
// output there, not lent by reference) and completed out of order: each waits in the reorder
// window for the frames before it while the queue's slot it came in takes later frames. Every
// picture still shows its own frame (the window kept only a pointer into the slot).
TEST_F(MultiVEncRun, FramesInTheQueuesOwnMemoryKeepTheirPictures) {
  constexpr uint32_t kSmallWidth = 64, kSmallHeight = 16;  // a frame fits one 2048-byte slot
  constexpr uint32_t kFrames = 90;
  BehaviourOf("venc").frameDelayMs[0] = 5;
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kSmallWidth, kSmallHeight, kSmallWidth, kSmallHeight);
  config.encoderParams.encoderCount = 1;
  config.encoderParams.gopLength = 6;
  config.encoderParams.anchorDistance = 2;
  config.audioEnabled = 0;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  for (uint32_t id : ArrivalOrder(kFrames, 30, 7)) {
    std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kSmallWidth, kSmallHeight, id, id);
    ComponentBuffer buffer{};
    buffer.flags = QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_VIDEO;  // copied into the queue, not lent
    buffer.frameworkMark = 1;
    buffer.timestamp = FrameTime(id);
    buffer.data = frame.data();
    buffer.capacity = buffer.length = static_cast<uint32_t>(frame.size());
    ASSERT_EQ(QVATengine_DeliverVideo(driver.engine, &buffer, 0, nullptr, QVA_INFINITE), QVA_SUCCESS);
  }
  ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
  EXPECT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  EXPECT_EQ(PictureIds(driver), FrameIds(kFrames));
}

// In lent mode MULTIVENC's input slots hold the records of lent frames (2048 bytes). A copied frame
// larger than a slot was split over several slots, each piece then taken for a frame too short to
// code: the delivery answered 0 and only the engine's wait told of the loss. It is refused at the
// delivery now, nothing of it queued, and the stream goes on with the frames that follow.
TEST_F(MultiVEncRun, ACopiedFrameNoInputSlotHoldsIsRefusedAtTheDelivery) {
  const uint32_t frames = 12;
  const uint32_t copied = 5;
  for (uint32_t timeoutMs : {QVA_INFINITE, 100u}) {
    SCOPED_TRACE(timeoutMs == QVA_INFINITE ? "without a time-out" : "with a time-out");
    EngineDriver driver(Config(1, 6, 2), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    std::vector<std::vector<uint8_t>> lent(frames);
    std::vector<uint32_t> expected;
    for (uint32_t id = 0; id < frames; ++id) {
      lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
      if (id != copied) {
        EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
        expected.push_back(id);
        continue;
      }
      ComponentBuffer buffer{};
      buffer.flags = QVA_BUFFLAG_EXTERNAL | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_VIDEO;  // copied, 9216 bytes
      buffer.frameworkMark = 1;
      buffer.timestamp = FrameTime(id);
      buffer.data = lent[id].data();
      buffer.capacity = buffer.length = static_cast<uint32_t>(lent[id].size());
      EXPECT_EQ(QVATengine_DeliverVideo(driver.engine, &buffer, 0, nullptr, timeoutMs), QVA_ERR_TOOSMALL);
    }
    EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
    EXPECT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
    const std::vector<uint32_t> ids = PictureIds(driver);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(driver.sink.releasedHandles.size(), frames - 1);  // the refused frame stays its sender's
    EXPECT_EQ(driver.waited, QVA_SUCCESS);
  }
}

// Each instance's rate control goes on from one of its batches to the next, so the stream
// depends on which batches each instance codes: they go to the instances in turn, however the
// instances' speeds let a pick collect several finished batches ahead. Here instance 1 is slow:
// when batch 4 starts, batches 1 to 3 are all finished and collected at once, which leaves
// instances 0 (batch 3) and 2 (batch 2) idle for batch 5; it goes to instance 2, whose last
// batch is the older one (the first idle instance in slot order took it before).
TEST_F(MultiVEncRun, BatchesGoToTheInstancesInTurnWhateverTheirSpeeds) {
  BehaviourOf("venc").frameDelayMs[1] = 30;
  QVATengineConfig config = Config(3, 6, 2);  // batches of 5 + 6 frames
  config.sourceVideo.subtype = QVA_MSUBTYPE_YUV420;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const uint32_t frames = 66;
  std::vector<std::vector<uint8_t>> lent(frames);
  for (uint32_t id = 0; id < frames; ++id) lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
  auto deliver = [&](uint32_t from, uint32_t to) {
    for (uint32_t id = from; id < to; ++id) {
      EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
    }
  };
  deliver(0, 33);  // batches 0 to 2
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  deliver(33, 44);  // batch 3, while instance 1 still codes batch 1
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  deliver(44, frames);  // batches 4 and 5
  EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
  EXPECT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  EXPECT_EQ(PictureIds(driver), FrameIds(frames));
  // The instances record their batches as they finish them: "batch <instance> <batch> <frames>
  // <how> <ids>"; the first id places each batch in the stream.
  std::map<uint32_t, uint32_t> instanceByFirstId;
  for (const std::string& line : DoubleLinesOf("venc")) {
    unsigned instance = 0, batch = 0, count = 0, first = 0;
    char how[16] = {};
    if (std::sscanf(line.c_str(), "batch %u %u %u %15s %u", &instance, &batch, &count, how, &first) == 5) {
      instanceByFirstId[first] = instance;
    }
  }
  ASSERT_EQ(instanceByFirstId.size(), 6u);
  uint32_t index = 0;
  for (const auto& [first, instance] : instanceByFirstId) {
    EXPECT_EQ(first, 11 * index) << "batch " << index;
    EXPECT_EQ(instance, index % 3) << "batch " << index;
    ++index;
  }
}

TEST_F(MultiVEncRun, PicturesLargerThanTheDownstreamBuffersAreSplit) {
  BehaviourOf("mux").inputBufferSize = 1000;
  BehaviourOf("venc").pictureBytes = 2500;
  QVATengineConfig config = Config(2, 6, 2);
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const uint32_t frames = 12;
  std::vector<std::vector<uint8_t>> lent(frames);
  for (uint32_t id = 0; id < frames; ++id) {
    lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
    ASSERT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
  }
  driver.EndVideo();
  EXPECT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  const std::vector<MockPicture> pictures = ParsePictures(driver.sink.Stream());
  ASSERT_EQ(pictures.size(), frames);
  for (uint32_t id = 0; id < frames; ++id) EXPECT_EQ(pictures[id].id, id);
  // Pieces no longer than the double's buffers (1000 bytes, 1008 in the queue's 16-byte slots):
  // the first stamped with the time, then two more.
  uint32_t stamped = 0;
  uint32_t pieces = 0;
  for (const std::string& line : DoubleLinesOf("mux")) {
    unsigned flags = 0, length = 0;
    if (std::sscanf(line.c_str(), "In 0 0x%X %u", &flags, &length) != 2 || length == 0) continue;
    if (flags & QVA_BUFFLAG_FORMAT) continue;
    EXPECT_LE(length, 1008u);
    ++pieces;
    if (flags & QVA_BUFFLAG_TIMESTAMP) ++stamped;
  }
  EXPECT_EQ(stamped, frames);
  EXPECT_EQ(pieces, frames * 3);
}

TEST_F(MultiVEncRun, FramesAnInstanceCannotTakeAreReportedAndDropped) {
  // The instance codes its first picture (its encoder opened), then takes no more input: its
  // queue fills, and no picture is coded while every further frame waits for a buffer.
  QVATengineConfig config = Config(1, 15, 3);
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  auto encoded = [&] {
    TengineStatistics statistics{};
    EXPECT_EQ(QVATengine_GetStatistics(driver.engine, &statistics), QVA_SUCCESS);
    return statistics.encodedPictures;
  };
  const uint32_t frames = 60;  // twice the host's 30 frames in flight
  std::vector<std::vector<uint8_t>> lent(frames);
  for (uint32_t id = 0; id < frames; ++id) {
    lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
    ASSERT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
    if (id == 0) {
      ASSERT_TRUE(PollUntil([&] { return encoded() == 1; }));
      BehaviourOf("venc").stall = 1;
    }
  }
  // Every frame comes back, also those that found no buffer.
  driver.sink.WaitUntil([&] { return driver.sink.releases.load() >= frames; }, std::chrono::milliseconds(kSinkWaitMs));
  EXPECT_EQ(driver.sink.releases.load(), frames);
  ComponentInstance* vtarget = TengineFromHandle(driver.engine)->videoInput.load();
  EXPECT_GT(MultiVEncStateOf(vtarget)->framesDropped.load(), 0u);
  // Once the instance takes frames again, every later frame reaches it: a frame that found no
  // buffer does not leave the instance counted as stalled for good. (Frames that come before it
  // takes one are dropped at once, not waited for again.)
  ComponentInstance* encoder = MultiVEncStateOf(vtarget)->slots[0].instance;
  auto slotsInUse = [&] {
    PinBufferConfig config{};
    config.pinIndex = 0;
    EXPECT_EQ(comp::GetParam(encoder, QVA_PARAM_BUFFERS, &config, sizeof config), QVA_SUCCESS);
    return config.slotsInUse;
  };
  const uint32_t fullQueue = slotsInUse();
  BehaviourOf("venc").stall = 0;
  ASSERT_TRUE(PollUntil([&] { return slotsInUse() < fullQueue; }));
  const uint32_t later = 30;
  lent.resize(frames + later);
  for (uint32_t id = frames; id < frames + later; ++id) {
    lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
    ASSERT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
  }
  driver.EndVideo();
  EXPECT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
  const uint32_t dropped = MultiVEncStateOf(vtarget)->framesDropped.load();
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  EXPECT_EQ(driver.sink.releases.load(), frames + later);
  // The stream lacks the dropped frames: the engine's wait does not answer success.
  EXPECT_EQ(driver.waited, QVA_ERR_OPEN);
  // Every frame is in the stream, once and in order, or counted as dropped.
  const std::vector<uint32_t> ids = PictureIds(driver);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()) && std::adjacent_find(ids.begin(), ids.end()) == ids.end());
  for (uint32_t id = frames; id < frames + later; ++id) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << "frame " << id << " after the stall";
  }
  EXPECT_EQ(ids.size() + dropped, frames + later);
}

// A converted frame its instance refuses at the input pin is lost to the stream, as a frame no
// buffer could be had for: the loss is reported and the engine's wait answers it, while the
// frames around it are coded and every frame goes back to its sender. (The refusal went unseen:
// the export answered success with a frame missing.)
TEST_F(MultiVEncRun, AFrameItsInstanceRefusesIsReportedLost) {
  struct Row {
    const char* name;
    uint32_t instances;
    uint32_t optionFlags;
  };
  const Row rows[] = {
      {.name = "one instance, lent by reference", .instances = 1, .optionFlags = VEP_OPT_MULTIVENC},
      {.name = "four instances, lent by reference", .instances = 4, .optionFlags = VEP_OPT_MULTIVENC},
      {.name = "two instances, converted at once", .instances = 2, .optionFlags = 0},
  };
  const uint32_t frames = 24;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BehaviourOf("venc").refusePushAtFrame = 10;
    QVATengineConfig config = Config(row.instances, 6, 2);
    config.encoderParams.optionFlags = row.optionFlags;
    const RunResult result = Encode(config, QVA_MSUBTYPE_YUV420, frames, ArrivalOrder(frames, 1, 0));
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.waited, QVA_ERR_WRONGSTATE);
    EXPECT_EQ(result.ids.size(), frames - 1);
    EXPECT_TRUE(std::is_sorted(result.ids.begin(), result.ids.end()));
    ExpectEveryFrameReleasedOnce(result, frames);
  }
}

// A frame shorter than its format's frame size cannot be coded: it is given back, the stream
// goes on without it, and the engine's wait answers the loss (QVA_ERR_TOOSMALL), by reference
// (converted on the preprocessing worker) and converted on MULTIVENC's own worker alike.
TEST_F(MultiVEncRun, AFrameTooShortIsGivenBackAndFailsTheEngineWait) {
  struct Row {
    const char* name;
    uint32_t optionFlags;
  };
  const Row rows[] = {
      {.name = "lent by reference", .optionFlags = VEP_OPT_MULTIVENC},
      {.name = "converted at once", .optionFlags = 0},
  };
  const uint32_t frames = 12;
  const uint32_t shortFrame = 5;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QVATengineConfig config = Config(1, 6, 2);
    config.encoderParams.optionFlags = row.optionFlags;
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    std::vector<std::vector<uint8_t>> lent(frames);
    for (uint32_t id = 0; id < frames; ++id) {
      lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
      if (id == shortFrame) lent[id].resize(lent[id].size() / 2);
      EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
    }
    EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
    EXPECT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
    const std::vector<uint32_t> ids = PictureIds(driver);
    std::vector<uint32_t> expected;
    for (uint32_t id = 0; id < frames; ++id)
      if (id != shortFrame) expected.push_back(id);
    EXPECT_EQ(ids, expected);
    RunResult released;
    released.released = driver.sink.releasedHandles;
    ExpectEveryFrameReleasedOnce(released, frames);
    EXPECT_EQ(driver.waited, QVA_ERR_TOOSMALL);
  }
}

TEST_F(MultiVEncRun, FramesStillQueuedAtAReleaseComeBack) {
  // The instance takes no input, so the frames back up to MULTIVENC's own input queue, which
  // refuses a frame once it is full; the engine is released with them still queued.
  BehaviourOf("venc").stall = 1;
  EngineDriver driver(Config(1, 15, 3), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const uint32_t limit = 200;
  std::vector<std::vector<uint8_t>> lent(limit);
  uint32_t taken = 0;
  for (; taken < limit; ++taken) {
    lent[taken] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, taken, taken);
    ComponentBuffer buffer = LentVideoFrame(lent[taken], FrameTime(taken));
    if (QVATengine_DeliverVideo(driver.engine, &buffer, 0, Handle(taken), 0) != QVA_SUCCESS) break;
  }
  ASSERT_LT(taken, limit);  // the queue filled
  EXPECT_EQ(QVATengine_Release(driver.engine), QVA_SUCCESS);
  driver.engine = nullptr;
  std::vector<void*> released = driver.sink.releasedHandles;
  // Every frame taken came back exactly once.
  for (uint32_t id = 0; id < taken; ++id) {
    EXPECT_EQ(std::count(released.begin(), released.end(), Handle(id)), 1) << "frame " << id << " of " << taken;
  }
  EXPECT_EQ(released.size(), taken);
  BehaviourOf("venc").stall = 0;
}

// A flush that comes while frames still arrive (the plug-in's finish gives up on an output
// that wrote nothing for its wait, a slow encode of HD pictures) closes the open batches, and
// frames dealt meanwhile open a batch on another instance. The flush closes and collects that
// batch too; it used to wait for it to end, which nothing could bring about: the end of the
// stream waits for the lock the flush holds, so the export hung.
TEST_F(MultiVEncRun, ABatchDealtDuringAFlushIsClosedAndCollected) {
  BehaviourOf("venc").stall = 1;
  EngineDriver driver(Config(2, 6, 1), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  MultiVEncState* state = MultiVEncStateOf(TengineFromHandle(driver.engine)->videoInput.load());
  const uint32_t frames = 6;
  std::vector<std::vector<uint8_t>> lent(frames);
  for (uint32_t id = 0; id < frames; ++id) lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
  auto deliver = [&](uint32_t from, uint32_t to) {
    for (uint32_t id = from; id < to; ++id) EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
    // A frame comes back once converted into its instance's queue.
    EXPECT_TRUE(driver.sink.WaitUntil([&] { return driver.sink.releases.load() >= to; }, std::chrono::milliseconds(kSinkWaitMs)));
  };
  deliver(0, 3);  // the first half of instance 0's batch
  CountingEvent flushed;
  std::thread flusher([&] {
    QVATengine_Flush(driver.engine, 0);
    flushed.Raise();
  });
  EXPECT_TRUE(PollUntil([&] { return state->slots[0].state.load() == ESTATE_CLOSED; }));
  deliver(3, 6);  // dealt to instance 1 after the flush closed instance 0's batch
  BehaviourOf("venc").stall = 0;
  const bool returned = flushed.WaitFor();
  EXPECT_TRUE(returned) << "the flush did not return";
  if (!returned) state->aborting = true;  // frees the flush, so that the test can end
  flusher.join();
  if (!returned) return;
  EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
  EXPECT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  const std::vector<uint32_t> ids = PictureIds(driver);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

// A flush in the middle of a group closes the batch there. The instance's next batch starts
// with a new first group, so the dealing counts that group from its first frame: the batches
// after the flush are whole groups again (5 + 6 frames for N = 6, M = 2), not cut short by the
// frames the closed group had.
TEST_F(MultiVEncRun, BatchesAfterAFlushMidGroupAreWholeGroups) {
  EngineDriver driver(Config(2, 6, 2), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const uint32_t frames = 25;
  std::vector<std::vector<uint8_t>> lent(frames);
  for (uint32_t id = 0; id < frames; ++id) lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
  auto deliver = [&](uint32_t from, uint32_t to) {
    for (uint32_t id = from; id < to; ++id) EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
    EXPECT_TRUE(driver.sink.WaitUntil([&] { return driver.sink.releases.load() >= to; }, std::chrono::milliseconds(kSinkWaitMs)));
  };
  deliver(0, 3);  // three frames into instance 0's first group
  EXPECT_EQ(QVATengine_Flush(driver.engine, 0), QVA_SUCCESS);
  deliver(3, frames);  // two whole batches: instance 1's first, then instance 0's second
  EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
  EXPECT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  EXPECT_EQ(PictureIds(driver), FrameIds(frames));
  std::vector<std::pair<uint32_t, uint32_t>> batches;  // (instance, frames) in the order they finished
  for (const Batch& b : Batches()) batches.emplace_back(b.instance, b.frames);
  std::sort(batches.begin(), batches.end());
  EXPECT_EQ(batches, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {0, 11}, {1, 11}}));
}

// The instances code the frame size the stream began with. Frames of another size that a record
// in the middle of the stream announces cannot be read at it: they are given back and reported
// (the engine's wait fails), never coded as wrong pictures, and a record of the stream's own size
// lets the frames after it be coded again.
TEST_F(MultiVEncRun, FramesOfAnotherSizeMidStreamAreReportedNotCoded) {
  struct Row {
    const char* name;
    uint32_t subtype;
    uint32_t width;
    uint32_t height;
  };
  const Row rows[] = {
      {"larger", QVA_MSUBTYPE_BGRA, kWidth + 32, kHeight + 16},
      {"wider only", QVA_MSUBTYPE_YUV444I, kWidth + 16, kHeight},
      {"smaller", QVA_MSUBTYPE_BGRA, kWidth - 32, kHeight - 16},
  };
  const uint32_t frames = 40;
  const uint32_t switchAt = 17;
  const uint32_t backAt = 29;
  for (const Row& row : rows) {
    for (uint32_t instances : {1u, 3u}) {
      SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(instances) + " instances");
      QVATengineConfig config = Config(instances, 6, 2);
      EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
      ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
      ASSERT_EQ(driver.Run(), QVA_SUCCESS);
      std::vector<std::vector<uint8_t>> lent(frames);
      for (uint32_t id = 0; id < frames; ++id) {
        lent[id] = id >= switchAt && id < backAt ? MakeTestFrame(row.subtype, row.width, row.height, id, id)
                                                 : MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
      }
      std::vector<uint32_t> coded;
      for (uint32_t id = 0; id < frames; ++id) {
        if (id == switchAt || id == backAt) {
          VideoMediaType source = config.sourceVideo;
          if (id == switchAt) {
            source.subtype = row.subtype;
            source.width = source.secondWidth = row.width;
            source.height = source.secondHeight = row.height;
          }
          ASSERT_EQ(QVATengine_OpenVideoSource(driver.engine, &source, SinkRelease, &driver.sink), QVA_SUCCESS);
        }
        EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
        if (id < switchAt || id >= backAt) coded.push_back(id);
      }
      EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
      RunResult result;
      result.ended = driver.WaitForSinkEnd(kSinkWaitMs);
      EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
      EXPECT_TRUE(result.ended);
      EXPECT_NE(driver.waited, QVA_SUCCESS);
      result.ids = PictureIds(driver);
      EXPECT_EQ(result.ids, coded);
      result.released = driver.sink.releasedHandles;
      ExpectEveryFrameReleasedOnce(result, frames);
    }
  }
}

// Streams shorter than a batch and streams whose first arrival is not their earliest frame: every
// frame comes out once, in time order, and each lent frame goes back.
TEST_F(MultiVEncRun, ShortStreamsAndALateEarliestFrameComeOutWholeInOrder) {
  struct Row {
    const char* name;
    std::vector<uint32_t> order;
  };
  const Row rows[] = {
      {"one frame", {0}},
      {"two frames", {0, 1}},
      {"the second first", {1, 0}},
      {"the fourth first", {3, 0, 1, 2, 4, 5, 6, 7}},
      {"a partial last batch", {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Row& row : rows) {
    for (uint32_t count : {1u, 3u}) {
      SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(count) + " instances");
      const auto frames = static_cast<uint32_t>(row.order.size());
      ExpectEveryFrameOnceInOrder(Encode(Config(count, 6, 2), QVA_MSUBTYPE_YUV420, frames, row.order), frames);
    }
  }
}

void KeepError(ComponentInstance*, QVAStatus status, uint32_t, void* user) {
  static_cast<std::atomic<QVAStatus>*>(user)->store(status);
}

// A downstream peer that only notes the end of stream.
struct EndWatcher {
  ComponentBuffer buffer{};
  uint8_t bytes[4096] = {};
  CountingEvent ended;
};
QVAStatus WatcherGet(void* context, ComponentBuffer** out) {
  auto* watcher = static_cast<EndWatcher*>(context);
  watcher->buffer = ComponentBuffer{};
  watcher->buffer.data = watcher->bytes;
  watcher->buffer.capacity = sizeof watcher->bytes;
  *out = &watcher->buffer;
  return QVA_SUCCESS;
}
QVAStatus WatcherDeliver(void* context, ComponentBuffer* buffer) {
  if (buffer->flags & QVA_BUFFLAG_EOS) static_cast<EndWatcher*>(context)->ended.Raise();
  return QVA_SUCCESS;
}

void CountReleases(ComponentInstance*, ComponentBuffer* buffer, uint32_t, void* user) {
  if (buffer != nullptr && buffer->length != 0) static_cast<std::atomic<uint32_t>*>(user)->fetch_add(1);
}

// A statistics request to MULTIVENC is one request to every instance, each answering in its own
// block: a request that resets the counts resets them in every instance, not in the first alone.
TEST_F(MultiVEncRun, AStatisticsRequestReachesEveryInstanceAsTheCallerMadeIt) {
  QVATengineConfig config = Config(2, 6, 2);  // batches of 11 frames, dealt to the two in turn
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(QVATengine_Control(driver.engine, QVA_TCONTROL_STATS_START, nullptr), QVA_SUCCESS);
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const uint32_t frames = 22;
  std::vector<std::vector<uint8_t>> lent(frames);
  for (uint32_t id = 0; id < frames; ++id) {
    lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
    ASSERT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
  }
  ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
  ASSERT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
  // The frames each instance processed, by a request with that control word.
  const auto ask = [&](uint32_t control) {
    CompStatistics blocks[2] = {};
    blocks[0].size = sizeof blocks;
    blocks[0].stateBits = control;
    EXPECT_EQ(QVATengine_Control(driver.engine, QVA_TCONTROL_STATS_GET, blocks), QVA_SUCCESS);
    return std::vector<uint32_t>{blocks[0].framesProcessed, blocks[1].framesProcessed};
  };
  EXPECT_EQ(ask(0), (std::vector<uint32_t>{11, 11}));
  EXPECT_EQ(ask(QVA_STATS_CONTROL_RESET), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

// A statistics request answers an instance's refusal, whichever instance refused: the answer
// was the last instance's alone, so a refusal by an earlier one (its block left as the request)
// was answered as success.
TEST_F(MultiVEncRun, AStatisticsRequestAnswersAnyInstancesRefusal) {
  struct Row {
    uint32_t refused;  // bit by creation order
    QVAStatus answer;
  };
  const Row rows[] = {{0, QVA_SUCCESS}, {0x1, QVA_ERR_UNSUPPORTED}, {0x2, QVA_ERR_UNSUPPORTED}};
  for (const Row& row : rows) {
    SCOPED_TRACE("refused " + std::to_string(row.refused));
    BehaviourOf("venc").refuseStatisticsMask = row.refused;
    EngineDriver driver(Config(2, 6, 2), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 0, 0);
    ASSERT_EQ(driver.DeliverFrame(frame, FrameTime(0), Handle(0)), QVA_SUCCESS);  // both instances begin
    ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
    ASSERT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
    CompStatistics blocks[2] = {};
    blocks[0].size = sizeof blocks;
    EXPECT_EQ(QVATengine_Control(driver.engine, QVA_TCONTROL_STATS_GET, blocks), row.answer);
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  }
}

// MULTIVENC's own trace manager "teng_be" lives until its release, whatever manager a later log
// set-up offers: a caller that reads the set-up (which lists "teng_be") and gives it back with
// another level must not leave MULTIVENC tracing into a destroyed manager.
TEST_F(MultiVEncRun, ItsTraceManagerOutlivesEveryLogSetUp) {
  QVAHandle engine = nullptr;
  ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);  // registers MULTIVENC
  ComponentInstance* multivenc = CompCreateByName("MULTIVENC", 0, 0);
  ASSERT_NE(multivenc, nullptr);
  LogSetup setup{};
  setup.level = 1;
  setup.flags = QVA_LOGFLAG_KEEP_MANAGER;
  ASSERT_EQ(comp::SetParam(multivenc, QVA_PARAM_LOG, &setup, sizeof setup), QVA_SUCCESS);
  LogSetup read{};
  read.flags = QVA_LOGFLAG_KEEP_MANAGER;
  ASSERT_EQ(comp::GetParam(multivenc, QVA_PARAM_LOG, &read, sizeof read), QVA_SUCCESS);
  ASSERT_GE(read.managerCount, 1u);
  EventManager* own = read.managers[0];
  ASSERT_STREQ(EventManager_GetName(own), "teng_be");
  // Read, changed and given back; then another manager offered.
  read.level = 2;
  ASSERT_EQ(comp::SetParam(multivenc, QVA_PARAM_LOG, &read, sizeof read), QVA_SUCCESS);
  ASSERT_EQ(QVACheckMem(own), QVA_MEM_LIVE);
  EventManager* shared = EventManager_Create(100, "shared");
  ASSERT_NE(shared, nullptr);
  LogSetup offered = setup;
  offered.managerCount = 1;
  offered.managers[0] = shared;
  ASSERT_EQ(comp::SetParam(multivenc, QVA_PARAM_LOG, &offered, sizeof offered), QVA_SUCCESS);
  ASSERT_EQ(QVACheckMem(own), QVA_MEM_LIVE);
  // The shared manager now takes MULTIVENC's lines; its own is released with it.
  EventStats before{};
  EventManager_GetSummary(shared, &before);
  ASSERT_EQ(comp::SetParam(multivenc, QVA_PARAM_LOG, &offered, sizeof offered), QVA_SUCCESS);
  EventStats after{};
  EventManager_GetSummary(shared, &after);
  EXPECT_GT(after.eventCount, before.eventCount);
  EXPECT_EQ(CompUnload(multivenc), QVA_SUCCESS);
  EXPECT_NE(QVACheckMem(own), QVA_MEM_LIVE);
  EventManager_Destroy(shared);
  EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
}

// Pushes the source's video format record, as the engine does before a stream's first frame.
QVAStatus PushVideoFormat(ComponentInstance* multivenc, VideoMediaType format) {
  ComponentBuffer record{};
  record.flags = QVA_FORMATRECORD_VIDEO;
  record.frameworkMark = 1;
  record.data = reinterpret_cast<uint8_t*>(&format);
  record.capacity = record.length = sizeof format;
  return comp::PushInput(multivenc, 0, &record, QVA_INFINITE);
}

TEST_F(MultiVEncRun, NoInstanceAtBeginStopsTheWorkerWithAnError) {
  // Ended before it began, MULTIVENC has no instance left when it is started again: the first
  // frame's begin finds none, so the worker stops with 33, the error is reported, the stream
  // ends downstream and the frame goes back to its sender by the end.
  QVAHandle engine = nullptr;
  ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);  // registers MULTIVENC
  ComponentInstance* multivenc = CompCreateByName("MULTIVENC", 0, 0);
  ASSERT_NE(multivenc, nullptr);
  QVATengineConfig config = Config(1, 6, 2);
  std::atomic<QVAStatus> error{QVA_SUCCESS};
  std::atomic<uint32_t> released{0};
  multivenc->methods.QVAComp_SetErrorCallback(multivenc, KeepError, &error);
  comp::SetPinCallback(multivenc, 0, 0, CountReleases, &released);
  EndWatcher watcher;
  comp::ConnectOutput(multivenc, 0, WatcherGet, WatcherDeliver, &watcher);
  comp::SetParam(multivenc, QVA_PARAM_VIDEOENCODER, &config.encoderParams, sizeof config.encoderParams);
  comp::SetFormat(multivenc, 1, 0, &config.targetVideo);
  ASSERT_EQ(comp::Start(multivenc), QVA_SUCCESS);
  comp::SendCommand(multivenc, CMD_PLAY);
  ASSERT_EQ(comp::End(multivenc), QVA_SUCCESS);
  ASSERT_EQ(comp::Start(multivenc), QVA_SUCCESS);
  comp::SendCommand(multivenc, CMD_PLAY);

  ASSERT_EQ(PushVideoFormat(multivenc, config.sourceVideo), QVA_SUCCESS);
  std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 1, 1);
  ComponentBuffer lent = LentVideoFrame(frame, 0);
  ASSERT_EQ(comp::PushInput(multivenc, 0, &lent, QVA_INFINITE), QVA_SUCCESS);

  EXPECT_TRUE(watcher.ended.WaitFor(1, std::chrono::milliseconds(kSinkWaitMs)));
  EXPECT_EQ(error.load(), QVA_ERR_NOCOMPONENT);
  // The worker leaves right after it sent the end of stream.
  EXPECT_TRUE(PollUntil([multivenc] { return !MultiVEnc_InstanceAlive(multivenc); },
                        std::chrono::milliseconds(kSinkWaitMs)));
  comp::End(multivenc);
  EXPECT_EQ(released.load(), 1u);  // still queued behind the format when the worker stopped
  CompUnload(multivenc);
  QVATengine_Release(engine);
}

// A downstream peer that answers one request for an empty buffer as its script says (no buffer
// with an error, or a buffer without room) and lends its own buffer otherwise.
struct ScriptedDownstream {
  uint32_t faultAt = 0;                    // the request (counted from 1) that is answered by the fault
  QVAStatus fault = QVA_SUCCESS;           // the error answered; success: a buffer without room
  uint32_t requests = 0;
  ComponentBuffer lent{};
  uint8_t bytes[4096] = {};
  ComponentBuffer roomless{};
  uint32_t pictures = 0;                   // pieces with bytes that arrived
  bool roomlessBack = false;               // the buffer without room came back
  CountingEvent ended;
};
QVAStatus ScriptedGet(void* context, ComponentBuffer** out) {
  auto* downstream = static_cast<ScriptedDownstream*>(context);
  if (++downstream->requests == downstream->faultAt) {
    if (downstream->fault != QVA_SUCCESS) return downstream->fault;
    downstream->roomless = ComponentBuffer{};
    *out = &downstream->roomless;
    return QVA_SUCCESS;
  }
  downstream->lent = ComponentBuffer{};
  downstream->lent.data = downstream->bytes;
  downstream->lent.capacity = sizeof downstream->bytes;
  *out = &downstream->lent;
  return QVA_SUCCESS;
}
QVAStatus ScriptedDeliver(void* context, ComponentBuffer* buffer) {
  auto* downstream = static_cast<ScriptedDownstream*>(context);
  if (buffer == &downstream->roomless) downstream->roomlessBack = true;
  if (buffer->length != 0 && !(buffer->flags & QVA_BUFFLAG_FORMAT)) ++downstream->pictures;
  if (buffer->flags & QVA_BUFFLAG_EOS) downstream->ended.Raise();
  return QVA_SUCCESS;
}

// A coded picture the downstream gives no buffer for, or only one without room, is lost to the
// stream: the loss is counted and reported as MULTIVENC's error (a downstream that stopped is
// counted alone), a buffer without room goes back to the downstream, and the pictures around it
// and the end of stream still arrive.
TEST_F(MultiVEncRun, APictureTheDownstreamGivesNoRoomForIsReportedAndItsBufferGivenBack) {
  struct Row {
    const char* name;
    QVAStatus fault;
    QVAStatus reported;
  };
  const Row rows[] = {{"no buffer", QVA_ERR_NOBUFFERS, QVA_ERR_NOBUFFERS},
                      {"a closed queue", QVA_ERR_NOTOPEN, QVA_ERR_NOTOPEN},
                      {"a stopped downstream", QVA_ERR_STOPPED, QVA_SUCCESS},
                      {"no room", QVA_SUCCESS, QVA_ERR_TOOSMALL}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QVAHandle engine = nullptr;
    ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);  // registers MULTIVENC
    ComponentInstance* multivenc = CompCreateByName("MULTIVENC", 0, 0);
    ASSERT_NE(multivenc, nullptr);
    QVATengineConfig config = Config(1, 6, 2);
    std::atomic<QVAStatus> error{QVA_SUCCESS};
    multivenc->methods.QVAComp_SetErrorCallback(multivenc, KeepError, &error);
    ScriptedDownstream downstream;
    downstream.faultAt = 2;  // the second picture
    downstream.fault = row.fault;
    comp::ConnectOutput(multivenc, 0, ScriptedGet, ScriptedDeliver, &downstream);
    comp::SetParam(multivenc, QVA_PARAM_VIDEOENCODER, &config.encoderParams, sizeof config.encoderParams);
    comp::SetFormat(multivenc, 1, 0, &config.targetVideo);
    ASSERT_EQ(comp::Start(multivenc), QVA_SUCCESS);
    comp::SendCommand(multivenc, CMD_PLAY);

    ASSERT_EQ(PushVideoFormat(multivenc, config.sourceVideo), QVA_SUCCESS);
    const uint32_t frames = 4;
    std::vector<std::vector<uint8_t>> lent(frames);
    for (uint32_t id = 0; id < frames; ++id) {
      lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
      ComponentBuffer frame = LentVideoFrame(lent[id], FrameTime(id));
      ASSERT_EQ(comp::PushInput(multivenc, 0, &frame, QVA_INFINITE), QVA_SUCCESS);
    }
    ComponentBuffer end{};
    end.flags = QVA_MARKER_EOS;
    end.frameworkMark = 1;
    ASSERT_EQ(comp::PushInput(multivenc, 0, &end, QVA_INFINITE), QVA_SUCCESS);

    EXPECT_TRUE(downstream.ended.WaitFor(1, std::chrono::milliseconds(kSinkWaitMs)));
    EXPECT_EQ(downstream.pictures, frames - 1);
    EXPECT_EQ(MultiVEncStateOf(multivenc)->piecesLost.load(), 1u);
    EXPECT_EQ(error.load(), row.reported);
    EXPECT_EQ(downstream.roomlessBack, row.fault == QVA_SUCCESS);
    comp::End(multivenc);
    CompUnload(multivenc);
    QVATengine_Release(engine);
  }
}

// A MULTIVENC state with hand-set measurements, to drive the priority levels directly.
struct RebalanceBed {
  RebalanceBed() : state(new MultiVEncState()) {
    for (uint32_t i = 0; i < kMultiVEncSlots; ++i) {
      state->slots[i].owner = state.get();
      state->slots[i].index = i;
    }
  }
  void Slot(uint32_t i, bool gpu, uint32_t level, uint32_t best, uint64_t shortest) {
    EncoderSlot& slot = state->slots[i];
    slot.instance = reinterpret_cast<ComponentInstance*>(&fakeInstance);
    slot.running = 1;
    slot.gpu = gpu;
    slot.level = level;
    slot.bestRate = best;
    slot.shortestDuration = shortest;
  }
  uint32_t Level(uint32_t i) const { return state->slots[i].level.load(); }
  std::unique_ptr<MultiVEncState> state;
  int fakeInstance = 0;
};

TEST(MultiVEncRebalance, MixedGpuAndCpuSlots) {
  {
    // A GPU slot twice as fast as the CPU slots: the CPU slots move behind it.
    RebalanceBed bed;
    bed.Slot(0, true, 1, 600, 400);
    bed.Slot(1, false, 0, 300, 800);
    bed.Slot(2, false, 0, 300, 800);
    MultiVEnc_Rebalance(bed.state.get());
    EXPECT_EQ(bed.Level(0), 0u);
    EXPECT_EQ(bed.Level(1), 1u);
    EXPECT_EQ(bed.Level(2), 1u);
    EXPECT_EQ(bed.state->activeInstances.load(), 3u);
  }
  {
    // A GPU slot slower than the CPU slots on its shortest batch is excluded.
    RebalanceBed bed;
    bed.Slot(0, true, 1, 100, 3000);
    bed.Slot(1, false, 0, 400, 700);
    MultiVEnc_Rebalance(bed.state.get());
    EXPECT_EQ(bed.Level(0), kLevelExcluded);
    EXPECT_EQ(bed.Level(1), 0u);
    EXPECT_EQ(bed.state->activeInstances.load(), 1u);
  }
  {
    // Equal CPU slots stay together at level 0.
    RebalanceBed bed;
    bed.Slot(0, false, 0, 300, 500);
    bed.Slot(1, false, 0, 310, 490);
    MultiVEnc_Rebalance(bed.state.get());
    EXPECT_EQ(bed.Level(0), 0u);
    EXPECT_EQ(bed.Level(1), 0u);
  }
  {
    // CPU slots alone are not ranked by what a busy machine made of their batches: one
    // measured twice as fast keeps the others beside it, so batches go to them in turn.
    RebalanceBed bed;
    bed.Slot(0, false, 0, 600, 400);
    bed.Slot(1, false, 0, 300, 800);
    bed.Slot(2, false, 0, 250, 900);
    MultiVEnc_Rebalance(bed.state.get());
    EXPECT_EQ(bed.Level(0), 0u);
    EXPECT_EQ(bed.Level(1), 0u);
    EXPECT_EQ(bed.Level(2), 0u);
    EXPECT_EQ(bed.state->activeInstances.load(), 3u);
  }
}

// Instances whose start fails (the first of three, a later one, or all of them). Those left take
// every frame and the stream comes out whole and in order, and the instance that codes the first
// batch starts the stream (when the instance meant to start it failed, the one that took its place
// had been told it continues a stream); with none left every frame is lost, which the engine's
// wait answers as a failure, and each frame still goes back to its sender.
TEST_F(MultiVEncRun, InstancesThatFailToStartLoseNoFrameOrFailTheRun) {
  struct Row {
    uint32_t instances;
    uint32_t refused;  // bit by creation order
  };
  const Row rows[] = {{3, 0x1}, {3, 0x2}, {3, 0x7}, {1, 0x1}};
  constexpr uint32_t kFrames = 24;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.instances) + " instances, refused " + std::to_string(row.refused));
    ClearDoubleLines();
    BehaviourOf("venc").refuseStartMask = row.refused;
    const RunResult result =
        Encode(Config(row.instances, 6, 2), QVA_MSUBTYPE_YUV420, kFrames, ArrivalOrder(kFrames, 1, 0));
    const bool noneLeft = row.refused == (1u << row.instances) - 1;
    if (noneLeft) {
      EXPECT_TRUE(result.ended);
      EXPECT_TRUE(result.ids.empty());
      EXPECT_NE(result.waited, QVA_SUCCESS);
      ExpectEveryFrameReleasedOnce(result, kFrames);
    } else {
      ExpectEveryFrameOnceInOrder(result, kFrames);
      EXPECT_EQ(result.waited, QVA_SUCCESS);
      // The parameter block the instance of the first batch holds last.
      std::map<unsigned, unsigned> options;
      for (const std::string& line : ParamLines()) {
        unsigned index = 0;
        const size_t at = line.find("options=0x");
        ASSERT_EQ(std::sscanf(line.c_str(), "params %u", &index), 1) << line;
        ASSERT_NE(at, std::string::npos) << line;
        options[index] = static_cast<unsigned>(std::stoul(line.substr(at + 10), nullptr, 16));
      }
      const std::vector<unsigned> given = InstancesGivenFrameZero();
      EXPECT_FALSE(given.empty());
      for (const unsigned instance : given) {
        EXPECT_EQ(options[instance] & VEP_OPT_CONTINUES_STREAM, 0u) << "instance " << instance;
      }
    }
  }
  BehaviourOf("venc").refuseStartMask = 0;
}

// Instances that code a picture in well under a millisecond, as small pictures are: their
// progress reports (at most one a millisecond) tell only some of the pictures, and a batch's last
// pictures none. The statistics still count every picture once by the end of the stream (they
// fell 5 to 20 % short, for one instance as for several).
TEST_F(MultiVEncRun, TheStatisticsCountEveryPictureOfInstancesFasterThanTheirReports) {
  struct Row {
    uint32_t instances;
    uint32_t n;
    uint32_t m;
  };
  const Row rows[] = {{1, 15, 3}, {2, 6, 2}, {4, 6, 2}};
  constexpr uint32_t kFrames = 200;
  std::vector<std::vector<uint8_t>> lent(kFrames);
  for (uint32_t id = 0; id < kFrames; ++id) lent[id] = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.instances) + " instances, N=" + std::to_string(row.n));
    EngineDriver driver(Config(row.instances, row.n, row.m), MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    for (uint32_t id = 0; id < kFrames; ++id) {
      EXPECT_EQ(driver.DeliverFrame(lent[id], FrameTime(id), Handle(id)), QVA_SUCCESS);
    }
    EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
    ASSERT_TRUE(driver.WaitForSinkEnd(kSinkWaitMs));
    TengineStatistics statistics{};
    EXPECT_EQ(QVATengine_GetStatistics(driver.engine, &statistics), QVA_SUCCESS);
    EXPECT_EQ(statistics.encodedPictures, kFrames);
    EXPECT_EQ(ParsePictures(driver.sink.Stream()).size(), kFrames);
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  }
}

}  // namespace
}  // namespace orx::test

