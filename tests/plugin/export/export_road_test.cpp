// Exports through the host, the plug-in and the export bridge, with the scripted engine in
// place of the transcode engine: what reaches the engine, what the host is left with, and how
// the pass ends when it is cancelled, suspended or something fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "framework/qva_clock.h"
#include "host/basic_suite.h"
#include "host/export_file_suite.h"
#include "host/frame_source.h"
#include "host/host_frame.h"
#include "host/sequence_audio.h"
#include "host/sequence_render.h"
#include "media/media_codes.h"
#include "platform/heap.h"
#include "platform/host_sdk/utf16_text.h"
#include "plugin/export/enc_session.h"
#include "plugin/export/host_pixel_formats.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "support/audio_clip.h"
#include "support/test_pattern.h"
#include "support/y4m.h"
#include "tests/plugin/export/export_fixture.h"
#include "tests/support/huge_pages.h"
#include "tests/support/orx_test.h"
#include "tests/support/waiting.h"

namespace orx::plugin::test {
namespace {

using host::CompletionOrder;

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> PatternFrame(int w, int h, int64_t index) {
  std::vector<uint8_t> f(support::TestPatternFrameBytes(w, h));
  support::RenderTestPattern(w, h, index, f.data());
  return f;
}

// Every frame reached the engine once, and each equals the source frame of its time.
void ExpectFramesMatchPattern(const EngineRecord& engine, int w, int h, int frames,
                              double minPsnr) {
  ASSERT_EQ(engine.frames.size(), static_cast<size_t>(frames));
  std::set<uint64_t> times;
  for (const ScriptedFrame& f : engine.frames) {
    times.insert(f.time);
    int64_t index =
        static_cast<int64_t>(std::llround(static_cast<double>(f.time) * 30000.0 / 1001000.0));
    ASSERT_FALSE(f.i420.empty()) << "subtype 0x" << std::hex << f.subtype;
    EXPECT_GE(LumaPsnr(f.i420, PatternFrame(w, h, index), w, h), minPsnr)
        << "frame " << index << " subtype 0x" << std::hex << f.subtype;
  }
  EXPECT_EQ(times.size(), static_cast<size_t>(frames));
}

TEST_F(ExportTest, VideoOnlyElementaryExportGivesEveryFrameOnceAndLeavesNothingBehind) {
  ExportRun run = Export(Pattern(), Options(30), {{"ORXMultiplexerContainer", "0"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
  EXPECT_TRUE(run.suitesBalance);
  // One pass to the video elementary target. The source opens as the configuration's packed
  // 4:4:4; the host, holding 4:2:0 pictures, renders the planar 4:2:0 the first request lists
  // last, and the source is opened again for it before the first frame.
  ASSERT_EQ(run.engine.targets.size(), 1u);
  EXPECT_EQ(run.engine.targets[0].MType, QVA_MTYPE_VIDEO);
  EXPECT_EQ(run.engine.targets[0].subtype, QVA_MSUBTYPE_MPV2);
  EXPECT_EQ(run.engine.sourceSubtypes, (std::vector<uint32_t>{QVA_MSUBTYPE_YUV444I, QVA_MSUBTYPE_YUV420}));
  for (const ScriptedFrame& f : run.engine.frames) EXPECT_EQ(f.subtype, QVA_MSUBTYPE_YUV420);
  ExpectFramesMatchPattern(run.engine, 352, 240, 30, 99.0);
  EXPECT_EQ(run.engine.videoEndMarkers, 1);
  EXPECT_EQ(run.engine.releases, 1);
  EXPECT_EQ(run.engine.deliveriesWhileReleased, 0);
  EXPECT_LE(run.outcome.render.maxOutstanding, host::kMaxOutstandingFrames);
  EXPECT_EQ(host::LiveHostFrames(), 0);
  EXPECT_EQ(run.outcome.reservedMemory, 352u * 240u * 120u);
  // The engine's output reached the file: one record per frame.
  std::ifstream out(dir_ + "/out.m2v", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<int64_t>(out.tellg()), 30 * 16);
  // Progress: steps of at least 0.005, up to the last frame's share.
  const std::vector<float>& p = run.outcome.progress.reports;
  ASSERT_FALSE(p.empty());
  for (size_t i = 1; i + 1 < p.size(); ++i) EXPECT_GE(p[i] - p[i - 1], 0.005f - 1e-6f) << i;
  EXPECT_GE(p.back(), 29.0f / 30.0f - 1e-4f);
  EXPECT_TRUE(Session().sinkEnded.load());
}

// The number of encoder instances the engine is given. The count is a parameter of the Options
// group, which exists only when "ShowOnGUI" shows it; without it the configuration keeps its
// default, the usable processors (at most 7), instead of reading the absent parameter as 0 (one
// instance on any machine). A count the user sets is taken as it is.
TEST_F(ExportTest, TheEncoderCountFollowsTheProcessorsUnlessTheUserSetsIt) {
  struct Row {
    const char* name;
    int processors;
    uint32_t showOnGui;  // 0: the value is absent
    std::vector<std::pair<std::string, std::string>> edits;
    uint32_t encoders;
  };
  const Row rows[] = {
      {"hidden, one processor", 1, 0, {}, 1},
      {"hidden, four processors", 4, 0, {}, 4},
      {"hidden, twelve processors", 12, 0, {}, 7},
      {"shown and left alone, three processors", 3, 0x20111, {}, 3},
      {"shown and set to 2 on eight processors", 8, 0x20111, {{"ORXNumEncoders", "2"}}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetExportStateForTest();
    PresentProcessors(row.processors);
    if (row.showOnGui != 0) {
      SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", row.showOnGui);
    } else {
      RemoveValue("Software\\ORX\\AdobePluginCS4", "ShowOnGUI");
    }
    ExportRun run = Export(Pattern(), Options(3), row.edits);
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, 0);
    ASSERT_FALSE(run.engine.encoderCounts.empty());
    EXPECT_EQ(run.engine.encoderCounts.front(), row.encoders);
  }
}

// The engine codes the WMV family (VC-1 among it) without B pictures, whatever subkey spacing
// the user chose; the next instance starts from the user's, as after any other export, not from
// the anchor distance the engine coded (after a VC-1 export every later instance of the process
// offered subkey spacing 1 and coded without B pictures).
TEST_F(ExportTest, TheNextInstanceStartsFromTheUsersSubkeySpacingNotTheOneCoded) {
  struct Row {
    const char* codec;
    const char* keyframeSpacing;
    const char* subkeySpacing;
    uint32_t coded;
  };
  const Row rows[] = {{"0", "15", "3", 3},   // MPEG-2
                      {"5", "15", "3", 1},   // VC-1
                      {"3", "6", "2", 1},    // WMV9
                      {"1", "6", "2", 2}};   // MPEG-4
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("codec ") + row.codec + ", M " + row.subkeySpacing);
    ResetExportStateForTest();
    ExportRun run = Export(Pattern(), Options(3),
                           {{"ORXVideoCodec", row.codec},
                            {"ORXMultiplexerContainer", "0"},
                            {"ORXKeyframeSpacing", row.keyframeSpacing},
                            {"ORXSubKeySpacing", row.subkeySpacing}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, 0);
    ASSERT_FALSE(run.engine.anchorDistances.empty());
    EXPECT_EQ(run.engine.anchorDistances.front(), row.coded);
    Open(kFileTypeMpg2);
    EXPECT_EQ(Param("ORXSubKeySpacing").value.intValue, std::stoi(row.subkeySpacing));
    Close();
  }
}

TEST_F(ExportTest, EveryHostPixelFormatReachesTheEngineAsTheSamePicture) {
  struct Row {
    const char* format;
    uint32_t subtype;
    double psnr;  // 'bgra' goes through RGB and back
  };
  const Row rows[] = {{"vuya", QVA_MSUBTYPE_YUV444I, 99.0},
                      {"bgra", QVA_MSUBTYPE_BGRA, 40.0},
                      {"yuy2", QVA_MSUBTYPE_YUV422I, 99.0},
                      {"yv12", QVA_MSUBTYPE_YUV420, 99.0},
                      {"yvi2", QVA_MSUBTYPE_YUV420, 99.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    host::ExportOptions o = Options(6);
    std::pair<int64_t, uint32_t> forced;
    ASSERT_TRUE(host::ParseForcedFormat(row.format, forced));
    o.forcedFormats = {forced};
    ExportRun run = Export(Pattern(), o);
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, 0);
    ASSERT_FALSE(run.engine.sourceSubtypes.empty());
    EXPECT_EQ(run.engine.sourceSubtypes.back(), row.subtype);
    ExpectFramesMatchPattern(run.engine, 352, 240, 6, row.psnr);
  }
}

// The host's choice among the formats a render request lists: its own planar 4:2:0 wherever
// the plug-in lists it, else the plug-in's first that it renders. The plug-in's own lists, by
// the source subtype a request is made for, and lists built to show each rule.
TEST(HostRenderFormat, PlanarWhenListedElseThePluginsFirst) {
  using namespace host_sdk;
  struct Row {
    const char* name;
    std::vector<uint32_t> formats;
    uint32_t chosen;
  };
  auto listed = [](uint32_t subtype) {
    std::span<const uint32_t> list = PixelFormatPreferences(subtype);
    return std::vector<uint32_t>(list.begin(), list.end());
  };
  const Row rows[] = {
      {.name = "the plug-in's 4:2:0 list", .formats = listed(QVA_MSUBTYPE_YUV420), .chosen = kPixelFormatYvi2},
      {.name = "the plug-in's 4:4:4 list, planar last", .formats = listed(QVA_MSUBTYPE_YUV444I),
       .chosen = kPixelFormatYv12},
      {.name = "the plug-in's 4:2:2 list", .formats = listed(QVA_MSUBTYPE_YUV422I), .chosen = kPixelFormatYuy2},
      {.name = "the plug-in's BGRA list", .formats = listed(QVA_MSUBTYPE_BGRA), .chosen = kPixelFormatBgra},
      {.name = "the plug-in's list for any other", .formats = listed(0), .chosen = kPixelFormatYv12},
      {.name = "planar listed last", .formats = {kPixelFormatVuya, kPixelFormatBgra, kPixelFormatYv12},
       .chosen = kPixelFormatYv12},
      {.name = "a format the host lacks first", .formats = {kPixelFormatVUya, kPixelFormatBgra}, .chosen = kPixelFormatBgra},
      {.name = "none the host renders", .formats = {kPixelFormatVUya}, .chosen = 0},
      {.name = "an empty list", .formats = {}, .chosen = 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::ChooseRenderFormat(row.formats.data(), static_cast<int>(row.formats.size())), row.chosen);
  }
}

// The frames a renderer makes ahead of its first render lie side by side on huge pages: once
// rendered into, they take the huge pages their bytes need (each frame rounded to whole 4 KB
// pages only), not a block each rounded up to whole 2 MB pages (an HD 4:2:0 frame of 3.1 MB
// cleared 4 MB), nor 4 KB pages a fault each (frames under 1 MB, each from the heap).
TEST(HostFrameMemory, FramesMadeAheadTakeOnlyTheHugePagesTheirBytesNeed) {
  if (!orx::test::SystemHandsOutHugePages()) GTEST_SKIP() << "the system hands out no huge pages";
  ASSERT_EQ(host::LiveHostFrames(), 0);
  constexpr size_t kFrames = 8;
  constexpr size_t kHuge = platform::kHugePageBytes;
  struct Row {
    const char* name;
    uint32_t format;
    int width, height;
  };
  const Row rows[] = {
      {"SD planar 4:2:0 (0.5 MB)", host_sdk::kPixelFormatYv12, 720, 480},
      {"HD planar 4:2:0 (3.1 MB)", host_sdk::kPixelFormatYv12, 1920, 1080},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host::DropSpareHostFrames();
    const size_t bytes = host::HostFrameBytes(row.format, row.width, row.height);
    host::ReserveHostFrames(kFrames, bytes);
    std::vector<host_sdk::HostFrame*> frames;
    std::vector<std::pair<const void*, size_t>> blocks;
    for (size_t i = 0; i < kFrames; ++i) {
      host::NoteFrameRequest();
      frames.push_back(host::NewHostFrame());
      frames.back()->pixelFormat = row.format;
      frames.back()->pixels.resize(bytes);
      std::memset(frames.back()->pixels.data(), static_cast<int>(i), bytes);
      blocks.emplace_back(frames.back()->pixels.data(), bytes);
    }
    const size_t pageBytes = kFrames * ((bytes + 4095) / 4096) * 4096;
    const size_t huge = orx::test::HugePageBytesOverAny(blocks);
    EXPECT_GE(huge, pageBytes / kHuge * kHuge);
    EXPECT_LE(huge, (pageBytes + kHuge - 1) / kHuge * kHuge);
    for (size_t i = 0; i < kFrames; ++i) {
      EXPECT_EQ(frames[i]->pixels.data()[bytes - 1], static_cast<uint8_t>(i)) << "frame " << i;
      host::PPixSuiteTable()->Dispose(frames[i]);
    }
  }
  host::DropSpareHostFrames();
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

// The host keeps the frames the plug-in gives back and renders later frames into them: a frame
// first rendered in one layout and reused for another (planar read straight from the source,
// then packed 4:4:4 of twice the size, then planar again) carries the right picture each time.
TEST_F(ExportTest, ReusedHostFramesCarryTheirNewPictureInAnyLayout) {
  host::ExportOptions o = Options(45);
  std::pair<int64_t, uint32_t> yv12, vuya, back;
  ASSERT_TRUE(host::ParseForcedFormat("yv12", yv12));
  ASSERT_TRUE(host::ParseForcedFormat("vuya@15", vuya));
  ASSERT_TRUE(host::ParseForcedFormat("yv12@30", back));
  o.forcedFormats = {yv12, vuya, back};
  ExportRun run = Export(Pattern(), o);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  EXPECT_EQ(run.engine.sourceSubtypes,
            (std::vector<uint32_t>{QVA_MSUBTYPE_YUV444I, QVA_MSUBTYPE_YUV420, QVA_MSUBTYPE_YUV444I,
                                   QVA_MSUBTYPE_YUV420}));
  ExpectFramesMatchPattern(run.engine, 352, 240, 45, 99.0);
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

// The host renders 'vuya', then 'bgra' from frame 6 on.
host::ExportOptions SwitchToBgraAtSix(host::ExportOptions o) {
  std::pair<int64_t, uint32_t> vuya, bgra;
  EXPECT_TRUE(host::ParseForcedFormat("vuya", vuya));
  EXPECT_TRUE(host::ParseForcedFormat("bgra@6", bgra));
  o.forcedFormats = {vuya, bgra};
  return o;
}

TEST_F(ExportTest, APixelFormatSwitchReopensTheSourceWithTheNewLayout) {
  ExportRun run = Export(Pattern(), SwitchToBgraAtSix(Options(12)));
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  EXPECT_EQ(run.engine.sourceSubtypes,
            (std::vector<uint32_t>{QVA_MSUBTYPE_YUV444I, QVA_MSUBTYPE_BGRA}));
  ExpectFramesMatchPattern(run.engine, 352, 240, 12, 40.0);
}

// A switch the engine does not take (its graph's queue stayed full): the frames in the new
// layout are not delivered to be read in the old one, each tries the open again, and the
// export fails instead of answering success with a garbled second half.
TEST_F(ExportTest, APixelFormatSwitchTheEngineRefusesFailsTheExport) {
  script_.keepFrames = false;
  script_.reopenVideo = QVA_ERR_TIMEOUT;
  ExportRun run = Export(Pattern(), SwitchToBgraAtSix(Options(12)));
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, kResultExportFailed);
  EXPECT_EQ(run.engine.frames.size(), 6u);
  EXPECT_EQ(Session().unmappedFrames, 6u);
  EXPECT_EQ(run.engine.sourceSubtypes.size(), 7u);  // the first open and one try per frame
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

TEST_F(ExportTest, CompletionOrdersAllEndWithOneEndMarkerAndNoFrameLeft) {
  struct Row {
    CompletionOrder order;
    int threads;
    bool releaseWithoutHandle;
    int64_t lateFrame = -1;  // a frame rendered after every other one the plug-in may hold
  };
  const Row rows[] = {{CompletionOrder::kInOrder, 2, false},
                      {CompletionOrder::kShuffled, 4, false},
                      {CompletionOrder::kEarlyFinal, 2, false},
                      {CompletionOrder::kShuffled, 3, true},
                      {CompletionOrder::kShuffled, 4, false, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.order));
    SCOPED_TRACE(row.lateFrame);
    script_.releaseWithoutHandle = row.releaseWithoutHandle;
    script_.keepFrames = false;
    host::ExportOptions o = Options(40);
    o.order = row.order;
    o.renderThreads = row.threads;
    o.shuffleWindow = 8;
    o.lateFrame = row.lateFrame;
    ExportRun run = Export(Pattern(), o);
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, 0);
    EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
    EXPECT_EQ(run.engine.frames.size(), 40u);
    if (row.lateFrame >= 0) {
      // The late frame reached the engine after (at least) the 29 frames that follow it.
      size_t later = 0;
      bool seen = false;
      for (const ScriptedFrame& f : run.engine.frames) {
        const int64_t index =
            static_cast<int64_t>(std::llround(static_cast<double>(f.time) * 30000.0 / 1001000.0));
        if (index == row.lateFrame) {
          seen = true;
          break;
        }
        if (index > row.lateFrame) ++later;
      }
      EXPECT_TRUE(seen);
      EXPECT_GE(later, static_cast<size_t>(host::kMaxOutstandingFrames - 1));
    }
    EXPECT_EQ(run.engine.videoEndMarkers, 1);
    EXPECT_LE(run.outcome.render.maxOutstanding, host::kMaxOutstandingFrames);
    EXPECT_EQ(host::LiveHostFrames(), 0);
    // A release that carries no frame changes no count and frees no slot.
    EXPECT_EQ(Session().framesInFlight.load(), 0);
    EXPECT_EQ(Session().frameSlots.refusedReleases(), 0);
    EXPECT_EQ(Session().frameSlots.available(), kFrameSlotCount);
    EXPECT_EQ(Session().videoState.load(), static_cast<uint32_t>(kVideoOff));
  }
}

TEST_F(ExportTest, ASuspendAnsweredWithResumeContinues) {
  host::ExportOptions o = Options(30);
  o.suspendAtFrame = 10;
  ExportRun run = Export(Pattern(), o);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  EXPECT_EQ(run.outcome.progress.suspends, 1);
  EXPECT_EQ(run.outcome.progress.resumes, 1);
  EXPECT_EQ(run.engine.frames.size(), 30u);
  EXPECT_TRUE(FileExists(dir_ + "/out.m2v"));
}

TEST_F(ExportTest, ACancelEndsThePassCleanlyAndLeavesNoFile) {
  script_.keepFrames = false;
  host::ExportOptions o = Options(100);
  o.cancelAtFrame = 30;
  ExportRun run = Export(Pattern(), o, {}, 0x4D504732);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, host_sdk::kProgressCancel);
  EXPECT_TRUE(run.outcome.progress.cancelled);
  EXPECT_TRUE(run.outcome.partialOutputDiscarded);
  EXPECT_FALSE(FileExists(dir_ + "/out.m2v"));
  EXPECT_LT(run.engine.frames.size(), 100u);
  // The end marker went out once and the engine's end came before the finish gave up on it.
  EXPECT_EQ(run.engine.videoEndMarkers, 1);
  EXPECT_TRUE(Session().sinkEnded.load());
  EXPECT_EQ(run.engine.releases, 1);
  EXPECT_EQ(host::LiveHostFrames(), 0);
  EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
}

// A Y4M file cut after the export opened it (another program rewriting it) gives no picture of
// the frames past the cut: the export is not taken, and the reason names the input and the
// first frame lost. Before, the failed reads were ignored, each lost frame went to the encoder
// as whatever its buffer held before, and the export was taken.
TEST_F(ExportTest, AFileFrameThatCannotBeReadFailsTheExport) {
  const std::string y4m = dir_ + "/clip.y4m";
  support::Y4mHeader header;
  header.width = 352;
  header.height = 240;
  header.rateNum = 30000;
  header.rateDen = 1001;
  const size_t frameBytes = header.FrameBytes();
  support::Y4mWriter writer;
  ASSERT_TRUE(writer.Open(y4m, header));
  for (int64_t i = 0; i < 6; ++i) {
    const std::vector<uint8_t> frame = PatternFrame(352, 240, i);
    ASSERT_TRUE(writer.WriteFrame(frame.data(), frame.size()));
  }
  ASSERT_TRUE(writer.Close());
  auto opened = std::make_shared<host::FrameSource>();
  std::string error;
  ASSERT_TRUE(opened->OpenY4m(y4m, error)) << error;
  ASSERT_EQ(opened->frameCount(), 6);
  // Cut inside frame 4's picture: half of it is left.
  const auto fileBytes = static_cast<off_t>(std::filesystem::file_size(y4m));
  const off_t frame4 = fileBytes - static_cast<off_t>(3 * (6 + frameBytes)) + 6;
  ASSERT_EQ(::truncate(y4m.c_str(), frame4 + static_cast<off_t>(frameBytes / 2)), 0);

  host::ExportOptions o = Options(6);
  o.input = y4m;
  o.openedInput = opened;
  ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "0"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_TRUE(run.outcome.sourceDamaged);
  EXPECT_EQ(run.outcome.failureReason,
            "--input " + y4m + ": reading frame 4 failed after " + std::to_string(frameBytes / 2) + " of its " +
                std::to_string(frameBytes) + " bytes: the file is shorter than when it was opened");
  EXPECT_FALSE(FileExists(dir_ + "/out.m2v"));
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

// The host answers a cancel only to a progress report: a long sequence, whose steps of 0.005
// lie far apart, still reports every few hundred frames, so a cancel (Ctrl-C, --cancel-at)
// stops it there. Before, a sequence of a million frames first reported at frame 5000, and
// one of 2000000000 frames only after 10 million.
TEST_F(ExportTest, ACancelStopsALongSequenceWithinAFewHundredFrames) {
  script_.keepFrames = false;
  host::ExportOptions o = Options(1000000);
  o.cancelAtFrame = 10;
  ExportRun run = Export(Pattern(176, 144), o);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, host_sdk::kProgressCancel);
  EXPECT_TRUE(run.outcome.progress.cancelled);
  EXPECT_FALSE(FileExists(dir_ + "/out.m2v"));
  EXPECT_LE(run.outcome.render.requests, 300 + 2 * host::kMaxOutstandingFrames);
  EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
}

// A cancelled export with audio is not given the audio of the sequence it did not reach: the
// pass ended by pumping the whole sequence's audio into the engine, so a cancel of a long
// export waited as long as its audio took to code (200 s of audio for a cancel at frame 10;
// --frames 2000000000 with a tone did not end in 10 minutes).
TEST_F(ExportTest, ACancelledExportAsksNoAudioPastWhereItStopped) {
  script_.keepFrames = false;
  host::ExportOptions o = Options(6000, "clip.mpg");
  o.tone = true;
  o.cancelAtFrame = 10;
  ExportRun run = Export(Pattern(176, 144), o, {{"ORXMultiplexerContainer", "1"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, host_sdk::kProgressCancel);
  // The frames asked for last a quarter of a minute at most, and the audio goes a quarter
  // second beyond them.
  EXPECT_LE(run.engine.audio.size() / 2, 48000u * 20);
  EXPECT_EQ(run.engine.audioEndMarkers, 1);
  EXPECT_FALSE(FileExists(dir_ + "/clip.mpg"));
  EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
}

TEST_F(ExportTest, AFailedWriteFailsTheExportAndNothingIsWrittenAfterIt) {
  script_.keepFrames = false;
  host::ExportOptions o = Options(20);
  o.failWrite = 5;
  ExportRun run = Export(Pattern(), o);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, kResultExportFailed);
  EXPECT_TRUE(Session().writeFailed.load());
  EXPECT_EQ(run.outcome.failureReason, "cannot write " + dir_ + "/out.m2v: its write 5 failed (--fail-write 5)");
  EXPECT_NE(debugText_.find("ORX Encoder: the pass failed (write failed 1,"), std::string::npos) << debugText_;
  EXPECT_TRUE(run.outcome.partialOutputDiscarded);
  EXPECT_FALSE(FileExists(dir_ + "/out.m2v"));
}

// A component that fails ends its stream as one that finished; the engine's end wait answers its
// error, and that fails the export. A wait that only ran out of time does not.
TEST_F(ExportTest, AComponentErrorAtTheEndWaitFailsTheExport) {
  const struct {
    QVAStatus wait;
    int32_t answer;
  } rows[] = {{QVA_ERR_OPEN, kResultExportFailed}, {QVA_ERR_WRITE, kResultExportFailed}, {QVA_ERR_TIMEOUT, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.wait);
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.wait = row.wait;
    ExportRun run = Export(Pattern(), Options(10));
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, row.answer);
    EXPECT_EQ(run.outcome.partialOutputDiscarded, row.answer != 0);
    EXPECT_EQ(FileExists(dir_ + "/out.m2v"), row.answer == 0);
    EXPECT_EQ(run.engine.frames.size(), 10u);
    EXPECT_EQ(host::LiveHostFrames(), 0);
  }
}

TEST_F(ExportTest, AFrameInAFormatTheEngineCannotTakeIsNotDelivered) {
  script_.keepFrames = false;
  host::ExportOptions o = Options(10);
  o.forcedFormats = {{0, host_sdk::kPixelFormatVuya},
                     {4, host_sdk::kPixelFormatVUya},
                     {5, host_sdk::kPixelFormatVuya}};
  ExportRun run = Export(Pattern(), o);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, kResultExportFailed);
  EXPECT_EQ(Session().unmappedFrames, 1u);
  EXPECT_EQ(run.engine.frames.size(), 9u);
  EXPECT_EQ(run.engine.sourceSubtypes, std::vector<uint32_t>{QVA_MSUBTYPE_YUV444I});
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

// An engine that stalls does not hang the export, and an output that ends while frames are still
// to come (a program stream's multiplexer ends its output at an end of stream, and what follows
// never reaches the file) fails it; the early end used to answer success with the short stream.
// Either way the export fails, the host frames come back and the engine is released once.
TEST_F(ExportTest, AStalledEngineOrAnOutputEndedEarlyFailsTheExport) {
  const struct {
    const char* what;
    int stallFrom;
    int endOutputAfter;
  } rows[] = {{"the engine stalls from the sixth frame", 5, -1}, {"the output ends after its fourth write", -1, 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.stallFrom = row.stallFrom;
    script_.endOutputAfter = row.endOutputAfter;
    ExportRun run = Export(Pattern(), Options(12));
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, kResultExportFailed);
    if (row.stallFrom >= 0) {
      EXPECT_EQ(run.engine.frames.size(), 5u);
      EXPECT_GE(Session().abandonedFrames, 1u);
    } else {
      EXPECT_TRUE(Session().outputEndedEarly.load());
    }
    EXPECT_EQ(host::LiveHostFrames(), 0);
    EXPECT_EQ(run.engine.releases, 1);
  }
}

// An engine that stops taking frames for good, or takes them and never gives them back, in a
// sequence longer than the frames the slots hold: the frame waiting for it held the session
// lock, or every slot was with the engine, and the export thread waited without end, so the
// export hung and the host's cancel was never heard. Once the engine has taken nothing, given
// nothing back and written nothing for the silence limit (500 ms here), the video ends, no more
// audio is asked for and the export fails, leaving no file; the frames come back when the
// engine is released.
TEST_F(ExportTest, AnEngineThatStopsTakingFramesEndsALongExportAsAFailure) {
  const struct {
    const char* what;
    int frames;
    bool tone;
    int stallFrom;
    int holdFrom;
    size_t taken;
  } rows[] = {{"100 frames, none taken from the sixth", 100, false, 5, -1, 5},
              {"100 frames and a tone, none taken from the sixth", 100, true, 5, -1, 5},
              {"1000 frames, none taken from the sixth", 1000, false, 5, -1, 5},
              {"100 frames, none given back from the sixth", 100, false, -1, 5, 5 + kFrameSlotCount},
              {"100 frames and a tone, none given back from the sixth", 100, true, -1, 5, 5 + kFrameSlotCount}};
  SetSinkEndWaitMsForTest(500);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.stallFrom = row.stallFrom;
    script_.holdFrom = row.holdFrom;
    host::ExportOptions o = Options(row.frames);
    o.tone = row.tone;
    ExportRun run = Export(Pattern(), o);
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, kResultExportFailed);
    EXPECT_TRUE(Session().engineStalled.load());
    EXPECT_EQ(run.engine.frames.size(), row.taken);
    EXPECT_LE(Session().framesRequested, 40u);
    // Audio stops with the video: no more than the frames asked for and a quarter second ahead.
    if (row.tone) {
      EXPECT_LT(run.engine.audio.size(), 2u * 48000u * 2u);
    }
    EXPECT_EQ(host::LiveHostFrames(), 0);
    EXPECT_EQ(run.engine.releases, 1);
    EXPECT_FALSE(FileExists(dir_ + "/out.m2v"));
  }
  SetSinkEndWaitMsForTest(0);
}

// The finish waits for the output's end while the engine still writes: an encoder that takes
// longer than the wait to write its last pictures (a loaded machine) keeps them, where the
// finish used to flush them away after its 10 s and answer success with a short file. An
// output that stops and never ends fails the export. The wait is 500 ms here, ten times the
// gap between two tail writes, so that a loaded machine does not stretch a gap into a wait.
TEST_F(ExportTest, TheFinishWaitsForAnOutputStillWritingAndFailsOneThatNeverEnds) {
  struct Row {
    const char* what;
    int tailWrites;
    bool neverEnds;
    int32_t answer;
  };
  const Row rows[] = {
      {"ends after writing for more than two waits", 24, false, 0},
      {"writes and never ends", 3, true, kResultExportFailed},
      {"never ends, writing nothing", 0, true, kResultExportFailed},
  };
  SetSinkEndWaitMsForTest(500);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.tailWrites = row.tailWrites;
    script_.tailWriteMs = 50;
    script_.neverEndOutput = row.neverEnds;
    // A failed export leaves an earlier output as it was: each row starts without one.
    std::remove((dir_ + "/out.m2v").c_str());
    ExportRun run = Export(Pattern(), Options(12));
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, row.answer);
    EXPECT_EQ(run.engine.tailWritesDone, row.tailWrites);
    EXPECT_EQ(Session().outputNeverEnded.load(), row.neverEnds);
    EXPECT_EQ(FileExists(dir_ + "/out.m2v"), row.answer == 0);
    if (row.answer == 0) {
      // Twelve frame records and the tail's, 16 bytes each.
      std::ifstream out(dir_ + "/out.m2v", std::ios::binary | std::ios::ate);
      EXPECT_EQ(static_cast<int64_t>(out.tellg()), (12 + row.tailWrites) * 16);
    }
    EXPECT_EQ(host::LiveHostFrames(), 0);
  }
  SetSinkEndWaitMsForTest(0);
}

// Once the last frame is back, an engine's encoder instances may still code pictures they write
// nothing of until a batch is whole: the finish's wait for the output's end asks the engine at
// each look how many pictures its encoder coded, and a count that moved counts as work. An
// encoder coding for more than two limits without a write ends the export as a success (it
// used to fail it with "the output did not end"); one whose count stops moving, the output
// never ending, still fails it. Each look of the wait sees one picture more, so the pace of the
// machine does not matter.
TEST_F(ExportTest, TheFinishWaitsForAnEncoderStillCodingAndFailsOneThatStopped) {
  struct Row {
    const char* what;
    int codingLooks;
    bool neverEnds;
    int32_t answer;
  };
  const Row rows[] = {
      {"codes for twelve looks writing nothing, then ends", 12, false, 0},
      {"codes for three looks, then stops and never ends", 3, true, kResultExportFailed},
  };
  SetSinkEndWaitMsForTest(500);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.writeAtEnd = true;
    script_.codingLooks = row.codingLooks;
    script_.neverEndOutput = row.neverEnds;
    std::remove((dir_ + "/out.m2v").c_str());
    ExportRun run = Export(Pattern(), Options(12));
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, row.answer);
    EXPECT_GE(run.engine.encodedPictureLooks, row.codingLooks);
    EXPECT_EQ(Session().outputNeverEnded.load(), row.neverEnds);
    EXPECT_EQ(FileExists(dir_ + "/out.m2v"), row.answer == 0);
    if (row.answer == 0) {
      std::ifstream out(dir_ + "/out.m2v", std::ios::binary | std::ios::ate);
      EXPECT_EQ(static_cast<int64_t>(out.tellg()), 12 * 16);  // a record for each frame
    }
    EXPECT_EQ(host::LiveHostFrames(), 0);
  }
  SetSinkEndWaitMsForTest(0);
}

// The video's end marker goes to an engine whose input is full: it finds room only once the
// engine has given back the frames it holds. The marker went with one wait of 10 s whose answer
// was not read, so an engine that took longer to work through its queue (a loaded machine) never
// got it: its output never ended and a sound export failed. The marker is now given as long as
// the engine is at work (a frame back every tenth of the silence limit, 30 frames for three
// limits), and an engine that holds its frames for good, silent, still fails the export. The
// pace leaves nine tenths of the limit for the engine's thread to be woken and write its record
// on a loaded machine: a pace of 150 ms under a limit of 500 ms was at times taken for silence.
// An engine that holds every frame while its encoder codes (its instances' queues hold whole
// batches, and a batch takes longer than the limit) is at work too: the marker's wait took it
// for a stopped one, since only the finish asked the engine how many pictures it coded.
TEST_F(ExportTest, TheVideoEndMarkerReachesAnEngineStillAtWorkAndAStoppedEngineFails) {
  constexpr uint32_t kSilenceLimitMs = 1000;
  constexpr int kFrames = 30;
  struct Row {
    const char* what;
    uint32_t giveBackMs;
    int holdFrom;
    int heldCodingLooks;  // answers of the engine's coded count that move while it holds frames
    int32_t answer;
  };
  const Row rows[] = {
      {"a frame back every tenth of the limit", kSilenceLimitMs / 10, -1, 0, 0},
      // The marker's wait looks about every 50 ms: 40 looks outlast the limit.
      {"frames held for longer than the limit while pictures are coded", 0, 5, 40, 0},
      {"no frame ever back", 0, 0, 0, kResultExportFailed},
  };
  SetSinkEndWaitMsForTest(kSilenceLimitMs);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.videoEndWaitsForRoom = true;
    script_.giveBackMs = row.giveBackMs;
    script_.holdFrom = row.holdFrom;
    script_.heldCodingLooks = row.heldCodingLooks;
    debugText_.clear();
    std::remove((dir_ + "/out.m2v").c_str());
    ExportRun run = Export(Pattern(), Options(kFrames));
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, row.answer) << debugText_;
    EXPECT_EQ(run.engine.videoEndMarkers, row.answer == 0 ? 1 : 0);
    // The marker's wait and the finish's wait for the output's end count the same silence:
    // whichever gives up first fails the pass.
    EXPECT_EQ(Session().engineStalled.load() || Session().outputNeverEnded.load(), row.answer != 0);
    EXPECT_EQ(run.engine.frames.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(FileExists(dir_ + "/out.m2v"), row.answer == 0);
    if (row.answer == 0) {
      std::ifstream out(dir_ + "/out.m2v", std::ios::binary | std::ios::ate);
      EXPECT_EQ(static_cast<int64_t>(out.tellg()), kFrames * 16);  // a record for each frame
    }
    EXPECT_EQ(host::LiveHostFrames(), 0);
  }
  SetSinkEndWaitMsForTest(0);
}

// A host slow to render: its completions come in order, and each one (or only the one of the
// frame slowHost.frame) comes slowHost.ms after the host would have given it, or never (the host
// loses the request and disposes of its frame).
struct SlowHost {
  int frame = -1;  // -1: every frame (by the order of the completions)
  int ms = 50;     // -1: never
  // While the one slow frame is held, the frames a request window (kFrameSlotCount) or more
  // after it, which only a stall lets be asked for, come this much late too (a loaded machine).
  int farAfterMs = 0;
};
SlowHost g_slowHost;
std::atomic<int> g_slowHostCompletions{0};
host_sdk::FrameCompletionFn g_slowHostCallback = nullptr;
std::atomic<int64_t> g_slowHostTicksPerFrame{0};
std::atomic<int64_t> g_slowHostHeldTime{-1};  // the time of the slow frame while it is held

void CompleteSlowly(uint32_t requestId, void* reference, int64_t time, host_sdk::FrameHandle frame,
                    host_sdk::FrameCompletionReturn* frameReturn) {
  const int index = g_slowHostCompletions++;
  const int64_t held = g_slowHostHeldTime.load();
  if (g_slowHost.frame < 0 || index == g_slowHost.frame) {
    if (g_slowHost.ms < 0) return;
    if (g_slowHost.frame >= 0) g_slowHostHeldTime = time;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_slowHost.ms));
    g_slowHostHeldTime = -1;
  } else if (held >= 0 && time >= held + kFrameSlotCount * g_slowHostTicksPerFrame.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_slowHost.farAfterMs));
  }
  g_slowHostCallback(requestId, reference, time, frame, frameReturn);
}

const host_sdk::SequenceRenderSuite kSlowRender{
    [](uint32_t exporterId, uint32_t* rendererId, int64_t ticksPerFrame) {
      g_slowHostTicksPerFrame = ticksPerFrame;
      return host::SequenceRenderSuiteTable()->MakeVideoRenderer(exporterId, rendererId, ticksPerFrame);
    },
    [](uint32_t exporterId, uint32_t rendererId) {
      return host::SequenceRenderSuiteTable()->ReleaseVideoRenderer(exporterId, rendererId);
    },
    [](uint32_t rendererId, int64_t time, host_sdk::FrameInfo* info) {
      return host::SequenceRenderSuiteTable()->GetFrameInfo(rendererId, time, info);
    },
    [](uint32_t rendererId, int64_t time, uint32_t* requestId, const host_sdk::RenderParams* params,
       uint32_t cacheFlags, void* completionData) {
      return host::SequenceRenderSuiteTable()->QueueAsyncVideoFrameRender(rendererId, time, requestId, params,
                                                                          cacheFlags, completionData);
    },
    [](uint32_t rendererId, host_sdk::FrameCompletionFn callback, void* reference) {
      g_slowHostCallback = callback;
      return host::SequenceRenderSuiteTable()->SetAsyncRenderCompletionProc(rendererId, &CompleteSlowly,
                                                                            reference);
    },
};

// A host slow to render completes most frames after the last request, while the finish already
// waits for the output's end, and an engine whose short stream comes out whole at its end writes
// nothing before it: the finish counted the engine's silence from its own start, though the
// engine took a frame every 50 ms, and failed the export as an output that never ended (a
// 10-frame MPEG-2 export of the real engine under ThreadSanitizer on a loaded machine). An
// engine that takes and gives back frames is not silent: 24 frames against a wait of 500 ms
// export whole. An output that never ends still fails (the test above).
TEST_F(ExportTest, TheFinishWaitsForAnEngineStillTakingTheFramesOfASlowHost) {
  host::SuiteRegistry::Instance().Register(host_sdk::kSequenceRenderSuite.name,
                                           host_sdk::kSequenceRenderSuite.version, &kSlowRender);
  g_slowHost = SlowHost{};
  g_slowHostCompletions = 0;
  SetSinkEndWaitMsForTest(500);
  script_.keepFrames = false;
  script_.writeAtEnd = true;
  ExportRun run = Export(Pattern(), Options(24));
  SetSinkEndWaitMsForTest(0);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0) << debugText_;
  EXPECT_FALSE(Session().outputNeverEnded.load());
  EXPECT_EQ(run.engine.frames.size(), 24u);
  std::ifstream out(dir_ + "/out.m2v", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<int64_t>(out.tellg()), 24 * 16);  // a record for each frame
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

// A host that takes longer than the engine's silence limit to render one frame (a heavy
// effect), while the engine has nothing else to do: the engine waits for that frame, so it
// takes no frame, gives none back and writes nothing. The finish's wait for the output's end,
// and an audio block waiting for an engine that takes no audio ahead of its video (a
// multiplexer), counted that time as the engine's silence and failed a sound export (as an
// output that never ended, or an engine that stopped). Time while the host holds a frame the
// plug-in asked for is not the engine's silence: one frame rendered for three limits (1500 ms
// against 500 ms) exports whole. An engine whose output never ends still fails once the host
// has given its frame.
TEST_F(ExportTest, AFrameTheHostRendersLongerThanTheSilenceLimitKeepsTheExport) {
  struct Row {
    const char* what;
    int frames;
    int slowFrame;
    bool tone;
    bool neverEnds;
    int32_t answer;
  };
  const Row rows[] = {
      {"the last frame, an engine that writes at its end", 12, 11, false, false, 0},
      {"a middle frame, an engine that takes no audio ahead of its video", 60, 10, true, false, 0},
      {"the last frame, an output that never ends", 12, 11, false, true, kResultExportFailed},
  };
  host::SuiteRegistry::Instance().Register(host_sdk::kSequenceRenderSuite.name,
                                           host_sdk::kSequenceRenderSuite.version, &kSlowRender);
  SetSinkEndWaitMsForTest(500);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_slowHost = SlowHost{row.slowFrame, 1500};
    g_slowHostCompletions = 0;
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.writeAtEnd = true;
    // Half a second ahead of the video, more than the quarter second the export asks ahead.
    script_.audioLeadMs = row.tone ? 500 : -1;
    script_.neverEndOutput = row.neverEnds;
    debugText_.clear();
    std::remove((dir_ + "/clip.mpg").c_str());
    host::ExportOptions o = Options(row.frames, "clip.mpg");
    o.tone = row.tone;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "1"}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, row.answer) << debugText_;
    EXPECT_FALSE(Session().engineStalled.load());
    EXPECT_EQ(Session().outputNeverEnded.load(), row.neverEnds);
    EXPECT_EQ(run.engine.frames.size(), static_cast<size_t>(row.frames));
    EXPECT_EQ(FileExists(dir_ + "/clip.mpg"), row.answer == 0);
    if (row.answer == 0) {
      std::ifstream out(dir_ + "/clip.mpg", std::ios::binary | std::ios::ate);
      EXPECT_EQ(static_cast<int64_t>(out.tellg()), row.frames * 16);  // a record for each frame
    }
    if (row.tone) {
      const double sampleFrames = 48048.0 * row.frames / 30;  // 1.001 s for 30 frames
      EXPECT_NEAR(static_cast<double>(run.engine.audio.size() / 2), sampleFrames, 48.0);
    }
    EXPECT_EQ(host::LiveHostFrames(), 0);
  }
  SetSinkEndWaitMsForTest(0);
}

// A host that accepts a frame request and never completes it (it lost the request): the finish
// counted no silence while the host held a frame asked for, so it waited for the output's end
// for ever and the export hung. Once the host has held its frames without completing any for
// the host's limit (2 s here, against a silence limit of 500 ms), the engine's silence counts
// again: the export fails with the frame missing, and says so. A lost frame more than 30
// requests before the end held the request window: each later request waited out its stall
// (5 s), so 1000 frames took some 80 minutes; it is waited for once, and the rest go at speed.
// A host that holds every frame slot that way held the wait for a slot for ever (only an engine
// holding them all was given up on): past the host's limit that wait gives up too.
TEST_F(ExportTest, AFrameTheHostNeverCompletesFailsTheExport) {
  struct Row {
    const char* what;
    int frames;
    int lostFrame;  // -1: every frame
    bool tone;
    int lost = 1;   // the frames the host holds at the end
  };
  const Row rows[] = {
      {"the last frame", 12, 11, false},
      // Fewer than 30 frames after it: the request window does not wait for it.
      {"a middle frame, beside a tone", 36, 10, true},
      // More than 30 frames after it: the request window waits for it once.
      {"a middle frame, far before the end", kOrxSanitizedBuild ? 48 : 1000, 10, false},
      // The host holds every frame slot: the wait for a slot gives up as the finish does.
      {"every frame", 40, -1, false, 30},
  };
  host::SuiteRegistry::Instance().Register(host_sdk::kSequenceRenderSuite.name,
                                           host_sdk::kSequenceRenderSuite.version, &kSlowRender);
  SetSinkEndWaitMsForTest(500);
  SetHostFrameWaitMsForTest(2000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_slowHost = SlowHost{row.lostFrame, -1};
    g_slowHostCompletions = 0;
    script_ = EngineScript{};
    script_.keepFrames = false;
    debugText_.clear();
    std::remove((dir_ + "/clip.mpg").c_str());
    host::ExportOptions o = Options(row.frames, "clip.mpg");
    o.tone = row.tone;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "1"}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, kResultExportFailed) << debugText_;
    EXPECT_EQ(Session().unrenderedFrames, static_cast<uint32_t>(row.lost));
    EXPECT_NE(debugText_.find("the host never completed " + std::to_string(row.lost) + " frames asked for"),
              std::string::npos);
    EXPECT_FALSE(Session().engineStalled.load());
    EXPECT_EQ(run.engine.frames.size(), static_cast<size_t>(row.lostFrame < 0 ? 0 : row.frames - 1));
    EXPECT_FALSE(FileExists(dir_ + "/clip.mpg"));
    EXPECT_EQ(host::LiveHostFrames(), 0);
  }
  SetHostFrameWaitMsForTest(0);
  SetSinkEndWaitMsForTest(0);
}

// A host that renders one middle frame for longer than the request window's stall (7 s against
// 5 s) but well within its limit: the frames after it may run ahead of it only as far as the
// window lets one request past the stall, since an engine that gives frames back at once (the
// scaler's copy) cannot put them back in order from further. Passing over the slow frame at the
// stall, as for a lost one, let every later frame go before it. The frame asked for at the stall
// comes late too (300 ms, a loaded machine): every request made before it came back passed the
// stall as well, and the slow frame was taken 31 places late or more.
TEST_F(ExportTest, AFrameRenderedLongerThanTheStallKeepsItsPlace) {
  host::SuiteRegistry::Instance().Register(host_sdk::kSequenceRenderSuite.name,
                                           host_sdk::kSequenceRenderSuite.version, &kSlowRender);
  const int frames = 60;
  g_slowHost = SlowHost{10, 7000, 300};
  g_slowHostCompletions = 0;
  script_.keepFrames = false;
  host::ExportOptions o = Options(frames);
  // The other frames complete while the slow one is held on its own render thread.
  o.renderThreads = 4;
  o.order = host::CompletionOrder::kShuffled;
  o.shuffleWindow = 1;
  ExportRun run = Export(Pattern(), o);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0) << debugText_;
  ASSERT_EQ(run.engine.frames.size(), static_cast<size_t>(frames));
  std::vector<uint64_t> times;
  for (const ScriptedFrame& f : run.engine.frames) times.push_back(f.time);
  std::vector<uint64_t> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  for (size_t taken = 0; taken < times.size(); ++taken) {
    const auto index = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), times[taken]) - sorted.begin());
    EXPECT_LE(taken, index + kFrameSlotCount) << "frame " << index << " taken " << taken - index << " places late";
  }
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

// The whole process held (stopped with Ctrl-Z and resumed, a paused machine) while the finish
// waits for the output's end: the clock runs on, and at the resume the finish's look came long
// after the engine's last write although the engine, held too, could not write. The export
// used to fail as an output that never ended (an SD export stopped for 12 s near its end failed
// one time in two); the silence is now counted from the resume, and the output ends.
namespace held_process {
std::atomic<uint64_t> heldMs{0};
std::atomic<bool> held{false};
std::thread::id finishThread;
orx::test::CountingEvent finishLooked;

uint64_t Clock() {
  if (held.load() && std::this_thread::get_id() == finishThread) finishLooked.Raise();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + heldMs.load();
}

// Before the second tail record: the process is held for a minute, thirty waits; the finish
// wakes at the resume as its timed wait would, and looks at the clock before the engine writes.
void HoldBeforeTailWrite(int index) {
  if (index != 1) return;
  heldMs += 60000;
  held = true;
  {
    std::lock_guard<std::mutex> lock(Session().sinkMutex);
    Session().sinkEndedSignal.notify_all();
  }
  EXPECT_TRUE(finishLooked.WaitFor());
}
}  // namespace held_process

TEST_F(ExportTest, AProcessHeldWhileTheFinishWaitsKeepsItsOutput) {
  held_process::finishThread = std::this_thread::get_id();
  held_process::finishLooked.Reset();
  held_process::held = false;
  const QVATimeSourceFn previous = QVASetTimeSource(held_process::Clock);
  SetSinkEndWaitMsForTest(2000);
  script_.keepFrames = false;
  script_.tailWrites = 4;
  script_.tailWriteMs = 20;
  script_.beforeTailWrite = held_process::HoldBeforeTailWrite;
  ExportRun run = Export(Pattern(), Options(12));
  SetSinkEndWaitMsForTest(0);
  QVASetTimeSource(previous);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_TRUE(held_process::held.load()) << "the process was never held";
  EXPECT_EQ(run.outcome.answer, 0);
  EXPECT_FALSE(Session().outputNeverEnded.load());
  EXPECT_EQ(run.engine.tailWritesDone, 4);
  std::ifstream out(dir_ + "/out.m2v", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<int64_t>(out.tellg()), (12 + 4) * 16);  // twelve frames and the tail
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

// A host that starts a second export while one runs (here while the first one's engine writes
// its last records) is answered with an error at once; the running export keeps its stream.
TEST_F(ExportTest, AnExportStartedWhileAnotherRunsIsRefusedAndTheRunningOneKeepsItsStream) {
  script_.keepFrames = false;
  script_.tailWrites = 80;  // the running export writes for two seconds after its last frame
  script_.tailWriteMs = 25;
  Open(kFileTypeMpg2, Pattern());
  std::atomic<int32_t> secondAnswer{0};
  std::atomic<bool> firstStillRunning{false};
  std::thread second([&] {
    // The first export must be running: until its start the scripted engine's record is the
    // last case's (run in the same process), and the host's render settings name that case's
    // source, which is gone.
    ASSERT_TRUE(orx::test::PollUntil([] {
      return host::ExportSelectorRunning() && ScriptedEngine::Instance().Record().videoEndMarkers == 1;
    }));
    host_sdk::ExportRecord record{};
    record.exporterId = exporterId_;
    record.privateData = instance_;
    record.fileType = fileType_;
    record.exportVideo = 1;
    record.endTime = 12 * 40040000;
    secondAnswer = Call(host_sdk::kSelExport, &record);
    firstStillRunning = host::ExportSelectorRunning();
  });
  ExportRun run = Export(Pattern(), Options(12));
  second.join();
  ASSERT_TRUE(firstStillRunning) << "the second export came after the first had ended";
  EXPECT_EQ(secondAnswer.load(), kResultExportFailed);
  EXPECT_NE(debugText_.find("another export is running in this process"), std::string::npos);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  EXPECT_EQ(run.engine.creates, 1);
  std::ifstream out(dir_ + "/out.m2v", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<int64_t>(out.tellg()), (12 + 80) * 16);  // twelve frames and the tail
  // Once the first has ended, the next export runs.
  script_.tailWrites = 0;
  run = Export(Pattern(), Options(12));
  EXPECT_EQ(run.outcome.answer, 0);
}

TEST_F(ExportTest, StartFailuresAnswerAnErrorWithoutRequestingFrames) {
  struct Row {
    const char* what;
    QVAStatus EngineScript::*call;
    int32_t answer;
  };
  const Row rows[] = {{"create", &EngineScript::create, host_sdk::kResultEngineNotCreated},
                      {"set config", &EngineScript::setConfig, kResultExportFailed},
                      {"open video", &EngineScript::openVideo, kResultExportFailed},
                      {"open target", &EngineScript::openTarget, kResultExportFailed},
                      {"run", &EngineScript::run, kResultExportFailed}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    script_ = EngineScript{};
    script_.*(row.call) = QVA_ERR_COMPONENTS;
    ExportRun run = Export(Pattern(), Options(10));
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, row.answer);
    EXPECT_EQ(run.outcome.render.requests, 0);
    EXPECT_TRUE(run.outcome.partialOutputDiscarded);
    EXPECT_TRUE(run.suitesBalance);
  }
}

// Two passes: the video into the output file, then the audio into the side file; the PCM the
// engine took is the tone, sample for sample, as long as the video.
TEST_F(ExportTest, ElementaryExportWithAudioWritesTheSideFileBesideTheVideo) {
  script_.keepFrames = false;
  host::ExportOptions o = Options(30, "clip.m2v");
  o.tone = true;
  o.toneHz = 440.0;
  ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "0"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  ASSERT_EQ(run.engine.targets.size(), 2u);
  EXPECT_EQ(run.engine.targets[0].MType, QVA_MTYPE_VIDEO);
  EXPECT_EQ(run.engine.targets[1].MType, QVA_MTYPE_AUDIO);
  EXPECT_EQ(run.engine.targets[1].subtype, QVA_MSUBTYPE_MPA2);
  EXPECT_FALSE(FileExists(dir_ + "/clip.tmp"));
  std::ifstream video(dir_ + "/clip.m2v", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<int64_t>(video.tellg()), 30 * 16);
  std::ifstream side(dir_ + "/clip.mpa", std::ios::binary | std::ios::ate);
  ASSERT_TRUE(side.good());
  EXPECT_EQ(static_cast<size_t>(side.tellg()), run.engine.audio.size() * 2);
  // 30 frames at 30000/1001 = 1.001 s of stereo at 48 kHz; the end is taken in whole ms.
  size_t frames = run.engine.audio.size() / 2;
  EXPECT_NEAR(static_cast<double>(frames), 48048.0, 48.0);
  for (size_t i = 0; i < frames; i += 97) {
    int expected = static_cast<int>(
        std::round(support::ToneSample(440.0, 48000.0, static_cast<int64_t>(i)) * 32768.0));
    ASSERT_EQ(run.engine.audio[2 * i], expected) << i;
    ASSERT_EQ(run.engine.audio[2 * i + 1], expected) << i;
  }
  EXPECT_GE(run.engine.audioEndMarkers, 1);
}

// A file name is bytes: the output, the video set aside and the side file keep the name the user
// gave, whether it is UTF-8 or not. A Latin-1 byte came back from the host's UTF-16 path as
// U+FFFD: the video could not be set aside under a name that was not there and the export
// failed, writing nothing.
TEST_F(ExportTest, AnExportKeepsTheBytesOfItsOutputName) {
  script_.keepFrames = false;
  struct Row {
    const char* what;
    std::string output;
    std::vector<std::pair<std::string, std::string>> edits;
    std::set<std::string> files;
  } rows[] = {
      {"a Latin-1 byte, video and audio apart", "caf\xE9.m2v", {{"ORXMultiplexerContainer", "0"}},
       {"caf\xE9.m2v", "caf\xE9.mpa"}},
      {"a Latin-1 byte and a stray continuation byte", "\x80x\xFF.m2v", {{"ORXMultiplexerContainer", "0"}},
       {"\x80x\xFF.m2v", "\x80x\xFF.mpa"}},
      {"UTF-8 beyond ASCII, video and audio apart", "caf\xC3\xA9 \xF0\x9F\x8E\xAC.m2v",
       {{"ORXMultiplexerContainer", "0"}},
       {"caf\xC3\xA9 \xF0\x9F\x8E\xAC.m2v", "caf\xC3\xA9 \xF0\x9F\x8E\xAC.mpa"}},
      {"spaces, video and audio apart", "my first clip.m2v", {{"ORXMultiplexerContainer", "0"}},
       {"my first clip.m2v", "my first clip.mpa"}},
      {"a Latin-1 byte, one output", "caf\xE9.mpg", {}, {"caf\xE9.mpg"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(entry.path());
    host::ExportOptions o = Options(10, row.output);
    o.tone = true;
    ExportRun run = Export(Pattern(), o, row.edits);
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, 0) << debugText_;
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, row.files);
    std::ifstream video(dir_ + "/" + row.output, std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<int64_t>(video.tellg()), 0);
  }
}

// A two-pass export sets the video aside as NAME.tmp by its path before the audio pass writes
// through the same file object, then renames the audio to NAME.mpa. An export that could not
// keep the two apart fails before a pass: a path the host cannot hand over (longer than its
// path record) once let the audio overwrite the video and answered success, and so did an
// output named clip.mpa (the video moved back over the audio); clip.tmp lost its video to the
// audio pass.
TEST_F(ExportTest, ATwoPassExportThatCannotKeepItsStreamsApartFailsBeforeWriting) {
  // A path of over 255 characters in a folder of 150-character names (a name has at most 255).
  const std::string folder = std::string(150, 'd');
  ASSERT_EQ(::mkdir((dir_ + "/" + folder).c_str(), 0755), 0);
  struct Row {
    std::string name;
    const char* reason;
  } rows[] = {
      {folder + "/" + std::string(150, 'c') + ".m2v", "the output's path is unknown"},
      {"clip.mpa", "named like its temporary or audio side file"},
      {"clip.tmp", "named like its temporary or audio side file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    debugText_.clear();
    // A file already there is the user's: the export that never opened it leaves it as it was.
    std::ofstream(dir_ + "/" + row.name) << "kept";
    host::ExportOptions o = Options(10, row.name);
    o.tone = true;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "0"}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, kResultExportFailed);
    EXPECT_TRUE(run.engine.targets.empty());
    EXPECT_FALSE(run.outcome.partialOutputDiscarded);
    std::string kept;
    std::ifstream(dir_ + "/" + row.name) >> kept;
    EXPECT_EQ(kept, "kept");
    EXPECT_NE(debugText_.find(row.reason), std::string::npos) << debugText_;
    EXPECT_TRUE(run.suitesBalance);
  }
}

// The log file's name set by the user reaches the engine byte for byte: a Latin-1 byte in it
// became U+FFFD on its way through the parameter's UTF-16 text, and the log went to another file.
TEST_F(ExportTest, TheLogFileKeepsTheBytesOfItsName) {
  script_.keepFrames = false;
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x707);  // the log file is a setting
  for (const char* name : {"log\xE9.txt", "\x80x\xFF.txt", "caf\xC3\xA9 \xF0\x9F\x8E\xAC.txt", "my log.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_ + "/" + name;
    ExportRun run = Export(Pattern(), Options(5), {{"ORXLogFile", path}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, 0);
    EXPECT_EQ(std::string(GlobalExportState().config.logFilePath), path);
  }
}

// A log file path longer than the parameter's text is refused, not cut into the name of another
// file: the export logs to the path set before it.
TEST_F(ExportTest, ALogPathTooLongForItsParameterIsRefusedNotCut) {
  script_.keepFrames = false;
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x707);  // the log file is a setting
  refusalsExpected_ = {"ORXLogFile"};
  const std::string tooLong = dir_ + "/" + std::string(std::max<size_t>(300 - dir_.size(), 20), 'l');
  ExportRun run = Export(Pattern(), Options(5), {{"ORXLogFile", tooLong}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  EXPECT_NE(run.error.find("ORXLogFile takes a text of at most 255 characters"), std::string::npos)
      << run.error;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string().front(), 'l') << entry.path();
}

// An edit the host or the plug-in refuses fails the case that made it, naming the edit, and
// nothing is exported: the case would otherwise test an export it did not ask for (the hidden
// frame dimension list of 'MPG2', a PCM bit rate, an odd width the plug-in puts back). A case
// that asks for the refusal gets its reason in run.error and the export runs without it.
TEST_F(ExportTest, ARefusedEditFailsTheCaseUnlessItAsksForTheRefusal) {
  script_.keepFrames = false;
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    const char* failure;
  };
  const Row rows[] = {
      {"hidden", {{"ORXVideoDimension", "2"}}, "the edit ORXVideoDimension=2 was refused: ORXVideoDimension is hidden"},
      {"hidden after an earlier edit", {{"ORXMultiplexerContainer", "1"}, {"ADBEAudioCodec", "0"}, {"ORXAudioBitRate", "96000"}},
       "the edit ORXAudioBitRate=96000 was refused: ORXAudioBitRate is hidden"},
      {"refused by the plug-in", {{"ADBEVideoWidth", "353"}}, "the edit ADBEVideoWidth=353 was refused: the plug-in answered"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExportRun run;
    EXPECT_NONFATAL_FAILURE(run = Export(Pattern(), Options(3, "refused.m2v"), row.edits), row.failure);
    EXPECT_FALSE(run.ran);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/refused.m2v"));
  }
  refusalsExpected_ = {"ORXVideoDimension"};
  ExportRun run = Export(Pattern(), Options(3, "asked.m2v"), {{"ORXVideoDimension", "2"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  EXPECT_NE(run.error.find("ORXVideoDimension is hidden"), std::string::npos) << run.error;
}

// One pass into a program stream pumps the audio a quarter second ahead of the frames, but
// never past the sequence's end: the audio the engine takes is as long as the video.
TEST_F(ExportTest, AudioOfAOnePassExportEndsWithTheSequence) {
  script_.keepFrames = false;
  host::ExportOptions o = Options(30, "clip.mpg");
  o.tone = true;
  ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "1"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0);
  ASSERT_EQ(run.engine.targets.size(), 1u);
  // 30 frames at 30000/1001 = 1.001 s of stereo at 48 kHz; the end is taken in whole ms.
  EXPECT_NEAR(static_cast<double>(run.engine.audio.size() / 2), 48048.0, 48.0);
}

// The host's audio suite with one of its answers scripted: the Nth request of the block size
// or of the samples answers an error instead of going to the host's own suite.
enum class AudioCall { kNone, kBlockSize, kEmptyBlock, kSamples };
struct AudioFault {
  AudioCall call = AudioCall::kNone;
  int at = 0;  // 1 for the first request of that call
  int32_t answer = 0;
  int blockSizeCalls = 0;
  int sampleCalls = 0;
};
AudioFault g_audioFault;

const host_sdk::SequenceAudioSuite kFailingAudio{
    [](uint32_t exporterId, int64_t startTime, int32_t channelType, int32_t sampleType,
       float sampleRate, uint32_t* rendererId) {
      return host::SequenceAudioSuiteTable()->MakeAudioRenderer(exporterId, startTime, channelType,
                                                                sampleType, sampleRate, rendererId);
    },
    [](uint32_t exporterId, uint32_t rendererId) {
      return host::SequenceAudioSuiteTable()->ReleaseAudioRenderer(exporterId, rendererId);
    },
    [](uint32_t rendererId, int64_t ticks, int32_t* sampleFrames) {
      const AudioFault& f = g_audioFault;
      const bool faulted = ++g_audioFault.blockSizeCalls == f.at;
      if (faulted && f.call == AudioCall::kBlockSize) return f.answer;
      if (faulted && f.call == AudioCall::kEmptyBlock) {
        *sampleFrames = 0;  // success, and no sample frame to ask for
        return 0;
      }
      return host::SequenceAudioSuiteTable()->GetMaxBlockSize(rendererId, ticks, sampleFrames);
    },
    [](uint32_t rendererId, uint32_t sampleFrames, float** channels, int32_t reserved) {
      const AudioFault& f = g_audioFault;
      if (++g_audioFault.sampleCalls == f.at && f.call == AudioCall::kSamples) return f.answer;
      const host_sdk::SequenceAudioSuite* suite = host::SequenceAudioSuiteTable();
      return suite->GetAudio(rendererId, sampleFrames, channels, reserved);
    },
};

// A host whose audio request fails part way (a render error, a refused request or block size, a
// block of no sample frames) leaves the audio short: the export answers an error and the host keeps no file, in one pass
// and in the audio pass of two. It answered success with the audio cut where the request failed.
TEST_F(ExportTest, AFailedAudioRequestFailsTheExport) {
  host::SuiteRegistry::Instance().Register(host_sdk::kSequenceAudioSuite.name,
                                           host_sdk::kSequenceAudioSuite.version, &kFailingAudio);
  struct Row {
    const char* name;
    const char* container;  // "1" one pass into a program stream, "0" video and audio passes
    AudioFault fault;
  } rows[] = {
      {.name = "one pass, no failure", .container = "1", .fault = {}},
      {.name = "one pass, samples refused at the third request", .container = "1",
       .fault = {.call = AudioCall::kSamples, .at = 3, .answer = host_sdk::kSuiteErrorBadArgument}},
      {.name = "one pass, render error at the first request", .container = "1",
       .fault = {.call = AudioCall::kSamples, .at = 1, .answer = host_sdk::kFrameRequestError}},
      {.name = "one pass, block size refused at the second request", .container = "1",
       .fault = {.call = AudioCall::kBlockSize, .at = 2, .answer = host_sdk::kSuiteErrorNotFound}},
      // The host answers success with a block of no sample frames: kept as a bad argument.
      {.name = "one pass, a block of no sample frames at the second request", .container = "1",
       .fault = {.call = AudioCall::kEmptyBlock, .at = 2, .answer = host_sdk::kSuiteErrorBadArgument}},
      {.name = "two passes, no failure", .container = "0", .fault = {}},
      {.name = "two passes, samples refused at the third request", .container = "0",
       .fault = {.call = AudioCall::kSamples, .at = 3, .answer = host_sdk::kSuiteErrorBadArgument}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script_ = EngineScript{};
    script_.keepFrames = false;
    debugText_.clear();
    g_audioFault = row.fault;
    for (const char* left : {"clip.mpg", "clip.m2v", "clip.mpa"})
      std::remove((dir_ + "/" + left).c_str());
    const bool fails = row.fault.call != AudioCall::kNone;
    const std::string name = row.container[0] == '1' ? "clip.mpg" : "clip.m2v";
    host::ExportOptions o = Options(30, name);
    o.tone = true;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", row.container}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, fails ? kResultExportFailed : 0);
    EXPECT_EQ(FileExists(dir_ + "/" + name), !fails);
    EXPECT_EQ(FileExists(dir_ + "/clip.mpa"), !fails && row.container[0] == '0');
    EXPECT_FALSE(FileExists(dir_ + "/clip.tmp"));
    EXPECT_EQ(run.outcome.partialOutputDiscarded, fails);
    // 30 frames at 30000/1001 are 1.001 s, 48048 sample frames; a failed request cuts them short.
    const double taken = static_cast<double>(run.engine.audio.size() / 2);
    if (fails) {
      EXPECT_LT(taken, 48048.0 - 12000.0);
      const std::string reason = "audio request answer " + std::to_string(row.fault.answer);
      EXPECT_NE(debugText_.find(reason), std::string::npos) << debugText_;
    } else {
      EXPECT_NEAR(taken, 48048.0, 48.0);
      EXPECT_GT(g_audioFault.sampleCalls, 3);  // so the failing rows' requests cut the audio
    }
    EXPECT_TRUE(run.suitesBalance);
    EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
  }
}

// An editing host's audio suite that makes renderers of any channel layout, as one rendering 5.1
// does: it notes the channel counts asked for, and refuses samples for more than two channels
// here rather than fill channel buffers the plug-in may not have.
std::vector<int32_t> g_audioChannelsAsked;
const host_sdk::SequenceAudioSuite kAnyLayoutAudio{
    [](uint32_t exporterId, int64_t startTime, int32_t channelType, int32_t sampleType,
       float sampleRate, uint32_t* rendererId) {
      g_audioChannelsAsked.push_back(channelType);
      const int32_t made = channelType == 1 ? 1 : 2;
      return host::SequenceAudioSuiteTable()->MakeAudioRenderer(exporterId, startTime, made,
                                                                sampleType, sampleRate, rendererId);
    },
    [](uint32_t exporterId, uint32_t rendererId) {
      return host::SequenceAudioSuiteTable()->ReleaseAudioRenderer(exporterId, rendererId);
    },
    [](uint32_t rendererId, int64_t ticks, int32_t* sampleFrames) {
      return host::SequenceAudioSuiteTable()->GetMaxBlockSize(rendererId, ticks, sampleFrames);
    },
    [](uint32_t rendererId, uint32_t sampleFrames, float** channels, int32_t reserved) {
      const int32_t asked = g_audioChannelsAsked.empty() ? 2 : g_audioChannelsAsked.back();
      if (asked != 1 && asked != 2) return host_sdk::kSuiteErrorBadArgument;
      return host::SequenceAudioSuiteTable()->GetAudio(rendererId, sampleFrames, channels, reserved);
    },
};

// The pass moves audio through two channel buffers, so a channel count other than mono or stereo
// (a preset's, off the parameter's list) is refused before anything is rendered. The host was
// asked for a renderer of that many channels, and then to fill them through a two-entry array;
// the host here refuses such samples, and the export failed only once its video was coded.
TEST_F(ExportTest, AnAudioChannelCountOtherThanMonoOrStereoIsRefusedBeforeRendering) {
  host::SuiteRegistry::Instance().Register(host_sdk::kSequenceAudioSuite.name,
                                           host_sdk::kSequenceAudioSuite.version, &kAnyLayoutAudio);
  script_.keepFrames = false;
  const struct {
    const char* channels;
    bool exported;
  } rows[] = {{"1", true}, {"2", true}, {"0", false}, {"3", false}, {"6", false}, {"-1", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("ADBEAudioNumChannels=") + row.channels);
    debugText_.clear();
    g_audioChannelsAsked.clear();
    host::ExportOptions o = Options(10, "clip.mpg");
    o.tone = true;
    ExportRun run = Export(Pattern(), o,
                           {{"ORXMultiplexerContainer", "1"}, {"ADBEAudioNumChannels", row.channels}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_TRUE(run.suitesBalance);
    if (row.exported) {
      EXPECT_EQ(run.outcome.answer, 0);
      EXPECT_EQ(g_audioChannelsAsked, std::vector<int32_t>{std::atoi(row.channels)});
      EXPECT_FALSE(run.engine.audio.empty());
      continue;
    }
    EXPECT_EQ(run.outcome.answer, kResultExportFailed);
    EXPECT_TRUE(g_audioChannelsAsked.empty());
    EXPECT_TRUE(run.engine.targets.empty());
    EXPECT_EQ(run.outcome.render.requests, 0);
    EXPECT_NE(debugText_.find("the audio is exported in mono or stereo only"), std::string::npos)
        << debugText_;
  }
}

// A frame duration near the largest tick count (a preset's: a frame of years, still a rate above
// 0) asks for the one frame at the range's start, from the sequence's start or from a later
// frame. The next frame's time was formed by adding the duration, which wrapped round below the
// end from a later start and went on asking for frames at times before the sequence. (H.264,
// which states any rate; the other codecs refuse a rate they cannot state.)
TEST_F(ExportTest, AFrameDurationNearTheLargestTickCountAsksForOneFrame) {
  script_.keepFrames = false;
  const struct {
    int64_t firstFrame;
    const char* duration;
  } rows[] = {{0, "9223372036854775807"}, {1, "9223372036854775807"}, {2, "9223372036854775000"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.firstFrame) + ", " + row.duration);
    host::ExportOptions o = Options(3, "clip.264");
    o.firstFrame = row.firstFrame;
    ExportRun run = Export(Pattern(), o,
                           {{"ORXVideoCodec", "2"}, {"ORXMultiplexerContainer", "0"}, {"ADBEVideoFPS", row.duration}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, 0);
    EXPECT_EQ(run.outcome.render.requests, 1);
    EXPECT_EQ(run.outcome.render.completions, 1);
    EXPECT_TRUE(run.suitesBalance);
  }
}

// A host that writes the export straight to its output path, as an editing host does (orx-export
// writes a staging file under a name of its own): every file object is that one path.
std::string g_directPath;
int g_directFd = -1;
const host_sdk::ExportFileSuite kDirectFile{
    [](host_sdk::FileObject) {
      if (g_directFd >= 0) ::close(g_directFd);
      g_directFd = ::open(g_directPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      return g_directFd >= 0 ? 0 : host_sdk::kSuiteErrorBadArgument;
    },
    [](host_sdk::FileObject) {
      const int closed = g_directFd >= 0 ? ::close(g_directFd) : -1;
      g_directFd = -1;
      return closed == 0 ? 0 : host_sdk::kSuiteErrorBadArgument;
    },
    [](host_sdk::FileObject, int32_t* length, char16_t* path) {
      host_sdk::CopyToUtf16(path, host_sdk::kTextChars, g_directPath);
      *length = static_cast<int32_t>(g_directPath.size());
      return 0;
    },
    [](host_sdk::FileObject, int64_t position, int64_t* newPosition, int32_t) {
      const off_t at = ::lseek(g_directFd, static_cast<off_t>(position), SEEK_SET);
      if (at < 0) return host_sdk::kSuiteErrorBadArgument;
      if (newPosition != nullptr) *newPosition = at;
      return 0;
    },
    [](host_sdk::FileObject, const void* data, int32_t bytes) {
      return ::write(g_directFd, data, static_cast<size_t>(bytes)) == bytes ? 0 : -1;
    },
};

// A two-pass export sets its video aside under the output's name with the ending "tmp" while
// the audio pass writes. A file the user keeps under that name was replaced by the video, which
// then moved on to the output's name: the user's file was gone and the export answered success.
// The export now leaves such a file alone and fails before anything is rendered; an export
// without one writes both streams as before.
TEST_F(ExportTest, AFileUnderTheTemporaryNameOfATwoPassExportIsLeftAlone) {
  host::SuiteRegistry::Instance().Register(host_sdk::kExportFileSuite.name,
                                           host_sdk::kExportFileSuite.version, &kDirectFile);
  script_.keepFrames = false;
  g_directPath = dir_ + "/direct.m2v";
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "a file named direct.tmp is there" : "no file named direct.tmp");
    debugText_.clear();
    for (const char* left : {"direct.m2v", "direct.mpa", "direct.tmp"}) std::remove((dir_ + "/" + left).c_str());
    if (kept) std::ofstream(dir_ + "/direct.tmp") << "kept";
    host::ExportOptions o = Options(10, "staged.m2v");
    o.tone = true;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "0"}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, kept ? kResultExportFailed : 0);
    EXPECT_EQ(run.outcome.render.requests, kept ? 0 : 10);
    EXPECT_EQ(FileExists(dir_ + "/direct.m2v"), !kept);
    EXPECT_EQ(FileExists(dir_ + "/direct.mpa"), !kept);
    std::string text;
    std::ifstream(dir_ + "/direct.tmp") >> text;
    EXPECT_EQ(text, kept ? "kept" : "");
    EXPECT_EQ(debugText_.find("already bears the name") != std::string::npos, kept) << debugText_;
    EXPECT_TRUE(run.suitesBalance);
  }
  if (g_directFd >= 0) ::close(g_directFd);
  g_directFd = -1;
}

// The host's audio suite of a host that cannot make an audio renderer.
const host_sdk::SequenceAudioSuite kNoRendererAudio{
    [](uint32_t, int64_t, int32_t, int32_t, float, uint32_t*) { return host_sdk::kSuiteErrorBadArgument; },
    [](uint32_t exporterId, uint32_t rendererId) {
      return host::SequenceAudioSuiteTable()->ReleaseAudioRenderer(exporterId, rendererId);
    },
    [](uint32_t rendererId, int64_t ticks, int32_t* sampleFrames) {
      return host::SequenceAudioSuiteTable()->GetMaxBlockSize(rendererId, ticks, sampleFrames);
    },
    [](uint32_t rendererId, uint32_t sampleFrames, float** channels, int32_t reserved) {
      return host::SequenceAudioSuiteTable()->GetAudio(rendererId, sampleFrames, channels, reserved);
    },
};

// An export with audio from a host that offers no audio suite, or cannot make an audio renderer,
// fails before anything is rendered, as one without a video renderer does. Without the suite the
// export answered success with no audio in it; without the renderer every frame was rendered and
// coded before the first audio request failed the export.
TEST_F(ExportTest, AnExportWhoseAudioTheHostCannotRenderFailsBeforeRendering) {
  const struct {
    const char* name;
    const host_sdk::SequenceAudioSuite* suite;  // null: the host offers none
    const char* container;
  } rows[] = {
      {"no audio suite, one pass", nullptr, "1"},
      {"no audio suite, two passes", nullptr, "0"},
      {"no audio renderer, one pass", &kNoRendererAudio, "1"},
      {"no audio renderer, two passes", &kNoRendererAudio, "0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    debugText_.clear();
    host::SuiteRegistry::Instance().Register(host_sdk::kSequenceAudioSuite.name,
                                             host_sdk::kSequenceAudioSuite.version, row.suite);
    const std::string name = row.container[0] == '1' ? "clip.mpg" : "clip.m2v";
    host::ExportOptions o = Options(10, name);
    o.tone = true;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", row.container}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, kResultExportFailed);
    EXPECT_EQ(run.outcome.render.requests, 0);
    EXPECT_TRUE(run.engine.targets.empty());
    EXPECT_FALSE(FileExists(dir_ + "/" + name));
    EXPECT_FALSE(FileExists(dir_ + "/clip.mpa"));
    EXPECT_NE(debugText_.find("the host could not make an audio renderer"), std::string::npos)
        << debugText_;
    EXPECT_TRUE(run.suitesBalance);
    EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
  }
}

// The host's file suite with its Nth close answering an error after closing the file, as a host
// does that learns only at the close that a write it held back was lost.
int g_failingClose = 0;
int g_closes = 0;
const host_sdk::ExportFileSuite kLosingCloseFile{
    [](host_sdk::FileObject file) { return host::ExportFileSuiteTable()->Open(file); },
    [](host_sdk::FileObject file) {
      const int32_t closed = host::ExportFileSuiteTable()->Close(file);
      return ++g_closes == g_failingClose ? host_sdk::kSuiteErrorBadArgument : closed;
    },
    [](host_sdk::FileObject file, int32_t* length, char16_t* path) {
      return host::ExportFileSuiteTable()->GetPlatformPath(file, length, path);
    },
    [](host_sdk::FileObject file, int64_t position, int64_t* newPosition, int32_t mode) {
      return host::ExportFileSuiteTable()->Seek(file, position, newPosition, mode);
    },
    [](host_sdk::FileObject file, const void* data, int32_t bytes) {
      return host::ExportFileSuiteTable()->Write(file, data, bytes);
    },
};

// A close of the output that the host answers with an error fails the export, in one pass and in
// either pass of two: the plug-in did not look at the answer and the export answered success.
TEST_F(ExportTest, AnOutputCloseTheHostFailsFailsTheExport) {
  host::SuiteRegistry::Instance().Register(host_sdk::kExportFileSuite.name,
                                           host_sdk::kExportFileSuite.version, &kLosingCloseFile);
  script_.keepFrames = false;
  const struct {
    const char* name;
    const char* container;  // "1" one pass into a program stream, "0" video and audio passes
    int failingClose;       // 0: none
  } rows[] = {
      {"one pass, no failure", "1", 0},
      {"one pass, its close fails", "1", 1},
      {"two passes, no failure", "0", 0},
      {"two passes, the video pass's close fails", "0", 1},
      {"two passes, the audio pass's close fails", "0", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    debugText_.clear();
    g_failingClose = row.failingClose;
    g_closes = 0;
    for (const char* left : {"clip.mpg", "clip.m2v", "clip.mpa", "clip.tmp"})
      std::remove((dir_ + "/" + left).c_str());
    const bool fails = row.failingClose != 0;
    const std::string name = row.container[0] == '1' ? "clip.mpg" : "clip.m2v";
    host::ExportOptions o = Options(10, name);
    o.tone = true;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", row.container}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, fails ? kResultExportFailed : 0);
    EXPECT_EQ(FileExists(dir_ + "/" + name), !fails);
    EXPECT_EQ(FileExists(dir_ + "/clip.mpa"), !fails && row.container[0] == '0');
    EXPECT_FALSE(FileExists(dir_ + "/clip.tmp"));
    EXPECT_EQ(debugText_.find("could not close the output") != std::string::npos, fails) << debugText_;
    EXPECT_TRUE(run.suitesBalance);
    EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
  }
}

// The host's frame-info answers, render requests, completions and pixel-format answers with one
// of them scripted: the Nth frame's info is refused with an error, the Nth request is refused
// (the host answers an error and renders nothing), the Nth completion hands the plug-in no frame
// (the host disposes of the one it rendered), or the Nth pixel-format query answers an error or
// throws.
enum class RenderFault {
  kNone,
  kRefusedFrameInfo,
  kRefusedRequest,
  kNoFrame,
  kFormatQuery,
  kFormatQueryThrows,
};
struct FrameFault {
  RenderFault fault = RenderFault::kNone;
  int at = 0;  // 1 for the first completion or query
};
FrameFault g_frameFault;
std::atomic<int> g_frameInfos{0};
std::atomic<int> g_requests{0};
std::atomic<int> g_completions{0};    // counted on the host's render threads
std::atomic<int> g_formatQueries{0};
host_sdk::FrameCompletionFn g_pluginCallback = nullptr;

void CompleteWithScriptedFault(uint32_t requestId, void* reference, int64_t time,
                               host_sdk::FrameHandle frame,
                               host_sdk::FrameCompletionReturn* frameReturn) {
  const FrameFault& f = g_frameFault;
  if (++g_completions == f.at && f.fault == RenderFault::kNoFrame) {
    // The host's own return record keeps its disposal flag: it disposes of the frame.
    host_sdk::FrameCompletionReturn ignored{0, 1};
    g_pluginCallback(requestId, reference, time, nullptr, &ignored);
    return;
  }
  g_pluginCallback(requestId, reference, time, frame, frameReturn);
}

const host_sdk::SequenceRenderSuite kFaultyRender{
    [](uint32_t exporterId, uint32_t* rendererId, int64_t ticksPerFrame) {
      return host::SequenceRenderSuiteTable()->MakeVideoRenderer(exporterId, rendererId,
                                                                 ticksPerFrame);
    },
    [](uint32_t exporterId, uint32_t rendererId) {
      return host::SequenceRenderSuiteTable()->ReleaseVideoRenderer(exporterId, rendererId);
    },
    [](uint32_t rendererId, int64_t time, host_sdk::FrameInfo* info) {
      const FrameFault& f = g_frameFault;
      if (++g_frameInfos == f.at && f.fault == RenderFault::kRefusedFrameInfo)
        return host_sdk::kSuiteErrorBadArgument;
      return host::SequenceRenderSuiteTable()->GetFrameInfo(rendererId, time, info);
    },
    [](uint32_t rendererId, int64_t time, uint32_t* requestId, const host_sdk::RenderParams* params,
       uint32_t cacheFlags, void* completionData) {
      const FrameFault& f = g_frameFault;
      if (++g_requests == f.at && f.fault == RenderFault::kRefusedRequest)
        return host_sdk::kSuiteErrorOutOfResources;
      return host::SequenceRenderSuiteTable()->QueueAsyncVideoFrameRender(
          rendererId, time, requestId, params, cacheFlags, completionData);
    },
    [](uint32_t rendererId, host_sdk::FrameCompletionFn callback, void* reference) {
      g_pluginCallback = callback;
      return host::SequenceRenderSuiteTable()->SetAsyncRenderCompletionProc(
          rendererId, &CompleteWithScriptedFault, reference);
    },
};

const host_sdk::PPixSuite kFaultyPPix{
    [](host_sdk::FrameHandle frame, uint32_t* format) {
      const FrameFault& f = g_frameFault;
      const int query = ++g_formatQueries;
      if (query == f.at && f.fault == RenderFault::kFormatQuery)
        return host_sdk::kSuiteErrorBadArgument;
      if (query == f.at && f.fault == RenderFault::kFormatQueryThrows)
        throw std::runtime_error("pixel format");
      return host::PPixSuiteTable()->GetPixelFormat(frame, format);
    },
    [](host_sdk::FrameHandle frame) { return host::PPixSuiteTable()->Dispose(frame); },
    [](host_sdk::FrameHandle frame, char** pixels) {
      return host::PPixSuiteTable()->GetPixels(frame, pixels);
    },
};

// A frame missing from the stream fails the export instead of letting it answer success: one
// the host failed to render (its info or its request refused, its completion without a frame,
// or the frame's pixel format not readable), which never reaches the engine, and one the engine
// refused with an error (its input failed, or took the buffer for no frame). A refusal for want
// of room is waited out and the frame delivered.
TEST_F(ExportTest, AFrameMissingFromTheStreamFailsTheExport) {
  host::SuiteRegistry& suites = host::SuiteRegistry::Instance();
  suites.Register(host_sdk::kSequenceRenderSuite.name, host_sdk::kSequenceRenderSuite.version,
                  &kFaultyRender);
  suites.Register(host_sdk::kPPixSuite.name, host_sdk::kPPixSuite.version, &kFaultyPPix);
  struct Row {
    const char* name;
    RenderFault fault;       // the host's, at its fifth call
    QVAStatus engineStatus;  // the engine's refusal of the fifth frame, or 0
    const char* reason;      // what the pass's failure line counts, or "" when it succeeds
    size_t framesTaken = 11;  // of 12, when the pass fails
    uint32_t silenceLimitMs = 0;  // the engine's silence limit, when not the export's own
  } rows[] = {
      {"every frame rendered and taken", RenderFault::kNone, 0, ""},
      // The video ends at a frame whose info the host refused: a host that went on refusing
      // beside a long audio hung the export (the multiplexer waited for video that never came).
      {"the fifth frame's info refused", RenderFault::kRefusedFrameInfo, 0, "unrendered frames 1", 4},
      {"the fifth request refused", RenderFault::kRefusedRequest, 0, "unrendered frames 1"},
      {"the fifth completion without a frame", RenderFault::kNoFrame, 0, "unrendered frames 1"},
      {"the fifth pixel-format query refused", RenderFault::kFormatQuery, 0, "unrendered frames 1"},
      // The frame's completion ends in an exception: the video's end never comes, and the
      // finish gives up on an output that never ends (after 500 ms here) rather than hang.
      {"the fifth pixel-format query throws", RenderFault::kFormatQueryThrows, 0, "abandoned frames 1",
       11, 500},
      {"the engine refuses a frame: a format error", RenderFault::kNone, QVA_ERR_FORMAT, "abandoned frames 1"},
      {"the engine refuses a frame: a bad argument", RenderFault::kNone, QVA_ERR_BADARG, "abandoned frames 1"},
      {"the engine has no room yet", RenderFault::kNone, QVA_ERR_NOBUFFERS, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.refuseFrameAt = row.engineStatus != 0 ? 4 : -1;
    script_.refuseFrameStatus = row.engineStatus;
    debugText_.clear();
    g_frameFault = FrameFault{.fault = row.fault, .at = 5};
    g_frameInfos = 0;
    g_requests = 0;
    g_completions = 0;
    g_formatQueries = 0;
    std::remove((dir_ + "/out.m2v").c_str());
    const bool fails = *row.reason != '\0';
    SetSinkEndWaitMsForTest(row.silenceLimitMs);
    ExportRun run = Export(Pattern(), Options(12));
    SetSinkEndWaitMsForTest(0);
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, fails ? kResultExportFailed : 0) << debugText_;
    EXPECT_EQ(run.engine.frames.size(), fails ? row.framesTaken : 12u);
    if (row.fault == RenderFault::kRefusedFrameInfo) {
      EXPECT_EQ(g_frameInfos.load(), 5);  // no frame asked after it
    }
    EXPECT_EQ(FileExists(dir_ + "/out.m2v"), !fails);
    if (fails) {
      EXPECT_NE(debugText_.find(row.reason), std::string::npos) << debugText_;
    }
    EXPECT_EQ(host::LiveHostFrames(), 0);
    EXPECT_TRUE(run.suitesBalance);
    EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
  }
}

// An audio block the engine refuses with an error is missing from the audio: the export answers
// an error instead of success with a gap in its sound, in one pass and in the audio pass of two.
TEST_F(ExportTest, AnAudioBlockTheEngineRefusesFailsTheExport) {
  struct Row {
    const char* name;
    const char* container;  // "1" one pass into a program stream, "0" video and audio passes
    QVAStatus status;
    bool fails;
  } rows[] = {
      {.name = "none refused", .container = "1", .status = 0, .fails = false},
      {.name = "a format error", .container = "1", .status = QVA_ERR_FORMAT, .fails = true},
      {.name = "a bad argument", .container = "1", .status = QVA_ERR_BADARG, .fails = true},
      {.name = "two passes, none refused", .container = "0", .status = 0, .fails = false},
      {.name = "two passes, a format error", .container = "0", .status = QVA_ERR_FORMAT, .fails = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.refuseAudioAt = row.status != 0 ? 1 : -1;
    script_.refuseAudioStatus = row.status;
    debugText_.clear();
    for (const char* left : {"clip.mpg", "clip.m2v", "clip.mpa"})
      std::remove((dir_ + "/" + left).c_str());
    const std::string name = row.container[0] == '1' ? "clip.mpg" : "clip.m2v";
    host::ExportOptions o = Options(30, name);
    o.tone = true;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", row.container}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, row.fails ? kResultExportFailed : 0) << debugText_;
    EXPECT_EQ(FileExists(dir_ + "/" + name), !row.fails);
    EXPECT_EQ(FileExists(dir_ + "/clip.mpa"), !row.fails && row.container[0] == '0');
    if (row.fails) {
      EXPECT_NE(debugText_.find("the engine refused an audio block"), std::string::npos) << debugText_;
    } else {
      EXPECT_NEAR(static_cast<double>(run.engine.audio.size() / 2), 48048.0, 48.0);
    }
    EXPECT_TRUE(run.suitesBalance);
    EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
  }
}

// The pump handed each audio block to the engine without a time limit, so an engine that took
// no more audio (its input full for good) held the export thread for ever: no frame was asked
// for after it and the host's cancel was never heard. Now a block waits in steps: an engine
// that takes nothing for the silence limit (500 ms here) fails the pass as stalled, and a block
// the engine took in part goes on with its rest, so the audio is whole and nothing is given
// twice (the same samples as an export whose blocks were all taken at once).
TEST_F(ExportTest, AnEngineThatStopsTakingAudioFailsTheExportAndAPartTakenBlockGoesOn) {
  struct Row {
    const char* name;
    int stallFrom;
    int partAt;
    bool fails;
  };
  const Row rows[] = {
      {.name = "every block taken at once", .stallFrom = -1, .partAt = -1, .fails = false},
      {.name = "no block taken from the third", .stallFrom = 2, .partAt = -1, .fails = true},
      {.name = "the third block taken in part", .stallFrom = -1, .partAt = 2, .fails = false},
  };
  std::vector<int16_t> whole;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The short silence limit only where the engine stalls: a row that goes on keeps the
    // default, so a loaded machine's pause is not taken for a stall.
    SetSinkEndWaitMsForTest(row.fails ? 500 : 0);
    script_ = EngineScript{};
    script_.keepFrames = false;
    script_.audioStallFrom = row.stallFrom;
    script_.audioPartAt = row.partAt;
    std::remove((dir_ + "/clip.mpg").c_str());
    host::ExportOptions o = Options(30, "clip.mpg");
    o.tone = true;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "1"}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, row.fails ? kResultExportFailed : 0) << debugText_;
    EXPECT_EQ(run.engine.audioWaitsWithoutLimit, 0);
    EXPECT_EQ(Session().engineStalled.load(), row.fails);
    EXPECT_EQ(FileExists(dir_ + "/clip.mpg"), !row.fails);
    // Each block's time comes once, in order.
    EXPECT_TRUE(std::adjacent_find(run.engine.audioTimes.begin(), run.engine.audioTimes.end(),
                                   std::greater_equal<uint64_t>()) == run.engine.audioTimes.end());
    if (row.stallFrom < 0 && row.partAt < 0) whole = run.engine.audio;
    if (!row.fails) {
      EXPECT_FALSE(whole.empty());
      EXPECT_TRUE(run.engine.audio == whole) << "the audio is not the same samples once";
    }
    EXPECT_EQ(host::LiveHostFrames(), 0);
    EXPECT_EQ(run.engine.releases, 1);
  }
  SetSinkEndWaitMsForTest(0);
}

// The PCM side file's audio pass would find no graph: the export answers an error before its
// video pass sets the engine up, and says why.
TEST_F(ExportTest, APcmElementaryExportThatBuildsNoAudioGraphAnswersAnError) {
  script_.keepFrames = false;
  script_.refusePcmTarget = true;
  host::ExportOptions o = Options(10, "clip.m2v");
  o.tone = true;
  ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "0"}, {"ADBEAudioCodec", "0"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.engine.targets.size(), 0u);
  EXPECT_EQ(run.outcome.render.requests, 0);
  EXPECT_EQ(run.outcome.answer, kResultExportFailed);
  EXPECT_NE(debugText_.find("PCM audio is written only into an MPEG-2 program stream"), std::string::npos)
      << debugText_;
  EXPECT_FALSE(FileExists(dir_ + "/clip.pcm"));
}

}  // namespace
}  // namespace orx::plugin::test
