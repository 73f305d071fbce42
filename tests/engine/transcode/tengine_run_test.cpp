// Running the transcode engine on the doubles: what the components receive, the order of start
// and play, the delivery rules, the release callback, the sink, Control, the watchdog and the
// tear-down.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "engine/catalogue/component_calls.h"
#include "engine/graph/component_graph.h"
#include "engine/multivenc/multivenc.h"
#include "engine/transcode/tengine_record.h"
#include "media/media_codes.h"
#include "tests/support/host_log_capture.h"
#include "tests/support/test_paths.h"
#include "tests/support/waiting.h"
#include "tests/engine/transcode/tengine_test_support.h"
#include "tests/engine/transcode/test_frames.h"

namespace orx::test {
namespace {

constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 64;

size_t IndexOf(const std::vector<RecordedLine>& lines, const std::string& who, const std::string& text,
               size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].who == who && lines[i].text == text) return i;
  }
  return lines.size();
}

size_t Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

// Video only, the library encoder being the video input itself (no MULTIVENC before it): stalled,
// it takes nothing and its queue fills.
QVATengineConfig EncoderAsVideoInputConfig() {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  config.audioEnabled = 0;
  config.encoderParams.engineFlags = 0;
  config.encoderParams.optionFlags = 0;
  return config;
}

// Video only through MULTIVENC with two instances, each coding groups of 6 pictures (anchor
// distance 2): batches small enough for a short test.
QVATengineConfig TwoInstanceConfig(uint32_t sourceSubtype) {
  QVATengineConfig config = MakeConfig(sourceSubtype, kWidth, kHeight, kWidth, kHeight);
  config.audioEnabled = 0;
  config.encoderParams.encoderCount = 2;
  config.encoderParams.gopLength = 6;
  config.encoderParams.anchorDistance = 2;
  return config;
}

// A frame the engine copies into its input's slots.
ComponentBuffer CopiedFrame(const std::vector<uint8_t>& frame) {
  ComponentBuffer copied{};
  copied.flags = QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_VIDEO;
  copied.frameworkMark = 1;
  copied.data = const_cast<uint8_t*>(frame.data());
  copied.capacity = copied.length = static_cast<uint32_t>(frame.size());
  return copied;
}

// Threads of this process by their ids (the entries of /proc/self/task).
std::set<long> TaskIds() {
  std::set<long> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(std::stol(entry.path().filename().string()));
  }
  return ids;
}

// User and system clock ticks a thread of this process has used (fields 14 and 15 of its stat
// line, counted after the closing parenthesis of its name); 0 once it is gone.
uint64_t ThreadCpuTicks(long id) {
  std::ifstream file("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return 0;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  uint64_t ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stoull(field);
  }
  return ticks;
}

class TengineRun : public TengineTest {};

TEST_F(TengineRun, ComponentsLearnTheirFormatsAndStartDownstreamFirst) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_BGRA, kWidth, kHeight, kWidth, kHeight);
  config.statsLevel = 1;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const std::vector<RecordedLine> lines = DoubleLines();
  const std::vector<std::string> mux = DoubleLinesOf("mux");
  const std::vector<std::string> aenc = DoubleLinesOf("aenc");
  // The parameter block reaches the multiplexer and, through MULTIVENC, the encoder.
  EXPECT_GE(Count(mux, "SetParam VIDEOENCODER 212"), 1u);
  const std::vector<std::string> venc = DoubleLinesOf("venc");
  EXPECT_EQ(std::count_if(venc.begin(), venc.end(), [](const std::string& l) { return l.rfind("params 0 ", 0) == 0; }),
            1);
  EXPECT_GE(Count(mux, "SetFormat 1 0 0x80005/0x0"), 1u);
  EXPECT_EQ(Count(aenc, "SetFormat 0 0 0x20000/0x400"), 1u);
  EXPECT_EQ(Count(aenc, "Push 0 0x240004 136"), 1u);
  // Statistics level 1: the log set-up to every component.
  EXPECT_EQ(Count(mux, "SetParam LOG level=1"), 2u);  // the multiplexer is on both paths
  EXPECT_EQ(Count(aenc, "SetParam LOG level=1"), 1u);
  EXPECT_GE(Count(venc, "log 0 level=1"), 1u);
  // Start and play: the multiplexer (downstream) before the audio encoder, once per path.
  EXPECT_EQ(Count(mux, "Start"), 2u);
  EXPECT_LT(IndexOf(lines, "mux", "Start"), IndexOf(lines, "aenc", "Start"));
  const size_t firstPlay = IndexOf(lines, "mux", "Command 0x1 0x40000000");
  EXPECT_LT(firstPlay, IndexOf(lines, "aenc", "Command 0x1 0x40000000"));
  EXPECT_LT(IndexOf(lines, "aenc", "Start"), firstPlay);
  // MULTIVENC began from the format-change buffer.
  ComponentInstance* vtarget = TengineFromHandle(driver.engine)->videoInput.load();
  EXPECT_EQ(MultiVEncStateOf(vtarget)->begun.load(), 1u);
  EXPECT_EQ(MultiVEncStateOf(vtarget)->inputFormat.subtype, QVA_MSUBTYPE_BGRA);
  EXPECT_EQ(driver.Run(), QVA_SUCCESS);  // a second Run does nothing
  EXPECT_EQ(Count(DoubleLinesOf("mux"), "Start"), 2u);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  EXPECT_EQ(Count(DoubleLinesOf("mux"), "End"), 2u);
  EXPECT_FALSE(AnyFixtureMapped());
}

TEST_F(TengineRun, FormatChangesReachTheScalerAndTheEncoder) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_BGRA, 1920, 1080, kWidth, kHeight);
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const std::vector<std::string> scaler = DoubleLinesOf("vscaler");
  EXPECT_EQ(Count(scaler, "SetFormat 1 0 0x40000/0x80002 96x64 96x64"), 1u);
  EXPECT_EQ(Count(scaler, "Push 0 0x140004 156"), 1u);
  EXPECT_EQ(Count(scaler, "SetPinCallback 0 0"), 1u);
  ComponentInstance* vencoder = nullptr;
  QVAgraph_FindComp(TengineFromHandle(driver.engine)->targetGraph, &vencoder, "vencoder", nullptr);
  ASSERT_NE(vencoder, nullptr);
  EXPECT_EQ(MultiVEncStateOf(vencoder)->inputFormat.subtype, QVA_MSUBTYPE_YUV420);
  EXPECT_EQ(MultiVEncStateOf(vencoder)->inputFormat.secondWidth, kWidth);
  EXPECT_EQ(MultiVEncStateOf(vencoder)->begun.load(), 1u);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

TEST_F(TengineRun, DeliveryRulesAndTheReleaseCallback) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ComponentBuffer audio{};
  audio.flags = QVA_BUFFLAG_AUDIO;
  EXPECT_EQ(QVATengine_DeliverAudio(driver.engine, &audio, 0, nullptr, 0), QVA_ERR_UNSUPPORTED);  // before Run
  EXPECT_EQ(QVATengine_Wait(driver.engine, 0, 10), QVA_SUCCESS);                                // not running
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  // A video frame lent with handle H comes back with H.
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 7, 1);
  void* const handle = reinterpret_cast<void*>(0x1234567890ull);
  ASSERT_EQ(driver.DeliverFrame(frame, 0, handle), QVA_SUCCESS);
  // Audio: taken until its end marker, then refused with 18 until a buffer reopens it.
  std::vector<uint8_t> pcm(4096, 0);
  audio.data = pcm.data();
  audio.capacity = audio.length = 4096;
  EXPECT_EQ(QVATengine_DeliverAudio(driver.engine, &audio, 0, nullptr, QVA_INFINITE), QVA_SUCCESS);
  EXPECT_EQ(driver.EndAudio(), QVA_SUCCESS);
  EXPECT_EQ(QVATengine_DeliverAudio(driver.engine, &audio, 0, nullptr, QVA_INFINITE), QVA_ERR_ENDOFSTREAM);
  EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
  EXPECT_TRUE(driver.WaitForSinkEnd(10000));
  {
    std::lock_guard<std::mutex> lock(driver.sink.mutex);
    ASSERT_EQ(driver.sink.releasedHandles.size(), 1u);
    EXPECT_EQ(driver.sink.releasedHandles[0], handle);
  }
  // After the end of the whole graph the wait answers at once.
  EXPECT_EQ(QVATengine_Wait(driver.engine, 0, 5000), QVA_SUCCESS);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

TEST_F(TengineRun, EveryLentRecordComesBackAlsoOneWithoutAPictureToCode) {
  // Records lent with a handle that hold no picture to code: the encoder takes them, and each
  // handle comes back like a coded frame's, or the sender's slot is never freed.
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  config.audioEnabled = 0;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 3, 1);
  const struct {
    const char* name;
    bool hasData;
    uint32_t length;
    uint32_t extraFlags;
    QVAStatus answer;  // a refused record stays its sender's
  } rows[] = {
      {.name = "a frame", .hasData = true, .length = static_cast<uint32_t>(frame.size()), .extraFlags = 0,
       .answer = QVA_SUCCESS},
      {.name = "no bytes", .hasData = true, .length = 0, .extraFlags = 0, .answer = QVA_SUCCESS},
      {.name = "no data", .hasData = false, .length = static_cast<uint32_t>(frame.size()), .extraFlags = 0,
       .answer = QVA_ERR_BADARG},
      {.name = "a frame that ends the input", .hasData = true, .length = static_cast<uint32_t>(frame.size()),
       .extraFlags = QVA_BUFFLAG_EOI, .answer = QVA_SUCCESS},
  };
  std::vector<void*> lent;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    ComponentBuffer buffer{};
    buffer.flags = QVA_BUFFLAG_INPLACE | QVA_BUFFLAG_EXTERNAL | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_VIDEO |
                   rows[i].extraFlags;
    buffer.frameworkMark = 1;
    buffer.timestamp = i * 1001 / 30;
    buffer.data = rows[i].hasData ? const_cast<uint8_t*>(frame.data()) : nullptr;
    buffer.capacity = buffer.length = rows[i].length;
    void* const handle = reinterpret_cast<void*>(uintptr_t{0x100} + i);
    ASSERT_EQ(QVATengine_DeliverVideo(driver.engine, &buffer, 0, handle, QVA_INFINITE), rows[i].answer);
    if (rows[i].answer == QVA_SUCCESS) lent.push_back(handle);
  }
  EXPECT_TRUE(driver.WaitForSinkEnd(10000));
  EXPECT_TRUE(driver.sink.WaitUntil([&] { return driver.sink.releases.load() >= lent.size(); },
                                    std::chrono::milliseconds(10000)));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  std::vector<void*> released = driver.sink.releasedHandles;
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, lent);
}

TEST_F(TengineRun, VideoAfterItsEndIsRefusedLikeAudio) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  config.audioEnabled = 0;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 5, 5);
  ASSERT_EQ(driver.DeliverFrame(frame, 0, nullptr), QVA_SUCCESS);
  ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
  ASSERT_TRUE(driver.WaitForSinkEnd(10000));
  // More frames than the input queue holds: none is taken (taken, it would never be coded, and
  // a full queue would keep a delivery without a time-out waiting for ever).
  ComponentBuffer late{};
  late.flags = QVA_BUFFLAG_INPLACE | QVA_BUFFLAG_EXTERNAL | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_VIDEO;
  late.frameworkMark = 1;
  late.data = const_cast<uint8_t*>(frame.data());
  late.capacity = late.length = static_cast<uint32_t>(frame.size());
  for (uint32_t n = 0; n < 64; ++n) {
    ASSERT_EQ(QVATengine_DeliverVideo(driver.engine, &late, 0, nullptr, 0), QVA_ERR_ENDOFSTREAM) << "frame " << n;
  }
  EXPECT_EQ(driver.EndVideo(), QVA_ERR_ENDOFSTREAM);
  EXPECT_EQ(ParsePictures(driver.sink.Stream()).size(), 1u);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

TEST_F(TengineRun, AnEndMarkerTheInputDidNotTakeCanBeDeliveredAgain) {
  const QVATengineConfig config = EncoderAsVideoInputConfig();
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  BehaviourOf("venc").stall = 1;
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 1, 1);
  ComponentBuffer copied = CopiedFrame(frame);
  uint32_t taken = 0;
  while (QVATengine_DeliverVideo(driver.engine, &copied, 0, nullptr, 0) == QVA_SUCCESS && taken < 1000) ++taken;
  ASSERT_LT(taken, 1000u) << "the stalled input never filled";
  // The end marker finds the queue full: refused, so it has not ended the input.
  ComponentBuffer marker{};
  marker.flags = QVA_MARKER_EOS;
  marker.frameworkMark = 1;
  ASSERT_NE(QVATengine_DeliverVideo(driver.engine, &marker, 0, nullptr, 0), QVA_SUCCESS);
  BehaviourOf("venc").stall = 0;
  // Delivered again, it is taken and the stream ends with every frame taken.
  EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
  EXPECT_TRUE(driver.WaitForSinkEnd(10000));
  EXPECT_EQ(ParsePictures(driver.sink.Stream()).size(), taken);
}

// A buffer that reopens an ended input (a format change, a batch start, a resume) reopens it only
// once the input took it. One refused by a full queue left the input open: the frames sent after
// it went on into the ended stream (taken, never coded; into a full queue without a time-out,
// waiting for ever).
TEST_F(TengineRun, AReopeningBufferTheInputDidNotTakeLeavesItEnded) {
  const QVATengineConfig config = EncoderAsVideoInputConfig();
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 1, 1);
  ComponentBuffer copied = CopiedFrame(frame);
  ASSERT_EQ(QVATengine_DeliverVideo(driver.engine, &copied, 0, nullptr, QVA_INFINITE), QVA_SUCCESS);
  BehaviourOf("venc").stall = 1;
  ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
  // The queue fills behind the end marker with more of them, pushed into the input directly: the
  // engine itself takes nothing after an end.
  ComponentInstance* input = TengineFromHandle(driver.engine)->videoInput.load();
  uint32_t queued = 0;
  for (;;) {
    ComponentBuffer marker{};
    marker.flags = QVA_MARKER_EOS;
    marker.frameworkMark = 1;
    if (queued == 1000 || comp::PushInput(input, 0, &marker, 0) != QVA_SUCCESS) break;
    ++queued;
  }
  ASSERT_LT(queued, 1000u) << "the stalled input never filled";

  VideoMediaType format = config.sourceVideo;
  struct Row {
    const char* name;
    uint32_t flags;
    bool record;  // carries the source format as its data
  };
  const Row rows[] = {
      {.name = "format change", .flags = QVA_FORMATRECORD_VIDEO, .record = true},
      {.name = "batch start", .flags = QVA_BUFFLAG_BATCHSTART | QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_EXTERNAL, .record = false},
      {.name = "resume", .flags = QVA_BUFFLAG_RESUME | QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_EXTERNAL, .record = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComponentBuffer reopen{};
    reopen.flags = row.flags;
    reopen.frameworkMark = 1;
    if (row.record) {
      reopen.data = reinterpret_cast<uint8_t*>(&format);
      reopen.capacity = reopen.length = sizeof format;
    }
    ASSERT_NE(QVATengine_DeliverVideo(driver.engine, &reopen, 0, nullptr, 0), QVA_SUCCESS);
    ComponentBuffer late = copied;
    EXPECT_EQ(QVATengine_DeliverVideo(driver.engine, &late, 0, nullptr, 0), QVA_ERR_ENDOFSTREAM);
  }
  BehaviourOf("venc").stall = 0;
  // Delivered again once there is room, a batch start is taken and reopens the input.
  ComponentBuffer reopen{};
  reopen.flags = QVA_BUFFLAG_BATCHSTART | QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_EXTERNAL;
  reopen.frameworkMark = 1;
  ASSERT_EQ(QVATengine_DeliverVideo(driver.engine, &reopen, 0, nullptr, QVA_INFINITE), QVA_SUCCESS);
  EXPECT_EQ(QVATengine_DeliverVideo(driver.engine, &copied, 0, nullptr, QVA_INFINITE), QVA_SUCCESS);
  EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
  // Both frames are coded: the one before the end and the one after the reopening.
  EXPECT_TRUE(PollUntil([&] { return ParsePictures(driver.sink.Stream()).size() == 2; }));
}

// The input waits for a free slot without limit whatever time-out it is given, so a delivery
// with a time-out into an input that takes nothing (its encoder stalled, its queue full) never
// answered. Now it answers when its time is up: QVA_ERR_TIMEOUT with nothing taken and the record
// as it was, or, for a block of which the queue took some slots, QVA_ERR_FULL with the record moved
// on to the rest. Delivered again once the encoder runs, each goes on where it stopped: the
// encoder gets every byte once and in order, and only each block's first piece carries its time.
TEST_F(TengineRun, ALimitedDeliveryToAStalledInputAnswersAndKeepsItsRest) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  config.videoEnabled = 0;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA2));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  BehaviourOf("aenc").stall = 1;
  struct Row {
    const char* name;
    uint32_t bytes;
    QVAStatus answer;  // into the stalled input
  };
  // The double's input holds eight slots of 65536 bytes.
  const Row rows[] = {
      {.name = "a block larger than the whole queue", .bytes = 12 * 65536 + 300, .answer = QVA_ERR_FULL},
      {.name = "a block into the full queue", .bytes = 1000, .answer = QVA_ERR_TIMEOUT},
  };
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<ComponentBuffer> records;
  std::vector<uint8_t> expected;
  for (const Row& row : rows) {
    std::vector<uint8_t> block(row.bytes);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 65536 + blocks.size());
    expected.insert(expected.end(), block.begin(), block.end());
    blocks.push_back(std::move(block));
  }
  for (size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(rows[r].name);
    ComponentBuffer record{};
    record.flags = QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_EXTERNAL;
    record.timestamp = 40 * (r + 1);
    record.data = blocks[r].data();
    record.capacity = record.length = rows[r].bytes;
    // On a thread of its own: a delivery that never answers is released by the encoder's run.
    CountingEvent answered;
    QVAStatus answer = QVA_SUCCESS;
    std::thread deliver([&] {
      answer = QVATengine_DeliverAudio(driver.engine, &record, 0, nullptr, 100);
      answered.Raise();
    });
    const bool inTime = answered.WaitFor();
    if (!inTime) BehaviourOf("aenc").stall = 0;
    deliver.join();
    ASSERT_TRUE(inTime) << "the delivery waited without limit";
    EXPECT_EQ(answer, rows[r].answer);
    const uint32_t taken = rows[r].bytes - record.length;
    if (rows[r].answer == QVA_ERR_FULL) {
      EXPECT_GT(taken, 0u);
      EXPECT_LT(taken, rows[r].bytes);
      EXPECT_EQ(record.flags, QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_EXTERNAL);
    } else {
      EXPECT_EQ(taken, 0u);
      EXPECT_EQ(record.flags, QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_EXTERNAL);
    }
    EXPECT_EQ(record.data, blocks[r].data() + taken);
    EXPECT_EQ(record.capacity, record.length);
    records.push_back(record);
  }
  BehaviourOf("aenc").stall = 0;
  for (ComponentBuffer& record : records) {
    ASSERT_EQ(QVATengine_DeliverAudio(driver.engine, &record, 0, nullptr, QVA_INFINITE), QVA_SUCCESS);
  }
  ASSERT_EQ(driver.EndAudio(), QVA_SUCCESS);
  ASSERT_TRUE(driver.WaitForSinkEnd(10000));
  EXPECT_TRUE(driver.sink.Stream() == expected) << "the encoder's input is not every byte once";
  const std::vector<std::string> in = DoubleLinesOf("aenc");
  const size_t timed = std::count_if(in.begin(), in.end(), [](const std::string& line) {
    unsigned flags = 0;
    return std::sscanf(line.c_str(), "In 0 0x%X", &flags) == 1 && (flags & QVA_BUFFLAG_TIMESTAMP) != 0;
  });
  EXPECT_EQ(timed, std::size(rows));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

TEST_F(TengineRun, AFrameSizeWhoseBytesPassFourGigabytesIsNeverRead) {
  // Sizes whose frame bytes wrap round 32 bits to a few hundred kilobytes.
  struct Row {
    const char* name;
    uint32_t subtype;
    uint32_t width;
    uint32_t height;
  };
  const Row rows[] = {
      {.name = "4:2:0", .subtype = QVA_MSUBTYPE_YUV420, .width = 65536, .height = 65537},
      {.name = "BGRA", .subtype = QVA_MSUBTYPE_BGRA, .width = 32768, .height = 131073},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QVATengineConfig config = MakeConfig(row.subtype, row.width, row.height, row.width, row.height);
    config.audioEnabled = 0;
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    const std::vector<uint8_t> frame(600000, 16);
    driver.DeliverFrame(frame, 0, nullptr);
    driver.EndVideo();
    EXPECT_TRUE(driver.WaitForSinkEnd(10000));
    driver.Finish();
    EXPECT_TRUE(ParsePictures(driver.sink.Stream()).empty());
  }
}

TEST_F(TengineRun, OnlyLentRecordsReachTheSourceReleaseCallback) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  QVATengine* engine = TengineFromHandle(driver.engine);
  uint8_t byte = 0;
  // A copied record (the queue's memory) is not the source's business.
  ComponentBuffer copied{};
  copied.flags = QVA_BUFFLAG_VIDEO | QVA_BUFFLAG_REFHANDLE;
  copied.data = &byte;
  copied.length = 1;
  tengine_OnInputReleased(nullptr, &copied, 0, &engine->videoTag);
  EXPECT_EQ(driver.sink.releases.load(), 0u);
  // A lent record without a handle comes back with none; with 0x2 its handle.
  ComponentBuffer lent = copied;
  lent.flags = QVA_BUFFLAG_INPLACE | QVA_BUFFLAG_EXTERNAL;
  lent.SetReferenceHandle(reinterpret_cast<void*>(0x77));
  lent.flags &= ~QVA_BUFFLAG_REFHANDLE;
  tengine_OnInputReleased(nullptr, &lent, 0, &engine->videoTag);
  lent.flags |= QVA_BUFFLAG_REFHANDLE;
  tengine_OnInputReleased(nullptr, &lent, 0, &engine->videoTag);
  // The notice of a full reorder window: passed on, without a handle.
  ComponentBuffer notice{};
  notice.flags = QVA_BUFFLAG_EXTERNAL;
  notice.frameworkMark = 1;
  tengine_OnInputReleased(nullptr, &notice, 0, &engine->videoTag);
  std::lock_guard<std::mutex> lock(driver.sink.mutex);
  EXPECT_EQ(driver.sink.releasedHandles,
            (std::vector<void*>{nullptr, reinterpret_cast<void*>(0x77), nullptr}));
}

TEST_F(TengineRun, TheMultiplexersDataSeeksAndEndReachTheWriteCallbackInOrder) {
  BehaviourOf("mux").trailer = 1;
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  config.audioEnabled = 0;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 1, 1);
  ASSERT_EQ(driver.DeliverFrame(frame, 0, nullptr), QVA_SUCCESS);
  driver.EndVideo();
  ASSERT_TRUE(driver.WaitForSinkEnd(10000));
  std::vector<std::string> kinds;
  {
    std::lock_guard<std::mutex> lock(driver.sink.mutex);
    for (const WrittenPiece& piece : driver.sink.pieces) {
      if (piece.flags & QVA_BUFFLAG_SEEK) {
        kinds.push_back("seek " + std::to_string(piece.seek));
      } else if (piece.flags & QVA_BUFFLAG_EOS) {
        kinds.push_back("end");
      } else if (!piece.data.empty()) {
        kinds.push_back(std::string(piece.data.begin(), piece.data.end()).substr(0, 8));
      }
    }
  }
  ASSERT_GE(kinds.size(), 5u);
  const std::vector<std::string> tail(kinds.end() - 4, kinds.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"TRAILER1", "seek " + std::to_string(0x100000010ull), "HEADER!!", "end"}));
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

TEST_F(TengineRun, ControlTraceSetUpDumpsAndStatistics) {
  const std::string folder = MakeTempDir("tengine-dump");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  {
    QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
    CompStatistics block{};
    block.size = sizeof block;
    block.statisticsLevel = 1;  // no watchdog
    EXPECT_EQ(QVATengine_Control(driver.engine, 0x111, &block), QVA_ERR_UNSUPPORTED);
    EXPECT_EQ(TengineFromHandle(driver.engine)->watchdog.thread, nullptr);
    EXPECT_EQ(Count(DoubleLinesOf("mux"), "SetParam LOG level=1"), 2u);
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    EXPECT_EQ(QVATengine_Control(driver.engine, 16, nullptr), QVA_SUCCESS);
    EXPECT_EQ(QVATengine_Control(driver.engine, 0x300, nullptr), QVA_ERR_UNSUPPORTED);
    // One file per trace-event manager, among them MULTIVENC's "teng_be".
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      any = any || entry.path().filename().string().rfind("em_", 0) == 0;
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  }
  std::filesystem::current_path(previous);
}

// Control read the statistics level at byte 8 and the history length at byte 150 of the
// caller's block whatever its size word said, so a block shorter than 154 bytes was read past its
// end (here into a page that is not mapped). Each word is now read only when the size word says
// the block holds it; a word it does not hold counts as 0.
TEST_F(TengineRun, ControlReadsTheCallersBlockOnlyAsFarAsItsSizeWord) {
  struct Row {
    const char* name;
    uint32_t size;
    bool watchdog;  // the level (2) was read
  };
  const Row rows[] = {
      {.name = "a block that ends before its level", .size = 8, .watchdog = false},
      {.name = "a block that ends after its level", .size = 12, .watchdog = true},
  };
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
    // The block's last byte is the last of a page; the page after it is not mapped.
    auto* region = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    ASSERT_EQ(munmap(region + page, page), 0);
    uint8_t* block = region + page - row.size;
    const uint32_t level = 2;
    std::memcpy(block, &row.size, sizeof row.size);
    if (row.size >= 12) std::memcpy(block + 8, &level, sizeof level);
    QVATengine_Control(driver.engine, 0x110, block);
    EXPECT_EQ(TengineFromHandle(driver.engine)->watchdog.thread != nullptr, row.watchdog);
    EXPECT_EQ(QVATengine_StopWatchdog(driver.engine, 0), QVA_SUCCESS);
    munmap(region, page);
  }
}

TEST_F(TengineRun, TheWatchdogStopsAndFlushesAStalledEncodeOnce) {
  HostLogCapture log;
  BehaviourOf("venc").stall = 1;
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  config.audioEnabled = 0;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  // The engine has all its input (a frame and the end) and its encoder codes nothing: a stall.
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 0, 0);
  EXPECT_EQ(driver.DeliverFrame(frame, 0, reinterpret_cast<void*>(uintptr_t{1})), QVA_SUCCESS);
  EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
  ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 50, 200, 0), QVA_SUCCESS);
  EXPECT_TRUE(log.WaitFor("Watchdog: Flush", orx::test::kPatience));
  QVASleep(600);  // three idle limits more, in which the same stall must not be handled again
  EXPECT_EQ(QVATengine_Release(driver.engine), QVA_SUCCESS);  // joins the watchdog
  driver.engine = nullptr;
  BehaviourOf("venc").stall = 0;
  const std::string text = log.Text();
  auto occurrences = [&](const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(occurrences("Watchdog: Started"), 1u);
  EXPECT_EQ(occurrences("Watchdog: NoActivity"), 1u);
  EXPECT_EQ(occurrences("Watchdog: Stop\n"), 1u);
  EXPECT_EQ(occurrences("Watchdog: Flush\n"), 1u);
  EXPECT_EQ(occurrences("Watchdog: Exit"), 1u);
}

// The watchdog sleeps its poll interval between its looks at the activity. Asked to poll every
// 0 ms it never slept: it held a processor for as long as it lived. It polls every 1 ms at the
// finest now, and its thread's processor time over half a second is a small part of it.
TEST_F(TengineRun, AWatchdogAskedToPollEveryZeroMsDoesNotSpin) {
  QVAHandle engine = nullptr;
  ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);
  const std::set<long> before = TaskIds();
  ASSERT_EQ(QVATengine_StartWatchdog(engine, 0, 10000, 0), QVA_SUCCESS);
  std::vector<long> started;
  for (long id : TaskIds()) {
    if (before.count(id) == 0) started.push_back(id);
  }
  ASSERT_FALSE(started.empty());
  auto ticks = [&] {
    uint64_t sum = 0;
    for (long id : started) sum += ThreadCpuTicks(id);
    return sum;
  };
  const uint64_t first = ticks();
  QVASleep(500);
  const uint64_t used = ticks() - first;
  // A spinning thread uses about 50 ticks of 10 ms here; one that polls every 1 ms, one or two.
  EXPECT_LT(used, static_cast<uint64_t>(sysconf(_SC_CLK_TCK)) / 10);
  EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
}

// An encoder instance that takes no more input is what the watchdog is for: it stops and flushes
// the graphs, and the export ends through its own waits. After the stop, MULTIVENC's flush still
// waited without limit for room in the stuck instance's input queue for its end marker (and for
// the batch to end): the watchdog's flush never returned, it held the graphs' lock, and the
// release, which joins the watchdog, hung with it. A stopped MULTIVENC's flush no longer waits
// for instances that take nothing, so the release ends the encode.
TEST_F(TengineRun, TheWatchdogEndsAnEncodeWhoseEncoderTakesNoMoreInput) {
  for (uint32_t instances : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(instances) + " instances");
    HostLogCapture log;
    BehaviourOf("venc").stall = 1;
    QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
    config.audioEnabled = 0;
    config.encoderParams.encoderCount = instances;
    config.encoderParams.gopLength = 6;
    config.encoderParams.anchorDistance = 2;
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t id = 0; id < 24; ++id) frames.push_back(MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id));
    for (uint32_t id = 0; id < 24; ++id) {
      EXPECT_EQ(driver.DeliverFrame(frames[id], id * 33, reinterpret_cast<void*>(uintptr_t{id} + 1)), QVA_SUCCESS);
    }
    ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 20, 300, 0), QVA_SUCCESS);
    // The caller ends its video and waits on the engine (an end that finds no room waits in its
    // delivery until the watchdog's stop refuses it).
    driver.EndVideo();
    EXPECT_TRUE(log.WaitFor("Watchdog: Flush", kPatience));
    CountingEvent released;
    std::thread releaser([&] {
      QVATengine_Release(driver.engine);
      released.Raise();
    });
    const bool ended = released.WaitFor(1, kPatience);
    BehaviourOf("venc").stall = 0;  // a hung flush goes on once the instance takes input again
    releaser.join();
    driver.engine = nullptr;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(log.WaitFor("Watchdog: Exit", kPatience));
  }
}

// A delivery or write on another thread may stamp the activity between the watchdog's reading of
// the clock and its reading of the stamp: the stamp is then later than the watchdog's now. Such
// an activity is no idle time (the difference wrapped round to about 49 days and stopped a live
// encode).
TEST_F(TengineRun, AnActivityStampedAfterTheWatchdogReadTheClockIsNoStall) {
  HostLogCapture log;
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  config.audioEnabled = 0;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  QVATengine* engine = TengineFromHandle(driver.engine);
  engine->lastActivity = QVAGetTime() + 60000;
  ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 5, 200, 0), QVA_SUCCESS);
  QVASleep(300);  // sixty polls, any of which would have found the encode stalled
  EXPECT_EQ(log.Text().find("Watchdog: NoActivity"), std::string::npos);
  EXPECT_EQ(engine->started.load(), 1u);
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 0, 0);
  EXPECT_EQ(driver.DeliverFrame(frame, 0, nullptr), QVA_SUCCESS);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
  EXPECT_NE(log.Text().find("Watchdog: Exit"), std::string::npos);
}

// Two instances code a batch each (11 pictures at 150 ms) after the last delivery: nothing is
// delivered or written until a batch is whole, 1.65 s, longer than the idle limit (1 s). The
// encoder is at work, its count of coded pictures moving every 150 ms: the watchdog took it for
// a stall, stopped the graphs and the stream lost its pictures.
TEST_F(TengineRun, AnEncoderCodingItsBatchesIsNoStallForTheWatchdog) {
  HostLogCapture log;
  BehaviourOf("venc").frameDelayMs[0] = BehaviourOf("venc").frameDelayMs[1] = 150;
  QVATengineConfig config = TwoInstanceConfig(QVA_MSUBTYPE_YUV420);
  constexpr uint32_t kFrames = 22;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t id = 0; id < kFrames; ++id) {
    frames.push_back(MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id));
  }
  for (uint32_t id = 0; id < kFrames; ++id) {
    ASSERT_EQ(driver.DeliverFrame(frames[id], id * 33, reinterpret_cast<void*>(uintptr_t{id} + 1)), QVA_SUCCESS);
  }
  ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
  ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 20, 1000, 0), QVA_SUCCESS);
  EXPECT_TRUE(driver.WaitForSinkEnd(20000));
  EXPECT_EQ(log.Text().find("Watchdog: NoActivity"), std::string::npos);
  EXPECT_EQ(ParsePictures(driver.sink.Stream()).size(), kFrames);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

// A host that is slow to give a frame (a heavy effect, seconds per 4K frame) or audio (a slow
// pipe) leaves the engine with nothing to do: it waits for its caller and has not stalled. The
// watchdog took every pause longer than its idle limit for a stall, stopped and flushed the
// graphs, and the frames and audio after the pause were refused. Each row pauses for two and a
// half idle limits once everything delivered before has been taken and given back.
TEST_F(TengineRun, ACallerThatPausesLongerThanTheIdleLimitIsNoStall) {
  constexpr uint32_t kIdleLimitMs = 800;
  constexpr uint32_t kPauseMs = 2000;
  constexpr uint32_t kFrames = 12;
  struct Row {
    const char* name;
    uint32_t instances;
    bool audio;               // an MPEG-2 program stream with audio, else a video stream
    uint32_t framesBefore;    // frames delivered before the pause
    bool videoEndedBefore;    // the video ended before the pause (the audio pauses)
  };
  const Row rows[] = {
      {"a slow first frame", 1, false, 0, false},
      {"a slow frame inside a batch of two instances", 2, false, 5, false},
      {"a slow frame with the audio open", 1, true, 7, false},
      {"slow audio after the video's end", 1, true, kFrames, true},
      {"a pause before the end markers", 2, false, kFrames, false},
  };
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t id = 0; id < kFrames; ++id) {
    frames.push_back(MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id));
  }
  std::vector<int16_t> samples(48000 / 25 * 2 * kFrames, 0);
  for (size_t at = 0; at < samples.size(); ++at) samples[at] = static_cast<int16_t>((at * 37) % 2000 - 1000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostLogCapture log;
    QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
    config.audioEnabled = row.audio ? 1 : 0;
    config.encoderParams.encoderCount = row.instances;
    config.encoderParams.gopLength = 6;
    config.encoderParams.anchorDistance = 2;
    EngineDriver driver(config,
                        row.audio ? MakeTarget(QVA_MTYPE_MPEG2_PS, 0) : MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    auto deliverFrames = [&](uint32_t from, uint32_t to) {
      for (uint32_t id = from; id < to; ++id) {
        EXPECT_EQ(driver.DeliverFrame(frames[id], id * 40, reinterpret_cast<void*>(uintptr_t{id} + 1)), QVA_SUCCESS);
      }
    };
    // The audio of frames [from, to), in one block per frame.
    auto deliverAudio = [&](uint32_t from, uint32_t to) {
      const size_t perFrame = samples.size() / kFrames;
      for (uint32_t id = from; id < to; ++id) {
        ComponentBuffer block{};
        block.flags = QVA_BUFFLAG_AUDIO | QVA_BUFFLAG_TIMESTAMP | QVA_BUFFLAG_EXTERNAL;
        block.data = reinterpret_cast<uint8_t*>(&samples[id * perFrame]);
        block.timestamp = id * 40;
        block.capacity = block.length = static_cast<uint32_t>(perFrame * sizeof(int16_t));
        EXPECT_EQ(QVATengine_DeliverAudio(driver.engine, &block, 0, nullptr, 10000), QVA_SUCCESS);
      }
    };
    const uint32_t audioBefore = row.videoEndedBefore ? kFrames / 2 : row.framesBefore;
    deliverFrames(0, row.framesBefore);
    if (row.audio) deliverAudio(0, audioBefore);
    if (row.videoEndedBefore) {
      EXPECT_EQ(driver.EndVideo(), QVA_SUCCESS);
    }
    EXPECT_TRUE(PollUntil([&] { return driver.sink.releases.load() == row.framesBefore; }));
    // The watchdog watches the caller's pause alone. The engine's own time before and after it
    // (handing on and coding the frames, ending the stream, the release) is no caller's wait, and
    // on a loaded machine it outlasted this short idle limit, which then rightly counted it.
    ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 20, kIdleLimitMs, 0), QVA_SUCCESS);
    QVASleep(kPauseMs);
    EXPECT_EQ(QVATengine_StopWatchdog(driver.engine, 0), QVA_SUCCESS);
    deliverFrames(row.framesBefore, kFrames);
    if (row.audio) deliverAudio(audioBefore, kFrames);
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
    EXPECT_EQ(log.Text().find("Watchdog: NoActivity"), std::string::npos);
    EXPECT_EQ(driver.sink.releases.load(), kFrames);
    if (!row.audio) {
      EXPECT_EQ(ParsePictures(driver.sink.Stream()).size(), kFrames);
    }
  }
}

// Frames rendered on several host threads arrive out of order: MULTIVENC holds each frame that
// comes ahead of an earlier one in its reorder window until the earlier one arrives, since frames
// are dealt to the instances in order. A frame the host takes longer than the idle limit to
// render left its successors held there, lent and not given back: the watchdog took the wait for
// the caller's frame for a stall, stopped and flushed the graphs, and the frames were lost. Frames
// that wait only for an earlier one are the caller's time; an instance that takes no input is
// still the engine's, also with frames held behind the one it blocks.
TEST_F(TengineRun, FramesHeldForTheCallersSlowFrameAreNoStallButAHungInstanceIsOne) {
  constexpr uint32_t kIdleLimitMs = 800;
  constexpr uint32_t kPauseMs = 2000;
  constexpr uint32_t kFrames = 18;
  struct Row {
    const char* name;
    uint32_t instances;
    uint32_t slowFrame;   // delivered after the pause (in a hung row, never)
    uint32_t heldFrames;  // the frames after it, delivered before the pause
    bool hung;            // the encoder takes no input
  };
  const Row rows[] = {
      {"a slow first frame", 1, 0, 3, false},
      {"a slow frame inside a batch of two instances", 2, 5, 4, false},
      // The frames before the slow one are more than the instance's input holds (a batch of 10
      // and two more), and it codes none of them.
      {"a slow frame behind an instance that takes no input", 1, 14, 3, true},
  };
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t id = 0; id < kFrames; ++id) {
    frames.push_back(MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id));
  }
  std::vector<uint32_t> inOrder(kFrames);
  for (uint32_t id = 0; id < kFrames; ++id) inOrder[id] = id;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostLogCapture log;
    BehaviourOf("venc").stall = row.hung ? 1 : 0;
    QVATengineConfig config = TwoInstanceConfig(QVA_MSUBTYPE_YUV420);
    config.encoderParams.encoderCount = row.instances;
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    // A hung row watches from the start; the others from when the held frames wait in the reorder
    // window to the end of the pause, so that only the caller's pause is watched (on a loaded
    // machine the engine's own handing on of the frames, and its coding and ending of the stream
    // after the pause, may take longer than the limit, which is the engine's time).
    if (row.hung) {
      ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 20, kIdleLimitMs, 0), QVA_SUCCESS);
    }
    auto deliverFrames = [&](uint32_t from, uint32_t to) {
      for (uint32_t id = from; id < to; ++id) {
        EXPECT_EQ(driver.DeliverFrame(frames[id], id * 40, reinterpret_cast<void*>(uintptr_t{id} + 1)), QVA_SUCCESS);
      }
    };
    const uint32_t afterHeld = row.slowFrame + 1 + row.heldFrames;
    deliverFrames(0, row.slowFrame);
    deliverFrames(row.slowFrame + 1, afterHeld);
    if (row.hung) {
      // MULTIVENC waits for room in the instance with the next frame: the engine's time.
      EXPECT_TRUE(log.WaitFor("Watchdog: Flush", kPatience));
      BehaviourOf("venc").stall = 0;
      EXPECT_EQ(QVATengine_Release(driver.engine), QVA_SUCCESS);
      driver.engine = nullptr;
      EXPECT_EQ(driver.sink.releases.load(), afterHeld - 1) << "every lent frame comes back";
      continue;
    }
    EXPECT_TRUE(PollUntil([&] { return driver.sink.releases.load() == row.slowFrame; }));
    QVATengine* engine = TengineFromHandle(driver.engine);
    EXPECT_TRUE(PollUntil([&] {
      std::lock_guard<std::mutex> graphs(engine->graphsLock);
      return TengineReadEncoderProgress(engine).framesAwaitingEarlier == row.heldFrames;
    }));
    ASSERT_EQ(QVATengine_StartWatchdog(driver.engine, 20, kIdleLimitMs, 0), QVA_SUCCESS);
    QVASleep(kPauseMs);
    EXPECT_EQ(QVATengine_StopWatchdog(driver.engine, 0), QVA_SUCCESS);
    deliverFrames(row.slowFrame, row.slowFrame + 1);
    deliverFrames(afterHeld, kFrames);
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
    EXPECT_EQ(log.Text().find("Watchdog: NoActivity"), std::string::npos);
    EXPECT_EQ(driver.sink.releases.load(), kFrames);
    std::vector<uint32_t> ids;
    for (const MockPicture& picture : ParsePictures(driver.sink.Stream())) ids.push_back(picture.id);
    EXPECT_EQ(ids, inOrder);
  }
}

// The host changes its pixel format while the engine's input is full. A push given a time-out
// waits for a free slot without limit, so the open waited for as long as the encoder took no
// frame: for ever behind a stalled one. The format push now waits while the encoder's count of
// coded pictures moves (instances coding whole batches, 11 pictures at 60 ms, during which the
// input takes nothing for longer than the limit, shortened to 400 ms: six pictures' time, a margin
// for a loaded machine), and the open fails once
// the count stood still for the limit; the source keeps its format, and the frames already taken
// are coded once the encoder goes on.
TEST_F(TengineRun, AFormatChangeWaitsForAFullInputWhileTheEncoderCodesAndFailsWhenItStands) {
  struct RestoreLimit {
    ~RestoreLimit() { TengineSetFormatPushWaitMsForTest(10000); }
  } restore;
  TengineSetFormatPushWaitMsForTest(400);
  struct Row {
    const char* what;
    bool multiVEnc;  // MULTIVENC before the encoder, or the encoder as the video input
    uint32_t stall;
    QVAStatus opened;
  };
  // A stalled encoder as the input itself: its full queue stays full (MULTIVENC would still move
  // frames into its instances' queues for a while).
  const Row rows[] = {
      {"MULTIVENC's instances coding their batches", true, 0, QVA_SUCCESS},
      {"a stalled encoder", false, 1, QVA_ERR_TIMEOUT},
  };
  constexpr uint32_t kMostBefore = 200;
  constexpr uint32_t kFramesAfter = 4;
  auto handle = [](uint32_t id) { return reinterpret_cast<void*>(uintptr_t{id} + 1); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BehaviourOf("venc").frameDelayMs[0] = BehaviourOf("venc").frameDelayMs[1] = row.multiVEnc ? 60 : 0;
    BehaviourOf("venc").stall = row.stall;
    QVATengineConfig config = EncoderAsVideoInputConfig();
    if (row.multiVEnc) config = TwoInstanceConfig(QVA_MSUBTYPE_YUV420);
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    std::vector<std::vector<uint8_t>> frames;
    // Frames until the input takes no more at once: it is full.
    uint32_t before = 0;
    for (; before < kMostBefore; ++before) {
      frames.push_back(MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, before, before));
      if (driver.DeliverFrame(frames.back(), before * 33, handle(before), 0) != QVA_SUCCESS) break;
    }
    ASSERT_LT(before, kMostBefore) << "the input never filled";
    frames.pop_back();  // refused: comes again after the change
    VideoMediaType changed = config.sourceVideo;
    changed.subtype = QVA_MSUBTYPE_BGRA;
    // On a thread of its own: an open that never answers is released by the encoder's run.
    CountingEvent answered;
    QVAStatus opened = QVA_SUCCESS;
    std::thread open([&] {
      opened = QVATengine_OpenVideoSource(driver.engine, &changed, SinkRelease, &driver.sink);
      answered.Raise();
    });
    const bool inTime = answered.WaitFor();
    BehaviourOf("venc").stall = 0;
    open.join();
    ASSERT_TRUE(inTime) << "the open waited without limit";
    EXPECT_EQ(opened, row.opened);
    QVATengineConfig now{};
    ASSERT_EQ(QVATengine_GetConfig(driver.engine, &now), QVA_SUCCESS);
    const uint32_t subtype = opened == QVA_SUCCESS ? QVA_MSUBTYPE_BGRA : QVA_MSUBTYPE_YUV420;
    EXPECT_EQ(now.sourceVideo.subtype, subtype);
    const uint32_t total = before + kFramesAfter;
    for (uint32_t id = before; id < total; ++id) {
      frames.push_back(MakeTestFrame(subtype, kWidth, kHeight, id, id));
      ASSERT_EQ(driver.DeliverFrame(frames.back(), id * 33, handle(id)), QVA_SUCCESS);
    }
    ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
    EXPECT_TRUE(driver.WaitForSinkEnd(30000));
    std::vector<uint32_t> ids;
    for (const MockPicture& picture : ParsePictures(driver.sink.Stream())) ids.push_back(picture.id);
    std::sort(ids.begin(), ids.end());
    std::vector<uint32_t> expected(total);
    for (uint32_t id = 0; id < total; ++id) expected[id] = id;
    EXPECT_EQ(ids, expected) << "not every frame was coded once";
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
    // The graph's end is seen at once (the encoder as the input pauses at its end, as MULTIVENC
    // does), not after the wait's whole limit.
    EXPECT_EQ(driver.waited, QVA_SUCCESS);
  }
}

// The sum of a planar frame's Cb samples in its own layout (Cb plane first, Cr plane first, or
// NV12's interleaved pairs); none for a packed frame, whose chroma is averaged on the way.
std::optional<uint32_t> SourceCbSum(const std::vector<uint8_t>& frame, uint32_t subtype) {
  const size_t luma = size_t{kWidth} * kHeight;
  const size_t plane = luma / 4;
  uint32_t sum = 0;
  for (size_t i = 0; i < plane; ++i) {
    switch (subtype) {
      case QVA_MSUBTYPE_YUV420: sum += frame[luma + i]; break;
      case QVA_MSUBTYPE_YV12_420: sum += frame[luma + plane + i]; break;
      case QVA_MSUBTYPE_NV12: sum += frame[luma + 2 * i]; break;
      default: return std::nullopt;
    }
  }
  return sum;
}

// The host switches its pixel format in the middle of an export while MULTIVENC's instances code
// their batches. The instances keep the layout they began with (planar 4:2:0 or NV12), and every
// frame after the switch is converted into it. There was no conversion between NV12 and the other
// layouts: after a switch to NV12 (or from it) each frame was given back uncoded while its
// delivery answered success (22 frames then 4 NV12 frames: 22 pictures).
TEST_F(TengineRun, EveryFrameAfterAPixelFormatSwitchIsCodedOnceInTheEncodersLayout) {
  struct Row {
    const char* name;
    uint32_t from;
    uint32_t to;
  };
  const Row rows[] = {
      {.name = "planar 4:2:0 to YV12", .from = QVA_MSUBTYPE_YUV420, .to = QVA_MSUBTYPE_YV12_420},
      {.name = "planar 4:2:0 to NV12", .from = QVA_MSUBTYPE_YUV420, .to = QVA_MSUBTYPE_NV12},
      {.name = "planar 4:2:0 to BGRA", .from = QVA_MSUBTYPE_YUV420, .to = QVA_MSUBTYPE_BGRA},
      {.name = "planar 4:2:0 to YUY2", .from = QVA_MSUBTYPE_YUV420, .to = QVA_MSUBTYPE_YUV422I},
      {.name = "planar 4:2:0 to VUYA", .from = QVA_MSUBTYPE_YUV420, .to = QVA_MSUBTYPE_YUV444I},
      {.name = "NV12 to planar 4:2:0", .from = QVA_MSUBTYPE_NV12, .to = QVA_MSUBTYPE_YUV420},
      {.name = "NV12 to YV12", .from = QVA_MSUBTYPE_NV12, .to = QVA_MSUBTYPE_YV12_420},
      {.name = "NV12 to BGRA", .from = QVA_MSUBTYPE_NV12, .to = QVA_MSUBTYPE_BGRA},
  };
  constexpr uint32_t kBefore = 22;
  constexpr uint32_t kAfter = 4;
  constexpr uint32_t kTotal = kBefore + kAfter;
  auto handle = [](uint32_t id) { return reinterpret_cast<void*>(uintptr_t{id} + 1); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Two instances at 10 ms a picture: the switch reaches MULTIVENC while they code.
    BehaviourOf("venc").frameDelayMs[0] = BehaviourOf("venc").frameDelayMs[1] = 10;
    QVATengineConfig config = TwoInstanceConfig(row.from);
    EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
    ASSERT_EQ(driver.Run(), QVA_SUCCESS);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::optional<uint32_t>> cbSums;
    for (uint32_t id = 0; id < kTotal; ++id) {
      const uint32_t subtype = id < kBefore ? row.from : row.to;
      frames.push_back(MakeTestFrame(subtype, kWidth, kHeight, id, id));
      cbSums.push_back(SourceCbSum(frames.back(), subtype));
    }
    for (uint32_t id = 0; id < kTotal; ++id) {
      if (id == kBefore) {
        VideoMediaType switched = config.sourceVideo;
        switched.subtype = row.to;
        ASSERT_EQ(QVATengine_OpenVideoSource(driver.engine, &switched, SinkRelease, &driver.sink), QVA_SUCCESS);
      }
      ASSERT_EQ(driver.DeliverFrame(frames[id], id * 33, handle(id)), QVA_SUCCESS);
    }
    ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
    EXPECT_TRUE(driver.WaitForSinkEnd(30000));
    std::vector<MockPicture> pictures = ParsePictures(driver.sink.Stream());
    std::sort(pictures.begin(), pictures.end(), [](const MockPicture& a, const MockPicture& b) { return a.id < b.id; });
    std::vector<uint32_t> ids;
    for (const MockPicture& picture : pictures) {
      ids.push_back(picture.id);
      if (picture.id < kTotal && cbSums[picture.id].has_value()) {
        EXPECT_EQ(picture.cbSum, *cbSums[picture.id]) << "the chroma of frame " << picture.id;
      }
    }
    std::vector<uint32_t> expected(kTotal);
    for (uint32_t id = 0; id < kTotal; ++id) expected[id] = id;
    EXPECT_EQ(ids, expected) << "not every frame was coded once";
    EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
    EXPECT_EQ(driver.sink.releasedHandles.size(), kTotal);
  }
}

// Behind the engine's scaler a source format change goes to the scaler and, as the new working
// format, to the encoder. A scaler that does not take its record (its queue full while it stands)
// goes on making frames of the old working format, so the encoder must not take the new one
// either: it was pushed all the same, and the two disagreed (the encoder read planar 4:2:0 frames
// as NV12).
TEST_F(TengineRun, AFormatChangeTheScalerRefusedLeavesTheEncodersFormatAsItWas) {
  struct RestoreLimit {
    ~RestoreLimit() { TengineSetFormatPushWaitMsForTest(10000); }
  } restore;
  TengineSetFormatPushWaitMsForTest(100);
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, 2 * kWidth, 2 * kHeight, kWidth, kHeight);
  config.audioEnabled = 0;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  ComponentInstance* vencoder = nullptr;
  QVAgraph_FindComp(TengineFromHandle(driver.engine)->targetGraph, &vencoder, "vencoder", nullptr);
  ASSERT_NE(vencoder, nullptr);
  BehaviourOf("vscaler").stall = 1;
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, 2 * kWidth, 2 * kHeight, 1, 1);
  uint32_t taken = 0;
  while (taken < 1000 && driver.DeliverFrame(frame, taken * 33, nullptr, 0) == QVA_SUCCESS) ++taken;
  ASSERT_LT(taken, 1000u) << "the stalled scaler's input never filled";
  VideoMediaType switched = config.sourceVideo;
  switched.subtype = QVA_MSUBTYPE_NV12;
  EXPECT_NE(QVATengine_OpenVideoSource(driver.engine, &switched, SinkRelease, &driver.sink), QVA_SUCCESS);
  BehaviourOf("vscaler").stall = 0;
  ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
  ASSERT_TRUE(driver.WaitForSinkEnd(10000));
  EXPECT_EQ(MultiVEncStateOf(vencoder)->inputFormat.subtype, QVA_MSUBTYPE_YUV420);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

TEST_F(TengineRun, ReleaseWithoutWatchdogOrEndLeavesNothingBehind) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  config.encoderParams.encoderCount = 3;
  config.encoderParams.gopLength = 6;
  config.encoderParams.anchorDistance = 2;
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t id = 0; id < 20; ++id) frames.push_back(MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id));
  for (uint32_t id = 0; id < 20; ++id) driver.DeliverFrame(frames[id], id * 33, reinterpret_cast<void*>(id + 1));
  // Released in the middle of the stream: every worker is joined, every library unloaded.
  EXPECT_EQ(QVATengine_Release(driver.engine), QVA_SUCCESS);
  driver.engine = nullptr;
  EXPECT_FALSE(AnyFixtureMapped());
  EXPECT_EQ(TengineGlobalHandle(), nullptr);
}

// After QVATengine_Stop (the watchdog's answer to a stall) the stopped components drop what
// reaches them: video and audio deliveries are refused with QVA_ERR_STOPPED, a refused frame
// stays its sender's (no release callback), and every frame taken before the stop comes back
// once. They were answered as taken and dropped: 35 frames lent after a stop came back through
// the release callback without a picture or an error.
TEST_F(TengineRun, DeliveriesAfterAStopAreRefused) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
  EngineDriver driver(config, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t id = 0; id < 8; ++id) frames.push_back(MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, id, id));
  auto handle = [](uint32_t id) { return reinterpret_cast<void*>(uintptr_t{id} + 1); };
  for (uint32_t id = 0; id < 4; ++id) ASSERT_EQ(driver.DeliverFrame(frames[id], id * 33, handle(id)), QVA_SUCCESS);
  std::vector<uint8_t> pcm(4096, 0);
  ComponentBuffer audio{};
  audio.flags = QVA_BUFFLAG_AUDIO;
  audio.data = pcm.data();
  audio.capacity = audio.length = static_cast<uint32_t>(pcm.size());
  ASSERT_EQ(QVATengine_DeliverAudio(driver.engine, &audio, 0, nullptr, QVA_INFINITE), QVA_SUCCESS);

  ASSERT_EQ(QVATengine_Stop(driver.engine, 0), QVA_SUCCESS);
  for (uint32_t id = 4; id < 8; ++id) {
    EXPECT_EQ(driver.DeliverFrame(frames[id], id * 33, handle(id)), QVA_ERR_STOPPED) << id;
  }
  EXPECT_EQ(QVATengine_DeliverAudio(driver.engine, &audio, 0, nullptr, QVA_INFINITE), QVA_ERR_STOPPED);
  // A Run after the stop starts nothing again, and says so: the deliveries stay refused.
  EXPECT_EQ(driver.Run(), QVA_ERR_STOPPED);
  EXPECT_EQ(driver.DeliverFrame(frames[7], 7 * 33, handle(7)), QVA_ERR_STOPPED);
  EXPECT_EQ(QVATengine_Release(driver.engine), QVA_SUCCESS);
  driver.engine = nullptr;
  std::vector<void*> released = driver.sink.releasedHandles;
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<void*>{handle(0), handle(1), handle(2), handle(3)}));
}

// A call an application's callback makes into its own engine, and the answer it gets there.
struct CallbackCall {
  const char* name;
  QVAStatus (*call)(QVAHandle engine);
};
std::atomic<const CallbackCall*> g_callbackCall{nullptr};
std::atomic<uint32_t> g_callbackAnswer{0xFFFFFFFF};

QVAStatus CallOnceThenWrite(QVAHandle engine, ComponentBuffer* buffer, void* context, void* extra) {
  if ((buffer->flags & QVA_BUFFLAG_EOS) && g_callbackAnswer.load() == 0xFFFFFFFF) {
    g_callbackAnswer = g_callbackCall.load()->call(engine);
  }
  return SinkWrite(engine, buffer, context, extra);
}

QVAStatus CallOnceThenRelease(QVAHandle engine, ComponentBuffer* buffer, void* context, void* handle) {
  if (g_callbackAnswer.load() == 0xFFFFFFFF) g_callbackAnswer = g_callbackCall.load()->call(engine);
  return SinkRelease(engine, buffer, context, handle);
}

TEST_F(TengineRun, TheEnginesOwnCallbacksCannotTakeItDown) {
  // The write and release callbacks run on component worker threads, which a disconnect ends and
  // waits for: from there a disconnect or a release waited for ever. They answer busy, and the
  // pass goes on to its end.
  const CallbackCall calls[] = {
      {.name = "disconnect", .call = [](QVAHandle e) { return QVATengine_Disconnect(e, 0); }},
      {.name = "release", .call = [](QVAHandle e) { return QVATengine_Release(e); }},
  };
  const std::vector<uint8_t> frame = MakeTestFrame(QVA_MSUBTYPE_YUV420, kWidth, kHeight, 4, 1);
  for (const CallbackCall& call : calls) {
    for (bool fromWrite : {true, false}) {
      SCOPED_TRACE(std::string(call.name) + (fromWrite ? " from the write callback" : " from the release callback"));
      g_callbackCall = &call;
      g_callbackAnswer = 0xFFFFFFFF;
      QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, kWidth, kHeight, kWidth, kHeight);
      config.audioEnabled = 0;
      EngineDriver driver(config, MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2));
      const StreamMediaType target = MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2);
      QVATengine_Disconnect(driver.engine, 0);
      ASSERT_EQ(QVATengine_OpenVideoSource(driver.engine, &config.sourceVideo,
                                           fromWrite ? SinkRelease : CallOnceThenRelease, &driver.sink),
                QVA_SUCCESS);
      ASSERT_EQ(QVATengine_OpenTarget(driver.engine, &target, 0, fromWrite ? CallOnceThenWrite : SinkWrite,
                                      &driver.sink, nullptr, 0),
                QVA_SUCCESS);
      ASSERT_EQ(driver.Run(), QVA_SUCCESS);
      ASSERT_EQ(driver.DeliverFrame(frame, 0, reinterpret_cast<void*>(1)), QVA_SUCCESS);
      ASSERT_EQ(driver.EndVideo(), QVA_SUCCESS);
      ASSERT_TRUE(driver.WaitForSinkEnd(10000));
      ASSERT_TRUE(driver.sink.WaitUntil([&] { return driver.sink.releases.load() == 1; }, std::chrono::seconds(10)));
      EXPECT_EQ(g_callbackAnswer.load(), QVA_ERR_BUSY);
      EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
      EXPECT_EQ(ParsePictures(driver.sink.Stream()).size(), 1u);
    }
  }
}

}  // namespace
}  // namespace orx::test
