// H.264 coded in horizontal bands by CMultiVideoEncoder: every picture is one slice per band,
// each at its band's first row; ffmpeg decodes the streams strictly to the encoder's
// reconstruction; the streams are equal between the threaded and the one-thread forms, between
// the hand-off modes and from run to run; the quality stays near the one-band stream's. And the
// faults of the banded object: Close stops and joins its workers before the sub-encoders close,
// two banded encoders at once keep their own picture arrays, the worker threads are bound only
// inside the processors the process may use, and the bands' threaded estimators (encode
// accelerator workers) search only their own band's rows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/process_threads.h"
#include "tests/support/waiting.h"
#include "tests/support/test_paths.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "venc/core/multi_video_encoder.h"
#include "venc/core/preprocessor.h"
#include "venc/core/usable_processors.h"

namespace orx::venc::test {
namespace {

// A pan over building.jpg: the picture moves dx, dy samples a frame. Clips are kept for the
// next row; a long HD clip (hundreds of megabytes) replaces the one before it.
const orx::test::RawVideo& BuildingPan(int width, int height, int frames, int dx, int dy) {
  static std::map<std::string, orx::test::RawVideo> made;
  const std::string key = std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(frames) + "/" +
                          std::to_string(dx) + "," + std::to_string(dy);
  const auto large = [](int64_t bytes) { return bytes > (int64_t{64} << 20); };
  if (made.count(key) == 0 && large(int64_t{width} * height * 3 / 2 * frames)) {
    std::erase_if(made, [&](const auto& entry) {
      const orx::test::RawVideo& v = entry.second;
      return large(static_cast<int64_t>(v.FrameBytes()) * static_cast<int64_t>(v.frames.size()));
    });
  }
  orx::test::RawVideo& video = made[key];
  if (video.frames.empty()) {
    orx::test::DecodeOptions options;
    options.xerror = false;
    options.inputArgs = {"-loop", "1", "-framerate", "25"};
    // Scaled so that the pan stays inside the picture for every frame.
    const std::string scaled =
        std::to_string(width + dx * frames + 16) + ":" + std::to_string(height + dy * frames + 16);
    options.outputArgs = {"-vf",
                          "scale=" + scaled + ":force_original_aspect_ratio=increase,crop=w=" + std::to_string(width) +
                              ":h=" + std::to_string(height) + ":x=n*" + std::to_string(dx) + ":y=n*" +
                              std::to_string(dy),
                          "-frames:v", std::to_string(frames)};
    std::string log;
    EXPECT_TRUE(orx::test::DecodeVideo(orx::test::MediaPath("building.jpg"), video, options, &log)) << log;
  }
  return video;
}

struct BandSetup {
  int width = 352;
  int height = 288;
  bool interlaced = false;
  int frames = 10;
  int anchorDistance = 3;
  int count = 4;
  int threadingMode = 1;
  int handOffMode = 0;
  int bitRate = 2000000;
  // The encode accelerator's worker-count word of every sub-encoder (-1: no accelerator).
  int workerCounts = -1;
};

struct BandRun {
  bool opened = false;
  std::vector<uint8_t> stream;
  int32_t vbvUnderflows = -1;  // the encoder's count of pictures the decoder buffer lacked
  // The reconstruction of every picture, by display number: a hash of it planar 4:2:0 at the
  // picture size.
  std::map<int, uint64_t> reconstructions;
};

uint64_t HashBytes(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The callback of the encoder on this thread (the first band reports every picture).
thread_local BandRun* t_run = nullptr;
thread_local int t_width = 0;
thread_local int t_height = 0;

void KeepReconstruction(int, int displayNumber, PictureStatistics* stats) {
  if (t_run == nullptr) return;
  t_run->reconstructions[displayNumber] = HashBytes(PlanarReconstruction(*stats, t_width, t_height));
}

EncoderSettings BandSettings(const BandSetup& b) {
  EncoderSettings s = H264Settings(b.width, b.height, 3, 0, b.bitRate);  // 25 frames/s
  s.anchorDistance = b.anchorDistance;
  s.progressiveSequence = b.interlaced ? 0 : 1;
  s.subEncoderCount = b.count;
  s.loopFilterMode = 1;
  if (b.workerCounts >= 0) {
    s.workerFlags |= WORKER_ACCELERATOR;
    s.workerCounts = b.workerCounts;
  }
  return s;
}

// Encodes the pan through a multi encoder (count 1: the plain stream of one band).
BandRun EncodeBands(const BandSetup& b, const orx::test::RawVideo& video, bool keepReconstructions = true) {
  BandRun run;
  IMPEGVideoEncoder* made = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&made, 1));
  auto* multi = static_cast<CMultiVideoEncoder*>(made);
  multi->SetThreadingMode(b.threadingMode);
  multi->SetHandOffMode(b.handOffMode);
  CollectingBitStream out;
  EncoderSettings s = BandSettings(b);
  s.bitStream = &out;
  if (keepReconstructions) s.pictureCallback = &KeepReconstruction;
  t_run = &run;
  t_width = b.width;
  t_height = b.height;
  EXPECT_TRUE(multi->Configure(&s));
  run.opened = multi->Open();
  EXPECT_TRUE(run.opened);
  if (run.opened) {
    for (int f = 0; f < b.frames; ++f) {
      EncodeFrameRequest request{};
      request.data = video.frames[static_cast<size_t>(f) % video.frames.size()].data();
      request.fourcc = FOURCC_I420;
      request.width = b.width;
      request.height = b.height;
      request.timeStamp = 40 * f;
      request.flags = b.interlaced ? ENCODE_TOP_FIELD_FIRST : ENCODE_PROGRESSIVE_FRAME;
      EXPECT_NE(multi->EncodeFrame(&request), 0) << "frame " << f;
    }
    EXPECT_TRUE(multi->Finish());
    int32_t statistics[5] = {};
    multi->GetStatistics(statistics);
    run.vbvUnderflows = statistics[0];
    EXPECT_TRUE(multi->Close());
  }
  multi->Release();
  t_run = nullptr;
  run.stream = out.Collected();
  return run;
}

struct BandCase {
  const char* name;
  int width, height;
  bool interlaced;
  int frames;
  int anchorDistance;
  int count;
  bool releaseOnly;
  // Every threading and hand-off mode, streams compared (else threads with the bands together).
  bool allModes;
  // The stream decoded and checked: slices, strict decode, reconstruction, quality.
  bool checked;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

// The sanitized builds run the CIF rows (and the small and odd sizes: a band of one row or one
// pair row, a row count the band count does not divide, a width and height that are not whole
// macroblocks); the release configuration runs the HD rows too: each count checked over 120
// frames in one mode, and the modes compared over a shorter clip (which keeps the table to a few
// minutes on two processors).
const BandCase kCases[] = {
    {"cif_4_bands_ibbp", 352, 288, false, 10, 3, 4, false, true, true},
    {"cif_4_bands_interlaced", 352, 288, true, 10, 1, 4, false, true, true},
    {"qcif_9_bands_of_one_row", 176, 144, false, 10, 3, 9, false, true, true},
    {"qcif_5_bands_of_one_pair_row", 176, 144, true, 10, 1, 5, false, true, true},
    {"odd_size_3_bands", 200, 120, false, 10, 3, 3, false, true, true},
    {"odd_size_interlaced_3_bands", 200, 232, true, 10, 1, 3, false, true, true},
    {"720p_2_bands", 1280, 720, false, 120, 3, 2, true, false, true},
    {"720p_4_bands", 1280, 720, false, 120, 3, 4, true, false, true},
    {"720p_16_bands", 1280, 720, false, 120, 3, 16, true, false, true},
    {"1080i_2_bands", 1920, 1080, true, 120, 1, 2, true, false, true},
    {"1080i_4_bands", 1920, 1080, true, 120, 1, 4, true, false, true},
    {"1080i_16_bands", 1920, 1080, true, 120, 1, 16, true, false, true},
    {"720p_2_bands_modes", 1280, 720, false, 30, 3, 2, true, true, false},
    {"720p_4_bands_modes", 1280, 720, false, 30, 3, 4, true, true, false},
    {"720p_16_bands_modes", 1280, 720, false, 30, 3, 16, true, true, false},
    {"1080i_2_bands_modes", 1920, 1080, true, 20, 1, 2, true, true, false},
    {"1080i_4_bands_modes", 1920, 1080, true, 20, 1, 4, true, true, false},
    {"1080i_16_bands_modes", 1920, 1080, true, 20, 1, 16, true, true, false},
};

// Decodes an H.264 stream with every error fatal, as the encoder reconstructs it (the encoder
// leaves B pictures unfiltered, no picture refers to them, and the decoder skips their filter
// too; streams without B pictures decode as any decoder decodes them). Each planar 4:2:0
// picture goes to `each` as it arrives: a long HD clip is never held whole. Answers the count.
int DecodeLikeTheEncoder(const std::string& path, int width, int height,
                         const std::function<void(int, const std::vector<uint8_t>&)>& each, std::string* log) {
  if (orx::test::RequireProgram("ffmpeg").empty()) return -1;
  const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
  std::vector<uint8_t> frame;
  frame.reserve(frameBytes);
  int count = 0;
  orx::test::ProcessOptions options;
  options.onOutput = [&](const char* bytes, size_t size) {
    while (size > 0) {
      const size_t take = std::min(size, frameBytes - frame.size());
      frame.insert(frame.end(), bytes, bytes + take);
      bytes += take;
      size -= take;
      if (frame.size() == frameBytes) {
        each(count++, frame);
        frame.clear();
      }
    }
  };
  const orx::test::ProcessResult r = orx::test::DecodeStrictly(
      path, {"-err_detect", "explode", "-skip_loop_filter", "noref", "-f", "h264"},
      {"-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, options);
  if (log != nullptr) *log = r.err;
  return r.exitCode == 0 && frame.empty() ? count : -1;
}

// The average Y-PSNR of the decoded stream against the clip (-1 when the decode fails).
double DecodedLumaPsnr(const std::string& path, const orx::test::RawVideo& video, std::string* log,
                       const std::function<void(int, const std::vector<uint8_t>&)>& each = nullptr) {
  const size_t luma = static_cast<size_t>(video.width) * video.height;
  double sum = 0;
  const int count = DecodeLikeTheEncoder(
      path, video.width, video.height,
      [&](int d, const std::vector<uint8_t>& frame) {
        if (static_cast<size_t>(d) < video.frames.size()) sum += orx::test::PlanePsnr(video.frames[d].data(), frame.data(), luma);
        if (each) each(d, frame);
      },
      log);
  return count > 0 && count == static_cast<int>(video.frames.size()) ? sum / count : -1;
}

// The one-band stream's Y-PSNR (decoded as the encoder reconstructs it), once per clip and
// rate (the rows of several counts share it).
double OneBandPsnr(const BandSetup& b, const orx::test::RawVideo& video, const std::string& dir) {
  static std::map<std::string, double> measured;
  const std::string key = std::to_string(b.width) + "x" + std::to_string(b.height) + "/" +
                          std::to_string(b.frames) + "/" + std::to_string(b.bitRate) + "/" +
                          std::to_string(b.anchorDistance) + (b.interlaced ? "i" : "p");
  const auto known = measured.find(key);
  if (known != measured.end()) return known->second;
  BandSetup one = b;
  one.count = 1;
  const BandRun whole = EncodeBands(one, video, false);
  EXPECT_EQ(whole.vbvUnderflows, 0);
  const std::string path = dir + "/one_band.h264";
  EXPECT_TRUE(WriteBytes(path, whole.stream));
  std::string log;
  const double psnr = DecodedLumaPsnr(path, video, &log);
  EXPECT_GT(psnr, 0) << log;
  measured[key] = psnr;
  return psnr;
}

class MultiVideoEncoderBands : public testing::TestWithParam<BandCase> {};

TEST_P(MultiVideoEncoderBands, SlicesDecodeToTheReconstructionInEveryThreadingMode) {
  const BandCase& c = GetParam();
  if (c.releaseOnly) ORX_RELEASE_ONLY();
  const orx::test::RawVideo& video = BuildingPan(c.width, c.height, c.frames, 4, 2);
  ASSERT_EQ(static_cast<int>(video.frames.size()), c.frames);
  BandSetup b;
  b.width = c.width;
  b.height = c.height;
  b.interlaced = c.interlaced;
  b.frames = c.frames;
  b.anchorDistance = c.anchorDistance;
  b.count = c.count;
  b.bitRate = c.width * c.height * 8;  // about 3.3 bits a pixel a second

  struct Mode {
    const char* name;
    int threading, handOff;
  } modes[] = {{"threads, bands together", 1, 0},
               {"threads, hand-off", 1, 1},
               {"one thread", 0, 0},
               {"one thread, hand-off", 0, 1}};
  std::vector<uint8_t> first;
  for (const Mode& m : modes) {
    if (!c.allModes && &m != &modes[0]) break;
    SCOPED_TRACE(m.name);
    b.threadingMode = m.threading;
    b.handOffMode = m.handOff;
    const BandRun run = EncodeBands(b, video, c.checked);
    ASSERT_TRUE(run.opened);
    if (!first.empty()) {
      EXPECT_TRUE(run.stream == first) << "streams of " << run.stream.size() << " and " << first.size()
                                       << " bytes differ";
      continue;
    }
    first = run.stream;
    if (!c.checked) continue;
    const std::string dir = orx::test::MakeTempDir("multi_bands");
    const std::string path = dir + "/" + c.name + ".h264";
    ASSERT_TRUE(WriteBytes(path, run.stream));

    // Exactly count slices a picture, each at its band's first row (pair rows count pairs).
    const int mbCols = (c.width + 15) / 16;
    // Interlaced pictures are coded in whole pair rows.
    const int mbRows = c.interlaced ? (c.height + 31) / 32 * 2 : (c.height + 15) / 16;
    const int step = c.interlaced ? 2 : 1;
    std::vector<int64_t> bandStarts;
    int row = 0;
    for (int band = 0; band < c.count; ++band) {
      bandStarts.push_back(static_cast<int64_t>(row / step) * mbCols);
      row += step * (mbRows / step / c.count + (band < mbRows / step % c.count ? 1 : 0));
    }
    const std::vector<int64_t> starts = FieldValues(TraceH264Headers(path), "first_mb_in_slice");
    ASSERT_EQ(starts.size(), static_cast<size_t>(c.count) * c.frames);
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i], bandStarts[i % bandStarts.size()]) << "slice " << i;

    // Strictly decoded, every picture equals the reconstruction.
    std::string log;
    ASSERT_EQ(static_cast<int>(run.reconstructions.size()), c.frames);
    const double banded = DecodedLumaPsnr(path, video, &log, [&](int d, const std::vector<uint8_t>& frame) {
      const auto reconstruction = run.reconstructions.find(d);
      EXPECT_TRUE(reconstruction != run.reconstructions.end() && reconstruction->second == HashBytes(frame))
          << "picture " << d;
    });
    ASSERT_GT(banded, 0) << log;

    // Quality near the one-band stream's at the same rate: the bands plan every picture as one
    // encoder does (one picture quantiser, one decoder buffer fed by the whole picture's bits),
    // so they neither lose quality nor overrun the buffer.
    const double single = OneBandPsnr(b, video, dir);
    EXPECT_GT(banded, single - 0.5) << "one band " << single << " dB";
    EXPECT_EQ(run.vbvUnderflows, 0);
    RecordProperty("psnr_bands", std::to_string(banded));
    RecordProperty("psnr_one_band", std::to_string(single));
    std::filesystem::remove_all(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MultiVideoEncoderBands, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Close stops and joins every worker before the sub-encoders close: cycles of Configure, Open,
// three pictures and Close, some closing with B pictures still waiting for their anchor (no
// Finish), leave no thread, no hang and (under the sanitizers) no race or leak.
TEST(MultiVideoEncoderBandFaults, CloseJoinsTheWorkersBeforeTheBandsClose) {
  const int cycles = kOrxSanitizedBuild ? 50 : 500;
  const orx::test::RawVideo& video = BuildingPan(352, 288, 3, 4, 2);
  ASSERT_EQ(video.frames.size(), 3u);
  const int threadsBefore = orx::test::BaselineThreadCount();
  IMPEGVideoEncoder* made = nullptr;
  ASSERT_TRUE(NewMPEGVideoEncoder(&made, 1));
  auto* multi = static_cast<CMultiVideoEncoder*>(made);
  BandSetup b;
  b.anchorDistance = 3;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    CollectingBitStream out;
    EncoderSettings s = BandSettings(b);
    s.bitStream = &out;
    ASSERT_TRUE(multi->Configure(&s));
    ASSERT_TRUE(multi->Open()) << "cycle " << cycle;
    ASSERT_EQ(multi->RunningWorkers(), 3);
    for (int f = 0; f < 3; ++f) {
      EncodeFrameRequest request{};
      request.data = video.frames[static_cast<size_t>(f)].data();
      request.fourcc = FOURCC_I420;
      request.width = 352;
      request.height = 288;
      request.timeStamp = 40 * f;
      request.flags = ENCODE_PROGRESSIVE_FRAME;
      ASSERT_NE(multi->EncodeFrame(&request), 0);
    }
    // Every third cycle ends with the last pictures coded; the others close with them waiting.
    const bool finished = cycle % 3 == 0;
    if (finished) {
      EXPECT_TRUE(multi->Finish());
    }
    EXPECT_TRUE(multi->Close());
    EXPECT_EQ(multi->RunningWorkers(), 0);
    if (finished) {
      EXPECT_GT(out.Collected().size(), 100u);
    }
  }
  multi->Release();
  // The workers joined by the last close can stay listed for a moment.
  EXPECT_TRUE(orx::test::PollUntil([&] { return orx::test::ThreadCount() == threadsBefore; }))
      << orx::test::ThreadCount() << " threads against " << threadsBefore;
}

// Two banded encoders at once, on two threads with different clips: each stream equals the
// stream of its clip coded alone (the bands of one encoder take their picture arrays from their
// own first band, not from a table the process shares).
TEST(MultiVideoEncoderBandFaults, TwoBandedEncodersAtOnceCodeTheirOwnStreams) {
  const int frames = 6;
  const orx::test::RawVideo& slow = BuildingPan(352, 288, frames, 2, 1);
  const orx::test::RawVideo& fast = BuildingPan(352, 288, frames, 6, 3);
  BandSetup b;
  b.frames = frames;
  const BandRun slowAlone = EncodeBands(b, slow, false);
  const BandRun fastAlone = EncodeBands(b, fast, false);
  ASSERT_FALSE(slowAlone.stream == fastAlone.stream);
  BandRun slowTogether;
  BandRun fastTogether;
  std::thread other([&] { fastTogether = EncodeBands(b, fast, false); });
  slowTogether = EncodeBands(b, slow, false);
  other.join();
  EXPECT_TRUE(slowTogether.stream == slowAlone.stream);
  EXPECT_TRUE(fastTogether.stream == fastAlone.stream);
}

// The processors the affinity query presents, and the masks the workers were bound to.
uint64_t g_presented = 0;
std::vector<uint64_t> g_bound;

uint64_t PresentedProcessors() { return g_presented; }
bool RecordBinding(platform::NativeThread*, uint64_t mask) {
  g_bound.push_back(mask);
  return true;  // recorded only: the test's threads stay where they are
}

// Threads are bound only inside the usable-processor mask (thread i to processor i modulo the
// usable count), and the binding never changes the stream: 16 bands on 2 presented processors
// code what they code on 8.
TEST(MultiVideoEncoderBandFaults, WorkersAreBoundInsideTheUsableProcessors) {
  const orx::test::RawVideo& video = BuildingPan(352, 288, 5, 4, 2);
  BandSetup b;
  b.count = 16;
  b.frames = 5;
  const AffinityQueryFn previousQuery = SetAffinityQueryHook(&PresentedProcessors);
  const platform::ThreadAffinityFn previousAffinity = platform::SetThreadAffinityHook(&RecordBinding);
  struct Case {
    const char* name;
    uint64_t presented;
  } cases[] = {{"8 processors", 0xFF}, {"2 processors", 0x3}, {"2 scattered processors", 0x14}};
  std::vector<uint8_t> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_presented = c.presented;
    g_bound.clear();
    const BandRun run = EncodeBands(b, video, false);
    ASSERT_TRUE(run.opened);
    ASSERT_EQ(g_bound.size(), 16u);  // 15 workers and the calling thread
    for (uint64_t mask : g_bound) {
      EXPECT_EQ(__builtin_popcountll(mask), 1);
      EXPECT_EQ(mask & ~c.presented, 0u) << "bound outside the usable processors: " << mask;
    }
    if (first.empty()) {
      first = run.stream;
    } else {
      EXPECT_TRUE(run.stream == first);
    }
  }
  platform::SetThreadAffinityHook(previousAffinity);
  SetAffinityQueryHook(previousQuery);
}

// The fault: with encode accelerator workers, every band's threaded estimator searched all the
// picture's rows, not its band's: the bands wrote each other's rows of the shared MBInfo array
// at once (the stream changed with the threading mode) and each band's statistics covered the
// whole picture, so the merged picture counted every row once per band and the rate control
// spent its bits as for a busier picture (2 to 3 dB lost). Each band now estimates its own rows:
// the streams are equal in both threading modes and decode to the reconstruction, the quality
// stays near the stream without workers, and with one worker a band of field macroblock pairs is
// searched by the steps of the estimator without workers, so the stream is that stream.
TEST(MultiVideoEncoderBandFaults, AcceleratedBandsEstimateOnlyTheirOwnRows) {
  const int frames = 10;
  const orx::test::RawVideo& video = BuildingPan(352, 288, frames, 4, 2);
  // Opening the accelerator pins the calling thread to one processor: each encode runs on a
  // thread of its own.
  const auto encode = [&](const BandSetup& b) {
    BandRun run;
    std::thread encoder([&] { run = EncodeBands(b, video); });
    encoder.join();
    return run;
  };
  struct Case {
    const char* name;
    bool interlaced;
    int workers;
    bool sameAsNoWorkers;
  } cases[] = {{"interlaced, one worker", true, 1, true},
               {"interlaced, four workers", true, 4, false},
               {"progressive, two workers", false, 2, false},
               {"progressive, four workers", false, 4, false}};
  std::map<bool, BandRun> without;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BandSetup b;
    b.frames = frames;
    b.interlaced = c.interlaced;
    b.bitRate = 352 * 288 * 8;
    const std::string dir = orx::test::MakeTempDir("multi_bands_accelerated");
    if (without.count(c.interlaced) == 0) without[c.interlaced] = encode(b);
    const BandRun& plain = without[c.interlaced];
    std::string log;
    const std::string plainPath = dir + "/no_workers.h264";
    ASSERT_TRUE(WriteBytes(plainPath, plain.stream));
    const double plainPsnr = DecodedLumaPsnr(plainPath, video, &log);
    ASSERT_GT(plainPsnr, 0) << log;

    b.workerCounts = c.workers;
    std::vector<uint8_t> threaded;
    for (int mode : {1, 0}) {
      SCOPED_TRACE(mode == 1 ? "threads" : "one thread");
      b.threadingMode = mode;
      const BandRun run = encode(b);
      ASSERT_TRUE(run.opened);
      if (mode == 1) {
        threaded = run.stream;
      } else {
        EXPECT_TRUE(run.stream == threaded) << "streams of " << run.stream.size() << " and " << threaded.size()
                                            << " bytes differ";
      }
      if (c.sameAsNoWorkers) {
        EXPECT_TRUE(run.stream == plain.stream) << "streams of " << run.stream.size() << " and "
                                                << plain.stream.size() << " bytes differ";
      }
      const std::string path = dir + "/workers.h264";
      ASSERT_TRUE(WriteBytes(path, run.stream));
      ASSERT_EQ(static_cast<int>(run.reconstructions.size()), frames);
      const double psnr = DecodedLumaPsnr(path, video, &log, [&](int d, const std::vector<uint8_t>& frame) {
        const auto reconstruction = run.reconstructions.find(d);
        EXPECT_TRUE(reconstruction != run.reconstructions.end() && reconstruction->second == HashBytes(frame))
            << "picture " << d;
      });
      ASSERT_GT(psnr, 0) << log;
      EXPECT_GT(psnr, plainPsnr - 0.5) << "without workers " << plainPsnr << " dB";
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace orx::venc::test
