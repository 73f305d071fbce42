// The motion detector: the region rules, the score on small made-up frames, the states before
// and after Init, the BGRA overlay conversion (values, guard bytes, and the planes blended by
// CPreprocCore::BlendWeighted), and scores on clips made by ffmpeg.
#include "venc/dsp/motion_detector.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/dsp/check/harness.h"
#include "tests/venc/dsp/ffmpeg_frames.h"
#include "venc/dsp/core_factories.h"
#include "venc/dsp/cpu_features.h"

namespace orx::dsp {
namespace {

constexpr uint32_t kPlanar = FourCC('Y', '8', '0', '0');

struct DetectorDeleter {
  void operator()(IMotionDetector* d) const { d->Release(); }
};
using Detector = std::unique_ptr<CMotionDetector, DetectorDeleter>;

// The plain class and the MMX class share the plain arithmetic; the integer-SSE class rounds
// its own way (its checks are the harness entries against a model).
std::vector<std::pair<const char*, Detector>> PlainArithmeticClasses() {
  std::vector<std::pair<const char*, Detector>> classes;
  classes.emplace_back("CMotionDetector", Detector(new CMotionDetector));
  classes.emplace_back("CMotionDetector_MMX", Detector(new CMotionDetector_MMX));
  return classes;
}

std::vector<std::pair<const char*, Detector>> AllClasses() {
  auto classes = PlainArithmeticClasses();
  classes.emplace_back("CMotionDetector_MMXEX", Detector(new CMotionDetector_MMXEX));
  return classes;
}

TEST(MotionDetector, AddRegionRules) {
  struct Case {
    const char* name;
    int x, y, width, height;
    bool added;
    MotionRegion stored = {};
  } cases[] = {
      {.name = "whole picture loses the last reference row",
       .x = 0, .y = 0, .width = 720, .height = 576, .added = true,
       .stored = {.x = 0, .y = 0, .width = 360, .height = 287}},
      {.name = "width 1", .x = 100, .y = 100, .width = 1, .height = 10, .added = true,
       .stored = {.x = 50, .y = 50, .width = 1, .height = 5}},
      {.name = "x beyond the picture", .x = 800, .y = 0, .width = 10, .height = 10, .added = false},
      {.name = "right edge is reached", .x = 700, .y = 10, .width = 100, .height = 4, .added = true,
       .stored = {.x = 350, .y = 5, .width = 10, .height = 2}},
      {.name = "negative corner clamps to 0", .x = -40, .y = -40, .width = 20, .height = 20,
       .added = true, .stored = {.x = 0, .y = 0, .width = 10, .height = 10}},
      {.name = "empty", .x = 0, .y = 0, .width = 0, .height = 10, .added = false},
      {.name = "on the last row", .x = 0, .y = 574, .width = 10, .height = 2, .added = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMotionDetector d;
    ASSERT_TRUE(d.Init(720, 576));
    MotionRegion* r = d.AddRegion(c.x, c.y, c.width, c.height);
    ASSERT_EQ(r != nullptr, c.added);
    if (!c.added) continue;
    EXPECT_EQ(r->x, c.stored.x);
    EXPECT_EQ(r->y, c.stored.y);
    EXPECT_EQ(r->width, c.stored.width);
    EXPECT_EQ(r->height, c.stored.height);
  }
}

TEST(MotionDetector, RegionRecordsAreReused) {
  CMotionDetector d;
  ASSERT_TRUE(d.Init(64, 64));
  MotionRegion* first = d.AddRegion(0, 0, 8, 8);
  MotionRegion* second = d.AddRegion(8, 8, 8, 8);
  d.ClearRegions();
  // The free list gives back the most recently freed record first.
  EXPECT_EQ(d.AddRegion(0, 0, 4, 4), first);
  EXPECT_EQ(d.AddRegion(0, 0, 4, 4), second);
}

// A planar frame of `width` x `height` whose 2x2 blocks all hold `value`, except those of the
// reduced pixels listed in `others` (index, value).
std::vector<uint8_t> BlockFrame(int width, int height, int value,
                                const std::vector<std::pair<int, int>>& others = {}) {
  std::vector<uint8_t> frame(size_t(width) * height, static_cast<uint8_t>(value));
  for (auto [index, v] : others) {
    const int x = index % (width / 2), y = index / (width / 2);
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) frame[(2 * y + dy) * width + 2 * x + dx] = static_cast<uint8_t>(v);
    }
  }
  return frame;
}

TEST(MotionDetector, FirstFrameFillsTheReference) {
  for (auto& [name, d] : AllClasses()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(d->Init(64, 48));
    const std::vector<uint8_t> frame = BlockFrame(64, 48, 77, {{5, 200}});
    EXPECT_EQ(d->Detect(frame.data(), kPlanar, 64, 0), 0);
    uint32_t w = 0, h = 0;
    const uint8_t* reference = nullptr;
    ASSERT_TRUE(d->GetReference(&w, &h, &reference));
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 24u);
    EXPECT_EQ(reference[5], 200);
    EXPECT_EQ(reference[6], 77);
    EXPECT_EQ(d->Detect(frame.data(), kPlanar, 64, 0), 0) << "an identical frame";
    EXPECT_EQ(d->Detect(nullptr, kPlanar, 64, 0), 0);
  }
}

// A 20x20 frame: 100 reduced pixels. Reference 128; the measured frame has 50 pixels at 130
// and 50 at 126 (mean 128, factor 17, difference sum 100): 1700 / 101 + 9 = 25.
TEST(MotionDetector, ScoreOfTheHundredPixelRegion) {
  std::vector<std::pair<int, int>> pixels;
  for (int i = 0; i < 100; ++i) pixels.push_back({i, i % 2 ? 130 : 126});
  const std::vector<uint8_t> grey = BlockFrame(20, 20, 128), moved = BlockFrame(20, 20, 128, pixels);
  std::vector<std::pair<int, int>> far;
  for (int i = 0; i < 100; ++i) far.push_back({i, i % 2 ? 250 : 6});
  const std::vector<uint8_t> farMoved = BlockFrame(20, 20, 128, far);
  std::vector<std::pair<int, int>> byOne;
  for (int i = 0; i < 100; ++i) byOne.push_back({i, i % 2 ? 129 : 127});
  const std::vector<uint8_t> movedByOne = BlockFrame(20, 20, 128, byOne);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* frame;
    int offset, level, score;
  } cases[] = {
      {.name = "difference sum 100", .frame = &moved, .offset = 0, .level = 0, .score = 25},
      {.name = "score offset 5", .frame = &moved, .offset = 5, .level = 0, .score = 20},
      {.name = "offset above the score", .frame = &moved, .offset = 25, .level = 0, .score = 0},
      {.name = "level 4 doubles the divisor", .frame = &moved, .offset = 0, .level = 4, .score = 17},
      {.name = "large differences are capped", .frame = &farMoved, .offset = 0, .level = 0, .score = 100},
      {.name = "differences of 1 score 0", .frame = &movedByOne, .offset = 0, .level = 0, .score = 0},
  };
  for (const Case& c : cases) {
    for (auto& [name, d] : PlainArithmeticClasses()) {
      SCOPED_TRACE(std::string(c.name) + ", " + name);
      ASSERT_TRUE(d->Init(20, 20));
      d->SetScoreOffset(c.offset);
      EXPECT_EQ(d->Detect(grey.data(), kPlanar, 20, c.level), 0);
      EXPECT_EQ(d->Detect(c.frame->data(), kPlanar, 20, c.level), c.score);
    }
  }
}

// Without a usable reference there is nothing to measure: no division by a region of 0 pixels.
TEST(MotionDetector, NoPicturesMeasureNothing) {
  const std::vector<uint8_t> frame = BlockFrame(16, 16, 99);
  for (auto& [name, d] : AllClasses()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(d->Detect(frame.data(), kPlanar, 16, 0), 0) << "before Init";
    EXPECT_EQ(d->Detect(frame.data(), kPlanar, 16, 0), 0) << "before Init, second call";
    EXPECT_FALSE(d->Init(1, 16));
    EXPECT_FALSE(d->Init(16, 1));
    EXPECT_EQ(d->Detect(frame.data(), kPlanar, 16, 0), 0);
    EXPECT_EQ(d->Detect(frame.data(), kPlanar, 16, 0), 0);
    EXPECT_EQ(d->ComputeScore(100, 32, 0, 0), 0);
  }
}

// A region set on a large picture cannot reach past a smaller one sized later.
TEST(MotionDetector, ResizingDropsTheRegions) {
  for (auto& [name, d] : AllClasses()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(d->Init(1920, 1080));
    ASSERT_NE(d->AddRegion(1000, 800, 800, 200), nullptr);
    ASSERT_TRUE(d->Init(64, 48));
    const std::vector<uint8_t> a = BlockFrame(64, 48, 10), b = BlockFrame(64, 48, 250);
    EXPECT_EQ(d->Detect(a.data(), kPlanar, 64, 0), 0);
    EXPECT_EQ(d->Detect(b.data(), kPlanar, 64, 0), 100) << "the whole picture is measured";
  }
}

TEST(MotionDetector, FactoryFollowsIntegerSse) {
  IMotionDetector* d = nullptr;
  ASSERT_TRUE(CreateMotionDetector(&d, kCpuMmx | kCpuIntegerSse));
  EXPECT_NE(dynamic_cast<CMotionDetector_MMXEX*>(d), nullptr);
  d->Release();
  ASSERT_TRUE(CreateMotionDetector(&d, kCpuMmx));
  EXPECT_NE(dynamic_cast<CMotionDetector_MMX*>(d), nullptr);
  d->Release();
}

// Planes of the overlay conversion in guarded buffers.
struct OverlayPlanes {
  OverlayPlanes(int pitch, int height)
      : luma(size_t(pitch) * height), alpha(size_t(pitch) * height),
        chroma(size_t(pitch) * height / 2), chromaAlpha(size_t(pitch) * height / 2) {
    for (check::GuardedBuffer* b : {&luma, &alpha, &chroma, &chromaAlpha}) {
      std::fill(b->data(), b->data() + b->size(), 0xEE);
    }
  }
  bool Intact() const {
    return luma.CanariesIntact() && alpha.CanariesIntact() && chroma.CanariesIntact() &&
           chromaAlpha.CanariesIntact();
  }
  check::GuardedBuffer luma, alpha, chroma, chromaAlpha;
};

std::vector<uint8_t> SolidBgra(int width, int height, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {b, g, r, a});
  return pixels;
}

TEST(MotionDetectorOverlay, ConvertsWhiteAndBlack) {
  struct Case {
    const char* name;
    uint8_t b, g, r, a;
    int y, cb, cr;
  } cases[] = {
      {.name = "opaque white", .b = 255, .g = 255, .r = 255, .a = 255, .y = 235, .cb = 128, .cr = 128},
      {.name = "transparent black", .b = 0, .g = 0, .r = 0, .a = 0, .y = 16, .cb = 128, .cr = 128},
      {.name = "opaque red", .b = 0, .g = 0, .r = 255, .a = 255, .y = 81, .cb = 90, .cr = 239},
  };
  CMotionDetector d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bgra = SolidBgra(4, 2, c.b, c.g, c.r, c.a);
    OverlayPlanes planes(4, 2);
    ASSERT_TRUE(d.ConvertBgraOverlay(bgra.data(), planes.luma.data(), planes.chroma.data(),
                                     planes.alpha.data(), planes.chromaAlpha.data(), 4, 2, 16, 4, true));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(planes.luma.data()[i], c.y);
      EXPECT_EQ(planes.alpha.data()[i], c.a);
    }
    for (int i = 0; i < 4; i += 2) {
      EXPECT_EQ(planes.chroma.data()[i], c.cb);
      EXPECT_EQ(planes.chroma.data()[i + 1], c.cr);
      EXPECT_EQ(planes.chromaAlpha.data()[i], c.a);
      EXPECT_EQ(planes.chromaAlpha.data()[i + 1], c.a);
    }
  }
}

TEST(MotionDetectorOverlay, OddSizesAreRefused) {
  CMotionDetector d;
  const std::vector<uint8_t> bgra = SolidBgra(5, 5, 1, 2, 3, 4);
  OverlayPlanes planes(8, 6);
  EXPECT_FALSE(d.ConvertBgraOverlay(bgra.data(), planes.luma.data(), planes.chroma.data(),
                                    planes.alpha.data(), planes.chromaAlpha.data(), 5, 4, 20, 8, true));
  EXPECT_FALSE(d.ConvertBgraOverlay(bgra.data(), planes.luma.data(), planes.chroma.data(),
                                    planes.alpha.data(), planes.chromaAlpha.data(), 4, 5, 20, 8, true));
  EXPECT_TRUE(planes.Intact());
  EXPECT_EQ(planes.luma.data()[0], 0xEE);
}

// Every byte written stays inside the caller's planes; the transparent margin after a row is
// written where the pitch leaves 16 bytes for it, and nothing else outside the picture changes.
TEST(MotionDetectorOverlay, WritesOnlyInsideThePlanes) {
  const int width = 18, height = 6;
  std::vector<uint8_t> bgra;
  for (int i = 0; i < width * height; ++i) {
    bgra.insert(bgra.end(), {uint8_t(i), uint8_t(3 * i), uint8_t(7 * i), uint8_t(200 + i % 50)});
  }
  CMotionDetector d;
  for (int extra : {0, 8, 32}) {
    SCOPED_TRACE("pitch width + " + std::to_string(extra));
    const int pitch = width + extra;
    OverlayPlanes planes(pitch, height);
    for (bool topDown : {true, false}) {
      ASSERT_TRUE(d.ConvertBgraOverlay(bgra.data(), planes.luma.data(), planes.chroma.data(),
                                       planes.alpha.data(), planes.chromaAlpha.data(), width,
                                       height, 4 * width, pitch, topDown));
      EXPECT_TRUE(planes.Intact());
      for (int row = 0; row < height; ++row) {
        // The first output row is the last source row when the source runs bottom-up.
        const int sourceRow = topDown ? row : height - 1 - row;
        EXPECT_EQ(planes.alpha.data()[row * pitch + 1], bgra[(sourceRow * width + 1) * 4 + 3]);
        for (int x = width; x < pitch; ++x) {
          const int expected = extra >= 16 && x < width + 16 ? 0 : 0xEE;
          EXPECT_EQ(planes.alpha.data()[row * pitch + x], expected) << "row " << row << " byte " << x;
          EXPECT_EQ(planes.luma.data()[row * pitch + x], 0xEE) << "row " << row << " byte " << x;
          if (row < height / 2) {
            EXPECT_EQ(planes.chromaAlpha.data()[row * pitch + x], expected);
            EXPECT_EQ(planes.chroma.data()[row * pitch + x], 0xEE);
          }
        }
      }
    }
  }
}

// The converted planes have the shapes the weighted blend takes: luma with its alpha plane,
// the interleaved chroma with the chroma-alpha plane over half the rows.
TEST(MotionDetectorOverlay, BlendsOverAGreyPicture) {
  const int width = 16, height = 8, pitch = 32;
  CPreprocCore* core = nullptr;
  ASSERT_TRUE(CreatePreprocCore(&core));
  std::unique_ptr<CPreprocCore> owner(core);
  struct Case {
    const char* name;
    uint8_t alpha;
    int y, cb, cr;
  } cases[] = {
      // Red (81, 90, 239) weighted (alpha x 256) >> 8 over grey 128.
      {.name = "opaque red", .alpha = 255, .y = (128 * 1 + 81 * 255) >> 8,
       .cb = (128 * 1 + 90 * 255) >> 8, .cr = (128 * 1 + 239 * 255) >> 8},
      {.name = "half red", .alpha = 128, .y = (128 * 128 + 81 * 128) >> 8,
       .cb = (128 * 128 + 90 * 128) >> 8, .cr = (128 * 128 + 239 * 128) >> 8},
      {.name = "transparent red", .alpha = 0, .y = 128, .cb = 128, .cr = 128},
  };
  CMotionDetector d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bgra = SolidBgra(width, height, 0, 0, 255, c.alpha);
    OverlayPlanes planes(pitch, height);
    ASSERT_TRUE(d.ConvertBgraOverlay(bgra.data(), planes.luma.data(), planes.chroma.data(),
                                     planes.alpha.data(), planes.chromaAlpha.data(), width, height,
                                     4 * width, pitch, true));
    std::vector<uint8_t> luma(size_t(width) * height, 128), chroma(size_t(width) * height / 2, 128);
    core->BlendWeighted(luma.data(), planes.luma.data(), planes.alpha.data(), 255, width, height,
                        pitch, width);
    core->BlendWeighted(chroma.data(), planes.chroma.data(), planes.chromaAlpha.data(), 255, width,
                        height / 2, pitch, width);
    for (uint8_t y : luma) EXPECT_EQ(y, c.y);
    for (size_t i = 0; i < chroma.size(); i += 2) {
      EXPECT_EQ(chroma[i], c.cb);
      EXPECT_EQ(chroma[i + 1], c.cr);
    }
  }
}

constexpr int kPanWidth = 320, kPanHeight = 240, kPanFrames = 8;

// The building photograph panned by `speed` pixels per frame, made once per speed.
const std::string& PanClip(int speed) {
  static std::map<int, std::string> clips;
  std::string& clip = clips[speed];
  if (clip.empty()) {
    clip = dsptest::GreyClip({"-loop", "1", "-i", test::MediaPath("building.jpg"), "-vf",
                              "crop=320:240:x='" + std::to_string(speed) + "*n':y=120",
                              "-frames:v", std::to_string(kPanFrames)});
  }
  return clip;
}

// The scores of the pan's frames after the first (which fills the reference).
std::vector<int> PanScores(IMotionDetector& d, int speed) {
  const std::string& clip = PanClip(speed);
  EXPECT_EQ(clip.size(), size_t(kPanWidth) * kPanHeight * kPanFrames);
  std::vector<int> scores;
  if (clip.size() != size_t(kPanWidth) * kPanHeight * kPanFrames) return scores;
  d.Init(kPanWidth, kPanHeight);
  for (int i = 0; i < kPanFrames; ++i) {
    const int score = d.Detect(reinterpret_cast<const uint8_t*>(clip.data()) + size_t(i) * kPanWidth * kPanHeight,
                               kPlanar, kPanWidth, 0);
    if (i > 0) scores.push_back(score);
  }
  return scores;
}

double Mean(const std::vector<int>& v) {
  double sum = 0;
  for (int x : v) sum += x;
  return v.empty() ? -1 : sum / v.size();
}

// In the release configuration only: the sanitizers see the same code in the tests above.
TEST(MotionDetectorClips, ScoresRiseWithThePanSpeed) {
  ORX_RELEASE_ONLY();
  for (auto& [name, d] : AllClasses()) {
    SCOPED_TRACE(name);
    std::vector<int> still = PanScores(*d, 0);
    // The integer-SSE class rounds up where the copy of the first frame rounded to nearest:
    // its reference settles during the first measured frame.
    if (std::string(name) == "CMotionDetector_MMXEX") still.erase(still.begin());
    EXPECT_EQ(Mean(still), 0);
    const double slow = Mean(PanScores(*d, 1)), fast = Mean(PanScores(*d, 6));
    EXPECT_GT(slow, 0);
    EXPECT_GT(fast, slow);
  }
}

}  // namespace
}  // namespace orx::dsp
