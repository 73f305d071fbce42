// Frames as an editing host hands them, exported in process with the real engine: pixel
// pointers off every alignment, the pixel format changing from frame to frame, frames of
// extreme values, alpha the formats do not carry, completions out of order, twice for one
// frame or for a frame never asked for, pixels the host cannot hand over. Each export is
// compared byte for byte with the export of the same pixels handed over tidily, and ffmpeg
// decodes it strictly.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/basic_suite.h"
#include "host/host_frame.h"
#include "host/sequence_render.h"
#include "plugin/export/enc_session.h"
#include "tests/plugin/export/export_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"

namespace orx::plugin::test {
namespace {

using namespace host_sdk;

// How the host of a row hands its frames over.
struct HostHabits {
  int pixelOffset = 0;   // bytes the pixel pointer lies past the start of its (16-byte aligned) block
  int fill = -1;         // every byte of the frame this value (-1: the rendered picture)
  int alpha = -1;        // the alpha byte of each 'vuya' and 'bgra' pixel (-1: as rendered)
  int secondCopyAt = -1;  // this completion (from 1) comes again with a copy of the frame
  int strayAt = -1;      // before this completion, one for a frame 1000 frames on, never asked for
  // This completion (from 1) is held back; the next one comes twice with its own frame, which
  // waits in the engine for the held one, and then the held one comes.
  int heldBeforeRepeatAt = -1;
  int pixelsRefusedAt = -1;  // this completion's frame answers its pixel query with an error
};

HostHabits g_habits;
std::mutex g_mutex;
// The pixels each frame shows the plug-in, in a block of exactly the frame's bytes after the
// offset, so that a read beyond the frame leaves the block.
std::map<FrameHandle, std::unique_ptr<uint8_t[]>> g_shown;
int g_rowCompletions = 0;
int g_unknownDisposals = 0;  // frames disposed of that were not alive
int64_t g_ticksPerFrame = 0;
struct HeldCompletion {
  uint32_t requestId;
  void* reference;
  int64_t time;
  FrameHandle frame;
};
HeldCompletion g_held{};  // completions in order come one at a time
FrameHandle g_pixelsRefused = nullptr;
FrameCompletionFn g_rowPluginCallback = nullptr;

// The frame's pixels as this row's host shows them.
void Show(FrameHandle frame) {
  const size_t bytes = host::HostFrameBytes(frame->pixelFormat, frame->width, frame->height);
  auto block = std::make_unique<uint8_t[]>(bytes + g_habits.pixelOffset);
  uint8_t* pixels = block.get() + g_habits.pixelOffset;
  if (g_habits.fill >= 0) {
    std::memset(pixels, g_habits.fill, bytes);
  } else {
    std::memcpy(pixels, frame->pixels.data(), bytes);
  }
  const bool hasAlpha = frame->pixelFormat == kPixelFormatVuya || frame->pixelFormat == kPixelFormatBgra;
  if (hasAlpha && g_habits.alpha >= 0) {
    for (size_t i = 3; i < bytes; i += 4) pixels[i] = static_cast<uint8_t>(g_habits.alpha);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_shown[frame] = std::move(block);
}

int32_t DisposeShown(FrameHandle frame) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (frame == g_pixelsRefused) g_pixelsRefused = nullptr;  // the host may reuse the frame
    if (g_shown.erase(frame) == 0) {
      ++g_unknownDisposals;
      return kSuiteErrorBadArgument;
    }
  }
  return host::PPixSuiteTable()->Dispose(frame);
}

// A completion the host makes itself, disposing of the frame when the plug-in leaves it.
void CompleteOnce(uint32_t requestId, void* reference, int64_t time, FrameHandle frame) {
  FrameCompletionReturn ret{0, 1};
  g_rowPluginCallback(requestId, reference, time, frame, &ret);
  if (ret.hostDisposesFrame != 0) DisposeShown(frame);
}

// A frame the host rendered besides the ones asked for: a copy of the frame, disposed of as
// the host disposes of any frame whose completion leaves it to the host.
void CompleteCopy(uint32_t requestId, void* reference, int64_t time, FrameHandle frame) {
  HostFrame* copy = host::NewHostFrame();
  host::NoteFrameRequest();
  copy->pixelFormat = frame->pixelFormat;
  copy->width = frame->width;
  copy->height = frame->height;
  copy->time = time;
  copy->pixels.resize(frame->pixels.size());
  std::memcpy(copy->pixels.data(), frame->pixels.data(), frame->pixels.size());
  Show(copy);
  CompleteOnce(requestId, reference, time, copy);
}

void CompleteAsTheRowsHost(uint32_t requestId, void* reference, int64_t time, FrameHandle frame,
                           FrameCompletionReturn* frameReturn) {
  int completion = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    completion = ++g_rowCompletions;
  }
  if (frame == nullptr) {
    g_rowPluginCallback(requestId, reference, time, frame, frameReturn);
    return;
  }
  if (completion == g_habits.strayAt) CompleteCopy(requestId, reference, time + 1000 * g_ticksPerFrame, frame);
  Show(frame);
  if (completion == g_habits.pixelsRefusedAt) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pixelsRefused = frame;
  }
  // The host's disposal goes through the shown frames' too.
  frameReturn->hostDisposesFrame = 0;
  // The second completion may come before the first: the copy goes first, then the frame.
  if (completion == g_habits.secondCopyAt) CompleteCopy(requestId, reference, time, frame);
  if (completion == g_habits.heldBeforeRepeatAt) {
    g_held = {requestId, reference, time, frame};
    return;
  }
  CompleteOnce(requestId, reference, time, frame);
  if (completion == g_habits.heldBeforeRepeatAt + 1) {
    CompleteOnce(requestId, reference, time, frame);
    CompleteOnce(g_held.requestId, g_held.reference, g_held.time, g_held.frame);
  }
}

const SequenceRenderSuite kRender{
    [](uint32_t exporterId, uint32_t* rendererId, int64_t ticksPerFrame) {
      g_ticksPerFrame = ticksPerFrame;
      return host::SequenceRenderSuiteTable()->MakeVideoRenderer(exporterId, rendererId, ticksPerFrame);
    },
    [](uint32_t exporterId, uint32_t rendererId) {
      return host::SequenceRenderSuiteTable()->ReleaseVideoRenderer(exporterId, rendererId);
    },
    [](uint32_t rendererId, int64_t time, FrameInfo* info) {
      return host::SequenceRenderSuiteTable()->GetFrameInfo(rendererId, time, info);
    },
    [](uint32_t rendererId, int64_t time, uint32_t* requestId, const RenderParams* params,
       uint32_t cacheFlags, void* completionData) {
      return host::SequenceRenderSuiteTable()->QueueAsyncVideoFrameRender(rendererId, time, requestId, params,
                                                                          cacheFlags, completionData);
    },
    [](uint32_t rendererId, FrameCompletionFn callback, void* reference) {
      g_rowPluginCallback = callback;
      return host::SequenceRenderSuiteTable()->SetAsyncRenderCompletionProc(rendererId, &CompleteAsTheRowsHost,
                                                                            reference);
    },
};

const PPixSuite kPPix{
    [](FrameHandle frame, uint32_t* format) { return host::PPixSuiteTable()->GetPixelFormat(frame, format); },
    &DisposeShown,
    [](FrameHandle frame, char** pixels) {
      if (frame == nullptr || pixels == nullptr) return kSuiteErrorBadArgument;
      std::lock_guard<std::mutex> lock(g_mutex);
      auto shown = g_shown.find(frame);
      if (shown == g_shown.end() || frame == g_pixelsRefused) return kSuiteErrorBadArgument;
      *pixels = reinterpret_cast<char*>(shown->second.get() + g_habits.pixelOffset);
      return 0;
    },
};

class HostFramesTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    realEngine_ = true;
  }
};

// The host renders these formats, from frame 0 on and then from each given frame.
std::vector<std::pair<int64_t, uint32_t>> Formats(std::vector<std::string> texts) {
  std::vector<std::pair<int64_t, uint32_t>> formats;
  for (const std::string& text : texts) {
    std::pair<int64_t, uint32_t> forced;
    EXPECT_TRUE(host::ParseForcedFormat(text, forced)) << text;
    formats.push_back(forced);
  }
  return formats;
}

// Ten frames of 352x240 into an elementary MPEG-2 stream, once from tidy frames (each row with
// an empty sameAs, kept by name) and once per row as its host hands them; the row's stream is
// byte for byte the one of its tidy export, every frame decodes, and a frame filled with one
// value decodes as that value's picture.
TEST_F(HostFramesTest, FramesAsAnEditingHostHandsThemGiveTheStreamOfTidyFrames) {
  constexpr int kFrames = 10;
  struct Row {
    const char* name;
    std::vector<std::string> formats;
    HostHabits habits{};
    const char* sameAs;     // the tidy export of the same pixels ("" for a tidy export itself)
    int decodedLuma = -1;   // a filled frame's luma after decoding (-1: not checked)
    host::CompletionOrder order = host::CompletionOrder::kInOrder;
    bool scaled = false;  // exported at 320x240 through the engine's scaler
    // A frame the plug-in cannot take: the export fails, says why and writes nothing.
    const char* failure = nullptr;
  };
  const Row rows[] = {
      {.name = "tidy yv12", .formats = {"yv12"}, .sameAs = ""},
      {.name = "tidy bgra", .formats = {"bgra"}, .sameAs = ""},
      {.name = "vuya one byte off", .formats = {"vuya"}, .habits = {.pixelOffset = 1}, .sameAs = "tidy yv12"},
      {.name = "yuy2 three bytes off", .formats = {"yuy2"}, .habits = {.pixelOffset = 3}, .sameAs = "tidy yv12"},
      {.name = "yvi2 seventeen bytes off", .formats = {"yvi2"}, .habits = {.pixelOffset = 17}, .sameAs = "tidy yv12"},
      {.name = "yv12 33 bytes off", .formats = {"yv12"}, .habits = {.pixelOffset = 33}, .sameAs = "tidy yv12"},
      {.name = "bgra five bytes off", .formats = {"bgra"}, .habits = {.pixelOffset = 5}, .sameAs = "tidy bgra"},
      {.name = "a new format every frame",
       .formats = {"vuya", "yv12@1", "yuy2@2", "yvi2@3", "vuya@4", "yuy2@5", "yv12@6", "vuya@7", "yvi2@8", "yuy2@9"},
       .sameAs = "tidy yv12"},
      {.name = "a new format every frame, 8 bytes off",
       .formats = {"yuy2", "vuya@1", "yvi2@2", "yv12@3", "yuy2@4", "vuya@5", "yv12@6", "yuy2@7", "vuya@8", "yvi2@9"},
       .habits = {.pixelOffset = 8},
       .sameAs = "tidy yv12"},
      {.name = "tidy, bgra every other frame",
       .formats = {"vuya", "bgra@1", "yv12@2", "bgra@3", "yuy2@4", "bgra@5", "yvi2@6", "bgra@7", "vuya@8", "bgra@9"},
       .sameAs = ""},
      {.name = "bgra every other frame, 7 bytes off, alpha 0",
       .formats = {"vuya", "bgra@1", "yv12@2", "bgra@3", "yuy2@4", "bgra@5", "yvi2@6", "bgra@7", "vuya@8", "bgra@9"},
       .habits = {.pixelOffset = 7, .alpha = 0},
       .sameAs = "tidy, bgra every other frame"},
      {.name = "completions shuffled", .formats = {"yv12"}, .sameAs = "tidy yv12",
       .order = host::CompletionOrder::kShuffled},
      {.name = "yv12 all 0", .formats = {"yv12"}, .habits = {.fill = 0}, .sameAs = ""},
      {.name = "vuya all 0", .formats = {"vuya"}, .habits = {.fill = 0}, .sameAs = "yv12 all 0", .decodedLuma = 0},
      {.name = "yuy2 all 0", .formats = {"yuy2"}, .habits = {.fill = 0}, .sameAs = "yv12 all 0"},
      {.name = "yv12 all 255", .formats = {"yv12"}, .habits = {.fill = 255}, .sameAs = ""},
      {.name = "vuya all 255", .formats = {"vuya"}, .habits = {.fill = 255}, .sameAs = "yv12 all 255",
       .decodedLuma = 255},
      {.name = "yuy2 all 255", .formats = {"yuy2"}, .habits = {.fill = 255}, .sameAs = "yv12 all 255"},
      {.name = "bgra all 0", .formats = {"bgra"}, .habits = {.fill = 0, .alpha = 255}, .sameAs = "", .decodedLuma = 16},
      {.name = "bgra all 0, alpha 0", .formats = {"bgra"}, .habits = {.fill = 0}, .sameAs = "bgra all 0"},
      {.name = "bgra all 255", .formats = {"bgra"}, .habits = {.fill = 255}, .sameAs = "", .decodedLuma = 235},
      {.name = "bgra all 255, alpha 0", .formats = {"bgra"}, .habits = {.fill = 255, .alpha = 0}, .sameAs = "bgra all 255"},
      {.name = "bgra alpha 0", .formats = {"bgra"}, .habits = {.alpha = 0}, .sameAs = "tidy bgra"},
      {.name = "vuya alpha 0", .formats = {"vuya"}, .habits = {.alpha = 0}, .sameAs = "tidy yv12"},
      {.name = "the fifth frame completed twice", .formats = {"yv12"}, .habits = {.secondCopyAt = 5},
       .sameAs = "tidy yv12"},
      {.name = "the fifth frame's own handle completed twice while the engine holds it", .formats = {"yv12"},
       .habits = {.heldBeforeRepeatAt = 4}, .sameAs = "tidy yv12"},
      {.name = "a completion for a frame never asked for", .formats = {"vuya"}, .habits = {.strayAt = 4},
       .sameAs = "tidy yv12"},
      {.name = "the fifth frame's pixels refused", .formats = {"yv12"}, .habits = {.pixelsRefusedAt = 5},
       .sameAs = "", .failure = "unrendered frames 1"},
      {.name = "tidy yv12 scaled", .formats = {"yv12"}, .sameAs = "", .scaled = true},
      {.name = "vuya scaled, one byte off", .formats = {"vuya"}, .habits = {.pixelOffset = 1},
       .sameAs = "tidy yv12 scaled", .scaled = true},
      {.name = "a new format every frame, scaled",
       .formats = {"vuya", "yv12@1", "yvi2@2", "vuya@3", "yv12@4", "vuya@5", "yvi2@6", "vuya@7", "yv12@8", "vuya@9"},
       .habits = {.pixelOffset = 3},
       .sameAs = "tidy yv12 scaled", .scaled = true},
      {.name = "tidy bgra scaled", .formats = {"bgra"}, .sameAs = "", .scaled = true},
      {.name = "bgra scaled, alpha 0, nine bytes off", .formats = {"bgra"}, .habits = {.pixelOffset = 9, .alpha = 0},
       .sameAs = "tidy bgra scaled", .scaled = true},
  };
  // The whole table is a release run: under the sanitizers the rows whose frames arrive with new
  // formats or out of order (where threads race) and the tidy exports they are compared with run.
  std::set<std::string> racingRows;
  for (const Row& row : rows) {
    if (row.formats.size() > 1 || row.order != host::CompletionOrder::kInOrder) {
      racingRows.insert(row.name);
      racingRows.insert(row.sameAs);
    }
  }
  std::map<std::string, std::string> streams;
  for (const Row& row : rows) {
    if (kOrxSanitizedBuild && racingRows.count(row.name) == 0) continue;
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_habits = row.habits;
      g_rowCompletions = 0;
      g_unknownDisposals = 0;
      g_pixelsRefused = nullptr;
    }
    debugText_.clear();
    host::SuiteRegistry& suites = host::SuiteRegistry::Instance();
    suites.Register(kSequenceRenderSuite.name, kSequenceRenderSuite.version, &kRender);
    suites.Register(kPPixSuite.name, kPPixSuite.version, &kPPix);
    const std::string name = "row" + std::to_string(&row - rows) + ".m2v";
    host::ExportOptions o = Options(kFrames, name);
    o.forcedFormats = Formats(row.formats);
    o.order = row.order;
    o.renderThreads = row.order == host::CompletionOrder::kShuffled ? 4 : 2;
    std::vector<std::pair<std::string, std::string>> edits = {{"ORXMultiplexerContainer", "0"}};
    if (row.scaled) {
      edits.insert(edits.end(), {{"ORXScaler", "1"}, {"ADBEVideoWidth", "320"}, {"ADBEVideoHeight", "240"}});
    }
    // At 30 frames/s the export codes progressive frames, so the packed formats' conversions give
    // the planar stream back byte for byte (an interlaced export converts them field by field).
    host::SourceDescription source = Pattern();
    source.rateNum = 30;
    source.rateDen = 1;
    ExportRun run = Export(source, o, edits);
    ASSERT_TRUE(run.ran) << run.error;
    const std::string path = dir_ + "/" + name;
    if (row.failure != nullptr) {
      EXPECT_EQ(run.outcome.answer, kResultExportFailed);
      EXPECT_NE(debugText_.find(row.failure), std::string::npos) << debugText_;
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      EXPECT_EQ(run.outcome.answer, 0) << debugText_;
    }
    EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
    EXPECT_EQ(host::LiveHostFrames(), 0);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      EXPECT_EQ(g_unknownDisposals, 0);
      EXPECT_TRUE(g_shown.empty());
      g_shown.clear();
    }
    if (row.failure != nullptr) continue;
    ASSERT_TRUE(orx::test::ReadFileBytes(path, streams[row.name]));
    if (std::string(row.sameAs).empty()) {
      EXPECT_GT(streams[row.name].size(), 1000u);
    } else {
      ASSERT_EQ(streams.count(row.sameAs), 1u);
      EXPECT_TRUE(streams[row.name] == streams[row.sameAs])
          << streams[row.name].size() << " bytes against " << streams[row.sameAs].size();
    }
    orx::test::RawVideo video;  // ffmpeg's strict decode
    std::string log;
    ASSERT_TRUE(orx::test::DecodeVideo(path, video, {}, &log)) << log;
    EXPECT_EQ(video.frames.size(), static_cast<size_t>(kFrames));
    if (row.decodedLuma >= 0) {
      for (const std::vector<uint8_t>& frame : video.frames) {
        const size_t luma = static_cast<size_t>(video.width) * video.height;
        const auto [low, high] = std::minmax_element(frame.begin(), frame.begin() + luma);
        EXPECT_NEAR(*low, row.decodedLuma, 2);
        EXPECT_NEAR(*high, row.decodedLuma, 2);
      }
    }
  }
}

}  // namespace
}  // namespace orx::plugin::test
