// The transcode engine's roads that the export never takes: the source formats, the statistics
// record, the target's video format, reading the output component directly, the demultiplexer's
// settings, and MULTIVENC's destroy routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/catalogue/component_calls.h"
#include "engine/graph/component_graph.h"
#include "engine/catalogue/component_loader.h"
#include "engine/multivenc/multivenc.h"
#include "engine/transcode/tengine_record.h"
#include "media/media_codes.h"
#include "media/media_params.h"
#include "tests/engine/transcode/tengine_test_support.h"

namespace orx::test {
namespace {

// Drives an engine through its less used calls and compares the answers with what the components
// report themselves. Tests that need a target let EngineDriver open a program stream and end with
// Finish; the others create a bare engine and release it themselves. Source and target share this
// one size, so nothing is scaled and the engine's video input is the encoder itself.
constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 64;

class TengineSideRoads : public TengineTest {
 protected:
  QVATengineConfig config_ = MakeConfig(QVA_MSUBTYPE_BGRA, kWidth, kHeight, kWidth, kHeight);
};

TEST_F(TengineSideRoads, GetFormatsCopiesTheFileSourceFormatsOnlyAFileSourceFills) {
  // Sources the caller feeds leave the file source's formats as the engine preset them.
  EngineDriver driver(config_, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  // The records start zeroed, so the size words checked below can only have been written by the
  // engine.
  StreamMediaType stream{};
  AudioMediaType audio{};
  VideoMediaType video{};
  ASSERT_EQ(QVATengine_GetFormats(driver.engine, &stream, &audio, &video), QVA_SUCCESS);
  EXPECT_EQ(stream.size, sizeof stream);
  EXPECT_EQ(audio.size, sizeof audio);
  EXPECT_EQ(video.size, sizeof video);
  EXPECT_EQ(video.MType, 0u);
  EXPECT_EQ(audio.MType, 0u);
  EXPECT_EQ(stream.MType, 0u);
  EXPECT_EQ(QVATengine_GetFormats(driver.engine, nullptr, nullptr, nullptr), QVA_SUCCESS);
  // A graph handle is live but of another kind, so the refusal shows that the engine checks what a
  // handle belongs to, not just that it is set.
  QVAHandle graph = nullptr;
  QVAgraph_Create(&graph);
  EXPECT_EQ(QVATengine_GetFormats(graph, &stream, &audio, &video), QVA_ERR_BADHANDLE);
  QVAgraph_Release(graph, 0);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

TEST_F(TengineSideRoads, StatisticsAndTheTargetFormatComeFromTheVideoTarget) {
  EngineDriver driver(config_, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  // Kept to compare by identity: the progress must name this very instance, although the program
  // stream has an audio encoder in its graph as well.
  ComponentInstance* vtarget = TengineFromHandle(driver.engine)->videoInput.load();
  ASSERT_NE(vtarget, nullptr);

  TengineStatistics statistics{};
  ASSERT_EQ(QVATengine_GetStatistics(driver.engine, &statistics), QVA_SUCCESS);
  EXPECT_EQ(statistics.size, sizeof statistics);
  EXPECT_NE(statistics.time, 0u);
  EXPECT_EQ(statistics.progress.instance, vtarget);
  EXPECT_EQ(statistics.progress.classBits, QVA_PROGRESSINFO_VIDEO);
  EXPECT_EQ(QVATengine_GetStatistics(driver.engine, nullptr), QVA_ERR_BADARG);

  VideoMediaType format{};
  ASSERT_EQ(QVATengine_GetTargetVideoFormat(driver.engine, &format, sizeof format), QVA_SUCCESS);
  EXPECT_EQ(format.MType, QVA_MTYPE_VIDEO);
  EXPECT_EQ(format.width, kWidth);
  EXPECT_EQ(format.height, kHeight);
  // Eight bytes cannot hold even the 16-byte header, so the call is refused instead of answering a
  // shortened record.
  EXPECT_EQ(QVATengine_GetTargetVideoFormat(driver.engine, &format, 8), QVA_ERR_BADARG);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

// The target format is answered as a record that holds what its size word says: a room below a
// whole record gets the 16-byte header with the size word 16 (the part of a whole record that
// fits would claim 156 bytes the room does not hold).
TEST_F(TengineSideRoads, TheTargetFormatFitsTheRoomItIsGiven) {
  struct Row {
    uint32_t room;
    uint32_t sizeWord;  // answered
    uint32_t written;   // bytes written
  };
  // The rows close in on the one boundary: 155 is a byte short of a whole record and is answered
  // just like 16, while 156 gets everything.
  const Row rows[] = {{16, 16, 16}, {100, 16, 16}, {155, 16, 16}, {156, 156, 156}};
  EngineDriver driver(config_, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.Run(), QVA_SUCCESS);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.room);
    // The buffer is a whole record long whatever room the row claims, so a write past the claimed
    // room lands on pattern bytes and is noticed instead of running out of bounds.
    std::vector<uint8_t> room(sizeof(VideoMediaType), 0xEE);
    ASSERT_EQ(QVATengine_GetTargetVideoFormat(driver.engine, reinterpret_cast<VideoMediaType*>(room.data()), row.room),
              QVA_SUCCESS);
    // The three words checked take 12 bytes and lie inside the header, so they are valid in every
    // row.
    uint32_t words[3];
    std::memcpy(words, room.data(), sizeof words);
    EXPECT_EQ(words[0], row.sizeWord);
    EXPECT_EQ(words[1], QVA_MTYPE_VIDEO);
    EXPECT_EQ(words[2], QVA_MSUBTYPE_MPV2);
    // With a room of 100 only 16 bytes may change, so the other 140 of the 156 must still hold the
    // pattern, including the 84 the caller did offer.
    const auto untouched = std::count(room.begin() + row.written, room.end(), 0xEE);
    EXPECT_EQ(untouched, static_cast<std::ptrdiff_t>(room.size() - row.written));
  }
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

TEST_F(TengineSideRoads, ReadAndReleaseOutputReachPinOneOfTheOutputComponent) {
  // An engine without a target has no output component to pass the calls on to.
  QVAHandle bare = nullptr;
  ASSERT_EQ(QVATengine_Create(&bare), QVA_SUCCESS);
  PinBufferConfig settings{};
  ComponentBuffer buffer{};
  EXPECT_EQ(QVATengine_ReadOutput(bare, 0, &settings, nullptr), QVA_ERR_UNSUPPORTED);
  EXPECT_EQ(QVATengine_ReleaseOutput(bare, &buffer), QVA_ERR_UNSUPPORTED);
  // Both the buffer and the output component are absent here, and the null buffer decides the
  // answer.
  EXPECT_EQ(QVATengine_ReleaseOutput(bare, nullptr), QVA_ERR_BADARG);
  ASSERT_EQ(QVATengine_Release(bare), QVA_SUCCESS);

  EngineDriver driver(config_, MakeTarget(QVA_MTYPE_MPEG2_PS, 0));
  ASSERT_EQ(driver.openStatus, QVA_SUCCESS);
  ComponentInstance* output = TengineFromHandle(driver.engine)->outputComponent;
  ASSERT_NE(output, nullptr);
  // Asking the component directly gives the expected values, so the test needs no fixed buffer
  // numbers of its own.
  PinBufferConfig direct{};
  direct.pinIndex = 1;
  ASSERT_EQ(comp::GetParam(output, QVA_PARAM_BUFFERS, &direct, sizeof direct), QVA_SUCCESS);
  // A marker the engine has to overwrite: a call that answered success without filling the record
  // would leave it standing. The pin index is not set here either; the engine puts in 1.
  settings.bufferCount = 12345;
  ASSERT_EQ(QVATengine_ReadOutput(driver.engine, 0, &settings, nullptr), QVA_SUCCESS);
  EXPECT_EQ(settings.pinIndex, 1u);
  EXPECT_EQ(settings.bufferCount, direct.bufferCount);
  EXPECT_EQ(settings.bufferSize, direct.bufferSize);
  EXPECT_EQ(driver.Finish(), QVA_SUCCESS);
}

TEST_F(TengineSideRoads, DemuxSettingsGoOutOnlyForPassThroughTranscodes) {
  QVAHandle engine = nullptr;
  ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);
  ComponentInstance* demux = CompCreateByName("qvacmux", 0, 0);
  ASSERT_NE(demux, nullptr);
  // No configuration has been set yet, so there are no transcode flags to decide by.
  EXPECT_EQ(tengine_ApplyDemuxConfig(engine, demux), QVA_ERR_CONFIG);
  struct Row {
    const char* name;
    uint32_t transcodeFlags;
    size_t settingsSent;
  };
  const Row rows[] = {
      {.name = "plain export", .transcodeFlags = 0, .settingsSent = 0},
      {.name = "encoded video", .transcodeFlags = QVA_TFLAG_ENCODED_VIDEO, .settingsSent = 1},
      {.name = "an empty target accepted", .transcodeFlags = QVA_TFLAG_ACCEPT_EMPTY_TARGET, .settingsSent = 1},
  };
  char expected[48];
  // The line carries the parameter code and the record's size, so a settings record of another
  // size would not be counted.
  std::snprintf(expected, sizeof expected, "SetParam 0x%X %zu", QVA_PARAM_DEMUX_SETTINGS, sizeof(DemuxSettings));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QVATengineConfig config = config_;
    config.transcodeFlags = row.transcodeFlags;
    ASSERT_EQ(QVATengine_SetConfig(engine, &config), QVA_SUCCESS);
    // All rows share one component. Without clearing, the third row would also count the line sent
    // in the second and find 2 instead of 1.
    ClearDoubleLines();
    // Success is answered even when nothing is sent, so only the recorded lines tell the rows
    // apart.
    EXPECT_EQ(tengine_ApplyDemuxConfig(engine, demux), QVA_SUCCESS);
    const std::vector<std::string> lines = DoubleLinesOf("mux");
    EXPECT_EQ(static_cast<size_t>(std::count(lines.begin(), lines.end(), expected)), row.settingsSent);
  }
  // The component was created outside any graph, so the test has to unload it itself.
  EXPECT_EQ(CompUnload(demux), QVA_SUCCESS);
  EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
}

TEST_F(TengineSideRoads, MultiVEncDestroyReleasesTheQueuesAndAnswersWrongStateFromNone) {
  QVAHandle engine = nullptr;
  ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);  // registers MULTIVENC
  ComponentInstance* multivenc = CompCreateByName("MULTIVENC", 0, 0);
  ASSERT_NE(multivenc, nullptr);
  // Before CompBase_Init the instance has no queues to release, which is the wrong state for a
  // destroy.
  EXPECT_EQ(MultiVEnc_Destroy(multivenc), QVA_ERR_WRONGSTATE);
  ASSERT_EQ(CompBase_Init(multivenc), QVA_SUCCESS);
  // Without a queue here, the null check after the destroy would pass and prove nothing.
  ASSERT_NE(multivenc->inputPin[0].queue, nullptr);
  EXPECT_EQ(MultiVEnc_Destroy(multivenc), QVA_SUCCESS);
  EXPECT_EQ(multivenc->inputPin[0].queue, nullptr);
  // Unloading still has to succeed on an instance whose queues are already gone.
  EXPECT_EQ(CompUnload(multivenc), QVA_SUCCESS);
  EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
}

}  // namespace
}  // namespace orx::test
