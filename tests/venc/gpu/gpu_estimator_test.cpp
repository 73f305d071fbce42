// The GPU MPEG-1/2 estimator. In an encoder of its own on the software runtime: every failure of
// its MSAPI calls, injected once, logs its line, the encode completes and decodes strictly with
// the input's frame count, and the CPU estimates from that picture on (a failed wait gives the
// stream of the failed submit before it); interlaced H.264 and MPEG-2 and MPEG-4 Part 2 search
// on the GPU and fall back mid-stream alike, and MPEG-4 Part 2 at M 1 comes near the CPU path.
// In a motion-estimation session on the CPU device: the pictures it submits and collects, B
// forward passes, closed-GOP B pictures, the neighbour check, and vectors that keep every block
// inside the picture (MPEG-2) or within the allowed positions of a padded reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/me/me_fixtures.h"
#include "venc/common/dataflow_hooks.h"
#include "venc/core/gpu_mpeg2_me.h"
#include "venc/core/gpu_mpeg4_me.h"
#include "venc/core/msapi_calls.h"
#include "venc/core/video_encoder.h"
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/gcx_binding.h"

namespace orx::venc::test {
namespace {

using dataflow::FbapiFrameBuffers;
using dataflow::MsapiContext;

// The MSAPI calls of one run in order ("!" marks the one that failed), the one to fail, and the
// GPU layer's log lines.
struct Recording {
  std::string failEntry;
  int failNth = 0;
  std::map<std::string, int> counts;
  std::vector<std::string> calls;
  std::vector<std::string> lines;
};
Recording g_recording;

bool Fails(const char* entry) {
  const int n = ++g_recording.counts[entry];
  const bool fail = g_recording.failEntry == entry && g_recording.failNth == n;
  g_recording.calls.push_back(std::string(entry) + (fail ? "!" : ""));
  return fail;
}

const MsapiCalls& Msapi() { return DefaultMsapiCalls(); }

// A failed submit or Initialize never reaches MSAPI; a failed wait or shutdown does its work
// first and then answers -1, as after a search that ran and failed.
const MsapiCalls kRecordedCalls = {
    [](MsapiContext* c, const FbapiFrameBuffers* f) { return Fails("initialize") ? -1 : Msapi().initialize(c, f); },
    [](MsapiContext* c) {
      const int32_t r = Msapi().shutdown(c);
      return Fails("shutdown") ? -1 : r;
    },
    [](MsapiContext* c, int32_t a, int32_t b) { return Fails("submitI") ? -1 : Msapi().submitI(c, a, b); },
    [](MsapiContext* c, int32_t cur, int32_t st, int32_t co, int32_t fi) {
      return Fails("submitP") ? -1 : Msapi().submitP(c, cur, st, co, fi);
    },
    [](MsapiContext* c, int32_t cur, int32_t st, int32_t fc, int32_t ff, int32_t co, int32_t fi) {
      return Fails("submitB") ? -1 : Msapi().submitB(c, cur, st, fc, ff, co, fi);
    },
    [](MsapiContext* c, void* user) {
      const int32_t r = Msapi().wait(c, user);
      return Fails("wait") ? -1 : r;
    },
};

// Records the calls (and fails the nth call of entry) while it lives.
class Recorder {
 public:
  explicit Recorder(const std::string& entry = "", int nth = 0) {
    g_recording = Recording{entry, nth, {}, {}, {}};
    SetMsapiCalls(&kRecordedCalls);
    dataflow::g_dataflow_log_callback.store([](const char* text) { g_recording.lines.emplace_back(text); });
  }
  ~Recorder() {
    SetMsapiCalls(nullptr);
    dataflow::g_dataflow_log_callback.store(nullptr);
  }
  int Count(const std::string& entry) const {
    return static_cast<int>(std::count(g_recording.calls.begin(), g_recording.calls.end(), entry));
  }
  int Lines(const std::string& text) const {
    return static_cast<int>(std::count(g_recording.lines.begin(), g_recording.lines.end(), text));
  }
  // The calls after the failed one.
  std::vector<std::string> After() const {
    auto failed = std::find_if(g_recording.calls.begin(), g_recording.calls.end(),
                               [](const std::string& c) { return c.back() == '!'; });
    if (failed == g_recording.calls.end()) return {"(no failure)"};
    return std::vector<std::string>(failed + 1, g_recording.calls.end());
  }
  const std::vector<std::string>& Calls() const { return g_recording.calls; }
};

bool SoftRuntimeLoaded() {
  static const bool loaded =
      gcx::gcxLoadLibrary((orx::test::BinaryDir() + "/lib/gcx-soft").c_str(), 0) == 0;
  return loaded;
}

struct Encoded {
  std::vector<uint8_t> stream;
  int32_t gpuWord = -2;  // statistics word 4: 1 while the estimator runs a GPU mode
  orx::test::RawVideo input;
};

// Settings changed after the sequence's own (a codec, an interlaced sequence).
using AdjustSettings = void (*)(EncoderSettings& s);

// w x h MPEG-2 (or H.264), N 15, M 3, of a texture panning (2.5, 1) samples a picture, on the
// GPU path (or the CPU path); gpuDeviceWord as the settings' (bit 3 the estimator option);
// adjust, when given, changes the settings and requestFlags go with every picture.
Encoded EncodePan(int w, int h, int frames, bool h264 = false, bool gpu = true, int32_t gpuDeviceWord = 0,
                  AdjustSettings adjust = nullptr, uint32_t requestFlags = 0) {
  const int textureWidth = w + 2 * kTextureMargin + 3 * frames;
  const std::vector<uint8_t> texture = MakeTexture(textureWidth, h + 2 * kTextureMargin + frames, 11);
  IMPEGVideoEncoder* made = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&made, 0));
  auto* video = static_cast<CVideoEncoder*>(made);
  if (gpu) {
    EXPECT_TRUE(video->EnableGpu(1));
  }
  CollectingBitStream out;
  EncoderSettings s = h264 ? H264Settings(w, h, 6, 5, w * h * 20) : Mpeg2Settings(w, h, 6, w * h * 20);
  s.anchorDistance = 3;
  if (gpu) s.workerFlags |= WORKER_GPU;
  s.gpuDeviceWord = gpuDeviceWord;
  if (adjust != nullptr) adjust(s);
  s.bitStream = &out;
  EXPECT_TRUE(video->Configure(&s));
  EXPECT_TRUE(video->Open());
  const size_t lumaSize = static_cast<size_t>(w) * h;
  std::vector<uint8_t> frame(lumaSize * 3 / 2, 128);
  orx::test::RawVideo input;
  input.width = w;
  input.height = h;
  for (int f = 0; f < frames; ++f) {
    SampleTexture(texture, textureWidth, kTextureMargin, kTextureMargin, 5 * f, 2 * f, frame.data(), w, w, h);
    input.frames.push_back(frame);
    EXPECT_EQ(EncodeI420Picture(video, frame.data(), w, h, f, requestFlags), 1);
  }
  const int32_t gpuWord = FinishAndRelease(video)[4];  // the stream's end is written here
  return {out.Collected(), gpuWord, input};
}

std::string WriteStream(const std::vector<uint8_t>& stream, const std::string& name, const std::string& format) {
  const std::string path = orx::test::MakeTempDir("gpu_estimator") + "/" + name + "." + format;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return path;
  std::fwrite(stream.data(), 1, stream.size(), file);
  std::fclose(file);
  return path;
}

// PSNR-Y of the decoded stream against its input.
double LumaPsnr(const Encoded& encoded, const std::string& name, const std::string& format) {
  orx::test::RawVideo decoded;
  std::string log;
  EXPECT_TRUE(orx::test::DecodeVideo(WriteStream(encoded.stream, name, format), decoded, {}, &log)) << log;
  return orx::test::ComparePsnr(encoded.input, decoded).lumaAverage;
}

int DecodedPictures(const std::vector<uint8_t>& stream, const std::string& name, const std::string& format = "mpegvideo") {
  const std::string path = WriteStream(stream, name, format);
  std::string errors;
  const int pictures = StrictlyDecodedPictures(path, format, &errors);
  EXPECT_GE(pictures, 0) << errors;
  return pictures;
}

constexpr const char* kInitializeLine = "CMPEG2ME: MSAPI_Initialize() failed (falling back on CPU)";
constexpr const char* kSubmitILine = "MSAPI_Submit_MPEG2_IFrame() failed (will continue using CPU as fallback)";
constexpr const char* kSubmitPLine = "MSAPI_Submit_MPEG2_PFrame() failed (will continue using CPU as fallback)";
constexpr const char* kSubmitBLine = "MSAPI_Submit_MPEG2_BFrame() failed (will continue using CPU as fallback)";
constexpr const char* kWaitPLine =
    "MSAPI_WaitForCompletion() for P failed (will continue using CPU as fallback next time)";
constexpr const char* kWaitBForwardLine =
    "MSAPI_WaitForCompletion() for B(forward) failed (will continue using CPU as fallback next time)";
constexpr const char* kWaitBBackwardLine =
    "MSAPI_WaitForCompletion() for B(backward) failed (will continue using CPU as fallback next time)";
constexpr const char* kShutdownLine = "CMPEG2ME: MSAPI_Shutdown() failed";

// Display order I0 B1 B2 P3 ...: the estimator submits I0, the forward passes of B1 and B2 (P
// submits 1 and 2, waits 1 and 2), P3 (P submit 3, wait 3), then the backward passes of B1 and
// B2 (B submits 1 and 2, waits 4 and 5).
TEST(GpuEstimatorEncode, EveryMsapiFailureLogsItsLineAndTheCpuTakesOver) {
  ASSERT_TRUE(SoftRuntimeLoaded());
  struct Size {
    int w, h, frames;
  };
  for (const Size size : {Size{176, 144, 30}, Size{352, 288, 15}}) {
    if (kOrxSanitizedBuild && size.w == 352) continue;  // a table of encodes: one size under the sanitizers
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    Encoded clean;
    {
      Recorder recorder;
      clean = EncodePan(size.w, size.h, size.frames);
      EXPECT_EQ(clean.gpuWord, 1);
      EXPECT_EQ(recorder.Count("initialize"), 1);
      EXPECT_EQ(recorder.Count("shutdown"), 1);
      EXPECT_EQ(recorder.Count("wait"), recorder.Count("submitP") + recorder.Count("submitB"));
      EXPECT_GT(recorder.Count("submitB"), 0);
      // An I picture is submitted and estimated on the CPU: no wait follows its submit.
      const auto& calls = recorder.Calls();
      for (size_t i = 0; i + 1 < calls.size(); ++i)
        if (calls[i] == "submitI") {
          EXPECT_NE(calls[i + 1], "wait") << i;
        }
      EXPECT_EQ(recorder.Lines(kShutdownLine), 0);
    }
    EXPECT_EQ(DecodedPictures(clean.stream, "clean"), size.frames);

    struct Row {
      const char* entry;
      int nth;
      const char* line;
      int sameAs;  // the row whose stream this one's equals, -1 the clean stream
    };
    const Row rows[] = {
        {"initialize", 1, kInitializeLine, 0},  // every picture on the CPU (the GPU's frame buffers)
        {"submitI", 1, kSubmitILine, 0},
        {"submitP", 1, kSubmitPLine, 0},  // the forward pass of the first B picture
        {"wait", 1, kWaitBForwardLine, 0},
        {"submitP", 3, kSubmitPLine, 4},  // the first P picture
        {"wait", 3, kWaitPLine, 4},
        {"submitB", 1, kSubmitBLine, 6},
        {"wait", 4, kWaitBBackwardLine, 6},
        {"shutdown", 1, kShutdownLine, -1},
    };
    std::vector<std::vector<uint8_t>> streams;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.entry) + " #" + std::to_string(row.nth));
      Encoded failed;
      std::vector<std::string> after;
      {
        Recorder recorder(row.entry, row.nth);
        failed = EncodePan(size.w, size.h, size.frames);
        EXPECT_EQ(recorder.Lines(row.line), 1);
        after = recorder.After();
      }
      streams.push_back(failed.stream);
      if (std::string(row.entry) == "shutdown") {
        EXPECT_TRUE(after.empty());
        EXPECT_EQ(failed.gpuWord, 1);
        EXPECT_TRUE(failed.stream == clean.stream);
        continue;
      }
      // From the failure on nothing reaches the GPU but the search's shutdown, also after a
      // failure (a search whose mode fell to 0 is still ended).
      const std::vector<std::string> expected =
          std::string(row.entry) == "initialize" ? std::vector<std::string>{} : std::vector<std::string>{"shutdown"};
      EXPECT_EQ(after, expected);
      EXPECT_EQ(failed.gpuWord, 0);
      EXPECT_EQ(DecodedPictures(failed.stream, row.entry + std::to_string(row.nth)), size.frames);
      if (row.sameAs >= 0 && static_cast<size_t>(row.sameAs) < streams.size() - 1) {
        EXPECT_TRUE(failed.stream == streams[row.sameAs]) << "differs from row " << row.sameAs;
      }
    }
    // The GPU's vectors made a stream of their own before the failures.
    EXPECT_FALSE(streams[0] == clean.stream);
  }
}

// H.264 on the GPU path (the MPEG-4 style estimator on the padded frame buffers): the stream
// decodes strictly with every picture; a failed submit logs its line and the CPU takes over.
TEST(GpuEstimatorEncode, H264SearchesOnTheGpuAndFallsBack) {
  ASSERT_TRUE(SoftRuntimeLoaded());
  const int frames = 30;
  {
    Recorder recorder;
    const Encoded gpu = EncodePan(176, 144, frames, true);
    EXPECT_EQ(gpu.gpuWord, 1);
    EXPECT_GT(recorder.Count("submitP"), 0);
    EXPECT_GT(recorder.Count("submitB"), 0);
    EXPECT_EQ(recorder.Count("wait"), recorder.Count("submitP") + recorder.Count("submitB"));
    EXPECT_EQ(recorder.Count("shutdown"), 1);
    EXPECT_EQ(DecodedPictures(gpu.stream, "h264gpu", "h264"), frames);
    const Encoded cpu = EncodePan(176, 144, frames, true, false);
    const double gpuPsnr = LumaPsnr(gpu, "h264gpu", "h264");
    const double cpuPsnr = LumaPsnr(cpu, "h264cpu", "h264");
    std::printf("H.264 PSNR-Y GPU path %.2f dB, CPU path %.2f dB\n", gpuPsnr, cpuPsnr);
    EXPECT_GE(gpuPsnr, cpuPsnr - 0.5);
  }
  for (const char* entry : {"submitP", "wait", "submitB"}) {
    Recorder recorder(entry, 2);
    const Encoded failed = EncodePan(176, 144, frames, true);
    EXPECT_EQ(failed.gpuWord, 0) << entry;
    EXPECT_EQ(recorder.After(), std::vector<std::string>{"shutdown"}) << entry;
    EXPECT_EQ(DecodedPictures(failed.stream, std::string("h264") + entry, "h264"), frames) << entry;
  }
}

// The GPU path of the other sequences: interlaced H.264 (field macroblock pairs read out of the
// frame search) and MPEG-2, and MPEG-4 Part 2 (the MPEG-1/2 estimator on padded frame buffers)
// progressive and interlaced. Each searches on the GPU and decodes strictly with every picture,
// as well as the CPU path; a submit or wait failing mid-stream (the seventh of its kind) logs
// its line, nothing but the shutdown reaches the GPU after it, and the stream still decodes with
// every picture.
TEST(GpuEstimatorEncode, OtherSequencesSearchOnTheGpuAndFallBackMidStream) {
  ASSERT_TRUE(SoftRuntimeLoaded());
  struct Row {
    const char* name;
    bool h264;
    AdjustSettings adjust;
    const char* format;
    bool sanitized = false;  // also under the sanitizers (one failure)
  };
  const Row rows[] = {
      {.name = "h264_interlaced", .h264 = true,
       .adjust = [](EncoderSettings& s) { s.progressiveSequence = 0; }, .format = "h264", .sanitized = true},
      {.name = "mpeg2_interlaced", .h264 = false,
       .adjust = [](EncoderSettings& s) { s.progressiveSequence = 0; }, .format = "mpegvideo"},
      {.name = "mpeg4", .h264 = false,
       .adjust = [](EncoderSettings& s) {
         s.codec = CODEC_MPEG4;
         s.streamType = STREAM_TYPE_UNSPECIFIED;
       },
       .format = "m4v", .sanitized = true},
      {.name = "mpeg4_interlaced", .h264 = false,
       .adjust = [](EncoderSettings& s) {
         s.codec = CODEC_MPEG4;
         s.streamType = STREAM_TYPE_UNSPECIFIED;
         s.progressiveSequence = 0;
       },
       .format = "m4v"},
  };
  const int frames = kOrxSanitizedBuild ? 12 : 20;
  for (const Row& row : rows) {
    if (kOrxSanitizedBuild && !row.sanitized) continue;
    SCOPED_TRACE(row.name);
    std::string clean = row.name;
    {
      Recorder recorder;
      const Encoded gpu = EncodePan(352, 288, frames, row.h264, true, 0, row.adjust, ENCODE_TOP_FIELD_FIRST);
      EXPECT_EQ(gpu.gpuWord, 1);
      EXPECT_GT(recorder.Count("submitB"), 0);
      EXPECT_EQ(recorder.Count("wait"), recorder.Count("submitP") + recorder.Count("submitB"));
      EXPECT_EQ(DecodedPictures(gpu.stream, clean + "_gpu", row.format), frames);
      if (!kOrxSanitizedBuild) {
        const Encoded cpu = EncodePan(352, 288, frames, row.h264, false, 0, row.adjust, ENCODE_TOP_FIELD_FIRST);
        const double gpuPsnr = LumaPsnr(gpu, clean + "_gpu", row.format);
        const double cpuPsnr = LumaPsnr(cpu, clean + "_cpu", row.format);
        std::printf("%s: PSNR-Y GPU path %.2f dB, CPU path %.2f dB\n", row.name, gpuPsnr, cpuPsnr);
        EXPECT_GE(gpuPsnr, cpuPsnr - 1.0);
      }
    }
    for (const char* entry : {"submitP", "wait", "submitB"}) {
      if (kOrxSanitizedBuild && std::string(entry) != "wait") continue;
      SCOPED_TRACE(entry);
      Recorder recorder(entry, 7);
      const Encoded failed = EncodePan(352, 288, frames, row.h264, true, 0, row.adjust, ENCODE_TOP_FIELD_FIRST);
      EXPECT_EQ(failed.gpuWord, 0);
      EXPECT_EQ(recorder.After(), std::vector<std::string>{"shutdown"});
      EXPECT_EQ(static_cast<int>(g_recording.lines.size()), 4) << "the set-up's three lines and the failure's";
      EXPECT_EQ(DecodedPictures(failed.stream, clean + "_" + entry, row.format), frames);
    }
  }
}

// MPEG-4 Part 2 at M 1 on a pan that brings new picture in at the right and bottom edges: its
// references are padded, and the GPU path's vectors (its neighbour candidates) reach into the
// padding where the CPU path's do, so it decodes strictly with every picture and comes within
// 0.8 dB of the CPU path (1.5 dB below it when every block was kept inside the picture).
TEST(GpuEstimatorEncode, Mpeg4PartTwoWithoutBPicturesComesNearTheCpuPath) {
  ASSERT_TRUE(SoftRuntimeLoaded());
  const AdjustSettings adjust = [](EncoderSettings& s) {
    s.codec = CODEC_MPEG4;
    s.streamType = STREAM_TYPE_UNSPECIFIED;
    s.anchorDistance = 1;
  };
  const int frames = 20;
  Recorder recorder;
  const Encoded gpu = EncodePan(176, 144, frames, false, true, 0, adjust);
  EXPECT_EQ(gpu.gpuWord, 1);
  EXPECT_EQ(recorder.Count("wait"), frames - 2) << "a search for every P picture (N 15)";
  EXPECT_EQ(DecodedPictures(gpu.stream, "mpeg4_m1_gpu", "m4v"), frames);
  if (kOrxSanitizedBuild) return;
  const Encoded cpu = EncodePan(176, 144, frames, false, false, 0, adjust);
  const double gpuPsnr = LumaPsnr(gpu, "mpeg4_m1_gpu", "m4v");
  const double cpuPsnr = LumaPsnr(cpu, "mpeg4_m1_cpu", "m4v");
  std::printf("MPEG-4 Part 2, M 1: PSNR-Y GPU path %.2f dB, CPU path %.2f dB\n", gpuPsnr, cpuPsnr);
  EXPECT_GE(gpuPsnr, cpuPsnr - 0.8);
}

// H.264 with the estimator option and no GPU: the MPEG-4 style GPU estimator runs its CPU
// candidate search (statistics word 4 says a GPU mode runs); the stream decodes strictly with
// every picture, at a quality near the CPU estimator's.
TEST(GpuEstimatorEncode, H264CandidateSearchStreamDecodes) {
  constexpr int32_t kEstimatorOption = 1 << 3;
  const int frames = 30;
  const Encoded candidates = EncodePan(176, 144, frames, true, false, kEstimatorOption);
  EXPECT_EQ(candidates.gpuWord, 1);
  EXPECT_EQ(DecodedPictures(candidates.stream, "h264candidates", "h264"), frames);
  const Encoded cpu = EncodePan(176, 144, frames, true, false);
  EXPECT_EQ(cpu.gpuWord, 0);
  EXPECT_FALSE(candidates.stream == cpu.stream);
  const double candidatePsnr = LumaPsnr(candidates, "h264candidates", "h264");
  const double cpuPsnr = LumaPsnr(cpu, "h264cpu", "h264");
  std::printf("H.264 PSNR-Y candidate search %.2f dB, CPU estimator %.2f dB\n", candidatePsnr, cpuPsnr);
  EXPECT_GE(candidatePsnr, cpuPsnr - 0.5);
}

// Which search each kind of picture submits, on the CPU device: an I picture is submitted and
// left to the CPU, a P picture without a reference is never submitted, a B picture with neither
// search answers none (the CPU estimates it), and only the MPEG-1/2 variant searches a closed
// GOP's backward I reference by a P submit.
TEST(GpuEstimatorRoad, EachPictureKindSubmitsItsSearch) {
  ASSERT_EQ(dataflow::FBAPI_Initialize(dataflow::kDataflowDeviceCpu, 0), 1);
  dataflow::MSAPI_LibInit();
  FbapiFrameBuffers frames{};
  frames.count = 6;
  frames.width = 64;
  frames.height = 48;
  ASSERT_EQ(dataflow::FBAPI_Alloc(&frames), 0);
  CPicture i, p, b;
  i.pictureType = PICTURE_I;
  p.pictureType = PICTURE_P;
  b.pictureType = PICTURE_B;
  i.sourceBufferIndex = 0, i.reconBufferIndex = 1;
  p.sourceBufferIndex = 2, p.reconBufferIndex = 3;
  b.sourceBufferIndex = 4, b.reconBufferIndex = 5;
  struct Row {
    const char* name;
    CPicture* current;
    CPicture* forward;
    CPicture* backward;
    bool forwardSearch, backwardSearch, backwardAsP;
    GpuCollect collect;
    const char* call;  // the one MSAPI call made, or ""
  };
  const Row rows[] = {
      {"I", &i, nullptr, nullptr, false, false, false, GpuCollect::kNone, "submitI"},
      {"P without reference", &p, nullptr, nullptr, true, false, false, GpuCollect::kNone, ""},
      {"P", &p, &i, nullptr, true, false, false, GpuCollect::kP, "submitP"},
      {"B forward", &b, &i, &p, true, false, false, GpuCollect::kBForward, "submitP"},
      {"B with neither search", &b, &i, &p, false, false, false, GpuCollect::kNone, ""},
      {"B backward", &b, &i, &p, false, true, false, GpuCollect::kBBackward, "submitB"},
      {"closed-GOP B backward to I", &b, nullptr, &i, false, true, true, GpuCollect::kBBackwardAsP, "submitP"},
      {"closed-GOP B backward to P", &b, nullptr, &p, false, true, true, GpuCollect::kBBackward, "submitB"},
      {"MPEG-4 style B backward to I", &b, nullptr, &i, false, true, false, GpuCollect::kBBackward, "submitB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t mode = 0;
    GpuMsapiRoad road(mode);
    road.Start(&frames);
    ASSERT_EQ(mode, kGpuModeMsapi);
    Recorder recorder;
    row.current->forwardRef = row.forward;
    row.current->backwardRef = row.backward;
    const GpuCollect collect = road.Submit(
        {row.current, row.current->pictureType, row.forwardSearch, row.backwardSearch, row.backwardAsP}, 0);
    EXPECT_EQ(collect, row.collect);
    EXPECT_EQ(recorder.Calls(), *row.call != 0 ? std::vector<std::string>{row.call} : std::vector<std::string>{});
    if (collect != GpuCollect::kNone) {
      EXPECT_TRUE(road.Wait(collect, nullptr, 0));
    }
    EXPECT_EQ(mode, kGpuModeMsapi);
  }
  i.forwardRef = i.backwardRef = p.forwardRef = p.backwardRef = b.forwardRef = b.backwardRef = nullptr;
  dataflow::FBAPI_Free(&frames);
  dataflow::FBAPI_Shutdown();
}

// The sequence of a session: MPEG-2, or a codec whose references are padded (32 samples left
// and right, 16 above and below): MPEG-4 Part 2 with the MPEG-1/2 GPU estimator, H.264 with the
// MPEG-4 style one, and VC-1 with the MPEG-4 style one too; or MPEG-1, unpadded like MPEG-2.
enum class SessionCodec { kMpeg2, kMpeg4PartTwo, kH264, kVc1, kMpeg1 };

// A motion-estimation session on the CPU device's frame buffers with the GPU estimator.
class GpuSession {
 public:
  GpuSession(int w, int h, int n, int m, int closedGops, SessionCodec codec = SessionCodec::kMpeg2) {
    settings_ = MeSettings(w, h, n, m);
    settings_.closedGops = closedGops;
    const bool mpeg4 = codec == SessionCodec::kH264 || codec == SessionCodec::kVc1;
    if (codec == SessionCodec::kMpeg1) settings_.codec = CODEC_MPEG1;
    if (codec != SessionCodec::kMpeg2 && codec != SessionCodec::kMpeg1) {
      settings_.codec = codec == SessionCodec::kVc1 ? CODEC_VC1 : mpeg4 ? CODEC_H264 : CODEC_MPEG4;
      settings_.streamType = STREAM_TYPE_UNSPECIFIED;
      settings_.padX = 32;
      settings_.padY = 16;
    }
    ok_ = dataflow::FBAPI_Initialize(dataflow::kDataflowDeviceCpu, 0) >= 1;
    if (!ok_) return;
    dataflow::MSAPI_LibInit();
    frames_.count = CFrameStore::kMaxFrameBuffers;
    frames_.width = settings_.codedWidth;
    frames_.height = settings_.codedHeight;
    frames_.padX = settings_.padX;
    frames_.padY = settings_.padY;
    ok_ = dataflow::FBAPI_Alloc(&frames_) == 0;
    if (!ok_) return;
    settings_.stride = frames_.pitch;
    record_.count = frames_.count;
    record_.frameSize = static_cast<uint32_t>(frames_.planeSize);
    record_.lumaOffset = static_cast<uint32_t>(frames_.lumaOrigin);
    record_.chromaOffset = static_cast<uint32_t>(frames_.chromaOrigin);
    for (int i = 0; i < frames_.count; ++i) record_.buffers[i] = dataflow::FBAPI_GetBuffer(&frames_, i);
    if (mpeg4) {
      mpeg4_ = new CGpuMpeg4ME(nullptr, &frames_, kGpuModeMsapi, 0);
      session_ = std::make_unique<MeSession>(settings_, mpeg4_, &record_);
    } else {
      estimator_ = new CGpuMpeg2ME(nullptr, &frames_, kGpuModeMsapi);
      session_ = std::make_unique<MeSession>(settings_, estimator_, &record_);
    }
  }
  ~GpuSession() {
    session_.reset();
    if (frames_.buffers != nullptr) dataflow::FBAPI_Free(&frames_);
    dataflow::FBAPI_Shutdown();
  }
  bool Ready() const {
    return ok_ && (mpeg4_ != nullptr ? mpeg4_->GpuMode() : estimator_->GpuMode()) == kGpuModeMsapi;
  }

  // Feeds picture d of a texture panning by `pan` half samples a picture; `check` sees each
  // picture after it went through the estimator.
  template <typename Check>
  void Pan(int pictures, std::pair<int, int> pan, Check check) {
    // The window starts far enough in for a pan to the left or up.
    const int left = kTextureMargin + std::max(-pan.first, 0) * pictures / 2 + 1;
    const int top = kTextureMargin + std::max(-pan.second, 0) * pictures / 2 + 1;
    const int textureWidth = settings_.codedWidth + 2 * left + std::abs(pan.first) * pictures;
    const std::vector<uint8_t> texture =
        MakeTexture(textureWidth, settings_.codedHeight + 2 * top + std::abs(pan.second) * pictures, 3);
    for (int d = 0; d < pictures; ++d) {
      CPicture* picture = session_->NewPicture(d);
      picture->AddRef();
      session_->Feed(picture, false, [&](uint8_t* luma, int stride) {
        SampleTexture(texture, textureWidth, left, top, pan.first * d, pan.second * d, luma,
                      stride, settings_.codedWidth, settings_.codedHeight);
      });
      check(picture);
      picture->Release();
    }
    session_->Estimator().FlushQueue();
  }
  const std::vector<CodedPicture>& Coded() { return session_->Encoder().coded; }
  CGpuMpeg2ME& Estimator() { return *estimator_; }
  CGpuMpeg4ME& Mpeg4() { return *mpeg4_; }
  const EncoderSettings& Settings() const { return settings_; }

 private:
  bool ok_ = false;
  EncoderSettings settings_{};
  FbapiFrameBuffers frames_{};
  GpuFrameBufferRecord record_{};
  CGpuMpeg2ME* estimator_ = nullptr;  // owned by the session (or mpeg4_)
  CGpuMpeg4ME* mpeg4_ = nullptr;
  std::unique_ptr<MeSession> session_;
};

// The 16x16 block of macroblock (c, r) moved by v (half samples) lies inside the picture.
// Plants one P result in every macroblock's entry, as the GPU would leave it: the cost and the
// vector (x, y) in half samples. With the search parameters 0 the estimator takes the result
// buffers as they are.
void PlantResults(MsapiContext& context, int cost, int x, int y) {
  std::fill(std::begin(context.searchParams), std::end(context.searchParams), 0);
  for (int r = 0; r < context.mbRows; ++r) {
    for (int c = 0; c < context.mbColumns; ++c) {
      uint16_t* e = context.resultP + (static_cast<size_t>(r) * context.resultPitch + c) * 4;
      e[1] = static_cast<uint16_t>(cost);
      e[2] = static_cast<uint16_t>(x);
      e[3] = static_cast<uint16_t>(y);
    }
  }
}

bool Inside(const EncoderSettings& s, int c, int r, PackedMV v) {
  const int x = 32 * c + v.x;
  const int y = 32 * r + v.y;
  return x >= 0 && y >= 0 && x <= 2 * (s.codedWidth - 16) && y <= 2 * (s.codedHeight - 16);
}

int OutsideBlocks(const EncoderSettings& s, const std::vector<MBInfo>& mbs) {
  int outside = 0;
  for (int r = 0; r < s.mbRows; ++r) {
    for (int c = 0; c < s.mbCols; ++c) {
      const MBInfo& mb = mbs[static_cast<size_t>(r) * s.mbCols + c];
      if ((mb.flags & MBINFO_INTRA) != 0) continue;
      if ((mb.flags & MBINFO_FORWARD) != 0 && !Inside(s, c, r, mb.mv[0].forward)) ++outside;
      if ((mb.flags & MBINFO_BACKWARD) != 0 && !Inside(s, c, r, mb.mv[0].backward)) ++outside;
    }
  }
  return outside;
}

// A pan that brings new picture in at the right and bottom edges: every vector keeps its block
// inside the picture; a B picture's forward pass leaves every macroblock forward, none intra.
TEST(GpuEstimatorSession, PanningVectorsStayInsideAndForwardPassesAreAllForward) {
  for (const std::pair<int, int>& pan : {std::pair<int, int>{7, 3}, std::pair<int, int>{-9, -4}}) {
    Recorder recorder;
    GpuSession session(176, 144, 15, 3, 0);
    ASSERT_TRUE(session.Ready());
    const EncoderSettings& s = session.Settings();
    int forwardPasses = 0;
    session.Pan(20, pan, [&](CPicture* picture) {
      if (picture->pictureType != PICTURE_B) return;
      ++forwardPasses;
      for (int m = 0; m < s.mbCols * s.mbRows; ++m)
        EXPECT_EQ(picture->mbInfo[m].flags & (MBINFO_FORWARD | MBINFO_BACKWARD | MBINFO_INTRA), MBINFO_FORWARD) << m;
    });
    EXPECT_GT(forwardPasses, 0);
    EXPECT_EQ(session.Estimator().GpuMode(), kGpuModeMsapi);
    int iPictures = 0;
    for (const CodedPicture& coded : session.Coded()) {
      iPictures += coded.type == PICTURE_I ? 1 : 0;
      EXPECT_EQ(OutsideBlocks(s, coded.mbs), 0) << "picture " << coded.display;
    }
    EXPECT_EQ(recorder.Count("submitI"), iPictures);
  }
}

// Planted results (parameters 0 copy the result buffers through unchanged): vectors that would
// put blocks 20 samples outside are limited to the picture, and a vector equal to the left
// neighbour's keeps the GPU cost (no neighbour check replaced it by the true cost, 0).
TEST(GpuEstimatorSession, PlantedVectorsAreLimitedAndAnEqualLeftVectorIsNotChecked) {
  struct Row {
    int x, y, cost;
    bool outward;
  };
  for (const Row row : {Row{40, 24, 500, true}, Row{4, 2, 500, false}}) {
    GpuSession session(176, 144, 15, 1, 0);
    ASSERT_TRUE(session.Ready());
    const EncoderSettings& s = session.Settings();
    PlantResults(session.Estimator().MutableContext(), row.cost, row.x, row.y);
    session.Pan(2, {4, 2}, [](CPicture*) {});
    ASSERT_EQ(session.Coded().size(), 2u);
    const CodedPicture& p = session.Coded()[1];
    ASSERT_EQ(p.type, PICTURE_P);
    EXPECT_EQ(OutsideBlocks(s, p.mbs), 0);
    if (row.outward) continue;
    // (4, 2) is the true vector: interior macroblocks whose left neighbour took it too keep 500.
    int kept = 0, interior = 0;
    for (int r = 0; r + 1 < s.mbRows; ++r) {
      for (int c = 1; c + 1 < s.mbCols; ++c) {
        const MBInfo& left = p.mbs[static_cast<size_t>(r) * s.mbCols + c - 1];
        const MBInfo& mb = p.mbs[static_cast<size_t>(r) * s.mbCols + c];
        if ((left.flags & MBINFO_INTRA) != 0 || !(left.mv[0].forward == PackedMV{4, 2})) continue;
        ++interior;
        kept += mb.interCost == row.cost && mb.mv[0].forward == PackedMV{4, 2} ? 1 : 0;
      }
    }
    EXPECT_GT(interior, 0);
    EXPECT_EQ(kept, interior);
  }
}

// Planted results on references padded for MPEG-4 Part 2, read out by the MPEG-1/2 GPU
// estimator: a vector whose block reaches 8 samples right of and 4 below the picture stays as
// the GPU gave it (the CPU search reaches that far too, and new picture coming in at the right
// and bottom is found there), and one far outside is limited to the allowed block positions.
TEST(GpuEstimatorSession, PlantedVectorsReachIntoAPaddedReferenceAsFarAsTheCpuSearch) {
  struct Row {
    const char* name;
    int x, y;  // half samples
    bool kept;
  };
  for (const Row row : {Row{.name = "into the border", .x = 16, .y = 8, .kept = true},
                        Row{.name = "far outside", .x = 200, .y = 120, .kept = false}}) {
    SCOPED_TRACE(row.name);
    GpuSession session(176, 144, 15, 1, 0, SessionCodec::kMpeg4PartTwo);
    ASSERT_TRUE(session.Ready());
    const EncoderSettings& s = session.Settings();
    PlantResults(session.Estimator().MutableContext(), 500, row.x, row.y);
    session.Pan(2, {4, 2}, [](CPicture*) {});
    ASSERT_EQ(session.Coded().size(), 2u);
    const CodedPicture& p = session.Coded()[1];
    ASSERT_EQ(p.type, PICTURE_P);
    const CGpuMpeg2ME& me = session.Estimator();
    int inter = 0, planted = 0, beyondPicture = 0, beyondAllowed = 0;
    for (int r = 0; r < s.mbRows; ++r) {
      for (int c = 0; c < s.mbCols; ++c) {
        const MBInfo& mb = p.mbs[static_cast<size_t>(r) * s.mbCols + c];
        if ((mb.flags & MBINFO_INTRA) != 0) continue;
        ++inter;
        const PackedMV v = mb.mv[0].forward;
        planted += v == PackedMV{static_cast<int16_t>(row.x), static_cast<int16_t>(row.y)} ? 1 : 0;
        beyondPicture += Inside(s, c, r, v) ? 0 : 1;
        const int x = 32 * c + v.x, y = 32 * r + v.y;
        beyondAllowed += x < 2 * me.minX || x > 2 * me.maxX || y < 2 * me.minY || y > 2 * me.maxY ? 1 : 0;
      }
    }
    ASSERT_GT(inter, 0);
    EXPECT_EQ(beyondAllowed, 0);
    EXPECT_GT(beyondPicture, 0);
    if (row.kept) {
      EXPECT_EQ(planted, inter);
    }
  }
}

// Planted results whose blocks lie far outside the picture, read out by the MPEG-1/2 GPU
// estimator with a planted cost of 0: such a vector is pulled back inside, and the cost the intra
// and direction decisions use is the SAD of the block the pulled-back vector points at (whole
// samples here), not the cost the search measured where its vector pointed.
TEST(GpuEstimatorSession, APulledBackVectorIsCostedWhereItPoints) {
  struct Row {
    const char* name;
    int x, y;  // half samples
  };
  for (const Row row : {Row{"right and down", 200, 120}, Row{"left and up", -200, -120}, Row{"right only", 200, 2}}) {
    SCOPED_TRACE(row.name);
    GpuSession session(176, 144, 15, 1, 0);
    ASSERT_TRUE(session.Ready());
    const EncoderSettings& s = session.Settings();
    PlantResults(session.Estimator().MutableContext(), 0, row.x, row.y);
    // The stand-in coder reconstructs losslessly: picture 0's source is the P picture's reference.
    std::vector<std::vector<uint8_t>> lumas;
    session.Pan(2, {4, 2}, [&](CPicture* picture) {
      lumas.emplace_back(picture->srcLuma, picture->srcLuma + static_cast<ptrdiff_t>(s.stride) * s.codedHeight);
    });
    ASSERT_EQ(session.Coded().size(), 2u);
    const CodedPicture& p = session.Coded()[1];
    ASSERT_EQ(p.type, PICTURE_P);
    int pulledBack = 0, costed = 0;
    std::string firstMiss;
    for (int r = 0; r < s.mbRows; ++r) {
      for (int c = 0; c < s.mbCols; ++c) {
        // Macroblocks whose planted block lies inside keep the planted cost.
        if (Inside(s, c, r, {static_cast<int16_t>(row.x), static_cast<int16_t>(row.y)})) continue;
        ++pulledBack;
        const MBInfo& mb = p.mbs[static_cast<size_t>(r) * s.mbCols + c];
        const PackedMV v = mb.mv[0].forward;
        ASSERT_TRUE(Inside(s, c, r, v)) << c << "," << r;
        ASSERT_EQ(v.x % 2 | v.y % 2, 0) << c << "," << r;
        int sad = 0;
        for (int y = 0; y < 16; ++y) {
          for (int x = 0; x < 16; ++x) {
            const uint8_t here = lumas[1][static_cast<size_t>(16 * r + y) * s.stride + 16 * c + x];
            const uint8_t there = lumas[0][static_cast<size_t>(16 * r + y + v.y / 2) * s.stride + 16 * c + x + v.x / 2];
            sad += std::abs(here - there);
          }
        }
        if (mb.interCost == sad) {
          ++costed;
        } else if (firstMiss.empty()) {
          firstMiss = std::to_string(c) + "," + std::to_string(r) + ": cost " + std::to_string(mb.interCost) +
                      ", its block's SAD " + std::to_string(sad);
        }
      }
    }
    EXPECT_GT(pulledBack, s.mbRows * s.mbCols / 4);
    EXPECT_EQ(costed, pulledBack) << firstMiss;
  }
}

// The MPEG-4 style read-out of planted results (4, 2) half samples: vectors doubled to quarter
// samples, P macroblocks exactly one 16x16 forward partition, and where the median predictor of
// the neighbours equals the GPU vector no neighbour check replaces the GPU cost.
TEST(GpuEstimatorSession, TheMpeg4StyleReadOutDoublesVectorsAndChecksTheMedian) {
  GpuSession session(176, 144, 15, 1, 0, SessionCodec::kH264);
  ASSERT_TRUE(session.Ready());
  const EncoderSettings& s = session.Settings();
  PlantResults(session.Mpeg4().MutableContext(), 500, 4, 2);
  session.Pan(2, {4, 2}, [](CPicture*) {});
  ASSERT_EQ(session.Coded().size(), 2u);
  const CodedPicture& p = session.Coded()[1];
  ASSERT_EQ(p.type, PICTURE_P);
  int planted = 0, intra = 0;
  for (int r = 0; r < s.mbRows; ++r) {
    for (int c = 0; c < s.mbCols; ++c) {
      const MBInfo& mb = p.mbs[static_cast<size_t>(r) * s.mbCols + c];
      if (mb.flags == MBINFO_INTRA) {
        ++intra;
        continue;
      }
      EXPECT_EQ(mb.flags, MBINFO_PART_16X16 | MBINFO_FORWARD) << c << "," << r;
      planted += mb.interCost == 500 && mb.mv[0].forward == PackedMV{8, 4} ? 1 : 0;
    }
  }
  // Every macroblock whose neighbours all kept (8, 4) keeps the planted cost.
  EXPECT_GE(planted + intra, (s.mbRows - 1) * (s.mbCols - 2));
  EXPECT_GT(planted, 0);
}

// Planted results far outside the picture in each direction: the MPEG-4 style read-out keeps
// every block within the block positions the estimator allows (the reference's border), as it
// does for its neighbour candidates.
TEST(GpuEstimatorSession, TheMpeg4StyleReadOutLimitsPlantedVectors) {
  for (const std::pair<int, int>& planted : {std::pair{200, 120}, std::pair{-200, -120}, std::pair{200, -120},
                                             std::pair{-200, 120}}) {
    SCOPED_TRACE(std::to_string(planted.first) + "," + std::to_string(planted.second));
    GpuSession session(176, 144, 15, 1, 0, SessionCodec::kH264);
    ASSERT_TRUE(session.Ready());
    const EncoderSettings& s = session.Settings();
    PlantResults(session.Mpeg4().MutableContext(), 500, planted.first, planted.second);
    session.Pan(2, {4, 2}, [](CPicture*) {});
    ASSERT_EQ(session.Coded().size(), 2u);
    const CodedPicture& p = session.Coded()[1];
    ASSERT_EQ(p.type, PICTURE_P);
    const CGpuMpeg4ME& me = session.Mpeg4();
    int outside = 0, inter = 0;
    for (int r = 0; r < s.mbRows; ++r) {
      for (int c = 0; c < s.mbCols; ++c) {
        const MBInfo& mb = p.mbs[static_cast<size_t>(r) * s.mbCols + c];
        if ((mb.flags & MBINFO_INTRA) != 0) continue;
        ++inter;
        const int qx = 64 * c + mb.mv[0].forward.x, qy = 64 * r + mb.mv[0].forward.y;
        outside += qx < 4 * me.minX || qx > 4 * me.maxX || qy < 4 * me.minY || qy > 4 * me.maxY ? 1 : 0;
      }
    }
    EXPECT_GT(inter, 0);
    EXPECT_EQ(outside, 0);
  }
}

// Pictures one macroblock row high (16 samples, nothing above or below to search into), with
// each estimator and B pictures, panning both ways: every vector keeps its block inside the
// allowed positions, and the search and read-out stay inside their buffers (the sanitizer
// builds see any step outside).
TEST(GpuEstimatorSession, OneRowPicturesKeepEveryVectorInside) {
  struct Row {
    const char* name;
    int width;
    SessionCodec codec;
  };
  for (const Row row : {Row{"mpeg2 176x16", 176, SessionCodec::kMpeg2}, Row{"mpeg2 16x16", 16, SessionCodec::kMpeg2},
                        Row{"mpeg4 part 2 176x16", 176, SessionCodec::kMpeg4PartTwo},
                        Row{"h264 176x16", 176, SessionCodec::kH264}, Row{"h264 16x16", 16, SessionCodec::kH264}}) {
    for (const std::pair<int, int>& pan : {std::pair<int, int>{7, 3}, std::pair<int, int>{-9, -4}}) {
      SCOPED_TRACE(std::string(row.name) + " pan " + std::to_string(pan.first) + "," + std::to_string(pan.second));
      GpuSession session(row.width, 16, 15, 3, 0, row.codec);
      ASSERT_TRUE(session.Ready());
      const EncoderSettings& s = session.Settings();
      ASSERT_EQ(s.mbRows, 1);
      session.Pan(8, pan, [](CPicture*) {});
      ASSERT_EQ(session.Coded().size(), 8u);
      const bool mpeg4Style = row.codec == SessionCodec::kH264;
      const int unit = mpeg4Style ? 4 : 2;  // quarter or half samples
      // The allowed block positions, in whole samples.
      struct {
        int minX, maxX, minY, maxY;
      } limits;
      if (mpeg4Style) {
        const CGpuMpeg4ME& me = session.Mpeg4();
        limits = {me.minX, me.maxX, me.minY, me.maxY};
      } else {
        const CGpuMpeg2ME& me = session.Estimator();
        limits = {me.minX, me.maxX, me.minY, me.maxY};
      }
      for (const CodedPicture& coded : session.Coded()) {
        int outside = 0;
        for (int c = 0; c < s.mbCols; ++c) {
          const MBInfo& mb = coded.mbs[static_cast<size_t>(c)];
          if ((mb.flags & MBINFO_INTRA) != 0) continue;
          for (const bool backward : {false, true}) {
            if ((mb.flags & (backward ? MBINFO_BACKWARD : MBINFO_FORWARD)) == 0) continue;
            const PackedMV v = backward ? mb.mv[0].backward : mb.mv[0].forward;
            const int x = 16 * unit * c + v.x, y = v.y;
            outside += x < unit * limits.minX || x > unit * limits.maxX || y < unit * limits.minY ||
                               y > unit * limits.maxY
                           ? 1
                           : 0;
          }
        }
        EXPECT_EQ(outside, 0) << "picture " << coded.display;
      }
    }
  }
}

// A closed GOP's B pictures before its I picture are searched backward by a P-style submit and
// never take the forward direction; the others get a forward pass (a P submit when they arrive)
// and a B submit.
TEST(GpuEstimatorSession, ClosedGopBPicturesAreNeverForward) {
  Recorder recorder;
  GpuSession session(176, 144, 6, 3, 1);
  ASSERT_TRUE(session.Ready());
  int arrivedB = 0;
  session.Pan(14, {5, 2}, [&](CPicture* picture) { arrivedB += picture->pictureType == PICTURE_B ? 1 : 0; });
  std::map<int, int> types;
  for (const CodedPicture& coded : session.Coded()) types[coded.display] = coded.type;
  int closedB = 0, otherB = 0, p = 0;
  for (const CodedPicture& coded : session.Coded()) {
    if (coded.type == PICTURE_P) ++p;
    if (coded.type != PICTURE_B) continue;
    if (types[coded.backwardDisplay] != PICTURE_I) {
      ++otherB;
      continue;
    }
    ++closedB;
    for (const MBInfo& mb : coded.mbs) EXPECT_EQ(mb.flags & MBINFO_FORWARD, 0u) << coded.display;
  }
  EXPECT_GT(closedB, 0);
  EXPECT_GT(otherB, 0);
  EXPECT_EQ(session.Estimator().GpuMode(), kGpuModeMsapi);
  // Every arriving B picture's forward pass (none for the closed ones, which then search
  // backward as P), the P pictures, and B submits for the others only.
  EXPECT_EQ(recorder.Count("submitP"), p + arrivedB);
  EXPECT_EQ(recorder.Count("submitB"), otherB);
  // A pass with neither search (a closed B picture's forward pass) collects nothing.
  EXPECT_EQ(recorder.Count("wait"), recorder.Count("submitP") + recorder.Count("submitB"));
}


// A closed GOP's B pictures before its I picture have no forward pass, so no P search of theirs
// put their picture on the GPU before their backward search. Panning (4, 2) half samples a
// picture, most interior macroblocks of every B picture that took the backward direction carry
// the pan's backward vector (per picture of distance to the backward reference), in half samples
// for MPEG-2 (whose closed B pictures are searched by a P submit) and in quarter samples for
// VC-1 (a B submit): the search measured the B picture, not what its frame slot held before.
TEST(GpuEstimatorSession, ClosedGopBPicturesAreSearchedOnTheirOwnPicture) {
  for (const SessionCodec codec : {SessionCodec::kMpeg2, SessionCodec::kVc1}) {
    const bool mpeg4Style = codec == SessionCodec::kVc1;
    SCOPED_TRACE(mpeg4Style ? "vc1" : "mpeg2");
    GpuSession session(176, 144, 6, 3, 1, codec);
    ASSERT_TRUE(session.Ready());
    const EncoderSettings& s = session.Settings();
    session.Pan(20, {4, 2}, [](CPicture*) {});
    std::map<int, int> types;
    for (const CodedPicture& coded : session.Coded()) types[coded.display] = coded.type;
    const int unit = mpeg4Style ? 2 : 1;  // half samples to the read-out's units
    int closedB = 0;
    for (const CodedPicture& coded : session.Coded()) {
      if (coded.type != PICTURE_B) continue;
      const int distance = coded.backwardDisplay - coded.display;
      const PackedMV expected{static_cast<int16_t>(-4 * distance * unit), static_cast<int16_t>(-2 * distance * unit)};
      int backward = 0, found = 0;
      for (int r = 1; r + 1 < s.mbRows; ++r) {
        for (int c = 1; c + 1 < s.mbCols; ++c) {
          const MBInfo& mb = coded.mbs[static_cast<size_t>(r) * s.mbCols + c];
          if ((mb.flags & (MBINFO_INTRA | MBINFO_BACKWARD)) != MBINFO_BACKWARD) continue;
          ++backward;
          found += mb.mv[0].backward == expected ? 1 : 0;
        }
      }
      if (types[coded.backwardDisplay] == PICTURE_I) ++closedB;
      if (backward < 10) continue;
      EXPECT_GE(found * 100, backward * 80) << "picture " << coded.display << ": " << found << " of " << backward;
    }
    EXPECT_GT(closedB, 0);
  }
}


// Planted results far to the right (a search whose range the debug word widened finds such
// vectors on wide pictures), read out by the MPEG-1/2 GPU estimator. The picture's f_code must
// stay codable: MPEG-1 writes it in three bits (at most 7, vectors within -1024..1023 half
// samples); MPEG-4 Part 2 writes one less, also in three bits (at most 8, -2048..2047). A vector
// beyond is limited to that range; MPEG-2 (f_code 9) and MPEG-4 Part 2 keep what they can carry.
TEST(GpuEstimatorSession, PlantedVectorsStayWithinTheCodecsLargestFCode) {
  struct Row {
    const char* name;
    SessionCodec codec;
    int width, plantedX;  // half samples
    int maxFCode;
    bool kept;
  };
  for (const Row row : {Row{"mpeg1 1100", SessionCodec::kMpeg1, 720, 1100, 7, false},
                        Row{"mpeg4 part 2 2100", SessionCodec::kMpeg4PartTwo, 1280, 2100, 8, false},
                        Row{"mpeg4 part 2 1100", SessionCodec::kMpeg4PartTwo, 720, 1100, 8, true},
                        Row{"mpeg2 2100", SessionCodec::kMpeg2, 1280, 2100, 9, true}}) {
    SCOPED_TRACE(row.name);
    GpuSession session(row.width, 32, 15, 1, 0, row.codec);
    ASSERT_TRUE(session.Ready());
    PlantResults(session.Estimator().MutableContext(), 500, row.plantedX, 0);
    session.Pan(2, {4, 0}, [](CPicture*) {});
    ASSERT_EQ(session.Coded().size(), 2u);
    const CodedPicture& p = session.Coded()[1];
    ASSERT_EQ(p.type, PICTURE_P);
    const int limit = 16 << (row.maxFCode - 1);
    int inter = 0, beyond = 0, planted = 0;
    for (const MBInfo& mb : p.mbs) {
      if ((mb.flags & MBINFO_INTRA) != 0) continue;
      ++inter;
      const PackedMV v = mb.mv[0].forward;
      beyond += v.x < -limit || v.x >= limit || v.y < -limit || v.y >= limit ? 1 : 0;
      planted += v.x == row.plantedX ? 1 : 0;
    }
    ASSERT_GT(inter, 0);
    EXPECT_EQ(beyond, 0);
    EXPECT_LE(p.fCodes[0], row.maxFCode);
    EXPECT_LE(p.fCodes[1], row.maxFCode);
    EXPECT_EQ(planted > 0, row.kept) << planted << " of " << inter << " macroblocks kept " << row.plantedX;
  }
}

// The sequences one encoder codes in turn on the GPU path (M 1, CIF): the kind of sequence,
// which decides the estimator it searches with.
enum class SequenceKind { kMpeg2, kMpeg4PartTwo, kH264, kH264WithEstimatorOption, kH264Accelerated,
                          kH264AcceleratedOneWorker };

EncoderSettings SequenceSettings(SequenceKind kind, int w, int h) {
  const bool h264 = kind == SequenceKind::kH264 || kind == SequenceKind::kH264WithEstimatorOption ||
                    kind == SequenceKind::kH264Accelerated || kind == SequenceKind::kH264AcceleratedOneWorker;
  EncoderSettings s = h264 ? H264Settings(w, h, 6, 5, w * h * 20) : Mpeg2Settings(w, h, 6, w * h * 20);
  if (kind == SequenceKind::kMpeg4PartTwo) {
    s.codec = CODEC_MPEG4;
    s.streamType = STREAM_TYPE_UNSPECIFIED;
  }
  s.anchorDistance = 1;
  s.workerFlags |= WORKER_GPU;
  s.gpuDeviceWord = kind == SequenceKind::kH264WithEstimatorOption ? 1 << 3 : 0;
  if (kind == SequenceKind::kH264Accelerated || kind == SequenceKind::kH264AcceleratedOneWorker) {
    s.workerFlags |= WORKER_ACCELERATOR;
    // Estimation workers (the low byte) and one prediction worker.
    s.workerCounts = (1 << 8) | (kind == SequenceKind::kH264Accelerated ? 2 : 1);
  }
  return s;
}

// Codes one sequence of the panning texture on an encoder that lives on: configured and opened
// here, finished and closed after, ready for the next sequence.
std::vector<uint8_t> EncodeSequence(CVideoEncoder* video, SequenceKind kind, int frames) {
  const int w = 352, h = 288;
  const int textureWidth = w + 2 * kTextureMargin + 3 * frames;
  const std::vector<uint8_t> texture = MakeTexture(textureWidth, h + 2 * kTextureMargin + frames, 11);
  CollectingBitStream out;
  EncoderSettings s = SequenceSettings(kind, w, h);
  s.bitStream = &out;
  EXPECT_TRUE(video->Configure(&s));
  EXPECT_TRUE(video->Open());
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (int f = 0; f < frames; ++f) {
    SampleTexture(texture, textureWidth, kTextureMargin, kTextureMargin, 5 * f, 2 * f, frame.data(), w, w, h);
    EXPECT_EQ(EncodeI420Picture(video, frame.data(), w, h, f), 1);
  }
  video->Finish();
  video->Close();
  return out.Collected();
}

CVideoEncoder* NewGpuEncoder() {
  IMPEGVideoEncoder* made = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&made, 0));
  auto* video = static_cast<CVideoEncoder*>(made);
  EXPECT_TRUE(video->EnableGpu(1));
  return video;
}

// An encoder keeps its GPU frame buffers, picture store and estimator from one sequence to the
// next of the same geometry. The next sequence must still search with the estimator its own kind
// needs, and an estimator on the accelerator's workers with the new sequence's pool (the earlier
// one is gone): its stream is the one a fresh encoder codes. (MPEG-4 Part 2 and H.264 share the padded
// geometry, so the buffers are kept between them; MPEG-2 is unpadded and starts afresh.)
TEST(GpuEstimatorEncode, ASecondSequenceOnOneEncoderSearchesAsAFreshEncoder) {
  ASSERT_TRUE(SoftRuntimeLoaded());
  struct Row {
    const char* name;
    SequenceKind first, second;
    const char* format;  // of the second sequence
    bool sanitized = false;  // also under the sanitizers
  };
  const Row rows[] = {
      {"mpeg4 part 2 -> h264", SequenceKind::kMpeg4PartTwo, SequenceKind::kH264, "h264", true},
      {"h264 -> mpeg4 part 2", SequenceKind::kH264, SequenceKind::kMpeg4PartTwo, "m4v"},
      {"mpeg2 -> h264", SequenceKind::kMpeg2, SequenceKind::kH264, "h264"},
      {"h264 -> mpeg2", SequenceKind::kH264, SequenceKind::kMpeg2, "mpegvideo"},
      {"h264 -> h264", SequenceKind::kH264, SequenceKind::kH264, "h264"},
      {"h264 -> h264 with the estimator option", SequenceKind::kH264, SequenceKind::kH264WithEstimatorOption, "h264"},
      {"h264 with the estimator option -> h264", SequenceKind::kH264WithEstimatorOption, SequenceKind::kH264, "h264"},
      {"h264 -> h264 on the accelerator", SequenceKind::kH264, SequenceKind::kH264Accelerated, "h264"},
      {"h264 on the accelerator -> h264 on the accelerator", SequenceKind::kH264Accelerated,
       SequenceKind::kH264Accelerated, "h264", true},
      {"h264 on the accelerator -> h264", SequenceKind::kH264Accelerated, SequenceKind::kH264, "h264"},
      {"h264 on the accelerator -> h264 with fewer workers", SequenceKind::kH264Accelerated,
       SequenceKind::kH264AcceleratedOneWorker, "h264"},
  };
  const int frames = kOrxSanitizedBuild ? 6 : 8;
  for (const Row& row : rows) {
    if (kOrxSanitizedBuild && !row.sanitized) continue;
    SCOPED_TRACE(row.name);
    CVideoEncoder* reused = NewGpuEncoder();
    EncodeSequence(reused, row.first, frames);
    const std::vector<uint8_t> second = EncodeSequence(reused, row.second, frames);
    reused->Release();
    CVideoEncoder* fresh = NewGpuEncoder();
    const std::vector<uint8_t> alone = EncodeSequence(fresh, row.second, frames);
    fresh->Release();
    EXPECT_TRUE(second == alone) << "the second sequence differs from a fresh encoder's";
    EXPECT_EQ(DecodedPictures(second, "second", row.format), frames);
  }
}

}  // namespace
}  // namespace orx::venc::test
