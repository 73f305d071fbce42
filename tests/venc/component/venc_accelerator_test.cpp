// Encodes with the encode accelerator: libqvavenc.so driven through the test host with engine
// flag 0x100 (+88 the estimation workers, 255 the per-row mode), and CVideoEncoder driven
// directly where the test sets the worker-count word itself. The streams are judged by ffmpeg
// (-xerror decodes, frame counts, Y-PSNR against the source) and against each other: one
// estimation worker gives the stream of the encoder without the accelerator byte for byte, a
// worker count gives the same stream run after run, prediction workers change nothing, and two
// encoders with pools in one process give the streams they give alone. H.264 and MPEG-4 Part 2
// coded with estimation workers decode strictly at every worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/support/debug_capture.h"
#include "tests/venc/common/thread_start_refusal.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/core/gop_plan.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "venc/core/derive_settings.h"
#include "venc/core/encode_accelerator_pool.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/video_encoder.h"

namespace orx::venc::test {
namespace {

constexpr uint32_t kNtscRate = 29970;
constexpr uint32_t kBitRate = 6000000;

// MPEG-2 N 15 M 3 at 6 Mbit/s as an export sets it up, with the accelerator's engine flag and
// `workers` estimation workers at +88 (-1: no accelerator).
HostEncode AcceleratedEncode(int width, int height, uint32_t rateX1000, int workers, uint32_t progressive = 0) {
  HostEncode setup;
  setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, width, height, rateX1000);
  setup.output = Mpeg2Format(width, height, rateX1000, kBitRate);
  setup.params = ExportParams(15, 3, kBitRate, progressive);
  if (workers >= 0) {
    setup.params.engineFlags |= VEP_ENGINE_ACCELERATOR;
    setup.params.encoderCount = static_cast<uint32_t>(workers);
  }
  setup.frameMs = 1000000.0 / rateX1000;
  return setup;
}

HostResult Encode(VencLibrary& library, const HostEncode& setup, const SourceVideo& source, int frames) {
  return EncodeThroughHost(library, setup, frames, source.FrameBytes(),
                           [&](int i, uint8_t* out) { source.Read(i, out); });
}

orx::test::RawVideo SourceFrames(const SourceVideo& source, int frames) {
  orx::test::RawVideo raw;
  raw.width = source.width;
  raw.height = source.height;
  for (int i = 0; i < frames; ++i) raw.frames.push_back(source.Frame(i));
  return raw;
}

struct Judged {
  double averagePsnr = 0;
  double minimumPsnr = 0;
};

// ffprobe's frame count, an -xerror decode, and the Y-PSNR of every frame against the source.
Judged JudgeStream(const std::string& name, const std::vector<uint8_t>& stream, const orx::test::RawVideo& source) {
  Judged judged;
  const std::string path = WriteStreamFile(stream, "venc_accelerator", name + ".m2v");
  const auto probe = orx::test::ProbeStream(path, "v:0", true);
  EXPECT_EQ(probe.count("nb_read_frames") ? probe.at("nb_read_frames") : "", std::to_string(source.frames.size()));
  orx::test::RawVideo decoded;
  std::string log;
  EXPECT_TRUE(orx::test::DecodeVideo(path, decoded, {}, &log)) << log;
  EXPECT_EQ(decoded.frames.size(), source.frames.size());
  const orx::test::PsnrReport report = orx::test::ComparePsnr(source, decoded);
  judged.averagePsnr = report.lumaAverage;
  judged.minimumPsnr = report.lumaMinimum;
  return judged;
}

struct WorkerRow {
  const char* name;
  int workers;  // +88; 255 the per-row mode
};

// tree.avi at 720x480 interlaced over the worker counts. The band split is fixed for a count,
// so each count gives one stream; one band is the whole picture, estimated by the base pass's
// steps, so one worker gives the stream of the encoder without the accelerator.
TEST(AccStreams, WorkerCountTable) {
  const int frames = kOrxSanitizedBuild ? 30 : 300;
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const SourceVideo source = TreeSource(720, 480, frames);
  const orx::test::RawVideo raw = SourceFrames(source, frames);

  const HostResult plain = Encode(library, AcceleratedEncode(720, 480, kNtscRate, -1), source, frames);
  ASSERT_TRUE(plain.ended);
  const Judged reference = JudgeStream("plain", plain.stream, raw);
  std::printf("no accelerator: Y-PSNR %.2f dB (lowest frame %.2f)\n", reference.averagePsnr, reference.minimumPsnr);

  const WorkerRow rows[] = {{"one", 1}, {"two", 2}, {"four", 4}, {"eight", 8}, {"per_row", 255}};
  std::vector<uint8_t> eightWorkers;
  for (const WorkerRow& row : rows) {
    SCOPED_TRACE(row.name);
    const HostEncode setup = AcceleratedEncode(720, 480, kNtscRate, row.workers);
    const HostResult first = Encode(library, setup, source, frames);
    ASSERT_TRUE(first.ended);
    EXPECT_TRUE(first.errors.empty());
    const Judged judged = JudgeStream(row.name, first.stream, raw);
    std::printf("%s: Y-PSNR %.2f dB (lowest frame %.2f), %zu bytes\n", row.name, judged.averagePsnr,
                judged.minimumPsnr, first.stream.size());
    EXPECT_GE(judged.minimumPsnr, 30.0);
    EXPECT_NEAR(judged.averagePsnr, reference.averagePsnr, 0.3);
    if (row.workers == 1) {
      EXPECT_TRUE(first.stream == plain.stream) << "one worker differs from no accelerator";
    }
    if (row.workers == 8) eightWorkers = first.stream;
    // Run to run: the same stream for the same count (release; the short sanitizer run checks
    // the busiest count only).
    if (!kOrxSanitizedBuild || row.workers == 8) {
      const HostResult second = Encode(library, setup, source, frames);
      EXPECT_TRUE(second.stream == first.stream) << "a second run differs";
    }
  }

  // The fault: a worker count above 8 overran the plan and the band table. +88 = 40 encodes
  // with 8 workers: the 8-worker stream.
  const HostResult forty = Encode(library, AcceleratedEncode(720, 480, kNtscRate, 40), source, frames);
  ASSERT_TRUE(forty.ended);
  EXPECT_TRUE(forty.errors.empty());
  EXPECT_TRUE(forty.stream == eightWorkers) << "40 workers asked for differs from 8";
}

// The fault: the wake-up semaphores were shared by every pool, so a post in one encoder could
// wake a worker of the other. Two encoders with four workers each encode two different clips at
// once in one process; each stream equals the one it gives alone.
TEST(AccStreams, TwoEncodersAtOnceGiveTheirOwnStreams) {
  constexpr int kFrames = 30;
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const SourceVideo tree = TreeSource(352, 288, kFrames);
  const SourceVideo pattern = LavfiSource("testsrc2=size=352x288:rate=25", 352, 288, kFrames);
  const HostEncode setup = AcceleratedEncode(352, 288, 25000, 4, 1);
  const HostResult treeAlone = Encode(library, setup, tree, kFrames);
  const HostResult patternAlone = Encode(library, setup, pattern, kFrames);
  ASSERT_TRUE(treeAlone.ended && patternAlone.ended);
  ASSERT_FALSE(treeAlone.stream.empty());

  HostResult treeTogether;
  HostResult patternTogether;
  std::thread other([&] { patternTogether = Encode(library, setup, pattern, kFrames); });
  treeTogether = Encode(library, setup, tree, kFrames);
  other.join();
  EXPECT_TRUE(treeTogether.stream == treeAlone.stream);
  EXPECT_TRUE(patternTogether.stream == patternAlone.stream);
  const orx::test::ProcessResult decode =
      orx::test::DecodeStrictly(WriteStreamFile(treeTogether.stream, "venc_accelerator", "together.m2v"));
  EXPECT_EQ(decode.exitCode, 0) << decode.err;
}

// --- CVideoEncoder driven directly ---------------------------------------------------------

struct DirectResult {
  bool opened = false;
  std::vector<uint8_t> stream;
  size_t workers = 0;  // worker threads of the encoder's pool
  std::string debug;
};

// An encode of `frames` frames (CIF progressive, anything else interlaced) with the given worker-count word, on a thread of its own
// (opening the accelerator pins the calling thread to processor 0).
DirectResult EncodeDirect(const SourceVideo& source, int frames, int32_t workerCounts, bool wideSearch = false) {
  DirectResult result;
  std::thread encoder([&] {
    // The settings as the component derives them (its check opens an encoder, so without the
    // accelerator), then the accelerator's two words.
    const bool progressive = source.width == 352;
    const HostEncode setup = AcceleratedEncode(source.width, source.height, 25000, -1, progressive ? 1 : 0);
    EncoderSettings s = ComponentSettings(setup.params, setup.input, setup.output);
    if (workerCounts >= 0) {
      s.workerFlags = WORKER_ACCELERATOR;
      s.workerCounts = workerCounts;
    }
    if (wideSearch) s = WidestSearch(s);
    CollectingBitStream out;
    s.bitStream = &out;
    IMPEGVideoEncoder* made = nullptr;
    if (!NewMPEGVideoEncoder(&made, 0)) return;
    auto* video = static_cast<CVideoEncoder*>(made);
    orx::test::DebugCapture debug;
    if (video->Configure(&s) && video->Open()) {
      result.opened = true;
      if (auto* pool = dynamic_cast<CEncAccelerationInst*>(video->Accelerator())) result.workers = pool->WorkerCount();
      std::vector<uint8_t> frame(source.FrameBytes());
      for (int i = 0; i < frames; ++i) {
        source.Read(i, frame.data());
        EncodeI420Picture(video, frame.data(), source.width, source.height, i,
                          progressive ? ENCODE_PROGRESSIVE_FRAME : ENCODE_TOP_FIELD_FIRST);
      }
      video->Drain();
      video->Finish();
      video->Close();
      result.stream = out.Collected();
    }
    result.debug = debug.Text();
    video->Release();
  });
  encoder.join();
  return result;
}

// Prediction workers only move the motion-compensated prediction of a row to another thread:
// four estimation and two prediction workers give the stream of four estimation workers alone.
TEST(AccEncoder, PredictionWorkersChangeNothing) {
  constexpr int kFrames = 24;
  const SourceVideo tree = TreeSource(352, 288, kFrames);
  const DirectResult estimationOnly = EncodeDirect(tree, kFrames, 4);
  const DirectResult withPrediction = EncodeDirect(tree, kFrames, (2 << 8) | 4);
  ASSERT_TRUE(estimationOnly.opened && withPrediction.opened);
  EXPECT_EQ(estimationOnly.workers, 4u);
  EXPECT_EQ(withPrediction.workers, 6u);
  ASSERT_FALSE(estimationOnly.stream.empty());
  EXPECT_TRUE(withPrediction.stream == estimationOnly.stream);
  const orx::test::ProcessResult decode =
      orx::test::DecodeStrictly(WriteStreamFile(withPrediction.stream, "venc_accelerator", "prediction.m2v"));
  EXPECT_EQ(decode.exitCode, 0) << decode.err;
}

// One worker is one band, estimated by the steps of the encoder's own pass: the same stream
// with the default search and with the widest search the settings allow (ranges at the f_code
// limits of main level, windows at the ranges), which a decoder reads strictly.
TEST(AccEncoder, OneWorkerGivesTheStreamOfNoAccelerator) {
  constexpr int kFrames = 12;
  const SourceVideo tree = TreeSource(720, 576, kFrames);
  const orx::test::RawVideo raw = SourceFrames(tree, kFrames);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide search" : "default search");
    const DirectResult none = EncodeDirect(tree, kFrames, -1, wide);
    const DirectResult one = EncodeDirect(tree, kFrames, 1, wide);
    ASSERT_TRUE(none.opened && one.opened);
    EXPECT_EQ(one.workers, 1u);
    EXPECT_EQ(none.stream.size(), one.stream.size());
    EXPECT_TRUE(none.stream == one.stream);
    const Judged judged = JudgeStream(wide ? "one_wide" : "one_default", one.stream, raw);
    EXPECT_GE(judged.minimumPsnr, 30.0);
  }
}

// The settings derivation puts its second count in bits 24-31: an encoder set up from engine
// parameters reads no prediction workers from bits 8-15.
TEST(AccEncoder, DerivedWordGivesNoPredictionWorkers) {
  constexpr int kFrames = 3;
  const SourceVideo tree = TreeSource(352, 288, kFrames);
  HostEncode setup = AcceleratedEncode(352, 288, 25000, 3, 1);
  setup.params.gpuMask = 2;
  EncoderSettings s{};
  RequestOptions options{};
  DeriveEncoderSettings(setup.params, setup.input, setup.output, s, options);
  EXPECT_EQ(s.workerFlags & WORKER_ACCELERATOR, WORKER_ACCELERATOR);
  EXPECT_EQ(static_cast<uint32_t>(s.workerCounts), (2u << 24) | 3u);
  const DirectResult result = EncodeDirect(tree, kFrames, s.workerCounts);
  ASSERT_TRUE(result.opened);
  EXPECT_EQ(result.workers, 3u);
}

// The fault: a worker thread that could not be started left a pool that answered true and jobs
// that waited for ever. Now the pool fails, and with it the encoder's open, with its line.
TEST(AccEncoder, RefusedWorkerThreadFailsTheOpen) {
  const SourceVideo tree = TreeSource(352, 288, 1);
  for (int n : {1, 3, 5}) {
    SCOPED_TRACE(n);
    // The encoder runs on a std::thread, outside the hook: the pool's n-th start is refused.
    DirectResult result;
    {
      ThreadStartRefusal refuse(n);
      result = EncodeDirect(tree, 1, 4);
    }
    EXPECT_FALSE(result.opened);
    EXPECT_NE(result.debug.find("the encode accelerator could not be created"), std::string::npos) << result.debug;
  }
}


// --- H.264 and MPEG-4 Part 2 with estimation workers --------------------------------------

// The reconstructions the picture callback reports on this thread, by display number.
thread_local std::map<int, std::vector<uint8_t>>* t_acceleratedPictures = nullptr;
thread_local int t_acceleratedWidth = 0;
thread_local int t_acceleratedHeight = 0;

void KeepAcceleratedPicture(int, int displayNumber, PictureStatistics* stats) {
  if (t_acceleratedPictures == nullptr) return;
  (*t_acceleratedPictures)[displayNumber] = PlanarReconstruction(*stats, t_acceleratedWidth, t_acceleratedHeight);
}

struct CodedWithWorkers {
  std::vector<uint8_t> stream;
  orx::test::RawVideo reconstruction;  // in display order
};

// The source coded N 15, M 3 at 1.5 Mbit/s as a component derives it for the output subtype,
// with `workers` estimation workers (-1: no accelerator), on a thread of its own.
CodedWithWorkers EncodeWithWorkers(const SourceVideo& source, int frames, uint32_t subtype, bool progressive,
                                   int workers) {
  CodedWithWorkers coded;
  std::thread encoder([&] {
    HostEncode setup;
    setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, source.width, source.height, 25000);
    setup.output = Mpeg2Format(source.width, source.height, 25000, 1500000);
    setup.output.subtype = subtype;
    setup.params = ExportParams(15, 3, 1500000, progressive ? 1 : 0);
    EncoderSettings s = ComponentSettings(setup.params, setup.input, setup.output);
    if (workers >= 0) {
      s.workerFlags = WORKER_ACCELERATOR;
      s.workerCounts = workers;
    }
    CollectingBitStream out;
    s.bitStream = &out;
    s.pictureCallback = &KeepAcceleratedPicture;
    std::map<int, std::vector<uint8_t>> reconstructions;
    t_acceleratedPictures = &reconstructions;
    t_acceleratedWidth = source.width;
    t_acceleratedHeight = source.height;
    IMPEGVideoEncoder* made = nullptr;
    if (!NewMPEGVideoEncoder(&made, 0)) return;
    auto* video = static_cast<CVideoEncoder*>(made);
    EXPECT_TRUE(video->Configure(&s) && video->Open());
    std::vector<uint8_t> frame(source.FrameBytes());
    for (int i = 0; i < frames; ++i) {
      source.Read(i, frame.data());
      EXPECT_EQ(EncodeI420Picture(video, frame.data(), source.width, source.height, i,
                                  progressive ? ENCODE_PROGRESSIVE_FRAME : ENCODE_TOP_FIELD_FIRST),
                1)
          << "frame " << i;
    }
    FinishAndRelease(video);
    t_acceleratedPictures = nullptr;
    coded.stream = out.Collected();
    coded.reconstruction.width = source.width;
    coded.reconstruction.height = source.height;
    for (auto& [display, picture] : reconstructions) coded.reconstruction.frames.push_back(std::move(picture));
  });
  encoder.join();
  return coded;
}

// The threaded estimators of the other codecs: H.264 (progressive, and with field macroblock
// pairs, also at a size of no whole macroblocks) on the MPEG-4 style workers and MPEG-4 Part 2
// (progressive, and interlaced at a size of no whole macroblocks) on the MPEG-1/2 ones, coded
// with 1, 2, 4 and 8 estimation workers and in the per-row mode: every stream decodes strictly
// with every picture, to the encoder's own reconstruction (MPEG-4 Part 2 up to the decoder's
// inverse transform), close in quality to the stream without workers; and a worker count
// gives the same stream run after run.
TEST(AccEncoder, H264AndMpeg4StreamsDecodeAtEveryWorkerCount) {
  struct Row {
    const char* name;
    uint32_t subtype;
    int width, height;
    bool progressive;
    bool sanitized = false;  // also under the sanitizers (eight workers only)
  };
  const Row rows[] = {
      {.name = "h264_progressive", .subtype = QVA_MSUBTYPE_H264, .width = 352, .height = 288, .progressive = true},
      {.name = "h264_interlaced", .subtype = QVA_MSUBTYPE_H264, .width = 352, .height = 288, .progressive = false,
       .sanitized = true},
      {.name = "h264_interlaced_200x120", .subtype = QVA_MSUBTYPE_H264, .width = 200, .height = 120,
       .progressive = false},
      {.name = "mpeg4_progressive", .subtype = QVA_MSUBTYPE_MPV4, .width = 352, .height = 288, .progressive = true,
       .sanitized = true},
      {.name = "mpeg4_interlaced_344x280", .subtype = QVA_MSUBTYPE_MPV4, .width = 344, .height = 280,
       .progressive = false},
  };
  const int frames = kOrxSanitizedBuild ? 12 : 20;
  for (const Row& row : rows) {
    if (kOrxSanitizedBuild && !row.sanitized) continue;
    SCOPED_TRACE(row.name);
    const bool h264 = row.subtype == QVA_MSUBTYPE_H264;
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    const SourceVideo source = LavfiSource(
        "testsrc2=size=" + size + ":rate=50" + (row.progressive ? "" : ",tinterlace=mode=interleave_top"), row.width,
        row.height, frames);
    ASSERT_GE(source.frames, frames);
    const orx::test::RawVideo raw = SourceFrames(source, frames);
    // Every stream of the row is coded first; then one start of ffmpeg decodes them all strictly
    // (-xerror; a stream whose decode fails is decoded again alone for its own verdict and log).
    struct Coded {
      int workers;  // -1: the stream without workers
      std::string name;
      CodedWithWorkers coded;
    };
    std::vector<Coded> streams;
    if (!kOrxSanitizedBuild) {
      streams.push_back({-1, std::string(row.name) + "_plain",
                         EncodeWithWorkers(source, frames, row.subtype, row.progressive, -1)});
    }
    for (int workers : {1, 2, 4, 8, 255}) {
      if (kOrxSanitizedBuild && workers != 8) continue;
      SCOPED_TRACE(workers);
      Coded one{workers, std::string(row.name) + "_" + std::to_string(workers),
                EncodeWithWorkers(source, frames, row.subtype, row.progressive, workers)};
      ASSERT_FALSE(one.coded.stream.empty());
      if (workers == 8) {
        EXPECT_TRUE(EncodeWithWorkers(source, frames, row.subtype, row.progressive, workers).stream == one.coded.stream)
            << "a second run differs";
      }
      streams.push_back(std::move(one));
    }
    std::vector<orx::test::VideoDecode> decodes;
    for (const Coded& one : streams) {
      orx::test::DecodeOptions options;
      options.inputArgs = {"-f", h264 ? "h264" : "m4v"};
      decodes.push_back(
          {WriteStreamFile(one.coded.stream, "venc_accelerator", one.name + (h264 ? ".264" : ".m4v")), options});
    }
    const std::vector<orx::test::DecodedVideo> decoded = orx::test::DecodeVideos(decodes);
    // The strict decode's pictures against the reconstruction; answers their Y-PSNR against the
    // source.
    auto judge = [&](const Coded& one, const orx::test::DecodedVideo& decode) {
      SCOPED_TRACE(one.name);
      EXPECT_TRUE(decode.ok) << decode.log;
      EXPECT_EQ(decode.video.frames.size(), static_cast<size_t>(frames));
      EXPECT_EQ(one.coded.reconstruction.frames.size(), static_cast<size_t>(frames));
      if (decode.video.frames.size() != static_cast<size_t>(frames) ||
          one.coded.reconstruction.frames.size() != decode.video.frames.size()) {
        return 0.0;
      }
      if (h264) {
        for (int d = 0; d < frames; ++d) {
          EXPECT_TRUE(decode.video.frames[d] == one.coded.reconstruction.frames[d]) << "picture " << d;
        }
      } else {
        EXPECT_GE(orx::test::ComparePsnr(one.coded.reconstruction, decode.video).lumaMinimum, 50.0);
      }
      return orx::test::ComparePsnr(raw, decode.video).lumaAverage;
    };
    double reference = 0.0;
    for (size_t i = 0; i < streams.size(); ++i) {
      const double psnr = judge(streams[i], decoded[i]);
      if (streams[i].workers < 0) {
        reference = psnr;
      } else if (!kOrxSanitizedBuild) {
        std::printf("%s: Y-PSNR %.2f dB (no workers %.2f)\n", streams[i].name.c_str(), psnr, reference);
        EXPECT_NEAR(psnr, reference, 0.5);
      }
    }
  }
}

}  // namespace
}  // namespace orx::venc::test
