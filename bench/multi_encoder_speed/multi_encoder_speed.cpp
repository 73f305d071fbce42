// Wall-clock speed of CMultiVideoEncoder on 1920x1080 H.264: 120 frames of a pan over
// building.jpg, N 15, M 3, coded in 1, 2, 4 and 8 bands (threading mode 1), frames per second
// as ratios against the one-band run of the same process; the best of three runs each, every
// run on a fresh thread (the banded encoder binds its calling thread). Target with at least 4
// processors: 4 bands >= 2.2x one band. Then, for information, the motion detector and the
// inverse-pulldown detector at 1080p in frames per second, against a memcpy of the frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/processor_count.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/test_paths.h"
#include "venc/core/multi_video_encoder.h"
#include "venc/core/preprocessor.h"
#include "venc/dsp/inverse_pulldown.h"
#include "venc/dsp/motion_detector.h"

namespace orx::venc::bench {
namespace {

// Main decodes the clip into memory once, then passes the same frames to Encode for each band
// count and afterwards to Detectors, so decoding stays out of the timings. Everything timed goes
// through BestSeconds, the only place that reads the clock. The one-band rate has to be measured
// first, because every later ratio divides by it.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 120;
constexpr int kRuns = 3;

// Collects nothing: the bench measures the coding, not the copy of the stream.
class NullBitStream final : public IVideoBitStream {
 public:
  uint8_t* GetWritePointer() override { return area_.data(); }
  void SetTimeStamps(int64_t, int64_t, int, int) override {}
  void Advance(uint8_t*, int count) override { bytes_ += count; }
  void Deliver() override {}
  void Finish() override {}
  int64_t Bytes() const { return bytes_; }

 private:
  // GetWritePointer hands out the start of this area each time, so later output overwrites earlier
  // output. Whatever is written through one pointer must fit in 4,194,304 bytes.
  std::vector<uint8_t> area_ = std::vector<uint8_t>(1 << 22);
  int64_t bytes_ = 0;
};

// Measures wall time rather than CPU time, which would add up over parallel threads and hide any
// gain from bands. Starting and joining the worker is included. State that the work captures by
// reference carries over from run to run.
double BestSeconds(const std::function<void()>& work) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::thread worker(work);
    worker.join();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Only subEncoderCount varies between calls, so a change in speed can be put down to the bands.
// The bitStream stays null here, and Encode fills it in before Configure.
EncoderSettings Settings(int bands) {
  EncoderSettings s{};
  s.gopLength = 15;
  s.anchorDistance = 3;
  s.codec = CODEC_H264;
  s.reorderPictures = 1;
  s.carriedFloats[0] = s.carriedFloats[1] = s.activityStrength = 1.0f;
  s.bitRate = s.maxBitRate = 12000000;
  s.width = kWidth;
  s.height = kHeight;
  s.aspectX = 16;
  s.aspectY = 9;
  s.frameRateIndex = 3;  // 25 frames/s
  s.vbvBufferSize = 0;
  s.progressiveSequence = 1;
  s.chromaFormat = 1;
  s.streamType = 0;
  s.videoFormat = 2;
  s.quietChecks = 1;
  s.colourPrimaries = s.transferCharacteristics = s.matrixCoefficients = 1;
  s.searchRangeX = 63;
  s.searchRangeY = 31;
  s.searchParams[0] = s.searchParams[1] = {20, 12, 0, 1, 5, 1};
  s.sceneChangeMinDistance = 0x7FFFFFF;
  s.useMpegQuant = 1;
  s.loopFilterMode = 1;
  s.subEncoderCount = bands;
  return s;
}

// The timed work is the encoder's whole life, from creation to Release, so set-up and Finish count
// against the frame rate too.
void Encode(int bands, const orx::test::RawVideo& video) {
  IMPEGVideoEncoder* made = nullptr;
  if (!NewMPEGVideoEncoder(&made, 1)) return;
  NullBitStream out;
  EncoderSettings s = Settings(bands);
  s.bitStream = &out;
  if (made->Configure(&s) && made->Open()) {
    for (int f = 0; f < kFrames; ++f) {
      EncodeFrameRequest request{};
      // The modulo repeats a clip shorter than kFrames: with 100 frames, f = 100 takes frame 0
      // again. It needs a non-empty clip, which Main checks.
      request.data = video.frames[static_cast<size_t>(f) % video.frames.size()].data();
      request.fourcc = FOURCC_I420;
      request.width = kWidth;
      request.height = kHeight;
      // 1000 / 25 gives 40 ms a frame, so the last frame, f = 119, is stamped 4760.
      request.timeStamp = 40 * f;
      request.flags = ENCODE_PROGRESSIVE_FRAME;
      made->EncodeFrame(&request);
    }
    made->Finish();
    made->Close();
  } else {
    std::printf("  %d bands: the encoder does not open\n", bands);
  }
  made->Release();
}

// Frames per second of `work` over every frame of the clip.
double FramesPerSecond(const orx::test::RawVideo& video, const std::function<void(const uint8_t*)>& work) {
  const double seconds = BestSeconds([&] {
    for (const std::vector<uint8_t>& frame : video.frames) work(frame.data());
  });
  return static_cast<double>(video.frames.size()) / seconds;
}

// Unlike in Encode, creation and Init stay outside the timing, so the rates cover only the
// per-frame calls. One detector object serves all the runs.
void Detectors(const orx::test::RawVideo& video) {
  const size_t bytes = video.FrameBytes();
  // Filling the vector with zeros touches its memory before the clock starts.
  std::vector<uint8_t> copy(bytes);
  const double memcpyRate = FramesPerSecond(video, [&](const uint8_t* frame) { std::memcpy(copy.data(), frame, bytes); });

  dsp::IMotionDetector* motion = nullptr;
  dsp::CreateMotionDetector(&motion);
  motion->Init(kWidth, kHeight);
  motion->AddRegion(0, 0, kWidth, kHeight);
  const double motionRate =
      FramesPerSecond(video, [&](const uint8_t* frame) { motion->Detect(frame, FOURCC_I420, kWidth, 0); });
  motion->Release();

  dsp::IInversePulldown* pulldown = nullptr;
  dsp::CreateInversePulldown(&pulldown);
  pulldown->Init(kWidth, kHeight, false, 0);
  // Lives outside the lambda, which ignores its frame argument, and keeps counting through all the
  // runs.
  size_t index = 0;
  const double pulldownRate = FramesPerSecond(video, [&](const uint8_t*) {
    dsp::PulldownFrameSet set;
    // A window of four consecutive frames that moves on by one per call and wraps at the end: in a
    // 120-frame clip, index 118 gives frames 118, 119, 0 and 1.
    for (int k = 0; k < 4; ++k) set.frame[k] = video.frames[(index + static_cast<size_t>(k)) % video.frames.size()].data();
    set.fourcc = FOURCC_I420;
    set.pitch = kWidth;
    pulldown->ProcessFrame(set);
    ++index;
  });
  pulldown->Release();

  std::printf("\nDetectors at %dx%d (informative), frames per second:\n", kWidth, kHeight);
  std::printf("  memcpy of the frame  %8.1f\n", memcpyRate);
  std::printf("  motion detector      %8.1f  (%.2fx memcpy)\n", motionRate, motionRate / memcpyRate);
  std::printf("  inverse pulldown     %8.1f  (%.2fx memcpy)\n", pulldownRate, pulldownRate / memcpyRate);
}

int Main() {
  orx::test::RawVideo video;
  orx::test::DecodeOptions options;
  options.xerror = false;
  // Looping makes the still picture an endless input, so the -frames:v limit below is what ends
  // the decode.
  options.inputArgs = {"-loop", "1", "-framerate", "25"};
  // The picture is scaled to cover at least 2416x1336. The crop window moves 4 right and 2 down
  // per frame, reaching x = 476, y = 238 at n = 119, which needs 2396x1318 and so stays inside.
  // Even steps move 4:2:0 chroma by whole samples.
  options.outputArgs = {"-vf",
                        "scale=" + std::to_string(kWidth + 4 * kFrames + 16) + ":" + std::to_string(kHeight + 2 * kFrames + 16) +
                            ":force_original_aspect_ratio=increase,crop=w=" + std::to_string(kWidth) +
                            ":h=" + std::to_string(kHeight) + ":x=n*4:y=n*2",
                        "-frames:v", std::to_string(kFrames)};
  std::string log;
  if (!orx::test::DecodeVideo(orx::test::MediaPath("building.jpg"), video, options, &log) || video.frames.empty()) {
    std::fprintf(stderr, "cannot make the pan over building.jpg: %s\n", log.c_str());
    return 1;
  }
  const int processors = platform::UsableProcessorCount();
  std::printf("H.264 %dx%d, %d frames of a pan over building.jpg, N 15, M 3, 12 Mbit/s; %d processors\n", kWidth,
              kHeight, kFrames, processors);
  std::printf("bands  frames/s  ratio to one band\n");
  double one = 0;
  double four = 0;
  for (int bands : {1, 2, 4, 8}) {
    const double seconds = BestSeconds([&] { Encode(bands, video); });
    // Encode submits kFrames frames whatever the clip's length, so that is the count to divide.
    const double fps = kFrames / seconds;
    if (bands == 1) one = fps;
    if (bands == 4) four = fps;
    std::printf("%5d  %8.2f  %6.2fx\n", bands, fps, fps / one);
  }
  const double ratio = four / one;
  // The verdict is only printed: a missed target still returns 0, and 1 is returned only when the
  // clip cannot be made.
  if (processors >= 4) {
    std::printf("target: 4 bands >= 2.2x one band: %.2fx %s\n", ratio, ratio >= 2.2 ? "met" : "MISSED");
  } else {
    std::printf("target (4 bands >= 2.2x) needs at least 4 processors; %.2fx on %d\n", ratio, processors);
  }
  Detectors(video);
  return 0;
}

}  // namespace
}  // namespace orx::venc::bench

int main() { return orx::venc::bench::Main(); }
