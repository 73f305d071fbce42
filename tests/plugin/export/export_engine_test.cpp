// Exports in process through the host, the plug-in and the real transcode engine with the
// component libraries of the library folder: how a pass ends is read from the bridge's own
// state and from the libraries mapped into the process, not from a clock.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_frame.h"
#include "plugin/export/enc_session.h"
#include "plugin/export/tengine_calls.h"
#include "plugin/params/exporter_file_type.h"
#include "support/wav_reader.h"
#include "tests/plugin/export/export_fixture.h"
#include "tests/plugin/export/export_readback.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"

namespace orx::plugin::test {
namespace {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The libraries of the library folder mapped into this process now. The process's map names
// each file by its resolved path, so the folder is compared resolved too.
std::vector<std::string> MappedComponentLibraries() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::vector<std::string> mapped;
  char resolved[PATH_MAX];
  const std::string folder =
      (::realpath(orx::test::LibraryDir().c_str(), resolved) != nullptr ? std::string(resolved)
                                                                         : orx::test::LibraryDir()) +
      "/";
  while (std::getline(maps, line)) {
    size_t at = line.find(folder);
    if (at != std::string::npos) mapped.push_back(line.substr(at));
  }
  return mapped;
}

class EngineExportTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    realEngine_ = true;
  }
  // The last debug lines of the plug-in, the engine and the components, on one line: what a
  // failed export's message shows.
  std::string DebugTail(size_t count = 8) const {
    std::vector<std::string> lines;
    std::istringstream in(debugText_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    std::string tail = "debug:";
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
      tail += " | " + lines[i];
    return tail;
  }
};

// A 4:2:0 Y4M export as a user runs it: the host hands the plug-in its own planar 4:2:0
// pictures (the plug-in's first request lists them last, later ones first), nothing in another
// format, and the stream is byte for byte the one of the export told to render 'yv12'. The
// encoder instances follow the four processors the case presents, in both.
TEST_F(EngineExportTest, AFourTwoZeroSourceReachesThePluginPlanarAndCodesAsWithYv12) {
  orx::test::RawVideo video;
  std::string log;
  ASSERT_TRUE(orx::test::GenerateLavfiVideo("testsrc2=size=352x240:rate=30000/1001", 30, video, &log)) << log;
  const std::string y4m = dir_ + "/clip.y4m";
  ASSERT_TRUE(orx::test::WriteY4mFile(y4m, video, 30000, 1001));
  host::SourceDescription source = Pattern(352, 240);

  std::map<std::string, std::string> streams;
  for (const char* name : {"default", "yv12"}) {
    SCOPED_TRACE(name);
    host::ExportOptions o = Options(30, std::string(name) + ".m2v");
    o.input = y4m;
    if (std::string(name) == "yv12") {
      std::pair<int64_t, uint32_t> forced;
      ASSERT_TRUE(host::ParseForcedFormat("yv12", forced));
      o.forcedFormats = {forced};
    }
    ExportRun run = Export(source, o, {{"ORXMultiplexerContainer", "0"}});
    ASSERT_TRUE(run.ran) << run.error;
    ASSERT_EQ(run.outcome.answer, 0) << DebugTail();
    EXPECT_EQ(run.outcome.render.completions, 30);
    ASSERT_FALSE(run.outcome.render.formats.empty());
    for (uint32_t format : run.outcome.render.formats) EXPECT_TRUE(host::IsPlanar420(format)) << std::hex << format;
    ASSERT_TRUE(orx::test::ReadFileBytes(dir_ + "/" + name + ".m2v", streams[name]));
  }
  EXPECT_GT(streams["default"].size(), 1000u);
  EXPECT_TRUE(streams["default"] == streams["yv12"]);
}

// Progress runs to the end in steps of at least 0.005; a suspend answered with resume goes on,
// and the stream holds every frame.
TEST_F(EngineExportTest, ProgressRunsToTheEndThroughASuspend) {
  host::ExportOptions o = Options(30);
  o.suspendAtFrame = 10;
  ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "0"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0) << DebugTail();
  EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
  EXPECT_TRUE(run.suitesBalance);
  EXPECT_EQ(run.outcome.progress.suspends, 1);
  EXPECT_EQ(run.outcome.progress.resumes, 1);
  const std::vector<float>& p = run.outcome.progress.reports;
  ASSERT_FALSE(p.empty());
  for (size_t i = 1; i + 1 < p.size(); ++i) EXPECT_GE(p[i] - p[i - 1], 0.005f - 1e-6f) << i;
  EXPECT_GE(p.back(), 29.0f / 30.0f - 1e-4f);
  EXPECT_TRUE(Session().sinkEnded.load());
  std::ifstream out(dir_ + "/out.m2v", std::ios::binary | std::ios::ate);
  EXPECT_GT(static_cast<int64_t>(out.tellg()), 30 * 1000);
  EXPECT_EQ(host::LiveHostFrames(), 0);
  EXPECT_TRUE(MappedComponentLibraries().empty());
  // The look at the process's mappings sees a component library that is loaded.
  void* encoder = ::dlopen((orx::test::LibraryDir() + "/libqvavenc.so").c_str(), RTLD_NOW);
  ASSERT_NE(encoder, nullptr);
  EXPECT_FALSE(MappedComponentLibraries().empty());
  ::dlclose(encoder);
}

// A cancel at 30 %: the export answers the cancel, renames nothing and leaves no file, every
// rendered frame is disposed of, the end marker reached the engine's sink (so the finish did
// not wait for it), and the engine let go of every component library.
TEST_F(EngineExportTest, ACancelAtThirtyPercentLeavesNothingBehind) {
  host::ExportOptions o = Options(30, "clip.m2v");
  o.cancelAtFrame = 9;
  o.tone = true;
  ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", "0"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, host_sdk::kProgressCancel) << DebugTail();
  EXPECT_TRUE(run.outcome.progress.cancelled);
  EXPECT_TRUE(run.outcome.partialOutputDiscarded);
  for (const char* name : {"clip.m2v", "clip.tmp", "clip.mpa"})
    EXPECT_FALSE(FileExists(dir_ + "/" + name)) << name;
  EXPECT_GE(run.outcome.render.requests, 9);
  EXPECT_LT(run.outcome.render.requests, 30);
  EXPECT_EQ(host::LiveHostFrames(), 0);
  EXPECT_TRUE(Session().sinkEnded.load());
  EXPECT_EQ(Session().videoState.load(), static_cast<uint32_t>(kVideoOff));
  EXPECT_FALSE(run.outcome.hostFault) << run.outcome.hostFaultText;
  EXPECT_TRUE(run.suitesBalance);
  std::vector<std::string> mapped = MappedComponentLibraries();
  EXPECT_TRUE(mapped.empty()) << mapped.front();
}

// Every pass ends on the leaf of its graph reaching its end state, so the end's wait for the
// graph returns instead of running out its 5 s: the multiplexer of a program stream, MULTIVENC
// of a video pass, the audio encoder of the audio side file's pass (the export's last pass).
TEST_F(EngineExportTest, EachPassEndsWithoutTheGraphWaitTimingOut) {
  struct Row {
    const char* name;
    const char* container;
    const char* output;
    bool tone;
    uint32_t lastPassAudio;  // the audio pump's state after the last pass
    const char* sideFile;
  } rows[] = {
      {"video only", "0", "clip.m2v", false, kAudioStopped, nullptr},
      {"the audio side file's pass", "0", "clip.m2v", true, kAudioEnded, "clip.mpa"},
      {"a program stream", "1", "clip.mpg", true, kAudioEnded, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host::ExportOptions o = Options(20, row.output);
    o.tone = row.tone;
    ExportRun run = Export(Pattern(), o, {{"ORXMultiplexerContainer", row.container}});
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.outcome.answer, 0) << DebugTail();
    EXPECT_EQ(Session().audioState, row.lastPassAudio);
    if (row.sideFile != nullptr) {
      EXPECT_TRUE(FileExists(dir_ + "/" + row.sideFile));
    }
    EXPECT_EQ(Session().endWaitStatus, QVA_SUCCESS);
    EXPECT_TRUE(MappedComponentLibraries().empty());
  }
}

// PCM audio goes into a program stream at 48 kHz only: any other rate is refused before a frame
// is asked for, with a line that says why (it used to fail half way, when the multiplexer saw
// the audio).
TEST_F(EngineExportTest, PcmAudioAtARateNoContainerTakesIsRefusedBeforeTheExportStarts) {
  struct Row {
    const char* container;
    const char* rate;
    bool refused;
  };
  const Row rows[] = {{.container = "1", .rate = "44100", .refused = true},
                      {.container = "1", .rate = "32000", .refused = true},
                      {.container = "1", .rate = "48000", .refused = false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("container ") + row.container + " at " + row.rate + " Hz");
    debugText_.clear();
    host::ExportOptions o = Options(10, std::string(row.container) + "_" + row.rate + ".mpg");
    o.tone = true;
    ExportRun run = Export(Pattern(), o,
                           {{"ORXMultiplexerContainer", row.container},
                            {"ADBEAudioCodec", "0"},
                            {"ADBEAudioRatePerSecond", row.rate}});
    ASSERT_TRUE(run.ran) << run.error;
    if (row.refused) {
      EXPECT_EQ(run.outcome.answer, kResultExportFailed);
      EXPECT_EQ(run.outcome.render.requests, 0);
      EXPECT_NE(debugText_.find("PCM audio is multiplexed at 48 kHz only"), std::string::npos) << DebugTail();
      EXPECT_TRUE(run.suitesBalance);
    } else {
      EXPECT_EQ(run.outcome.answer, 0) << DebugTail();
      EXPECT_EQ(run.outcome.render.completions, 10);
    }
  }
}

// A sequence of odd width or height exported through the engine's scaler (which takes even
// sizes only) is refused before a frame is asked for, with a line that says why: it used to
// render every frame and fail on the scaler's refusal, or in 'vuya' write nothing and answer
// success. The same sequence with the host's own scaling exports. Exported at its own odd
// size, or at one narrower than 16 or wider than 4080 pixels, which no encoder codes, it is
// refused as early with either scaling, the line naming the size and the sizes the encoders
// take (the pass used to start and fail in the encoder).
TEST_F(EngineExportTest, AnOddSequenceThroughTheScalerIsRefusedBeforeTheExportStarts) {
  struct Row {
    const char* name;
    int width, height;
    const char* scaler;
    bool ownSize;          // exported at the sequence's size rather than 320x240
    const char* refusal;   // the plug-in's line, or nullptr when the export runs
  };
  const char* kScalerLine = "takes sequences of even width and height only";
  const Row rows[] = {
      {.name = "odd width", .width = 351, .height = 240, .scaler = "1", .ownSize = false, .refusal = kScalerLine},
      {.name = "odd height", .width = 352, .height = 239, .scaler = "1", .ownSize = false, .refusal = kScalerLine},
      {.name = "host scaling", .width = 351, .height = 239, .scaler = "0", .ownSize = false, .refusal = nullptr},
      {.name = "even", .width = 352, .height = 240, .scaler = "1", .ownSize = false, .refusal = nullptr},
      {.name = "odd width at its size", .width = 351, .height = 240, .scaler = "1", .ownSize = true,
       .refusal = "the frame size 351x240 cannot be coded"},
      {.name = "odd height at its size, host scaling", .width = 352, .height = 239, .scaler = "0",
       .ownSize = true, .refusal = "the frame size 352x239 cannot be coded"},
      {.name = "narrow at its size", .width = 8, .height = 8, .scaler = "0", .ownSize = true,
       .refusal = "the frame size 8x8 cannot be coded: the video encoders take widths and heights from 16 to 4080"},
      {.name = "wide at its size", .width = 4082, .height = 16, .scaler = "1", .ownSize = true,
       .refusal = "the frame size 4082x16 cannot be coded: the video encoders take widths and heights from 16 to 4080"},
      {.name = "narrow, host scaling", .width = 8, .height = 8, .scaler = "0", .ownSize = false, .refusal = nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    debugText_.clear();
    host::ExportOptions o = Options(6, std::string("odd_") + std::to_string(row.width) + "x" +
                                           std::to_string(row.height) + "_" + row.scaler +
                                           (row.ownSize ? "_own" : "") + ".m2v");
    std::vector<std::pair<std::string, std::string>> edits = {{"ORXMultiplexerContainer", "0"},
                                                              {"ORXScaler", row.scaler}};
    if (!row.ownSize) edits.insert(edits.end(), {{"ADBEVideoWidth", "320"}, {"ADBEVideoHeight", "240"}});
    ExportRun run = Export(Pattern(row.width, row.height), o, edits);
    ASSERT_TRUE(run.ran) << run.error;
    if (row.refusal != nullptr) {
      EXPECT_EQ(run.outcome.answer, kResultExportFailed);
      EXPECT_EQ(run.outcome.render.requests, 0);
      EXPECT_NE(debugText_.find(row.refusal), std::string::npos) << DebugTail();
      EXPECT_TRUE(run.suitesBalance);
    } else {
      EXPECT_EQ(run.outcome.answer, 0) << DebugTail();
      EXPECT_EQ(run.outcome.render.completions, 6);
      EXPECT_FALSE(run.outcome.emptyOutput);
    }
  }
}

// An export of a range that starts after the sequence's start (a work area's in-point): a dark
// clip of 50 frames with one white frame at 37 and a click on the left channel at its time,
// exported from frame 25. Both streams start together, the range's 25 frames and about as much
// audio are written, and the click is heard where the flash is seen (the audio coder's delay
// after it at most). The video used to be stamped from the in-point and the audio from 0, so
// the multiplexed audio led the pictures by the in-point's 0.83 s.
TEST_F(EngineExportTest, ARangeFromAnInPointKeepsAudioAndVideoTogether) {
  const int frames = 50, first = 25, flash = 37, rate = 48000;
  const double frameSeconds = kNtscFrameSeconds;
  orx::test::RawVideo clip;
  clip.width = 176;
  clip.height = 144;
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> frame(clip.FrameBytes(), 128);
    std::fill_n(frame.begin(), clip.width * clip.height, i == flash ? 235 : 16);
    clip.frames.push_back(frame);
  }
  const std::string y4m = dir_ + "/flash.y4m", wav = dir_ + "/click.wav";
  ASSERT_TRUE(orx::test::WriteY4mFile(y4m, clip, 30000, 1001));
  std::vector<int16_t> samples(static_cast<size_t>(frames * frameSeconds * rate + 1) * 2, 0);
  const int click = static_cast<int>(flash * frameSeconds * rate);
  for (int n = 0; n < rate / 100; ++n) {
    samples[2 * (click + n)] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * n / rate));
  }
  WriteWav(wav, rate, samples);
  host::SourceDescription source = Pattern(clip.width, clip.height);
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x60000);  // 'H264' registered too

  struct Row {
    const char* name;
    uint32_t type;
    const char* container;
    const char* output;
    bool sanitized;  // short enough for the sanitizer builds
  };
  const Row rows[] = {
      {.name = "MPEG-2 program stream", .type = kFileTypeMpg2, .container = "1", .output = "range.mpg", .sanitized = true},
      {.name = "H.264 MP4", .type = kFileTypeH264, .container = "2", .output = "range.mp4", .sanitized = false},
      {.name = "H.264 QuickTime", .type = kFileTypeH264, .container = "3", .output = "range.mov", .sanitized = false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (kOrxSanitizedBuild && !row.sanitized) continue;
    host::ExportOptions o = Options(frames, row.output);
    o.input = y4m;
    o.firstFrame = first;
    auto reader = std::make_shared<support::WavReader>();
    std::string error;
    ASSERT_TRUE(reader->Open(wav, error)) << error;
    o.audioWav = reader;
    o.audioFile = wav;
    ExportRun run = Export(source, o, {{"ORXMultiplexerContainer", row.container}}, row.type);
    ASSERT_TRUE(run.ran) << run.error;
    ASSERT_EQ(run.outcome.answer, 0) << DebugTail();
    EXPECT_EQ(run.outcome.render.completions, frames - first);

    const std::string path = dir_ + "/" + row.output;
    const double videoStart = Number(orx::test::ProbeStream(path, "v:0"), "start_time");
    const double audioStart = Number(orx::test::ProbeStream(path, "a:0"), "start_time");
    EXPECT_LT(std::abs(audioStart - videoStart), frameSeconds) << "video " << videoStart << " s, audio " << audioStart << " s";

    orx::test::RawVideo decoded;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeVideo(path, decoded, {}, &log)) << log;
    const std::vector<double> times = FrameTimes(path);
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(frames - first));
    ASSERT_EQ(times.size(), static_cast<size_t>(frames - first));
    int brightest = -1;
    for (int i = 0, best = -1; i < frames - first; ++i) {
      const int centre = decoded.frames[i][clip.width * (clip.height / 2) + clip.width / 2];
      if (centre > best) best = centre, brightest = i;
    }
    EXPECT_EQ(brightest, flash - first);

    // The range's audio: about 25 frames of it (a coder frame's rounding either way), with the
    // click 12 frames in.
    const std::vector<int16_t> audio = DecodeAudio(path);
    const double rangeSamples = (frames - first) * frameSeconds * rate;
    EXPECT_NEAR(static_cast<double>(audio.size() / 2), rangeSamples, 2400.0);
    size_t heard = 0;
    while (heard < audio.size() / 2 && std::abs(audio[2 * heard]) < 8000) ++heard;
    ASSERT_LT(heard, audio.size() / 2) << "no click in the range's audio";
    const double clickInRange = static_cast<double>(heard) / rate - (flash - first) * frameSeconds;
    EXPECT_GE(clickInRange, 0.0);
    EXPECT_LE(clickInRange, 0.030);
    const double offset = audioStart + static_cast<double>(heard) / rate - times[flash - first];
    EXPECT_GE(offset, 0.0);
    EXPECT_LE(offset, 0.030);
  }
}

// A range from an in-point of a WAV at another rate than the exporter's: the conversion reads
// the file from its start up to the in-point as the audio renderer is made. A WAV cut short
// after it was opened fails that read, and the export fails with the read's error. Before, the
// renderer was refused without it, and the export failed with no reason given.
TEST_F(EngineExportTest, AWavReadThatFailsBeforeTheInPointIsTheExportsReason) {
  const int frames = 50, first = 25, rate = 44100;
  const std::string wav = dir_ + "/cut.wav";
  WriteWav(wav, rate, std::vector<int16_t>(static_cast<size_t>(2 * rate * 2), 1000));
  host::ExportOptions o = Options(frames, "cut.mpg");
  o.firstFrame = first;
  auto reader = std::make_shared<support::WavReader>();
  std::string error;
  ASSERT_TRUE(reader->Open(wav, error)) << error;
  // 0.1 s of the file's 2 s are left, short of the in-point's 0.83 s.
  ASSERT_EQ(::truncate(wav.c_str(), 44 + rate / 10 * 4), 0);
  o.audioWav = reader;
  o.audioFile = wav;
  ExportRun run = Export(Pattern(176, 144), o, {{"ORXMultiplexerContainer", "1"}});
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_NE(run.outcome.answer, 0);
  EXPECT_FALSE(run.outcome.committed);
  EXPECT_EQ(run.outcome.failureReason,
            "--audio " + wav + ": cannot read " + wav + ": the file is shorter than when it was opened");
}

// A range that starts 100 days into the sequence (29.97 fps): its ticks times 1000 pass 2^63 and
// its milliseconds pass 2^32. The blocks and frames are stamped in whole milliseconds of the
// sequence without forming that product, so both streams start together and the range's frames
// are all written. The product used to overflow (the sanitizer build stops on it), and the 32-bit
// millisecond count of the frame loop wrapped, which held the audio back to the export's end.
TEST_F(EngineExportTest, ARangeDaysIntoTheSequenceKeepsAudioAndVideoTogether) {
  const int first = 259200000, frames = first + 12;  // 100 days of 30000/1001 frames
  host::ExportOptions o = Options(frames, "late.mpg");
  o.firstFrame = first;
  o.tone = true;
  ExportRun run = Export(Pattern(176, 144), o, {{"ORXMultiplexerContainer", "1"}});
  ASSERT_TRUE(run.ran) << run.error;
  ASSERT_EQ(run.outcome.answer, 0) << DebugTail();
  EXPECT_EQ(run.outcome.render.completions, frames - first);
  const std::string path = dir_ + "/late.mpg";
  const double videoStart = Number(orx::test::ProbeStream(path, "v:0"), "start_time");
  const double audioStart = Number(orx::test::ProbeStream(path, "a:0"), "start_time");
  EXPECT_LT(std::abs(audioStart - videoStart), kNtscFrameSeconds)
      << "video " << videoStart << " s, audio " << audioStart << " s";
  orx::test::RawVideo decoded;
  std::string log;
  ASSERT_TRUE(orx::test::DecodeVideo(path, decoded, {}, &log)) << log;
  EXPECT_EQ(decoded.frames.size(), static_cast<size_t>(frames - first));
}

// The engine library's table, with a release that first asks the engine how many pictures its
// encoder coded, through the table's own reader (the one the finish's wait looks at).
struct PicturesAtRelease {
  static inline TengineCalls table{};
  static inline QVAStatus (*release)(QVAHandle) = nullptr;
  static inline std::atomic<int64_t> pictures{-1};
  static QVAStatus Release(QVAHandle engine) {
    uint32_t coded = 0;
    if (table.EncodedPictures != nullptr && table.EncodedPictures(engine, &coded) == QVA_SUCCESS) pictures = coded;
    return release(engine);
  }
};

// Once the engine has taken and given back the last frame, its encoder instances still code the
// pictures they hold and write nothing until a batch is whole: an engine at work, not a stopped
// one. The finish's wait for the output's end tells them apart by the pictures the engine says
// its encoder coded (the scripted cases of the wait are in the road tests): the engine's answer
// counts every picture the instances of a real 1920x1080 export coded. It answered nothing of
// the kind, so a coding longer than the silence limit (GPU searches in software, a loaded
// machine, large pictures) failed a sound export with "the output did not end"; with the limit
// at 1 ms such an export failed every run. That timing is not asserted here: under load a
// picture may take longer than the wait's looks are apart.
TEST_F(EngineExportTest, AnEngineStillCodingItsLastPicturesIsNotTakenForAStoppedOne) {
  if (kOrxSanitizedBuild) GTEST_SKIP() << "large pictures";
  constexpr int kFrames = 30;
  PicturesAtRelease::table = Tengine();
  PicturesAtRelease::release = PicturesAtRelease::table.Release;
  PicturesAtRelease::table.Release = &PicturesAtRelease::Release;
  PicturesAtRelease::pictures = -1;
  SetTengineCallsForTest(&PicturesAtRelease::table);
  ExportRun run = Export(Pattern(1920, 1080), Options(kFrames), {{"ORXMultiplexerContainer", "0"}});
  SetTengineCallsForTest(nullptr);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.outcome.answer, 0) << DebugTail();
  EXPECT_EQ(PicturesAtRelease::pictures.load(), kFrames);
  EXPECT_FALSE(Session().outputNeverEnded.load());
  EXPECT_FALSE(Session().engineStalled.load());
  EXPECT_EQ(host::LiveHostFrames(), 0);
}

}  // namespace
}  // namespace orx::plugin::test
